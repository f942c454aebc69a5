/*
 * Computes the activation functions element by element. Each kernel first checks the element type,
 * then hands a per-element function to map_lanes_f32 or map_elements, which walk the tensors; int8
 * Relu runs its own vector loop. Where a kernel has both a vector and a scalar form, the two must
 * agree, since the position of an element decides which one handles it.
 */
#include "ops/arm/activation_arm.h"

#include <cmath>

#include "ops/arm/neon.h"
#include "ops/arm/unary_arm.h"
#include "rounding.h"

namespace zvela {

namespace {

int relu_i8(const Tensor* x, Tensor* y) {
    uint64_t n = 0;
    // Sets n and must succeed before either data pointer is used.
    const int rc = unary_span(x, y, UnaryCount::kStored, 1, &n);
    if (rc != 0) return rc;
    const int8_t* in = static_cast<const int8_t*>(x->data);
    int8_t* out = static_cast<int8_t*>(y->data);
    const int8x16_t zero = vdupq_n_s8(0);
    uint64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        vst1q_s8(out + i, vmaxq_s8(vld1q_s8(in + i), zero));
        vst1q_s8(out + i + 16, vmaxq_s8(vld1q_s8(in + i + 16), zero));
    }
    // With n = 40 the vector loop handles 32 bytes and this one the last 8.
    for (; i < n; ++i) out[i] = in[i] >= 0 ? in[i] : 0;
    return 0;
}

}  // namespace

// NaN stays NaN in every position: the lane maximum propagates it and the tail keeps it.
int relu_arm(const Tensor* x, Tensor* y) {
    if (x->dtype == kInt8) return relu_i8(x, y);
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    return map_lanes_f32(
        x, y, UnaryCount::kStored, [](float32x4_t v) { return vmaxq_f32(v, vdupq_n_f32(0.0f)); },
        [](float v) { return v > 0.0f || std::isnan(v) ? v : 0.0f; });
}

int leakyrelu_arm(const Tensor* x, Tensor* y, const LeakyReluAttr& attr) {
    const float alpha = attr.alpha;
    if (x->dtype == kInt8) {
        // Negative bytes: the float product truncated toward zero, stored as its low eight bits.
        return map_elements<int8_t>(x, y, UnaryCount::kStored, [alpha](int8_t v) {
            // For alpha = 0.5, 7 stays 7 and -5 becomes -2.5, stored as -2.
            if (v > 0) return v;
            return static_cast<int8_t>(
                static_cast<uint8_t>(float_to_int32_sat(static_cast<float>(v) * alpha)));
        });
    }
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    const float32x4_t va = vdupq_n_f32(alpha);
    return map_lanes_f32(
        x, y, UnaryCount::kStored,
        [va](float32x4_t v) {
            // NaN fails the comparison and takes the product, which is NaN again, as in the scalar
            // form.
            return vbslq_f32(vcgtq_f32(v, vdupq_n_f32(0.0f)), v, vmulq_f32(v, va));
        },
        [alpha](float v) { return v > 0.0f ? v : alpha * v; });
}

int elu_arm(const Tensor* x, Tensor* y, const EluAttr& attr) {
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    const float alpha = attr.alpha;
    return map_elements<float>(x, y, UnaryCount::kLogical, [alpha](float v) {
        // NaN also fails this test and stays NaN through expf.
        return v >= 0.0f ? v : alpha * (expf(v) - 1.0f);
    });
}

// Both terms fall back to +0, so NaN gives +0.
int celu_arm(const Tensor* x, Tensor* y, const CeluAttr& attr) {
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    const float alpha = attr.alpha;
    return map_elements<float>(x, y, UnaryCount::kLogical, [alpha](float v) {
        const float a = v > 0.0f ? v : 0.0f;
        // For alpha = 1 and v = -1, a is 0 and t about -0.632, which is the result. For v = 2, t
        // is positive, so b is 0 and the result is 2.
        const float t = (expf(v / alpha) - 1.0f) * alpha;
        const float b = t <= 0.0f ? t : 0.0f;
        return a + b;
    });
}

int selu_arm(const Tensor* x, Tensor* y, const SeluAttr& attr) {
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    const float alpha = attr.alpha, gamma = attr.gamma;
    return map_elements<float>(x, y, UnaryCount::kStored, [alpha, gamma](float v) {
        // The fused form yields alpha * (exp(v) - 1) with a single rounding after the product.
        return gamma * (v > 0.0f ? v : std::fma(alpha, expf(v), -alpha));
    });
}

int hardsigmoid_arm(const Tensor* x, Tensor* y, const HardSigmoidAttr& attr) {
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    const float alpha = attr.alpha, beta = attr.beta;
    return map_elements<float>(x, y, UnaryCount::kLogical, [alpha, beta](float v) {
        const float h = std::fma(v, alpha, beta);
        // With alpha = 0.2 and beta = 0.5, 1 gives 0.7 and 4 gives 1.3, clamped to 1. NaN fails
        // both tests and is returned.
        return h > 1.0f ? 1.0f : (h < 0.0f ? 0.0f : h);
    });
}

int thresholdedrelu_arm(const Tensor* x, Tensor* y, const ThresholdedReluAttr& attr) {
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    const float alpha = attr.alpha;
    // The comparison is strict: a value equal to alpha gives 0, and so does NaN.
    return map_elements<float>(x, y, UnaryCount::kLogical,
                               [alpha](float v) { return v > alpha ? v : 0.0f; });
}

int shrink_arm(const Tensor* x, Tensor* y, const ShrinkAttr& attr) {
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    const float bias = attr.bias, lambd = attr.lambd;
    return map_elements<float>(x, y, UnaryCount::kLogical, [bias, lambd](float v) {
        // With bias = 0.5 and lambd = 1, 3 gives 2.5 and -3 gives -2.5. Values from -1 to 1, both
        // ends included, give 0, as does NaN.
        return v > lambd ? v - bias : (v < -lambd ? v + bias : 0.0f);
    });
}

}  // namespace zvela
