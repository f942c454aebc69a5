// Lp-norm pooling of plain (N, C, H, W) planes and the scatter of max unpooling.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// The LpPool record (36 bytes, little-endian).
struct LpPoolAttr {
    int8_t p;
    uint8_t ceil_mode;
    uint8_t reserved[2];
    uint32_t kernel_shape[2];
    uint32_t strides[2];
    int32_t pads[4];  // top, left, bottom, right
};
static_assert(sizeof(LpPoolAttr) == 36, "LpPoolAttr layout");

// The MaxUnPool record (48 bytes): with s spatial axes, entries 0 .. s-1 of each array, pads as
// the s begins followed directly by the s ends.
struct MaxUnPoolAttr {
    uint32_t kernel_shape[3];
    int32_t pads[6];
    uint32_t strides[3];
};
static_assert(sizeof(MaxUnPoolAttr) == 48, "MaxUnPoolAttr layout");

// 0; ZVELA_NOT_SUPPORTED for a type, rank or layout without a kernel, ZVELA_BAD_ARGUMENT for p < 1
// or a zero window or stride, ZVELA_OUTPUT_SIZE_NOT_POSITIVE for a window larger than the padded
// input, ZVELA_SHAPE_DISAGREES when Y cannot hold the result.
int lppool_arm(const Tensor* X, Tensor* Y, const LpPoolAttr* record);
void lppool2x2s2_f32(const float* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                     const LpPoolAttr* record);
void lppool_generic_f32(const float* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                        int32_t p, const uint32_t kernel_shape[2], const uint32_t strides[2],
                        const int32_t pads[4], uint8_t ceil_mode);
void lppool_generic_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                         int32_t p, const uint32_t kernel_shape[2], const uint32_t strides[2],
                         const int32_t pads[4], uint8_t ceil_mode);

// Y = 0, then Y[I[i]] = X[i]. 0; ZVELA_INDEX_OUT_OF_RANGE (nothing written) when an index lies
// outside Y; ZVELA_NOT_SUPPORTED for element types other than 4-byte values and int64 indices;
// ZVELA_SHAPE_DISAGREES with fewer indices than values.
int maxunpool_arm(const Tensor* X, const Tensor* I, Tensor* Y);

}  // namespace zvela
