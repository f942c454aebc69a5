// Sums of a contiguous float row in sixteen lane partials, folded at the end: a row of speech
// features is a few hundred values, and one serial chain of adds would cost several times the
// memory traffic. The layer norms and the reductions share it, so both sum in one order.
#pragma once

#include <cstdint>

#include "ops/arm/neon.h"

namespace zvela {

// Sum of f over x[0 .. n-1]: f(s, u) folds four values into a lane partial, fs(s, v) one value
// of the tail into the folded sum.
template <class F, class FS>
inline float lane_sum(const float* x, uint64_t n, F f, FS fs) {
    float32x4_t s0 = vdupq_n_f32(0.0f), s1 = s0, s2 = s0, s3 = s0;
    uint64_t k = 0;
    for (; k + 16 <= n; k += 16) {
        s0 = f(s0, vld1q_f32(x + k));
        s1 = f(s1, vld1q_f32(x + k + 4));
        s2 = f(s2, vld1q_f32(x + k + 8));
        s3 = f(s3, vld1q_f32(x + k + 12));
    }
    for (; k + 4 <= n; k += 4) s0 = f(s0, vld1q_f32(x + k));
    float s = vaddvq_f32(vaddq_f32(vaddq_f32(s0, s1), vaddq_f32(s2, s3)));
    for (; k < n; ++k) s = fs(s, x[k]);
    return s;
}

inline float row_sum(const float* x, uint64_t n) {
    return lane_sum(
        x, n, [](float32x4_t s, float32x4_t u) { return vaddq_f32(s, u); },
        [](float s, float v) { return s + v; });
}

}  // namespace zvela
