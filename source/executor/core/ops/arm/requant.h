// Scalar requantisation and activation helpers. The shifts give, bit for bit, what the vector
// rounding shift and the saturating narrowings of the GEMM kernels and output stages give per
// lane, so they serve as those loops' element-by-element remainders.
#pragma once

#include <cstdint>

#include "rounding.h"

namespace zvela {

// v * 2^k for k >= 0 (low 32 bits), round-half-up division by 2^-k otherwise. Only the low byte
// of k counts, read as signed, as the vector shift reads it; shifts of 32 or more give 0.
inline int32_t requant_shift_to_int32(int32_t v, int32_t k) {
    const int32_t s = static_cast<int8_t>(static_cast<uint32_t>(k) & 0xffu);
    if (s >= 0) return s >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << s);
    const int32_t n = -s;
    if (n >= 32) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(v) + (int64_t{1} << (n - 1))) >> n);
}

inline int8_t requant_shift_to_int8(int32_t v, int32_t k) {
    return saturate_int8(requant_shift_to_int32(v, k));
}

// The plain-integer shift: the rounding constant is added with 32-bit wrap-around. Equal to
// requant_shift_to_int32 for |k| < 32 when the sum does not wrap.
inline int32_t rounding_shift(int32_t v, int32_t k) {
    if (k >= 0) return k >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << k);
    const int32_t n = -k;
    if (n >= 32) return 0;
    const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(v) + (uint32_t{1} << (n - 1)));
    return sum >> n;
}

// float(v) * m truncated toward zero, saturated to int32 (NaN gives 0).
inline int32_t requant_scale_to_int32(int32_t v, float m) {
    return float_to_int32_sat(static_cast<float>(v) * m);
}

inline int8_t requant_scale_to_int8(int32_t v, float m) {
    return saturate_int8(requant_scale_to_int32(v, m));
}

// -0.0 and NaN pass unchanged.
inline float relu_f32(float v) { return v < 0.0f ? 0.0f : v; }

inline float leaky_relu_f32(float v, float slope) { return v > 0.0f ? v : v * slope; }

// 0 <= a < b for b >= 0, in one unsigned comparison.
inline bool index_in_range(int32_t a, int32_t b) {
    return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

// A float exponent difference as a shift amount: truncated toward zero, and held in the range
// where shifts beyond +-127 still give 0.
inline int32_t shift_from_exponents(float out_exp, float in_exp) {
    const int32_t e = float_to_int32_sat(out_exp - in_exp);
    return e > 127 ? 127 : (e < -128 ? -128 : e);
}

// Requantisation kind (a QuantType value) of a quantised operator's rounding mode: 0 the
// power-of-two shift, 3 the multiplier rounded half to even, 4 floor(v * M + 0.5). Modes 1 and 2
// and every mode past the table round half to even, so that no mode leaves a sum unscaled.
constexpr uint32_t requant_kind_table[5] = {0, 3, 3, 3, 4};

inline uint32_t requant_kind(uint32_t round_mode) {
    return round_mode < 5 ? requant_kind_table[round_mode] : 3u;
}

}  // namespace zvela
