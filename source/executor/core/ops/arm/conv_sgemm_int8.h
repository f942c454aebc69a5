// The int8 im2col-sgemm convolution family on plain tensors (NCHW, dense planes): ten kernel
// entries, each an im2col of one already padded image followed by one blocked int8 product with
// a weight packed by conv_sgemm_int8_pack_weight; two direct 3x3 depthwise kernels; and two
// general drivers built on im2col_cpu, linalg_gemm and gemm_output_requantize. No operator
// dispatches to it.
//
// Every output value, whichever tile or column step writes it, is requantised by the kind of its
// rounding mode (requant_kind), saturated to int8 and activated by the int8 GEMM's epilogue:
// 1 ReLU, 2 leaky max(v, (v + 4) >> 3). Scratch is carved from a cursor and a remaining byte
// count; every carve is checked against the count, and a short one answers 10006 with nothing
// written.
#pragma once

#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

// The decimal key of a kernel, stride and dilation: kh * 100000 + kw * 10000 + sh * 1000 +
// sw * 100 + dh * 10 + dw, in 32-bit arithmetic (a field of 10 or more spills into its
// neighbour's digit).
constexpr uint32_t conv_sgemm_key(uint32_t kh, uint32_t kw, uint32_t sh, uint32_t sw, uint32_t dh,
                                  uint32_t dw) {
    return kh * 100000u + kw * 10000u + sh * 1000u + sw * 100u + dh * 10u + dw;
}

// The key of a record for input x: the 2-D form for rank 4; kh * 100000 + sh * 1000 + dh * 10
// (the first axis only) for any other rank, which no entry serves.
uint32_t conv_sgemm_kernel_key(const Tensor* x, const ConvAttr* attr);

// in: one (padded) image, N = 1, C x H x W int8 bytes; out: one int8 output image (N = 1,
// Cout x oh x ow); w: packed by conv_sgemm_int8_pack_weight (entries) or Cout x 9 plain bytes
// (direct kernels); bias: int32, Cout values, or null / null data. cursor holds the address of the
// next free workspace byte, remaining the bytes left. Answers 0, 10006 for a carve past the
// remaining bytes, or 10008 for records whose shapes disagree (nothing written either way).
using ConvSgemmInt8Fn = int (*)(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, uint64_t* cursor,
                                uint64_t* remaining, int32_t act, int32_t mode);

#define ZV_CONV_SGEMM_INT8(name, kh, kw, sh, sw)                                                \
    int name(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, uint64_t* cursor, uint64_t* rem, \
             int32_t act, int32_t mode);
#include "ops/arm/conv_sgemm_int8.def"
#undef ZV_CONV_SGEMM_INT8

struct ConvSgemmInt8Entry {
    const char* name;
    uint32_t key;
    int kh, kw, sh, sw;
    ConvSgemmInt8Fn fn;
};

extern const ConvSgemmInt8Entry kConvSgemmInt8Entries[];
extern const int kConvSgemmInt8EntryCount;

// The direct 3x3 depthwise kernels (stride 1 and 2) on an already padded image: plane c of out
// from plane c of in and the nine weight bytes at w + 9c. The cursor is not used.
int conv_sgemm_int8_dw_k3s1(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, uint64_t* cursor,
                            uint64_t* remaining, int32_t act, int32_t mode);
int conv_sgemm_int8_dw_k3s2(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, uint64_t* cursor,
                            uint64_t* remaining, int32_t act, int32_t mode);

extern const ConvSgemmInt8Entry kConvSgemmInt8DwEntries[];
extern const int kConvSgemmInt8DwEntryCount;

// The entry serving the key, or null.
const ConvSgemmInt8Entry* get_conv_sgemm_int8_kernel(uint32_t key);
const ConvSgemmInt8Entry* get_conv_sgemm_int8_dw_kernel(uint32_t key);

