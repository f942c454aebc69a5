// Plain-layout int8 depthwise kernels: one image of C planes, already bordered (zeros) so that
// no kernel tests for edges, convolved plane by plane with each channel's own kh x kw weights.
// Sums are exact in 32 bits; every column, vector or scalar, is requantised, saturated and
// activated by the int8 GEMM's epilogue, so the bits do not depend on which step wrote them.
#pragma once

#include <cstdint>

#include "ops/conv/conv_attr.h"

namespace zvela {

struct QdwArgs {
    const int8_t* in;     // padded plane c at c * Hp * Wp, row step Wp
    const int8_t* w;      // C x kh x kw, row by row
    const int32_t* bias;  // C values, or null
    int8_t* out;          // plane c at c * Ho * Wo
    int32_t Wp, Hp, C, Ho, Wo;
    int32_t kind;  // 0 shift, 3 multiplier rounded half to even, 4 floor(v * M + 0.5)
    float p;       // the exponent difference (kind 0) or the multiplier M
    uint8_t act;   // 1 ReLU, 2 leaky max(v, (v + 4) >> 3), other none
};

using QdwKernelFn = void (*)(const QdwArgs&);

#define ZV_QDW_KERNEL(name, kh, kw, stride, rows) void name(const QdwArgs& a);
#include "ops/arm/qlinear_dwconv_int8.def"
#undef ZV_QDW_KERNEL

// kh * 10^8 + kw * 10^6 + sh * 10^4 + sw * 100 + dh * 10 + dw, in 32-bit arithmetic.
constexpr uint32_t qdw_key(uint32_t kh, uint32_t kw, uint32_t sh, uint32_t sw, uint32_t dh,
                           uint32_t dw) {
    return kh * 100000000u + kw * 1000000u + sh * 10000u + sw * 100u + dh * 10u + dw;
}

struct QdwKernel {
    const char* name;
    uint32_t key;
    int kh, kw, stride, rows;
    QdwKernelFn fn;
};

extern const QdwKernel kQdwKernels[];
extern const int kQdwKernelCount;

// The decimal key of a record's kernel, strides and dilations (it wraps, and a field of 10 or
// more spills into its neighbour's digits).
uint32_t conv_kernel_key_zdnn(const ConvAttr* a);

// The kernel serving the record's shape, or null. Records with a field of 10 or more find none:
// a spilled digit could otherwise name another kernel's key.
const QdwKernel* qdw_kernel_for(const ConvAttr* a);

}  // namespace zvela
