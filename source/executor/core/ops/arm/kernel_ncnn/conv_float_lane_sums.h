// Sums of pack-4 inputs (4 lanes per element) into element-pack-1 outputs, shared by the pack 4 ->
// 1 sgemm columns and the pack 4 -> 1 Winograd products: each input lane's term is one fused
// multiply-add by a weight vector, the lanes kept in separate chains and added at the end. `x`
// advances one element per input group, `w` by the block's weights per group.
#pragma once

#include <cstdint>

#include "ops/arm/neon.h"

namespace zvela {

// Eight outputs of one position (out + c * ostep): lanes 0 and 2 in one chain, 1 and 3 in
// another, summed; the bias (8 floats, or null for zeros) starts the first chain.
ZV_INLINE void lane_sums_c8(const float* x, const float* w, int64_t groups, const float* bias,
                            float* out, int64_t ostep) {
    float32x4_t a0 = bias ? vld1q_f32(bias) : vdupq_n_f32(0.0f);
    float32x4_t a1 = bias ? vld1q_f32(bias + 4) : vdupq_n_f32(0.0f);
    float32x4_t b0 = vdupq_n_f32(0.0f), b1 = b0;
    for (int64_t q = 0; q < groups; ++q) {
        __builtin_prefetch(x + 32);
        __builtin_prefetch(w + 128);
        const float32x4_t v = vld1q_f32(x);
        a0 = vfmaq_laneq_f32(a0, vld1q_f32(w), v, 0);
        a1 = vfmaq_laneq_f32(a1, vld1q_f32(w + 4), v, 0);
        b0 = vfmaq_laneq_f32(b0, vld1q_f32(w + 8), v, 1);
        b1 = vfmaq_laneq_f32(b1, vld1q_f32(w + 12), v, 1);
        a0 = vfmaq_laneq_f32(a0, vld1q_f32(w + 16), v, 2);
        a1 = vfmaq_laneq_f32(a1, vld1q_f32(w + 20), v, 2);
        b0 = vfmaq_laneq_f32(b0, vld1q_f32(w + 24), v, 3);
        b1 = vfmaq_laneq_f32(b1, vld1q_f32(w + 28), v, 3);
        x += 4;
        w += 32;
    }
    float r[8];
    vst1q_f32(r, vaddq_f32(a0, b0));
    vst1q_f32(r + 4, vaddq_f32(a1, b1));
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) out[c * ostep] = r[c];
}

// Four outputs of one position: a chain per input lane, (c0 + c1) + (c2 + c3); the bias (4
// floats, or null) starts c0.
ZV_INLINE void lane_sums_c4(const float* x, const float* w, int64_t groups, const float* bias,
                            float* out, int64_t ostep) {
    float32x4_t c0 = bias ? vld1q_f32(bias) : vdupq_n_f32(0.0f);
    float32x4_t c1 = vdupq_n_f32(0.0f), c2 = c1, c3 = c1;
    for (int64_t q = 0; q < groups; ++q) {
        __builtin_prefetch(x + 32);
        __builtin_prefetch(w + 128);
        const float32x4_t v = vld1q_f32(x);
        c0 = vfmaq_laneq_f32(c0, vld1q_f32(w), v, 0);
        c1 = vfmaq_laneq_f32(c1, vld1q_f32(w + 4), v, 1);
        c2 = vfmaq_laneq_f32(c2, vld1q_f32(w + 8), v, 2);
        c3 = vfmaq_laneq_f32(c3, vld1q_f32(w + 12), v, 3);
        x += 4;
        w += 16;
    }
    float r[4];
    vst1q_f32(r, vaddq_f32(vaddq_f32(c0, c1), vaddq_f32(c2, c3)));
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) out[c * ostep] = r[c];
}

// One output over V vectors of lane-major columns (per group: lane 0 of the 4V columns, then
// lane 1, ...): even and odd lanes in two chains, the first started at `bias`.
template <int V>
ZV_INLINE void lane_sums_c1_pairs(const float* x, const float* w, int64_t groups, float bias,
                                  float* out) {
    constexpr int n = 4 * V;
    float32x4_t e[V], o[V];
#pragma GCC unroll 12
    for (int v = 0; v < V; ++v) {
        e[v] = vdupq_n_f32(bias);
        o[v] = vdupq_n_f32(0.0f);
    }
    for (int64_t q = 0; q < groups; ++q) {
        __builtin_prefetch(w + 32);
        __builtin_prefetch(x + 128);
        const float32x4_t wl = vld1q_f32(w);
#pragma GCC unroll 12
        for (int v = 0; v < V; ++v) {
            e[v] = vfmaq_laneq_f32(e[v], vld1q_f32(x + 4 * v), wl, 0);
            o[v] = vfmaq_laneq_f32(o[v], vld1q_f32(x + n + 4 * v), wl, 1);
            e[v] = vfmaq_laneq_f32(e[v], vld1q_f32(x + 2 * n + 4 * v), wl, 2);
            o[v] = vfmaq_laneq_f32(o[v], vld1q_f32(x + 3 * n + 4 * v), wl, 3);
        }
        w += 4;
        x += 4 * n;
    }
#pragma GCC unroll 12
    for (int v = 0; v < V; ++v) vst1q_f32(out + 4 * v, vaddq_f32(e[v], o[v]));
}

// One output over 4 lane-major columns: a chain per input lane, the first started at `bias`.
ZV_INLINE void lane_sums_c1_block4(const float* x, const float* w, int64_t groups, float bias,
                                   float* out) {
    float32x4_t c0 = vdupq_n_f32(bias), c1 = vdupq_n_f32(0.0f), c2 = c1, c3 = c1;
    for (int64_t q = 0; q < groups; ++q) {
        __builtin_prefetch(w + 32);
        __builtin_prefetch(x + 128);
        const float32x4_t wl = vld1q_f32(w);
        c0 = vfmaq_laneq_f32(c0, vld1q_f32(x), wl, 0);
        c1 = vfmaq_laneq_f32(c1, vld1q_f32(x + 4), wl, 1);
        c2 = vfmaq_laneq_f32(c2, vld1q_f32(x + 8), wl, 2);
        c3 = vfmaq_laneq_f32(c3, vld1q_f32(x + 12), wl, 3);
        w += 4;
        x += 16;
    }
    vst1q_f32(out, vaddq_f32(vaddq_f32(c0, c1), vaddq_f32(c2, c3)));
}

// One output of one position: one vector whose lanes are the input lanes' chains, summed
// (l0 + l1) + (l2 + l3). No bias: callers that have one add it after.
ZV_INLINE float lane_sums_c1_single(const float* x, const float* w, int64_t groups) {
    float32x4_t c = vdupq_n_f32(0.0f);
    for (int64_t q = 0; q < groups; ++q) {
        c = vfmaq_f32(c, vld1q_f32(x), vld1q_f32(w));
        w += 4;
        x += 4;
    }
    return (vgetq_lane_f32(c, 0) + vgetq_lane_f32(c, 1)) +
           (vgetq_lane_f32(c, 2) + vgetq_lane_f32(c, 3));
}

}  // namespace zvela
