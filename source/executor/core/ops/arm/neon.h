// NEON intrinsics: the compiler's on AArch64, the project's own bit-exact versions elsewhere.
// (Interim subset; the full layer replaces it.)
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>
#else
#include <cmath>
#include <cstdint>
#include <cstring>

typedef float float32x4_t __attribute__((vector_size(16)));

inline float32x4_t vld1q_f32(const float* p) { float32x4_t v; std::memcpy(&v, p, 16); return v; }
inline void vst1q_f32(float* p, float32x4_t v) { std::memcpy(p, &v, 16); }
inline float32x4_t vdupq_n_f32(float x) { return float32x4_t{x, x, x, x}; }
inline float32x4_t vaddq_f32(float32x4_t a, float32x4_t b) { return a + b; }
inline float32x4_t vsubq_f32(float32x4_t a, float32x4_t b) { return a - b; }
inline float32x4_t vmulq_f32(float32x4_t a, float32x4_t b) { return a * b; }
inline float32x4_t vdivq_f32(float32x4_t a, float32x4_t b) { return a / b; }
#define vgetq_lane_f32(v, lane) ((v)[(lane)])

// ---- Additions for the unary kernels (lane loops with the architecture's semantics). ----

typedef int8_t int8x16_t __attribute__((vector_size(16)));
typedef int32_t int32x4_t __attribute__((vector_size(16)));
typedef uint32_t uint32x4_t __attribute__((vector_size(16)));

namespace zvela_neon_detail {

inline uint32_t bits_of(float x) { uint32_t u; std::memcpy(&u, &x, 4); return u; }
inline float float_of(uint32_t u) { float x; std::memcpy(&x, &u, 4); return x; }
inline bool is_nan(float x) { return (bits_of(x) & 0x7FFFFFFFu) > 0x7F800000u; }
inline bool is_snan(float x) { return is_nan(x) && !(bits_of(x) & 0x00400000u); }
inline float quieted(float x) { return float_of(bits_of(x) | 0x00400000u); }
constexpr uint32_t kDefaultNaN = 0x7FC00000u;

// NaN operand selection: signalling NaNs first, then quiet ones, in operand order.
inline float process_nans(float a, float b) {
    if (is_snan(a)) return quieted(a);
    if (is_snan(b)) return quieted(b);
    return is_nan(a) ? a : b;
}

inline float fused_mul_add(float addend, float x, float y) {
    if (is_nan(addend) || is_nan(x) || is_nan(y)) {
        const bool inf_times_zero = (std::isinf(x) && y == 0.0f) || (x == 0.0f && std::isinf(y));
        if (is_snan(addend)) return quieted(addend);
        if (is_snan(x)) return quieted(x);
        if (is_snan(y)) return quieted(y);
        if (is_nan(addend)) return inf_times_zero ? float_of(kDefaultNaN) : addend;
        return is_nan(x) ? x : y;
    }
    const float r = std::fma(x, y, addend);
    return is_nan(r) ? float_of(kDefaultNaN) : r;
}

inline float fp_max(float a, float b) {
    if (is_nan(a) || is_nan(b)) return process_nans(a, b);
    if (a == 0.0f && b == 0.0f) return std::signbit(a) && std::signbit(b) ? -0.0f : 0.0f;
    return a > b ? a : b;
}

inline float fp_min(float a, float b) {
    if (is_nan(a) || is_nan(b)) return process_nans(a, b);
    if (a == 0.0f && b == 0.0f) return std::signbit(a) || std::signbit(b) ? -0.0f : 0.0f;
    return a < b ? a : b;
}

inline int32_t to_s32_trunc(float x) {
    if (is_nan(x)) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Reciprocal estimate: 8 significant bits from a 9-bit index of the significand.
inline float recip_estimate(float x) {
    const uint32_t u = bits_of(x);
    const uint32_t sign = u & 0x80000000u;
    if (is_nan(x)) return quieted(x);
    if (std::isinf(x)) return float_of(sign);
    if (x == 0.0f) return float_of(sign | 0x7F800000u);
    if (std::fabs(x) < 0x1p-128f) return float_of(sign | 0x7F800000u);
    int32_t exp = static_cast<int32_t>((u >> 23) & 0xFF);
    uint32_t frac = u & 0x7FFFFFu;
    if (exp == 0) {
        if (!(frac & 0x400000u)) {
            exp = -1;
            frac = (frac << 2) & 0x7FFFFFu;
        } else {
            frac = (frac << 1) & 0x7FFFFFu;
        }
    }
    const uint32_t scaled = 256u | (frac >> 15);
    const uint32_t b = (1u << 19) / (scaled * 2u + 1u);
    const uint32_t estimate = (b + 1u) / 2u;
    int32_t result_exp = 253 - exp;
    uint32_t out = (estimate & 0xFFu) << 15;
    if (result_exp == 0) {
        out = 0x400000u | (out >> 1);
    } else if (result_exp == -1) {
        out = 0x200000u | (out >> 2);
        result_exp = 0;
    }
    return float_of(sign | (static_cast<uint32_t>(result_exp) << 23) | out);
}

// 2 - a * b in one rounding; infinity times zero gives 2.
inline float recip_step(float a, float b) {
    const float na = -a;
    if (is_nan(na) || is_nan(b)) return process_nans(na, b);
    if ((std::isinf(a) && b == 0.0f) || (a == 0.0f && std::isinf(b))) return 2.0f;
    return std::fma(na, b, 2.0f);
}

}  // namespace zvela_neon_detail

#define ZVELA_NEON_LANES4(expr)                  \
    do {                                         \
        for (int i = 0; i < 4; ++i) r[i] = expr; \
    } while (0)

inline float32x4_t vfmaq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
    float32x4_t r;
    ZVELA_NEON_LANES4(zvela_neon_detail::fused_mul_add(a[i], b[i], c[i]));
    return r;
}
inline float32x4_t vfmsq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
    float32x4_t r;
    ZVELA_NEON_LANES4(zvela_neon_detail::fused_mul_add(a[i], -b[i], c[i]));
    return r;
}
inline float32x4_t vmaxq_f32(float32x4_t a, float32x4_t b) {
    float32x4_t r;
    ZVELA_NEON_LANES4(zvela_neon_detail::fp_max(a[i], b[i]));
    return r;
}
inline float32x4_t vminq_f32(float32x4_t a, float32x4_t b) {
    float32x4_t r;
    ZVELA_NEON_LANES4(zvela_neon_detail::fp_min(a[i], b[i]));
    return r;
}
inline int32x4_t vcvtq_s32_f32(float32x4_t a) {
    int32x4_t r;
    ZVELA_NEON_LANES4(zvela_neon_detail::to_s32_trunc(a[i]));
    return r;
}
inline float32x4_t vcvtq_f32_s32(int32x4_t a) {
    return float32x4_t{static_cast<float>(a[0]), static_cast<float>(a[1]),
                       static_cast<float>(a[2]), static_cast<float>(a[3])};
}
inline float32x4_t vrecpeq_f32(float32x4_t a) {
    float32x4_t r;
    ZVELA_NEON_LANES4(zvela_neon_detail::recip_estimate(a[i]));
    return r;
}
inline float32x4_t vrecpsq_f32(float32x4_t a, float32x4_t b) {
    float32x4_t r;
    ZVELA_NEON_LANES4(zvela_neon_detail::recip_step(a[i], b[i]));
    return r;
}
#undef ZVELA_NEON_LANES4

