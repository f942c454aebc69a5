// Int8 rounding helpers: one rounding kind gives the same bits in every quantised kernel.
#pragma once

#include <cmath>
#include <cstdint>

namespace zvela {

inline int8_t saturate_int8(int32_t v) {
    return static_cast<int8_t>(v > 127 ? 127 : (v < -128 ? -128 : v));
}

// Float to int32 truncating toward zero, saturating at the int32 range, NaN to 0.
inline int32_t float_to_int32_sat(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int8_t float_to_int8_round(float v) {
    if (v < -128.0f) return -128;
    if (v > 127.0f) return 127;
    const float r = v < 0.0f ? v - 0.5f : v + 0.5f;
    return static_cast<int8_t>(float_to_int32_sat(r));
}

// Half away from zero of the exact value (the vector conversion's rule, unlike the float32
// addition of float_to_int8_round just below one half), saturated; NaN gives 0.
inline int8_t float_to_int8_away(float v) {
    return saturate_int8(float_to_int32_sat(std::round(v)));
}

inline int8_t float_to_int8_floor_half(float v) {
    return saturate_int8(float_to_int32_sat(std::floor(v + 0.5f)));
}

inline int8_t float_to_int8_rint(float v) {
    return saturate_int8(float_to_int32_sat(std::rint(v)));
}

inline int32_t float_to_int32_round(float v) {
    return float_to_int32_sat(v < 0.0f ? v - 0.5f : v + 0.5f);
}

}  // namespace zvela
