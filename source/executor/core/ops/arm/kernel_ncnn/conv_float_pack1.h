// Channel-packed float convolution kernels whose input or output has element pack 1: the direct
// pack-1 kernels, the mixed-pack direct kernels (pack 1 -> 4 and 4 -> 1), and the two layout
// conversions the 1x1 pack-1-to-4 kernels go through.
//
// Every kernel computes one image of one convolution group over the bordered image `in` (the
// dispatch pads it; no kernel pads or checks), writing the output group view `out`, whose dims
// give the output size. `bias` is null or a tensor whose data (possibly null) holds one float per
// single output channel. The dispatch has matched shapes, weight extent and scratch before
// calling. Weight layouts (o a single output channel, c a single input channel, t = ky kw + kx):
//  conv_pack1_k3s1, conv_pack1_general  [Cout][Cin][kh kw], read flat
//  conv_pack1_k3s2                      blocks of 8 output channels [Cin][9][8] by channel, then
//                                       one channel [Cin][9] per remaining output channel
//  conv_pack4to1_general                [Cout][G_in][kh kw][4 input lanes], read flat
//  conv_pack1to4_general                [G_out][Cin][kh kw][4 output lanes], read flat
//  conv_pack1to4_k3s2, _k7s2            the same, output pack p by channel of the weight view
//  conv_pack1to4_k1s1, _k1s2            [4 G_out][Cin], read flat
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

void conv_pack1_k3s1(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias);
void conv_pack1_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias);
void conv_pack1_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias, int32_t kernel_w, int32_t kernel_h, int32_t dilation_w,
                        int32_t dilation_h, int32_t stride_w, int32_t stride_h);

int conv_pack4to1_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                          const Tensor* bias, int32_t kernel_w, int32_t kernel_h,
                          int32_t dilation_w, int32_t dilation_h, int32_t stride_w,
                          int32_t stride_h);
// Strides come before dilations here, unlike the other general kernels.
int conv_pack1to4_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                          const Tensor* bias, int32_t kernel_w, int32_t kernel_h, int32_t stride_w,
                          int32_t stride_h, int32_t dilation_w, int32_t dilation_h);

void conv_pack1to4_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias);
void conv_pack1to4_k7s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias);

// `scratch`: stride 2 gathers the input's even columns of its even rows there (Cin planes of
// outH x outW floats); stride 1 uses none. The workspace the dispatch asks for is larger (the
// dense input and 4 G_out planes of outH x outW floats).
void conv_pack1to4_k1s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias, void* scratch);
void conv_pack1to4_k1s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias, void* scratch);

// Interleaves four element-pack-1 planes per destination plane into element pack 4: G =
// dst.dims[1] packs of src.dims[2] x src.dims[3] elements; source planes on the dense or aligned
// step its channel-aligned flag gives.
void convert_packing_pack1to4(const Tensor* src, Tensor* dst);
// Copies a rank-4 tensor between dense and channel-aligned planes (the direction from the two
// flags); dst receives src's shape, element size and pack. Equal flags copy no data.
void convert_aligned_layout(const Tensor* src, Tensor* dst);

}  // namespace zvela