inline uint32x4_t vcgtq_f32(float32x4_t a, float32x4_t b) { return (uint32x4_t)(a > b); }
inline uint32x4_t vcltq_f32(float32x4_t a, float32x4_t b) { return (uint32x4_t)(a < b); }
inline uint32x4_t vcleq_f32(float32x4_t a, float32x4_t b) { return (uint32x4_t)(a <= b); }
inline uint32x4_t vceqq_f32(float32x4_t a, float32x4_t b) { return (uint32x4_t)(a == b); }
inline float32x4_t vbslq_f32(uint32x4_t m, float32x4_t a, float32x4_t b) {
    return (float32x4_t)((m & (uint32x4_t)a) | (~m & (uint32x4_t)b));
}

inline float32x4_t vreinterpretq_f32_s32(int32x4_t a) { return (float32x4_t)a; }
inline int32x4_t vreinterpretq_s32_f32(float32x4_t a) { return (int32x4_t)a; }
inline float32x4_t vreinterpretq_f32_u32(uint32x4_t a) { return (float32x4_t)a; }
inline uint32x4_t vreinterpretq_u32_f32(float32x4_t a) { return (uint32x4_t)a; }

inline int32x4_t vdupq_n_s32(int32_t x) { return int32x4_t{x, x, x, x}; }
inline uint32x4_t vdupq_n_u32(uint32_t x) { return uint32x4_t{x, x, x, x}; }
inline int32x4_t vaddq_s32(int32x4_t a, int32x4_t b) {
    return (int32x4_t)((uint32x4_t)a + (uint32x4_t)b);
}
inline int32x4_t vsubq_s32(int32x4_t a, int32x4_t b) {
    return (int32x4_t)((uint32x4_t)a - (uint32x4_t)b);
}
inline int32x4_t vandq_s32(int32x4_t a, int32x4_t b) { return a & b; }
inline int32x4_t vorrq_s32(int32x4_t a, int32x4_t b) { return a | b; }
inline uint32x4_t vorrq_u32(uint32x4_t a, uint32x4_t b) { return a | b; }
// Immediate shifts; a left shift moves bits only, so it runs on the unsigned pattern.
#define vshlq_n_s32(a, n) ((int32x4_t)((uint32x4_t)(a) << (n)))
#define vshrq_n_s32(a, n) ((int32x4_t)((a) >> (n)))

inline int8x16_t vld1q_s8(const int8_t* p) { int8x16_t v; std::memcpy(&v, p, 16); return v; }
inline void vst1q_s8(int8_t* p, int8x16_t v) { std::memcpy(p, &v, 16); }
inline int8x16_t vdupq_n_s8(int8_t x) {
    int8x16_t v;
    for (int i = 0; i < 16; ++i) v[i] = x;
    return v;
}
inline int8x16_t vmaxq_s8(int8x16_t a, int8x16_t b) { return a > b ? a : b; }

// ---- Additions for the Clip kernels. ----
inline int8x16_t vminq_s8(int8x16_t a, int8x16_t b) { return a < b ? a : b; }
#endif
