// 2-D max and average pooling over the height and width of plain (N, C, H, W) tensors: a few
// fixed-shape NEON kernels for common windows, and generic kernels for every other record.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// The pooling record shared by MaxPool and AveragePool (36 bytes, little-endian).
struct PoolAttr {
    uint32_t kernel_shape[2];  // kh, kw
    uint32_t strides[2];       // sh, sw
    int32_t pads[4];           // top, left, bottom, right
    uint8_t reserved[2];
    uint8_t rounding_mode;  // int8 average rounding
    uint8_t ceil_mode;      // non-zero: ceil rounding of the output size
};
static_assert(sizeof(PoolAttr) == 36, "PoolAttr layout");

enum PoolMode : uint32_t { kPoolMax = 0, kPoolAverage = 1 };

// Sentinels of a max window that holds no input position.
constexpr float kGenericMaxEmpty = -100000.0f;
constexpr float kFixupMaxEmpty = -10000.0f;

// Output extent of the generic kernels: (extent - k) / s + 1 formed in double precision, rounded
// to single precision, then rounded up in ceil mode and down otherwise.
int32_t pool_out_extent(int32_t padded_extent, uint32_t k, uint32_t s, bool ceil);

struct FixedPoolKernel;

// Bytes of workspace pool2d_arm needs for X with this record: one padded image when the
// fixed-shape path takes it with a non-zero top or left pad, else 0.
uint64_t pool2d_workspace_need(const Tensor* X, const Tensor* Y, const PoolAttr* attr,
                               uint32_t mode);

// The fixed-shape kernel pool2d_arm takes for these tensors and record, or null for the generic
// kernels.
const FixedPoolKernel* pool2d_fixed_kernel(const Tensor* X, const Tensor* Y, const PoolAttr* attr,
                                           uint32_t mode);

// Mode 0 maximum, 1 average; any other mode writes nothing. Returns 0, or ZVELA_BAD_ARGUMENT
// (logged) when the workspace view (dims[0] bytes) is smaller than pool2d_workspace_need. The
// caller has checked the record, the types and that Y holds the pooled planes.
int pool2d_arm(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr,
               uint32_t mode);

// 0 when a fixed-shape kernel pooled the tensor, -1 when none fits (nothing written).
int pool2d_special_f32(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr,
                       uint32_t mode);
int pool2d_special_int8(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr,
                        uint32_t mode);

// Generic kernels: each derives OH and OW itself and writes N x C planes of OH x OW from out.
// Only window positions inside the input take part.
void maxpool2d_f32(const float* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                   const uint32_t kernel_shape[2], const uint32_t strides[2], const int32_t pads[4],
                   bool ceil);
void avgpool2d_f32(const float* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                   const uint32_t kernel_shape[2], const uint32_t strides[2], const int32_t pads[4],
                   bool ceil);
void maxpool2d_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                    const uint32_t kernel_shape[2], const uint32_t strides[2],
                    const int32_t pads[4], bool ceil);
void avgpool2d_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                    const uint32_t kernel_shape[2], const uint32_t strides[2],
                    const int32_t pads[4], bool ceil, uint8_t rounding_mode);

// Generic kernels as one family, for the tests and the benchmark.
using GenericPoolFn = void (*)(const void* in, void* out, int32_t N, int32_t C, int32_t H,
                               int32_t W, const PoolAttr* attr);
struct GenericPoolKernel {
    const char* name;
    uint32_t dtype;
    uint32_t mode;
    GenericPoolFn fn;
};
extern const GenericPoolKernel kGenericPoolKernels[4];
const GenericPoolKernel* find_generic_pool(uint32_t dtype, uint32_t mode);

// Fixed-shape kernels read a (C, Hp, Wp) padded plane and write rows 0 .. OH-1-skip_row and
// columns 0 .. OW-1-skip_col of a (C, OH, OW) output.
struct FixedPoolArgs {
    const void* in;
    void* out;
    int32_t C, Hp, Wp, OH, OW;
    uint32_t skip_last_row, skip_last_col;
};
using FixedPoolFn = void (*)(const FixedPoolArgs& a);

enum FixupFamily : uint32_t { kFixupNone = 0, kFixupMaxF32, kFixupAvgF32, kFixupMaxInt8 };

struct FixedPoolKernel {
    const char* name;
    uint32_t dtype;  // kFloat32 or kInt8 (the kInt8 entries serve every type but float32)
    uint32_t mode;
    uint32_t kh, kw, sh, sw;
    FixupFamily fixup;
    FixedPoolFn fn;
};

#define ZV_POOL_FIXED(name, dtype, mode, kh, kw, sh, sw, fixup) void name(const FixedPoolArgs& a);
#include "ops/arm/pool2d_fixed.def"
#undef ZV_POOL_FIXED

// The vector part of a 2x2 stride-2 float32 maximum over input rows r0 and r1, shared by the plain
// fixed kernel and the pack-1 packed kernel: writes outputs 0 .. n - n % 4 - 1 and returns that
// count. Each caller finishes its row with its own scalar comparison, which decides the sign of a
// zero and which NaN wins.
int32_t max2x2s2_rows_f32(const float* r0, const float* r1, float* out, int32_t n);

extern const FixedPoolKernel kFixedPoolKernels[];
extern const uint32_t kFixedPoolKernelCount;
const FixedPoolKernel* find_fixed_pool(uint32_t dtype, uint32_t mode, const PoolAttr* attr);

// Ceil-mode fix-ups on the whole 4-D tensors: the last output row (or column) of every plane,
// from the unpadded input.
void maxpool_fix_last_row_f32(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                              const uint32_t* strides, Tensor* Y);
void maxpool_fix_last_col_f32(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                              const uint32_t* strides, Tensor* Y);
void maxpool_fix_last_row_int8(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                               const uint32_t* strides, Tensor* Y);
void maxpool_fix_last_col_int8(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                               const uint32_t* strides, Tensor* Y);
void avgpool_fix_last_row_f32(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                              const uint32_t* strides, Tensor* Y);
void avgpool_fix_last_col_f32(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                              const uint32_t* strides, Tensor* Y);

}  // namespace zvela
