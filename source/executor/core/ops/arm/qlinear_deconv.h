// The int8 transposed convolution (QLinearDeConv) on dense NCHW tensors of rank 3 (N, C, L) or 4
// (N, C, H, W): int8 input and weight, int32 sums, the bias (int32, per output channel) and the
// requantising output stage. Two roads besides the general one, for one group, width 1, no pads,
// no dilation, no output padding and kernel equal to stride along the height (1 along the width),
// where every input row owns its own output rows and the sums come out in output order:
//  - k8s8: one input channel, kernel 8; an outer product per output channel;
//  - k2s2: kernel 2 over an even height; the input and weight transposed once, then four dot
//    products over the channels per pass.
// Everything else takes the column path: per group one product of the transposed weight with
// the image into int32 columns, scattered into zeroed int32 image sums. All sums are exact int32
// (wrapping only past 32 bits). All scratch lies in the workspace.
#pragma once

#include <cstdint>

#include "ops/conv/deconv_attr.h"
#include "zvela_types.h"

namespace zvela {

enum class QDeconvRoad { kColumns, kK8S8, kK2S2 };

// The road of a case and the workspace bytes it needs, after the checks of
// qlinear_deconv_forward (its status; road and need untouched unless 0).
int qlinear_deconv_plan(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
                        const DeconvAttr* attr, QDeconvRoad* road, uint64_t* need);

// x and w int8; y int8, int32 or float32 (4-byte outputs hold their sums in place); bias int32
// (at least Cout values) or null. The record's rounding mode reads 5 as 3 and 6 as 4, then
// through the requantisation kind table; kind 0 takes the scales as their rounded base-2
// exponents. Answers 0, or a refusal with a log line and y untouched: 10010 for an input rank
// other than 3 or 4; 10001 for an element type, layout or mode/output pair without a stage;
// 10006 for an absent workspace or one smaller than the road's need; and the geometry statuses
// of deconv_geometry (10008 for a zero stride or group, 10023, 10024, 10025).
int qlinear_deconv_forward(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                           const Tensor* workspace, const DeconvAttr* attr);

// The same checks, then the column path whatever the case (the yardstick of the two roads).
int qlinear_deconv_forward_columns(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                                   const Tensor* workspace, const DeconvAttr* attr);

// k8s8 sums of one image of one channel: acc receives Cout planes of 8 x H int32 values, plane q
// row 8i + u the product x[i] x w[q][u] (w holds Cout rows of 8 values). The same values as one
// packed product per output channel, without the per-product set-up.
void qlinear_deconv_k8s8_outer(const int8_t* x, const int8_t* w, int32_t* acc, int64_t H,
                               int64_t Cout);

// k2s2 sums: x_t is [C, H, W] with data [H x W][C] bytes, w_t [1, C, Cout x 2] with data
// [Cout x 2][C] bytes; acc receives Cout planes of 2 x H x W int32 sums, plane p row 2i + u the
// dot product of input position i with weight row 2p + u. Positions go in pairs: nothing is
// written for fewer than two positions or weight rows, and an odd last position is left out.
void qlinear_deconv_k2s2_gemm(const Tensor* x_t, Tensor* acc, const Tensor* w_t);

// The per-image scratch of the column path for all N images:
// N x (4 x Cout x kh x kw x H x W + C x H x W) bytes (a rank-3 x has H = 1), saturating.
uint64_t qlinear_deconv_get_workspace_size(const ShapeBlock* y, const ShapeBlock* x, uint32_t kh,
                                           uint32_t kw);

// deconv_block_transpose with blocks of c bytes.
void qlinear_deconv_block_transpose(uint32_t a, uint32_t b, uint32_t c, const void* src, void* dst);

}  // namespace zvela
