// The int8 convolution with a float32 output (QLinearConvF32): int8 input and weight, int32 sums
// plus the int32 bias (one value per output channel), turned back into real values by
// 1 / (x.scale x w.scale) (y.scale is 1.0). An input in element pack 8 goes to the channel-packed
// engine; every other input to the im2col path: per image one column matrix (skipped for a 1x1
// stride-1 unpadded convolution, whose image is its own column matrix), one exact int8 product
// per group into int32 sums, and one output stage for the image.
#pragma once

#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

// The workspace a forward carves. The im2col path: group x K x outS bytes of columns (counted
// also when they are skipped) and y.C x outS int32 sums, K = (C / group) x kh x kw; the packed
// path: the padded image, the accumulators and the kernel's columns and tiles. Answers 0, or the
// refusal the forward would give (bytes untouched).
int qlinear_conv_f32out_workspace(const Tensor* x, const Tensor* w, const Tensor* y,
                                  const ConvAttr* attr, uint64_t* bytes);

// Answers 0, or a refusal with a log line and y untouched: 10001 for x or w not int8, y not
// float32, a bias that is not int32 or a layout the paths do not read; 10024 for a bias shorter
// than the output channels; 10008 for a workspace smaller than the path carves; 10006 for a
// grouped channel-packed convolution; and the geometry statuses of conv_geometry (packed path:
// of the ungrouped int8 driver, whose checks it shares). The packed path sets y's H and W to the
// output size.
int qlinear_conv_f32out_arm(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                            const Tensor* workspace, const ConvAttr* attr);

// The im2col path whatever the input's pack (the same statuses).
int qlinear_conv_f32out_im2col_gemm(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                                    const Tensor* workspace, const ConvAttr* attr);

}  // namespace zvela
