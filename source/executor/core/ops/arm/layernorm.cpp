/*
 * Normalizes each innermost row of a float32 tensor by its mean and variance, then applies a
 * per-column scale and an optional bias. layernorm_arm validates rank, axis, types and buffer
 * sizes up front, flattens the outer dimensions into a row count and hands one row at a time to
 * layernorm_row. The row kernel does no checks of its own, so it relies on those running first,
 * above all on w being nonzero.
 */
#include <cmath>

#include "log.h"
#include "ops/arm/lane_sum.h"
#include "ops/arm/neon.h"
#include "ops/arm/normalization.h"
#include "ops/data_movement.h"

namespace zvela {

void layernorm_row(const float* x, const float* scale, const float* bias, float* y, uint64_t w,
                   float epsilon) {
    const float wf = static_cast<float>(w);
    const float mean = row_sum(x, w) / wf;
    const float32x4_t vmean = vdupq_n_f32(mean);
    // Sum of squared deviations; both lambdas fuse the multiply and the add, so a single element
    // is rounded like a vector lane. For x = [1, 3] the mean is 2 and this yields 2, so the
    // variance is 1.
    const float acc = lane_sum(
        x, w,
        [vmean](float32x4_t s, float32x4_t u) {
            const float32x4_t d = vsubq_f32(u, vmean);
            return vfmaq_f32(s, d, d);
        },
        [mean](float s, float u) { return std::fma(u - mean, u - mean, s); });
    const float inv = 1.0f / std::sqrt(acc / wf + epsilon);
    // Folding the mean into m makes (x - mean) * inv one fused step, inv * x + m. With mean 2 and
    // inv 1, m is -2 and x = 3 gives 1.
    const float m = inv * -mean;
    const float32x4_t vinv = vdupq_n_f32(inv), vm = vdupq_n_f32(m);
    uint64_t k = 0;
    if (bias) {
        for (; k + 4 <= w; k += 4) {
            const float32x4_t t = vfmaq_f32(vm, vinv, vld1q_f32(x + k));
            vst1q_f32(y + k, vfmaq_f32(vld1q_f32(bias + k), t, vld1q_f32(scale + k)));
        }
        for (; k < w; ++k) y[k] = std::fma(std::fma(inv, x[k], m), scale[k], bias[k]);
    } else {
        // A separate path rather than a zero bias: adding 0 would turn a -0 product into +0.
        for (; k + 4 <= w; k += 4) {
            const float32x4_t t = vfmaq_f32(vm, vinv, vld1q_f32(x + k));
            vst1q_f32(y + k, vmulq_f32(t, vld1q_f32(scale + k)));
        }
        for (; k < w; ++k) y[k] = std::fma(inv, x[k], m) * scale[k];
    }
}

int layernorm_arm(const Tensor* x, const Tensor* scale, const Tensor* bias, Tensor* y, int8_t axis,
                  float epsilon) {
    if (x->aligned) {
        ZV_ERROR("LayerNorm: channel-aligned input not supported");
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const ShapeBlock& s = x->shape;
    if (s.rank != 3 && s.rank != 4) {
        ZV_ERROR("LayerNorm: rank {} not supported", s.rank);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (axis != -1 && axis != static_cast<int8_t>(s.rank - 1)) {
        ZV_ERROR("LayerNorm: axis {} is not the last of rank {}", axis, s.rank);
        return ZVELA_CROP_TOO_LARGE;
    }
    if (x->dtype != kFloat32 || y->dtype != kFloat32 || scale->dtype != kFloat32 ||
        (bias && bias->dtype != kFloat32)) {
        ZV_ERROR("LayerNorm: float32 only");
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const uint64_t w = s.dims[s.rank - 1];
    const uint64_t rows = shape_count_range(&s, 0, static_cast<int>(s.rank) - 1);
    // Leaves before the size checks and before a zero width could reach the division by w.
    if (rows * w == 0) return 0;
    if (const int rc = check_fits(scale, w * 4, "LayerNorm")) return rc;
    if (bias)
        if (const int rc = check_fits(bias, w * 4, "LayerNorm")) return rc;
    if (const int rc = check_fits(x, rows * w * 4, "LayerNorm")) return rc;
    if (const int rc = check_fits(y, rows * w * 4, "LayerNorm")) return rc;
    const float* u = static_cast<const float*>(x->data);
    float* o = static_cast<float*>(y->data);
    const float* sc = static_cast<const float*>(scale->data);
    const float* bi = bias ? static_cast<const float*>(bias->data) : nullptr;
    for (uint64_t r = 0; r < rows; ++r) layernorm_row(u + r * w, sc, bi, o + r * w, w, epsilon);
    return 0;
}

}  // namespace zvela
