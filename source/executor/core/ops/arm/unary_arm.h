// Kernels of the attribute-free unary float operators and the element loop they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/arm/neon.h"
#include "tensor_helpers.h"
#include "zvela_types.h"

namespace zvela {

// Which element count a kernel covers: the shape's product, or every stored element (padding of
// channel-aligned rank-4 tensors included).
enum class UnaryCount { kLogical, kStored };

// Elements the kernel processes; ZVELA_SHAPE_DISAGREES when the output's storage cannot hold them
// at `width` bytes each, so a model with a short output never gets written past it.
int unary_span(const Tensor* x, const Tensor* y, UnaryCount kind, size_t width, uint64_t* n);

template <class T, class F>
int map_elements(const Tensor* x, Tensor* y, UnaryCount kind, F f) {
    uint64_t n = 0;
    const int rc = unary_span(x, y, kind, sizeof(T), &n);
    if (rc != 0) return rc;
    const T* in = static_cast<const T*>(x->data);
    T* out = static_cast<T*>(y->data);
    for (uint64_t i = 0; i < n; ++i) out[i] = f(in[i]);
    return 0;
}

// Float32 loop of the lane kernels: groups of four through `vec`, the last n mod 4 through
// `scalar`.
template <class Vec, class Scalar>
int map_lanes_f32(const Tensor* x, Tensor* y, UnaryCount kind, Vec vec, Scalar scalar) {
    uint64_t n = 0;
    const int rc = unary_span(x, y, kind, sizeof(float), &n);
    if (rc != 0) return rc;
    const float* in = static_cast<const float*>(x->data);
    float* out = static_cast<float*>(y->data);
    uint64_t i = 0;
    for (; i + 4 <= n; i += 4) vst1q_f32(out + i, vec(vld1q_f32(in + i)));
    for (; i < n; ++i) out[i] = scalar(in[i]);
    return 0;
}

int acos_arm(const Tensor* x, Tensor* y);
int acosh_arm(const Tensor* x, Tensor* y);
int asin_arm(const Tensor* x, Tensor* y);
int asinh_arm(const Tensor* x, Tensor* y);
int atan_arm(const Tensor* x, Tensor* y);
int atanh_arm(const Tensor* x, Tensor* y);
int cos_arm(const Tensor* x, Tensor* y);
int cosh_arm(const Tensor* x, Tensor* y);
int ceil_arm(const Tensor* x, Tensor* y);
int sin_arm(const Tensor* x, Tensor* y);
int sinh_arm(const Tensor* x, Tensor* y);
int exp_arm(const Tensor* x, Tensor* y);
int log_arm(const Tensor* x, Tensor* y);
int erf_arm(const Tensor* x, Tensor* y);
int sqrt_arm(const Tensor* x, Tensor* y);
int floor_arm(const Tensor* x, Tensor* y);
int round_arm(const Tensor* x, Tensor* y);
int reciprocal_arm(const Tensor* x, Tensor* y);
int sign_arm(const Tensor* x, Tensor* y);
int softsign_arm(const Tensor* x, Tensor* y);
int sigmoid_arm(const Tensor* x, Tensor* y);
int tanh_arm(const Tensor* x, Tensor* y);
int softplus_arm(const Tensor* x, Tensor* y);
int mish_arm(const Tensor* x, Tensor* y);

}  // namespace zvela
