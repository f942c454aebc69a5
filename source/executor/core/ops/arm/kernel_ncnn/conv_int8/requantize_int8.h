// The int8 output stage of the channel-packed convolutions: int32 sums plus an int32 bias,
// brought to the output scale with one rounding kind, saturated to int8, optionally clamped at 0,
// and moved from the accumulator's channel packing (8, 4 or 1 lanes) to the output's (8 or 1).
//
// The element forms are inline so that the kernels which requantise on the spot (the depthwise
// loops) give the same bits as the stage: one kind, one parameter, one set of forms.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "ops/arm/neon.h"
#include "ops/arm/requant.h"
#include "rounding.h"
#include "zvela_types.h"

namespace zvela {

// Rounding kinds as the stage reads them: 0 the power-of-two shift, 4 floor(v * M + 0.5), every
// other value the multiplier rounded half to even.
enum RequantKind : int32_t {
    kRequantShift = 0,
    kRequantRint = 3,
    kRequantHalfUp = 4,
};

// Activation codes of the channel-packed engine: 1 clamps at 0; 2 clamps too on 4-lane sums and
// takes the output packing from y; anything else is none.
enum RequantAct : int32_t {
    kRequantActRelu = 1,
    kRequantActReluPackFromY = 2,
};

// One multiplier per tensor: the reciprocal of the accumulator scale first, then the output scale.
inline float requant_multiplier(float acc_scale, float y_scale) {
    return (1.0f / acc_scale) * y_scale;
}

// The shift of kind 0: log2 of the multiplier rounded half away from zero. Counts past 31 either
// way would mean a scale ratio no model has; they are held at +-31, where every sum saturates or
// rounds to 0 or -1 anyway.
inline int32_t requant_shift_count(float m) {
    const float l = std::round(std::log2f(m));
    if (std::isnan(l)) return 0;
    return l > 31.0f ? 31 : (l < -31.0f ? -31 : static_cast<int32_t>(l));
}

// Kind 0, eight lanes: a rounding right shift whose halves go up, or a left shift; then
// saturating narrows to int8. The left shift saturates rather than keep the low 32 bits, so a sum
// pushed past the int32 range gives 127 or -128, not a wrapped sign.
ZV_INLINE int8x8_t requant_vec_shift(int32_t s, int32x4_t lo, int32x4_t hi) {
    const int32x4_t n = vdupq_n_s32(s);
    return vqmovn_s16(vcombine_s16(vqmovn_s32(vqrshlq_s32(lo, n)), vqmovn_s32(vqrshlq_s32(hi, n))));
}

ZV_INLINE int32x4_t requant_rint_s32(float m, int32x4_t v) {
    return vcvtnq_s32_f32(vmulq_f32(vcvtq_f32_s32(v), vdupq_n_f32(m)));
}

// Kind 3 (and every kind but 0 and 4): float(v) * M rounded half to even.
ZV_INLINE int8x8_t requant_vec_rint(float m, int32x4_t lo, int32x4_t hi) {
    return vqmovn_s16(
        vcombine_s16(vqmovn_s32(requant_rint_s32(m, lo)), vqmovn_s32(requant_rint_s32(m, hi))));
}

ZV_INLINE int32x4_t requant_half_up_s32(float m, int32x4_t v) {
    return vcvtmq_s32_f32(vfmaq_f32(vdupq_n_f32(0.5f), vcvtq_f32_s32(v), vdupq_n_f32(m)));
}

// Kind 4: floor(float(v) * M + 0.5) with the multiply and the add fused (one rounding).
ZV_INLINE int8x8_t requant_vec_round_half_up(float m, int32x4_t lo, int32x4_t hi) {
    return vqmovn_s16(vcombine_s16(vqmovn_s32(requant_half_up_s32(m, lo)),
                                   vqmovn_s32(requant_half_up_s32(m, hi))));
}

inline int8_t requant_shift(int32_t v, int32_t s) {
    if (s > 0) {
        const int64_t r = static_cast<int64_t>(v) * (int64_t{1} << (s > 31 ? 31 : s));
        return static_cast<int8_t>(r > 127 ? 127 : (r < -128 ? -128 : r));
    }
    return requant_shift_to_int8(v, s);
}

inline int8_t requant_rint(int32_t v, float m) {
    return float_to_int8_rint(static_cast<float>(v) * m);
}

inline int8_t requant_round_half_up(int32_t v, float m) {
    return saturate_int8(float_to_int32_sat(std::floor(std::fma(static_cast<float>(v), m, 0.5f))));
}

// The kind and its parameter, fixed once per call.
struct RequantParam {
    int32_t kind;   // kRequantShift, kRequantHalfUp, or anything else for half to even
    int32_t shift;  // kind 0
    float mul;      // the other kinds
};

inline RequantParam requant_param(int32_t kind, float acc_scale, float y_scale) {
    const float m = requant_multiplier(acc_scale, y_scale);
    return {kind, kind == kRequantShift ? requant_shift_count(m) : 0, m};
}

// The element forms of a kind known at compile time, so that a loop over positions holds no
// branch and no call.
template <int32_t Kind>
ZV_INLINE int8x8_t requant_vec(const RequantParam& p, int32x4_t lo, int32x4_t hi) {
    if constexpr (Kind == kRequantShift) return requant_vec_shift(p.shift, lo, hi);
    if constexpr (Kind == kRequantHalfUp) return requant_vec_round_half_up(p.mul, lo, hi);
    if constexpr (Kind != kRequantShift && Kind != kRequantHalfUp)
        return requant_vec_rint(p.mul, lo, hi);
}

template <int32_t Kind>
ZV_INLINE int8_t requant_one(const RequantParam& p, int32_t v) {
    if constexpr (Kind == kRequantShift) return requant_shift(v, p.shift);
    if constexpr (Kind == kRequantHalfUp) return requant_round_half_up(v, p.mul);
    if constexpr (Kind != kRequantShift && Kind != kRequantHalfUp) return requant_rint(v, p.mul);
}

// Calls f(std::integral_constant<int32_t, K>) with K the canonical kind of `kind`.
template <class F>
decltype(auto) with_requant_kind(int32_t kind, F&& f) {
    if (kind == kRequantShift) return f(std::integral_constant<int32_t, kRequantShift>());
    if (kind == kRequantHalfUp) return f(std::integral_constant<int32_t, kRequantHalfUp>());
    return f(std::integral_constant<int32_t, kRequantRint>());
}

// Bias values the stage adds: none (no tensor or no data), one for every channel, or one per
// channel.
struct RequantBias {
    const int32_t* data;
    uint32_t count;  // 0, 1, or the channel count
};

RequantBias requant_bias_of(const Tensor* bias);

// Requantises one image of int32 sums in `acc` (rank 4, channel-aligned planes, element pack 8, 4
// or 1, scale x.scale * w.scale) into `y` (int8, channel-aligned planes; its shape is not read
// except with act 2). Returns 0 whatever it did; an accumulator of another rank writes nothing.
// The caller guarantees that y holds the planes written and that a bias of more than one value
// holds one per channel.
int requantize_int8_arm_ncnn(const Tensor* acc, Tensor* y, const Tensor* bias, int32_t kind,
                             int32_t act);

}  // namespace zvela
