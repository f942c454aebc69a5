/*
 * Pins the scalar requantisation and activation helpers to literal results, then uses the shift
 * helpers as the reference for NEON. The tables fix how ties round, which bits are dropped and
 * where int8 saturates. The last test runs a vector rounding shift and two narrowings on random
 * lanes and expects the scalar answers, so scalar and vector code can stand in for each other.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "layout_helpers.h"
#include "ops/arm/neon.h"
#include "ops/arm/requant.h"

namespace zvela {
namespace {

// A positive k shifts left and a negative k shifts right with rounding; to8 is to32 clamped to
// -128..127.
struct ShiftCase {
    int32_t v, k, to32, to8;
};

TEST(RequantHelpers, ShiftTable) {
    // Right shifts add half the divisor first, so ties go up: 5 by -1 is (5 + 1) >> 1 = 3, but -5
    // by -1 is (-5 + 1) >> 1 = -2.
    const ShiftCase cases[] = {
        {5, -1, 3, 3},
        {-5, -1, -2, -2},
        {-6, -2, -1, -1},
        {3, 2, 12, 12},
        {0x40000000, 2, 0, 0},  // bits above bit 31 are dropped
        {INT32_MAX, -1, 1073741824, 127},
        {INT32_MIN, -1, -1073741824, -128},
        {1000, 0, 1000, 127},
        {-1000, 0, -1000, -128},
        {255, -1, 128, 127},
        {7, 40, 0, 0},
        {-7, -40, 0, 0},
        {INT32_MIN, -32, 0, 0},
        {INT32_MAX, -31, 1, 1},
        {1, 31, INT32_MIN, -128},
        {5, 256 - 1, 3, 3},  // only the low byte of the amount counts
    };
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " by " << c.k);
        EXPECT_EQ(requant_shift_to_int32(c.v, c.k), c.to32);
        EXPECT_EQ(requant_shift_to_int8(c.v, c.k), c.to8);
    }
}

TEST(RequantHelpers, PlainShiftWrapsItsRoundingConstant) {
    EXPECT_EQ(rounding_shift(5, -1), 3);
    EXPECT_EQ(rounding_shift(-6, -2), -1);
    EXPECT_EQ(rounding_shift(3, 2), 12);
    // INT32_MAX + 1 wraps to INT32_MIN before the shift, whereas the table above expects
    // +1073741824 from the requant helper.
    EXPECT_EQ(rounding_shift(INT32_MAX, -1), -1073741824);  // the sum wraps
    // These values are small enough that adding up to 2^30 cannot overflow, so the two helpers
    // must agree.
    for (int32_t v : {-1000, -3, 0, 7, 123456})
        for (int32_t k = -31; k <= 31; ++k)
            EXPECT_EQ(rounding_shift(v, k), requant_shift_to_int32(v, k)) << v << " " << k;
}

TEST(RequantHelpers, ScaleTruncatesAndSaturates) {
    EXPECT_EQ(requant_scale_to_int8(7, 0.5f), 3);
    // -3.5 truncates toward zero to -3; a floor would give -4.
    EXPECT_EQ(requant_scale_to_int8(-7, 0.5f), -3);
    EXPECT_EQ(requant_scale_to_int8(100, 10.0f), 127);
    EXPECT_EQ(requant_scale_to_int32(INT32_MAX, 4.0f), INT32_MAX);
    EXPECT_EQ(requant_scale_to_int32(INT32_MIN, 4.0f), INT32_MIN);
    EXPECT_EQ(requant_scale_to_int32(5, NAN), 0);
}

TEST(RequantHelpers, FloatActivationsAndRange) {
    // The sign bit is tested because -0.0f == 0.0f would hold for either zero.
    EXPECT_TRUE(std::signbit(relu_f32(-0.0f)));
    EXPECT_EQ(relu_f32(-3.0f), 0.0f);
    EXPECT_TRUE(std::isnan(relu_f32(NAN)));
    EXPECT_EQ(leaky_relu_f32(-2.0f, 0.125f), -0.25f);
    EXPECT_EQ(leaky_relu_f32(0.0f, 0.125f), 0.0f);
    EXPECT_EQ(leaky_relu_f32(3.0f, 0.125f), 3.0f);
    EXPECT_TRUE(std::isnan(leaky_relu_f32(NAN, 0.125f)));
    EXPECT_FALSE(index_in_range(-1, 5));
    EXPECT_TRUE(index_in_range(4, 5));
    EXPECT_FALSE(index_in_range(5, 5));
    EXPECT_TRUE(index_in_range(0, 1));
}

TEST(RequantHelpers, FillWritesExactlyN) {
    for (int32_t n : {-3, 0, 1, 4, 7}) {
        std::vector<float> buf(10, -1.0f);
        fill_f32(buf.data(), n, 2.5f);
        for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(buf[i], i < n ? 2.5f : -1.0f) << n << " " << i;
    }
}

TEST(RequantHelpers, ExponentDifferencesTruncateAndStayInShiftRange) {
    EXPECT_EQ(shift_from_exponents(4.0f, 5.5f), -1);
    EXPECT_EQ(shift_from_exponents(4.0f, 5.0f), -1);
    EXPECT_EQ(shift_from_exponents(1000.0f, 0.0f), 127);
    EXPECT_EQ(shift_from_exponents(-1000.0f, 0.0f), -128);
    EXPECT_EQ(requant_shift_to_int32(12345, shift_from_exponents(300.0f, 0.0f)), 0);
    EXPECT_EQ(requant_shift_to_int32(12345, shift_from_exponents(-300.0f, 0.0f)), 0);
}

// The vector rounding shift and the two saturating narrowings agree with the scalar helpers on
// every lane, for random values and amounts across the whole shift range.
TEST(RequantHelpers, VectorShiftEqualsScalarLaneByLane) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int32_t> val(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> small(-300, 300);
    std::uniform_int_distribution<int32_t> amount(-128, 127);
    const int rounds = 20000;
    for (int r = 0; r < rounds; ++r) {
        int32_t v[8];
        // Odd lanes span all of int32, even lanes stay near the int8 limits, where clamping
        // starts.
        for (int i = 0; i < 8; ++i) v[i] = (i & 1) ? val(gen) : small(gen);
        // Two rounds in three use -39..39, since most larger amounts would just give zero.
        const int32_t k = (r % 3 == 0) ? amount(gen) : (small(gen) % 40);
        const int32x4_t kv = vdupq_n_s32(k);
        int32_t s32[8];
        vst1q_s32(s32, vrshlq_s32(vld1q_s32(v), kv));
        vst1q_s32(s32 + 4, vrshlq_s32(vld1q_s32(v + 4), kv));
        int8_t s8[8];
        // Saturating through int16 equals clamping once, as int8 lies inside int16.
        vst1_s8(s8, vqmovn_s16(
                        vcombine_s16(vqmovn_s32(vld1q_s32(s32)), vqmovn_s32(vld1q_s32(s32 + 4)))));
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(s32[i], requant_shift_to_int32(v[i], k)) << v[i] << " by " << k;
            ASSERT_EQ(s8[i], requant_shift_to_int8(v[i], k)) << v[i] << " by " << k;
        }
    }
}

}  // namespace
}  // namespace zvela
