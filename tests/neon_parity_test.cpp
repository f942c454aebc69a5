// Intrinsics used by the unary kernels, on edge values, against expected values written here.
// The same expectations run under real NEON (aarch64 build) and the host emulation.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "ops/arm/neon.h"
#include "support/lane_reference.h"

namespace {

using zvt::bits;
using zvt::from_bits;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

float32x4_t f4(float a, float b, float c, float d) {
    const float v[4] = {a, b, c, d};
    return vld1q_f32(v);
}

void expect_f4(float32x4_t got, float a, float b, float c, float d) {
    float g[4];
    vst1q_f32(g, got);
    const float want[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(zvt::same_float(g[i], want[i]))
            << "lane " << i << ": got " << g[i] << " (0x" << std::hex << bits(g[i]) << "), want "
            << want[i] << " (0x" << bits(want[i]) << ")";
}

template <class V>
void expect_u4(V got, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t g[4];
    std::memcpy(g, &got, 16);
    const uint32_t want[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g[i], want[i]) << "lane " << i;
}

int32x4_t s4(int32_t a, int32_t b, int32_t c, int32_t d) {
    int32x4_t v = vdupq_n_s32(0);
    const int32_t x[4] = {a, b, c, d};
    std::memcpy(&v, x, 16);
    return v;
}

TEST(NeonParity, FusedMultiplyAddRoundsOnce) {
    const float b = 1.0f + 0x1p-12f;  // b * b = 1 + 2^-11 + 2^-24, not representable
    expect_f4(vfmaq_f32(f4(1, -1, 1, kNaN), f4(2, b, kInf, 1), f4(3, b, 0, 1)), 7,
              0x1p-11f + 0x1p-24f, kNaN, kNaN);
    expect_f4(vfmsq_f32(f4(7, 1, -0.0f, 1), f4(2, b, 0, kInf), f4(3, b, 5, 1)), 1,
              -(0x1p-11f + 0x1p-24f), -0.0f, -kInf);
}

TEST(NeonParity, MinMaxOrderZerosAndPropagateNaN) {
    expect_f4(vmaxq_f32(f4(-0.0f, kNaN, 1, -kInf), f4(0.0f, 1, kNaN, 3)), 0.0f, kNaN, kNaN, 3);
    expect_f4(vminq_f32(f4(-0.0f, kNaN, 1, -kInf), f4(0.0f, 1, kNaN, 3)), -0.0f, kNaN, kNaN, -kInf);
    expect_f4(vmaxq_f32(f4(0.0f, -0.0f, 2, kInf), f4(-0.0f, -0.0f, -2, 1)), 0.0f, -0.0f, 2, kInf);
}

TEST(NeonParity, ConversionsTruncateAndSaturate) {
    int32x4_t r = vcvtq_s32_f32(f4(2.7f, -2.7f, kNaN, -0.5f));
    expect_u4(r, 2, static_cast<uint32_t>(-2), 0, 0);
    r = vcvtq_s32_f32(f4(3e9f, -3e9f, kInf, 2147483520.0f));
    expect_u4(r, INT32_MAX, static_cast<uint32_t>(INT32_MIN), INT32_MAX, 2147483520u);
    expect_f4(vcvtq_f32_s32(s4(16777217, INT32_MAX, -16777219, 0)), 16777216.0f, 2147483648.0f,
              -16777220.0f, 0.0f);
}

TEST(NeonParity, ComparisonsAndSelect) {
    const float32x4_t a = f4(kNaN, -0.0f, 1, 2);
    const float32x4_t b = f4(0, 0.0f, 2, 2);
    expect_u4(vcgtq_f32(a, b), 0, 0, 0, 0);
    expect_u4(vcltq_f32(a, b), 0, 0, ~0u, 0);
    expect_u4(vcleq_f32(a, b), 0, ~0u, ~0u, ~0u);
    expect_u4(vceqq_f32(a, a), 0, ~0u, ~0u, ~0u);
    const uint32x4_t m = vcleq_f32(a, b);
    const float32x4_t sel = vbslq_f32(vorrq_u32(m, vdupq_n_u32(0xFFFF0000u)), f4(1, 2, 3, 4),
                                      vreinterpretq_f32_u32(vdupq_n_u32(0x0000ABCDu)));
    expect_u4(vreinterpretq_u32_f32(sel), 0x3F80ABCDu, bits(2.0f), bits(3.0f), bits(4.0f));
}

TEST(NeonParity, ReciprocalEstimateAndStep) {
    expect_f4(vrecpeq_f32(f4(1, 2, 3, 0.1f)), 0.998046875f, 0.4990234375f, 0.3330078125f, 10.0f);
    expect_f4(vrecpeq_f32(f4(kInf, -0.0f, 0.0f, kNaN)), 0.0f, -kInf, kInf, kNaN);
    // Denormal inputs: below 2^-128 the estimate is infinite, above it the index is normalised.
    expect_f4(vrecpeq_f32(
                  f4(from_bits(0x001FFFFF), from_bits(0x00200000), from_bits(0x00400000), -1e38f)),
              kInf, from_bits(0x7F7F8000), from_bits(0x7EFF8000), from_bits(0x806D0000));
    // Huge inputs give denormal estimates.
    expect_f4(vrecpeq_f32(f4(1e38f, from_bits(0x7F7FFFFF), -2, 0.75f)), from_bits(0x006D0000),
              from_bits(0x00200000), -0.4990234375f, from_bits(0x3FAA8000));
    expect_f4(vrecpsq_f32(f4(2, kInf, 0.0f, 1), f4(0.5f, 0.0f, -kInf, 3)), 1, 2, 2, -1);
    expect_f4(vrecpsq_f32(f4(kInf, 1, kNaN, 1.5f), f4(1, kNaN, 1, 1.5f)), -kInf, kNaN, kNaN,
              -0.25f);
}

TEST(NeonParity, IntegerLanesWrapAndShift) {
    expect_u4(vaddq_s32(s4(INT32_MAX, -1, 5, 0), vdupq_n_s32(1)), static_cast<uint32_t>(INT32_MIN),
              0, 6, 1);
    expect_u4(vsubq_s32(s4(INT32_MIN, 0, 5, 127), vdupq_n_s32(1)), INT32_MAX, ~0u, 4, 126);
    expect_u4(vshlq_n_s32(s4(-1, 1, 255, 128), 23), 0xFF800000u, 0x00800000u, 0x7F800000u,
              0x40000000u);
    expect_u4(vshrq_n_s32(s4(INT32_MIN, -1, 0x7F800000, 0x3F800000), 23),
              static_cast<uint32_t>(-256), ~0u, 255, 127);
    expect_u4(vandq_s32(s4(-1, 0x12345678, 0, 0x0F0F0F0F),
                        vdupq_n_s32(static_cast<int32_t>(0x807FFFFFu))),
              0x807FFFFFu, 0x00345678u, 0, 0x000F0F0Fu);
    expect_u4(vorrq_s32(s4(0, 0x00345678, -1, 1), vdupq_n_s32(0x3F000000)), 0x3F000000u,
              0x3F345678u, ~0u, 0x3F000001u);
    expect_u4(vreinterpretq_s32_f32(f4(1, -0.0f, kInf, 0.5f)), 0x3F800000u, 0x80000000u,
              0x7F800000u, 0x3F000000u);
    expect_f4(vreinterpretq_f32_s32(s4(0x40000000, 0, static_cast<int32_t>(0xBF800000u), 1)), 2, 0,
              -1, from_bits(1));
}

TEST(NeonParity, SignedBytesMax) {
    int8_t in[16], out[16];
    for (int i = 0; i < 16; ++i) in[i] = static_cast<int8_t>(i * 17 - 128);  // -128 .. 127
    vst1q_s8(out, vmaxq_s8(vld1q_s8(in), vdupq_n_s8(-1)));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], in[i] > -1 ? in[i] : -1) << i;
    vst1q_s8(out, vmaxq_s8(vdupq_n_s8(-128), vdupq_n_s8(127)));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 127);
}

TEST(NeonParity, SignedBytesMin) {
    int8_t in[16], out[16];
    for (int i = 0; i < 16; ++i) in[i] = static_cast<int8_t>(i * 17 - 128);  // -128 .. 127
    vst1q_s8(out, vminq_s8(vld1q_s8(in), vdupq_n_s8(0)));
    const int8_t want[16] = {-128, -111, -94, -77, -60, -43, -26, -9, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], want[i]) << i;
    vst1q_s8(out, vminq_s8(vdupq_n_s8(127), vdupq_n_s8(-128)));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], -128);
}

}  // namespace
