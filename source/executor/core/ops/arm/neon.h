// NEON intrinsics: the compiler's on AArch64, the project's own bit-exact versions elsewhere.
// (Interim subset; the full layer replaces it.)
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>
#else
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
#endif
