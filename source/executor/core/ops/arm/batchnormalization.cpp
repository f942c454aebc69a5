/*
 * Normalises a tensor plane by plane with the mean and variance it is given. Each channel's four
 * parameters are folded into one multiplier and one offset, which leaves a single fused
 * multiply-add per element. The checks all run before the first write to the output.
 */
#include <cmath>

#include "ops/arm/neon.h"
#include "ops/arm/normalization.h"
#include "ops/data_movement.h"

namespace zvela {

int batchnormalization_arm(const Tensor* x, const Tensor* scale, const Tensor* b,
                           const Tensor* mean, const Tensor* var, Tensor* y, const float* epsilon) {
    if (x->dtype != kFloat32) return -1;
    // N, C, H, W: missing trailing axes count 1, axes past the fourth fold into W.
    const ShapeBlock& s = x->shape;
    uint64_t d[4] = {1, 1, 1, 1};
    // A rank-5 shape {2, 3, 4, 5, 6} becomes d = {2, 3, 4, 30}.
    for (uint32_t i = 0; i < s.rank && i < kMaxRank; ++i) d[i < 4 ? i : 3] *= s.dims[i];
    const uint64_t c_count = d[1], plane = d[2] * d[3], total = d[0] * d[1] * plane;
    if (total == 0) return 0;
    for (const Tensor* p : {scale, b, mean, var}) {
        if (p->dtype != kFloat32) return -1;
        if (const int rc = check_fits(p, c_count * 4, "BatchNormalization")) return rc;
    }
    if (const int rc = check_fits(x, total * 4, "BatchNormalization")) return rc;
    if (const int rc = check_fits(y, total * 4, "BatchNormalization")) return rc;
    const float* sc = static_cast<const float*>(scale->data);
    const float* bi = static_cast<const float*>(b->data);
    const float* mu = static_cast<const float*>(mean->data);
    const float* va = static_cast<const float*>(var->data);
    const float eps = *epsilon;
    // i counts planes across N and C together: with 3 channels, plane 4 is channel 1 of the second
    // batch entry.
    for (uint64_t i = 0; i < d[0] * c_count; ++i) {
        const uint64_t c = i % c_count;
        const float inv = 1.0f / std::sqrt(va[c] + eps);
        const float a = inv * sc[c];
        // (x - mu) * inv * sc + bi rearranged as x * a + bb. With scale 2, mean 3, inv 0.5 and
        // bias 1, a = 1 and bb = -2, so x = 5 gives 3.
        const float bb = std::fma(-(sc[c] * mu[c]), inv, bi[c]);
        const float* u = static_cast<const float*>(x->data) + i * plane;
        float* o = static_cast<float*>(y->data) + i * plane;
        const float32x4_t va4 = vdupq_n_f32(a), vb4 = vdupq_n_f32(bb);
        uint64_t k = 0;
        for (; k + 16 <= plane; k += 16) {
            const float32x4_t u0 = vld1q_f32(u + k), u1 = vld1q_f32(u + k + 4);
            const float32x4_t u2 = vld1q_f32(u + k + 8), u3 = vld1q_f32(u + k + 12);
            vst1q_f32(o + k, vfmaq_f32(vb4, u0, va4));
            vst1q_f32(o + k + 4, vfmaq_f32(vb4, u1, va4));
            vst1q_f32(o + k + 8, vfmaq_f32(vb4, u2, va4));
            vst1q_f32(o + k + 12, vfmaq_f32(vb4, u3, va4));
        }
        for (; k + 4 <= plane; k += 4) vst1q_f32(o + k, vfmaq_f32(vb4, vld1q_f32(u + k), va4));
        // std::fma rounds once, as vfmaq_f32 does, so the tail elements round like the vector
        // ones.
        for (; k < plane; ++k) o[k] = std::fma(u[k], a, bb);
    }
    return 0;
}

}  // namespace zvela
