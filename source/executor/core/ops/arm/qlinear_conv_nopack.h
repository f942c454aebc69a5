// The plain-layout int8 convolution engine: int8 tensors stored densely (NCHW; NHWC for 1x1
// products), one image after the other. Each group of each image is one int8 matrix product of
// the group's weights with the im2col columns of its input, requantised, saturated and
// activated by the int8 GEMM's epilogue; an ungrouped 1x1 stride-1 unpadded convolution is one
// zblas product per image, and depthwise convolutions of the kernel table run their own kernels.
#pragma once

#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

// x, w and y int8; bias int32 (one value per output channel) or null. With a null workspace
// the engine takes a heap block of qlinear_conv_nopack_get_workspace_size bytes for the run.
// Answers 0, or a refusal with a log line and y untouched: 10008 for a non-zero plain_guard, a
// depthwise input not in NCHW, or a workspace smaller than the chosen path carves; 10001 for a
// layout this engine does not read or a bias that is not int32; 10016 for x, w or y not int8;
// and the geometry statuses of conv_geometry (10014, 10022, 10023, 10024, 10025, 10008).
int qlinear_conv_nopack_forward(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                                const Tensor* workspace, const ConvAttr* attr);

// The workspace a model reserves for this engine: the im2col road's bytes, plus four times the
// padded image of a depthwise convolution. Answers 0, or 10008 (bytes untouched) for layouts
// other than 0 and 1 or shapes the formula cannot divide.
int qlinear_conv_nopack_get_workspace_size(const Tensor* x, const Tensor* w, const Tensor* y,
                                           const ConvAttr* attr, uint64_t* bytes);

}  // namespace zvela
