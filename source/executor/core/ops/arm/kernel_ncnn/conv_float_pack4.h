// Channel-packed float convolution kernels with element-pack-4 input: im2col + sgemm with
// 12-wide lane-major column tiles (pack 4 -> 4), the 1x1 sgemm from pack 4 to pack 1, and the
// direct 5x5, 3x3 stride-2 and general kernels.
//
// Every kernel computes one image of one convolution group. `in` is the bordered image (the
// dispatch pads it; the kernels never pad), `out` the output group view whose dims give the
// output size, `weight` the group's weight view in the layout the kernel reads, `bias` null or a
// tensor whose data (possibly null) holds one float per output channel. The kernels check
// nothing: the dispatch has matched shapes, weight extent and scratch before calling.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Sgemm core: `col` holds G_in planes of maxk rows of `size` 16-byte pixels (plane step
// align_size(size * maxk * col_es, 16) / col_es elements); `tiles` receives the column tiles. Pair
// weight blocks of 8 output channels, then a lone block of 4 when G_out is odd, each `wstep`
// elements of `w_es` bytes after the previous.
void im2col_sgemm_pack4(const float* col, const float* weight, const float* bias, float* out,
                        float* tiles, int32_t size, int32_t maxk, int32_t G_in, int32_t col_es,
                        int32_t wstep, int32_t w_es, int32_t G_out, int32_t out_cstep,
                        int32_t out_es);

void conv_pack4_im2col_sgemm(const Tensor* in, const Tensor* out, const Tensor* weight,
                             const Tensor* bias, uint8_t* scratch, uint32_t kernel_h,
                             uint32_t kernel_w, uint32_t dilation_h, uint32_t dilation_w,
                             uint32_t stride_h, uint32_t stride_w);
void conv_pack4_k3s2_sgemm(const Tensor* in, const Tensor* out, const Tensor* weight,
                           const Tensor* bias, uint8_t* scratch);
void conv_pack4_k1s1_sgemm(const Tensor* in, const Tensor* out, const Tensor* weight,
                           const Tensor* bias, uint8_t* scratch);

void conv_pack4to1_k1s1_sgemm(const Tensor* in, const Tensor* out, const Tensor* weight,
                              const Tensor* bias, uint8_t* scratch);

void conv_pack4_k5s1(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias);
void conv_pack4_k5s2(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias);
void conv_pack4_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias,
                     uint8_t* scratch);
void conv_pack4_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias, uint8_t* scratch, int32_t kernel_h, int32_t kernel_w,
                        int32_t dilation_h, int32_t dilation_w, int32_t stride_h, int32_t stride_w);

// Column tiles of the sgemm core for `size` columns: 12-wide tiles, then one each of 8, 4, 2, 1.
inline int32_t pack4_tile_count(int32_t size) {
    const int32_t r = size % 12;
    return size / 12 + r / 8 + (r % 8) / 4 + (r % 4) / 2 + r % 2;
}
// Width of every tile slot: the widest tile that occurs.
inline int32_t pack4_tile_slot(int32_t size) {
    return size >= 12 ? 12 : size >= 8 ? 8 : size >= 4 ? 4 : size >= 2 ? 2 : 1;
}
// Tiles of the 4 -> 1 sgemm: 12-wide, one 8, one 4, then single columns.
inline int32_t pack4to1_tile_count(int32_t size) {
    const int32_t r = size % 12;
    return size / 12 + r / 8 + (r % 8) / 4 + r % 4;
}
// Output-channel blocks of the 4 -> 1 weight: of 8, one of 4, then single channels.
inline int32_t pack4to1_block_count(int32_t cout) { return cout / 8 + (cout % 8) / 4 + cout % 4; }

}  // namespace zvela
