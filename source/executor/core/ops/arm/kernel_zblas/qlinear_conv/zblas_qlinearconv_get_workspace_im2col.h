// Workspace bytes of the im2col + int8 GEMM road of the plain-layout quantised convolution, as
// a model sizes it: the zblas product's packed operands, plus the column matrix unless the
// convolution is 1x1, stride 1 and unpadded.
#pragma once

#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

// Layout 0: M = Cout / g, K = C x kernel / g, N = output positions; layout 1 (NHWC) the product
// of x (N x K) with w transposed. 0 when the shapes cannot be divided (a zero channel count).
uint64_t zblas_qlinearconv_im2col_get_workspace_desc(const Tensor* x, const Tensor* w,
                                                     const Tensor* y, const ConvAttr* attr);

}  // namespace zvela
