// Four-lane exp, log and reciprocal: range reduction plus a fixed polynomial, lane masks instead
// of branches. Every fused step is an explicit fused multiply-add, so both builds agree bit for
// bit.
#pragma once

#include "ops/arm/neon.h"

// Forced inline (ZV_INLINE): called once per vector from a kernel's loop, and outlined they cost a
// call, the spills of every live vector around it and the constants reloaded on each call.

namespace zvela {

ZV_INLINE float32x4_t exp_ps(float32x4_t x) {
    const float32x4_t one = vdupq_n_f32(1.0f);
    x = vminq_f32(x, vdupq_n_f32(88.3762589f));
    x = vmaxq_f32(x, vdupq_n_f32(-88.3762589f));

    // t = floor(x * log2(e) + 0.5)
    const float32x4_t w = vfmaq_f32(vdupq_n_f32(0.5f), x, vdupq_n_f32(1.44269502f));
    float32x4_t t = vcvtq_f32_s32(vcvtq_s32_f32(w));
    t = vsubq_f32(t, vbslq_f32(vcgtq_f32(t, w), one, vdupq_n_f32(0.0f)));

    // x - t * ln(2), with ln(2) in two pieces so the high product is exact.
    x = vfmsq_f32(x, t, vdupq_n_f32(0.693359375f));
    x = vfmsq_f32(x, t, vdupq_n_f32(-0.000212194442f));

    const int32x4_t n = vaddq_s32(vcvtq_s32_f32(t), vdupq_n_s32(127));
    const float32x4_t scale = vreinterpretq_f32_s32(vshlq_n_s32(n, 23));

    const float32x4_t z = vmulq_f32(x, x);
    float32x4_t y = vfmaq_f32(vdupq_n_f32(0.00139819994f), x, vdupq_n_f32(0.000198756912f));
    y = vfmaq_f32(vdupq_n_f32(0.00833345205f), y, x);
    y = vfmaq_f32(vdupq_n_f32(0.0416657962f), y, x);
    y = vfmaq_f32(vdupq_n_f32(0.166666657f), y, x);
    y = vfmaq_f32(vdupq_n_f32(0.5f), y, x);
    y = vfmaq_f32(x, y, z);
    y = vaddq_f32(y, one);
    return vmulq_f32(y, scale);
}

// Lanes <= 0 give NaN; NaN lanes pass through unchanged instead of decoding to a finite value.
ZV_INLINE float32x4_t log_ps(float32x4_t x) {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    const float32x4_t one = vdupq_n_f32(1.0f);
    const uint32x4_t invalid = vcleq_f32(x, zero);
    const float32x4_t v = vmaxq_f32(x, zero);

    const int32x4_t bits = vreinterpretq_s32_f32(v);
    const int32x4_t e_int = vsubq_s32(vshrq_n_s32(bits, 23), vdupq_n_s32(127));
    const int32x4_t m_bits = vorrq_s32(
        vandq_s32(bits, vdupq_n_s32(static_cast<int32_t>(0x807FFFFFu))), vdupq_n_s32(0x3F000000));
    const float32x4_t m = vreinterpretq_f32_s32(m_bits);

    // Significands below sqrt(1/2) are doubled, so u stays in [sqrt(1/2) - 1, sqrt(2) - 1).
    float32x4_t e = vcvtq_f32_s32(e_int);
    const uint32x4_t small = vcltq_f32(m, vdupq_n_f32(0.707106769f));
    float32x4_t u = vaddq_f32(vsubq_f32(m, one), vbslq_f32(small, m, zero));
    e = vsubq_f32(vaddq_f32(e, one), vbslq_f32(small, one, zero));

    const float32x4_t z = vmulq_f32(u, u);
    float32x4_t p = vfmaq_f32(vdupq_n_f32(-0.115146101f), u, vdupq_n_f32(0.0703768358f));
    p = vfmaq_f32(vdupq_n_f32(0.116769984f), p, u);
    p = vfmaq_f32(vdupq_n_f32(-0.12420141f), p, u);
    p = vfmaq_f32(vdupq_n_f32(0.142493233f), p, u);
    p = vfmaq_f32(vdupq_n_f32(-0.166680574f), p, u);
    p = vfmaq_f32(vdupq_n_f32(0.200007141f), p, u);
    p = vfmaq_f32(vdupq_n_f32(-0.24999994f), p, u);
    p = vfmaq_f32(vdupq_n_f32(0.333333313f), p, u);

    float32x4_t y = vmulq_f32(e, vdupq_n_f32(-0.000212194442f));
    y = vfmaq_f32(y, z, vmulq_f32(p, u));
    y = vfmsq_f32(y, z, vdupq_n_f32(0.5f));
    float32x4_t r = vaddq_f32(y, u);
    r = vfmaq_f32(r, e, vdupq_n_f32(0.693359375f));

    r = vreinterpretq_f32_u32(vorrq_u32(vreinterpretq_u32_f32(r), invalid));
    return vbslq_f32(vceqq_f32(x, x), r, x);
}

// Hardware estimate refined by one Newton-Raphson step.
ZV_INLINE float32x4_t recip4(float32x4_t d) {
    const float32x4_t r0 = vrecpeq_f32(d);
    return vmulq_f32(r0, vrecpsq_f32(d, r0));
}

}  // namespace zvela