// Blocks of a dimension of n lines: n / 8 blocks of 8, one of 4 when n mod 8 >= 4, then single
// lines. A packed record has one 8K-byte slot per block (K the reduction length); inside a slot,
// for each k in turn, the block's 8, 4 or 1 values at k (a 4-block fills the first 4K bytes of
// its slot, a single line the first K).
constexpr uint32_t conv_sgemm_blocks(uint32_t n) { return n / 8 + (n % 8) / 4 + n % 4; }

// The main kernel: in holds the K x P column matrix (C = K rows of H x W = P bytes, P = the
// output's H x W); its columns are packed at the cursor, then every output is the exact int32
// sum of weights times columns plus the channel's bias, finished as above into
// out.data + channel * P + column.
int conv_sgemm_int8_kernel(Tensor* in, Tensor* out, Tensor* w, Tensor* bias, uint64_t* cursor,
                           uint64_t* remaining, int32_t act, int32_t mode);

// The column matrix of in for kernel (kh, kw) and stride (sh, sw), no pad, no dilation, over the
// output grid of out_shape (dims 2 and 3): cols becomes a record N = 1, C = kh * kw * in.C,
// H = oh, W = ow, its data at the cursor. Kernel 1x1 with stride 1x1 writes nothing and answers 0.
int conv_sgemm_int8_im2col(const Tensor* in, const ShapeBlock* out_shape, Tensor* cols, int32_t kh,
                           int32_t kw, int32_t sh, int32_t sw, uint64_t* cursor,
                           uint64_t* remaining);

// The weight w (rank 2 or more, M = dims[0] rows of K = the product of the other dims) packed by
// rows, or the column matrix cols (K = cols.C rows of P = H x W) packed by columns: packed becomes
// a record N = 1, C = blocks, H = K, W = 8, its data at the cursor. Slot bytes no line fills
// are 0 in a packed weight and left as they were in packed columns.
int conv_sgemm_int8_pack_weight(const Tensor* w, Tensor* packed, uint64_t* cursor,
                                uint64_t* remaining);
int conv_sgemm_int8_pack_columns(const Tensor* cols, Tensor* packed, uint64_t* cursor,
                                 uint64_t* remaining);

// The convolution of x (N images, NCHW int8) with the plain weight w into y: the direct
// depthwise kernel of the key when the convolution is a 3x3 depthwise one of that stride (each
// image bordered with zeros at the workspace start, the cursor reset per image), otherwise
// conv_sgemm_int8_group_gemm. Answers 0; 10006 for a workspace that does not hold the padded
// image; 10008, 10001, 10016 or a geometry status of conv_geometry for records it cannot run.
int conv_sgemm_int8_forward(Tensor* x, Tensor* w, Tensor* bias, Tensor* y, Tensor* ws,
                            const ConvAttr* attr, uint32_t key);

// Per image and group: im2col_cpu into the workspace start, one linalg_gemm into the int32
// accumulator after it, then gemm_output_requantize with the channel biases (a zeroed buffer
// after the accumulator without a bias) and the activation. Needs
// Cin_g * ksize * spatial + 4 * Cout * spatial (+ 4 * Cout without a bias) bytes.
int conv_sgemm_int8_group_gemm(Tensor* x, Tensor* w, Tensor* bias, Tensor* y, Tensor* ws,
                               const ConvAttr* attr);

// The same with one im2col_cpu per image over all channels and one linalg_gemm per group on its
// rows of that column matrix. Needs group * Cin_g * ksize * spatial + spatial * C * ksize +
// 4 * Cout * spatial bytes.
int conv_sgemm_int8_image_gemm(Tensor* x, Tensor* w, Tensor* bias, Tensor* y, Tensor* ws,
                               const ConvAttr* attr);

// Bytes a workspace for this family reserves: the output's span, the padded image, the column
// matrix, the packed weight and the packed columns, and never less than what
// conv_sgemm_int8_forward and either general driver carve for these shapes.
uint64_t conv_sgemm_int8_get_workspace_size(const Tensor* x, const Tensor* y, const ConvAttr* attr);

}  // namespace zvela
