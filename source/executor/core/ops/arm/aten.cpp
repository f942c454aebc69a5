/*
 * Normalises each run of d trailing elements to zero mean and unit variance, then scales and
 * shifts it by weight and bias. All types and sizes are checked before the first write. Each row's
 * statistics are complete before its output is stored, so y may use the same buffer as x.
 */
#include <cmath>

#include "log.h"
#include "ops/arm/neon.h"
#include "ops/arm/normalization.h"
#include "ops/data_movement.h"

namespace zvela {

int aten_arm(const Tensor* x, const Tensor* weight, const Tensor* bias, Tensor* y, float epsilon,
             int32_t k, uint32_t selector) {
    if (selector != 0) {
        ZV_ERROR("Aten: operator selector {} not supported", selector);
        return ZVELA_NOT_SUPPORTED;
    }
    const ShapeBlock& s = x->shape;
    if (k > static_cast<int32_t>(s.rank)) {
        ZV_ERROR("Aten: {} normalised axes of a rank-{} input", k, s.rank);
        return ZVELA_AXIS_OUT_OF_RANGE;
    }
    if (x->dtype != kFloat32 || y->dtype != kFloat32 || weight->dtype != kFloat32 ||
        bias->dtype != kFloat32) {
        ZV_ERROR("Aten: float32 only");
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const int32_t rank = static_cast<int32_t>(s.rank);
    const uint64_t total = shape_count(&s);
    // The last k axes form one row: shape [2, 3, 4] with k = 2 gives d = 12 and two rows, which
    // share the same 12 weights and biases. A k below 1 normalises each element alone.
    const uint64_t d = k >= 1 ? shape_count_range(&s, rank - k, rank) : 1;
    // Testing d first keeps the division from failing on an empty normalised axis.
    if (d == 0 || total / d == 0) return 0;
    const uint64_t rows = total / d;
    for (const Tensor* p : {weight, bias})
        if (const int rc = check_fits(p, d * 4, "Aten")) return rc;
    if (const int rc = check_fits(x, total * 4, "Aten")) return rc;
    if (const int rc = check_fits(y, total * 4, "Aten")) return rc;
    const float* wt = static_cast<const float*>(weight->data);
    const float* bi = static_cast<const float*>(bias->data);
    const float df = static_cast<float>(d);
    for (uint64_t r = 0; r < rows; ++r) {
        const float* u = static_cast<const float*>(x->data) + r * d;
        float* o = static_cast<float*>(y->data) + r * d;
        // One pass: the mean of squares minus the squared mean.
        float sum = 0.0f, sq = 0.0f;
        for (uint64_t i = 0; i < d; ++i) {
            sum += u[i];
            sq = std::fma(u[i], u[i], sq);
        }
        const float mean = sum / df;
        // For 1, 2, 3, 4 the mean is 2.5 and the variance 30 / 4 - 6.25 = 1.25, divided by d and
        // not d - 1. Epsilon sits inside the root so that a constant row does not divide by zero.
        const float sd = std::sqrt(std::fma(-mean, mean, sq / df) + epsilon);
        const float32x4_t vmean = vdupq_n_f32(mean), vsd = vdupq_n_f32(sd);
        uint64_t i = 0;
        for (; i + 4 <= d; i += 4) {
            const float32x4_t t = vdivq_f32(vsubq_f32(vld1q_f32(u + i), vmean), vsd);
            vst1q_f32(o + i, vfmaq_f32(vld1q_f32(bi + i), t, vld1q_f32(wt + i)));
        }
        // Fused like the vector form above, so tail elements are rounded in the same way as the
        // others.
        for (; i < d; ++i) o[i] = std::fma((u[i] - mean) / sd, wt[i], bi[i]);
    }
    return 0;
}

}  // namespace zvela
