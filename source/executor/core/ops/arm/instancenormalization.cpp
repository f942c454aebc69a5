/*
 * Normalises each channel plane of a float32 tensor by its own mean and standard deviation, then
 * applies that channel's scale and bias. Dimensions 0 and 1 select the plane and the remaining
 * ones form a contiguous run, so planes are visited in storage order. Each plane is read twice for
 * its statistics before any of its output is written.
 */
#include <cmath>

#include "log.h"
#include "ops/arm/neon.h"
#include "ops/arm/normalization.h"
#include "ops/data_movement.h"

namespace zvela {

int instancenormalization_arm(const Tensor* x, const Tensor* scale, const Tensor* b, Tensor* y,
                              float epsilon) {
    const ShapeBlock& s = x->shape;
    const uint64_t n_count = s.rank > 0 ? s.dims[0] : 1, c_count = s.rank > 1 ? s.dims[1] : 1;
    const uint64_t plane = shape_count_range(&s, 2, static_cast<int>(s.rank));
    if (x->dtype != kFloat32 || y->dtype != kFloat32 || scale->dtype != kFloat32 ||
        b->dtype != kFloat32) {
        ZV_FATAL("InstanceNormalization support float data type only.");
        return ZVELA_NOT_SUPPORTED;
    }
    const uint64_t total = n_count * c_count * plane;
    // An empty tensor succeeds before any size check, and this exit also keeps c_count and plane
    // nonzero for the modulo and divisions below.
    if (total == 0) return 0;
    for (const Tensor* p : {scale, b})
        if (const int rc = check_fits(p, c_count * 4, "InstanceNormalization")) return rc;
    if (const int rc = check_fits(x, total * 4, "InstanceNormalization")) return rc;
    if (const int rc = check_fits(y, total * 4, "InstanceNormalization")) return rc;
    const float* sc = static_cast<const float*>(scale->data);
    const float* bi = static_cast<const float*>(b->data);
    const float sf = static_cast<float>(plane);
    for (uint64_t i = 0; i < n_count * c_count; ++i) {
        // Scale and bias repeat for every batch: with 3 channels, plane 4 is batch 1, channel 1.
        const uint64_t c = i % c_count;
        const float* u = static_cast<const float*>(x->data) + i * plane;
        float* o = static_cast<float*>(y->data) + i * plane;
        // The statistics keep their fixed order: a float sum, then squared deviations formed and
        // added in double with the running sum rounded back to float after every element.
        float sum = 0.0f;
        for (uint64_t k = 0; k < plane; ++k) sum += u[k];
        const float mean = sum / sf;
        float acc = 0.0f;
        for (uint64_t k = 0; k < plane; ++k) {
            const float d = u[k] - mean;
            acc = static_cast<float>(static_cast<double>(acc) +
                                     static_cast<double>(d) * static_cast<double>(d));
        }
        // The variance divides by the full plane count, and epsilon sits inside the root, so a
        // constant plane is divided by sqrt(epsilon).
        const float sd = std::sqrt(acc / sf + epsilon);
        const float32x4_t vm = vdupq_n_f32(mean), vs = vdupq_n_f32(sc[c]), vd = vdupq_n_f32(sd),
                          vb = vdupq_n_f32(bi[c]);
        uint64_t k = 0;
        for (; k + 4 <= plane; k += 4) {
            // The scale is multiplied in before the division, in the same order as the tail loop,
            // so both round alike.
            const float32x4_t t = vmulq_f32(vsubq_f32(vld1q_f32(u + k), vm), vs);
            vst1q_f32(o + k, vaddq_f32(vdivq_f32(t, vd), vb));
        }
        for (; k < plane; ++k) o[k] = ((u[k] - mean) * sc[c]) / sd + bi[c];
    }
    return 0;
}

}  // namespace zvela
