// Dense (plain NCHW) convolution kernels and the two tables the dense engine looks them up in.
//
// A dense kernel computes one image: `in` points at the image's first element, its dims[1..3]
// give channels, height and width; `out` is Y's record moved to the same image (dims[1..3] are
// Y's). The kernel reads only those dims and data pointers, and only the data of `weight` and
// `bias` (null bias, or null bias data, is zero). It never pads: the engine hands it an image
// already bordered when the convolution has padding. No workspace, no result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvela_types.h"

namespace zvela {

using DenseConvKernel = void (*)(const Tensor* in, const Tensor* out, const Tensor* weight,
                                 const Tensor* bias);

// One table line: the key the engine forms from (kh, kw, sh, sw, dh, dw) as one decimal digit
// each, the kernel, its name, and the geometry it serves (dilation 1 always).
struct DenseConvKernelEntry {
    int32_t key;
    DenseConvKernel kernel;
    const char* name;
    int32_t kh;
    int32_t kw;
    int32_t stride;
};

// Direct kernels (weight [Cout, Cin, kh, kw]).
void conv_nopack_k1s1(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void conv_nopack_k1s2(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void conv_nopack_k1by8s1(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void conv_nopack_k3s1(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void conv_nopack_k3s2(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void conv_nopack_k5s1(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void conv_nopack_k5s2(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void conv_nopack_k7s1(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void conv_nopack_k7s2(const Tensor*, const Tensor*, const Tensor*, const Tensor*);

// Depthwise kernels (weight [C, 1, k, k]).
void dwconv_nopack_k3s1(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void dwconv_nopack_k3s2(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void dwconv_nopack_k5s1(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void dwconv_nopack_k5s2(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void dwconv_nopack_k7s1(const Tensor*, const Tensor*, const Tensor*, const Tensor*);
void dwconv_nopack_k7s2(const Tensor*, const Tensor*, const Tensor*, const Tensor*);

// Lookups: the kernel for `key`, or null for a miss.
DenseConvKernel conv_kernel_table(int32_t key);
DenseConvKernel dwconv_kernel_table(int32_t key);

// The table lines themselves, for tests and benchmarks to iterate over.
const DenseConvKernelEntry* conv_kernel_entries(size_t* count);
const DenseConvKernelEntry* dwconv_kernel_entries(size_t* count);

}  // namespace zvela
