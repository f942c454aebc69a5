// The kernels of the channel-packed int8 convolution of one group: a column builder (im2col over
// channel-packed planes) followed by one of four int8 products, by the input's element pack (8 or
// 1) and the accumulator's (4 or 1). They fill one padded image's int32 accumulators; the
// requantisation stage turns those into the int8 output. The weight arrives pre-packed in blocks
// of four output channels (and, with accumulator pack 1, single-channel blocks after them), each
// block holding its K steps in the order below.
//
// K order: input pack 8, per input group q, per kernel tap k, one step of 8 lanes; input pack 1,
// per run of 8 channels, per tap, a step of 8 lanes, then (when inch mod 8 >= 4) per tap a step
// of 4 lanes, then per remaining channel, per tap, a step of 1 lane. A four-output block stores a
// step of L lanes as 4 x L bytes (byte L * i + j: output i, lane j), a one-output block as L.
//
// Every sum is formed exactly in int32 (products widened before any pair is added), so the
// accumulators equal a naive int32 reference bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Products. `col` holds inch planes of maxk rows of `size` stored elements; `tiles` is the tile
// buffer (conv_int8_tile_bytes). conv_int8_gemm_kernel reads the column planes with the aligned
// step when `col_aligned` is set (else densely) and the accumulator groups likewise; the others
// always read aligned column planes and write aligned accumulator planes. w_c, w_h, w_w and
// w_pack describe the weight record: block b starts at b * aligned_cstep(w_w, w_h, w_pack) *
// w_pack bytes. All return 0.
int conv_int8_gemm_kernel(const int8_t* col, int32_t* acc, const int8_t* w, int8_t* tiles,
                          int32_t inch, int32_t maxk, int32_t size, int32_t col_aligned,
                          int32_t outch, int32_t outh, int32_t outw, int32_t acc_aligned,
                          int32_t w_c, int32_t w_h, int32_t w_w, int32_t w_pack, int32_t w_pack2);
int sgemm_int8_pack8to1(const int8_t* col, int32_t* acc, const int8_t* w, int8_t* tiles,
                        int32_t inch, int32_t maxk, int32_t size, int32_t outch, int32_t outh,
                        int32_t outw, int32_t w_c, int32_t w_h, int32_t w_w, int32_t w_pack,
                        int32_t w_pack2);
int sgemm_int8_pack1to4(const int8_t* col, int32_t* acc, const int8_t* w, int8_t* tiles,
                        int32_t inch, int32_t maxk, int32_t size, int32_t outch, int32_t outh,
                        int32_t outw, int32_t w_c, int32_t w_h, int32_t w_w, int32_t w_pack,
                        int32_t w_pack2);
int sgemm_int8_pack1(const int8_t* col, int32_t* acc, const int8_t* w, int8_t* tiles, int32_t inch,
                     int32_t maxk, int32_t size, int32_t outch, int32_t outh, int32_t outw,
                     int32_t w_c, int32_t w_h, int32_t w_w, int32_t w_pack, int32_t w_pack2);

// Front ends: x is the padded image (N 1), acc the accumulator record (int32, pack 4 or 1, H and
// W the output size), w the weight record, ws the scratch after the accumulator. Each builds its
// column matrix at ws (conv_int8_gemm reads x itself) and runs its product with the tiles after
// the columns. The fixed-shape kernels ignore the geometry arguments. All return 0.
#define ZV_QCONV_INT8_KERNEL(id, fn, ip, ap, kh, kw, sh, sw, product, columns)           \
    int fn(const Tensor* x, Tensor* acc, const Tensor* w, uint8_t* ws, int32_t kernel_w, \
           int32_t kernel_h, int32_t dilation_w, int32_t dilation_h, int32_t stride_w,   \
           int32_t stride_h);
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_kernels.def"
#undef ZV_QCONV_INT8_KERNEL

using Int8ConvKernelFn = int (*)(const Tensor* x, Tensor* acc, const Tensor* w, uint8_t* ws,
                                 int32_t kernel_w, int32_t kernel_h, int32_t dilation_w,
                                 int32_t dilation_h, int32_t stride_w, int32_t stride_h);

enum Int8ConvProduct : uint8_t { kProduct8to4, kProduct8to1, kProduct1to4, kProduct1to1 };

enum Int8ConvKernelId : uint8_t {
#define ZV_QCONV_INT8_KERNEL(id, fn, ip, ap, kh, kw, sh, sw, product, columns) id,
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_kernels.def"
#undef ZV_QCONV_INT8_KERNEL
    kInt8ConvKernelCount
};

struct Int8ConvKernel {
    Int8ConvKernelId id;
    const char* name;
    int32_t in_pack, acc_pack;
    int32_t kh, kw, sh, sw;  // 0: any
    Int8ConvProduct product;
    bool columns;  // builds a column matrix before its product
    Int8ConvKernelFn run;
};

extern const Int8ConvKernel kInt8ConvKernels[kInt8ConvKernelCount];

// One group's convolution as the kernels see it.
struct Int8ConvShape {
    int32_t in_pack;   // 8 or 1
    int32_t inch;      // stored input channel groups of the padded image
    int32_t acc_pack;  // 4 or 1
    int32_t outch;     // accumulator channel groups (pack 4) or channels (pack 1)
    int32_t h, w;      // padded input extents
    int32_t outh, outw;
    int32_t kh, kw, sh, sw, dh, dw;
};

// The first kernel of the list that serves the shape, or null when none does (an element pack
// other than 8 and 1, an accumulator pack other than 4 and 1).
const Int8ConvKernel* int8_conv_choose(const Int8ConvShape& s);

// Bytes of the tile buffer of a product over inch input groups of the given pack.
uint64_t conv_int8_tile_bytes(int32_t in_pack, int32_t inch, int32_t maxk, int32_t size);

// Scratch bytes a kernel uses after the accumulator: its column matrix and its tile buffer.
uint64_t int8_conv_scratch_bytes(const Int8ConvKernel& k, const Int8ConvShape& s);

// Bytes of one weight block with the K order of the shape: a four-output block, or a one-output
// block when `single` is set.
uint64_t int8_conv_block_bytes(const Int8ConvShape& s, bool single);

// Weight blocks the product reads: outch four-output blocks for accumulator pack 4; outch / 4
// four-output and outch mod 4 one-output blocks for accumulator pack 1.
int32_t int8_conv_block_count(const Int8ConvShape& s);

}  // namespace zvela
