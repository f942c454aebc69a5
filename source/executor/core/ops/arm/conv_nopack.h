// The dense convolution engine: float32 convolutions on plain NCHW tensors (rank 3 or 4), image
// after image on the caller's thread. It sorts a convolution into one of its roads: the 1-D road
// (rank 3), depthwise (table kernels), grouped, dilated and normal (1x1 stride-1 products through
// the zblas GEMM, other kernels from the direct table); every table miss, and every grouped or
// dilated convolution, takes the general im2col + GEMM path. All scratch lies at the start of the
// workspace and is checked against its size before anything is written.
#pragma once

#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

enum ConvKind : uint32_t {
    kConvNormal = 0,
    kConvDepthwise = 1,  // group = input channels = output channels
    kConvGrouped = 2,    // group above 1 and not the output channel count
    kConvDilated = 3,
};

// kh * 100000 + kw * 10000 + sh * 1000 + sw * 100 + dh * 10 + dw for a rank-4 X, and
// kh * 100000 + sh * 1000 + dh * 10 otherwise; 32-bit wrap-around.
uint32_t conv_kernel_key(const Tensor* X, const ConvAttr* a);
// pads[0] + pads[1] + pads[2] + pads[3], wrapping.
uint32_t conv_pads_sum(const uint32_t* pads);
// Writes the kind into *kind and answers 0.
int conv_kind(const Tensor* X, const Tensor* Y, const ConvAttr* a, uint32_t* kind);

// Y_n = W . X_n (+ bias per output channel, then the record's activation) per image through the
// zblas GEMM, for 1x1 stride-1 convolutions without pads: NCHW (W plain or pre-packed) or NHWC.
// The caller has checked the shapes and the workspace.
int batched_matmul_zblas(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                         Tensor* workspace, const ConvAttr* a);

// The engine. Answers 0, or a refusal with a log line and Y untouched:
// ZVELA_UNSUPPORTED_KEY_OR_TYPE for element types or layouts it does not read, ZVELA_BAD_ARGUMENT
// for a zero stride or group or a workspace smaller than the road needs, ZVELA_NOT_SUPPORTED for
// rank 5 or more, ZVELA_BAD_RANK for rank below 3, ZVELA_SHAPE_DISAGREES or ZVELA_GROUP_MISMATCH
// for a weight, bias or output whose shape disagrees with the input and the record.
int conv_nopack_forward(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                        Tensor* workspace, const ConvAttr* a);

// The same checks, then the general im2col + GEMM path whatever the tables hold (the benchmark's
// yardstick for the table kernels).
int conv_nopack_forward_general(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                                Tensor* workspace, const ConvAttr* a);

}  // namespace zvela
