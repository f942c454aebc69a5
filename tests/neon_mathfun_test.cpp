// Four-lane exp, log and reciprocal against their scalar models (bit for bit) and libm.
#include "ops/arm/neon_mathfun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/lane_reference.h"

namespace {

using zvt::bits;
using zvt::from_bits;
using zvt::same_float;

constexpr float kInf = std::numeric_limits<float>::infinity();

template <class F>
std::vector<float> apply4(F f, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    // Handles whole groups of four, so a remainder would stay 0 in the result. Callers must pass a
    // multiple of four, which sample_inputs ensures by padding.
    for (size_t i = 0; i + 4 <= in.size(); i += 4) vst1q_f32(&out[i], f(vld1q_f32(&in[i])));
    return out;
}

// Special values plus a stride through every exponent, both signs and the NaN patterns; a
// multiple of four long.
std::vector<float> sample_inputs() {
    std::vector<float> v = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            0.5f,
                            2.0f,
                            kInf,
                            -kInf,
                            std::nanf(""),
                            -std::nanf(""),
                            88.3762589f,
                            -88.3762589f,
                            88.72f,
                            -87.6831f,
                            -87.7f,
                            1e-45f,
                            from_bits(0x00400000),
                            0.707106769f,
                            0.70710677f,
                            3.4028235e38f,
                            1.17549435e-38f,
                            44.36f,
                            20.0f,
                            1e-7f};
    // The counter is 64 bits wide because a 32-bit one would wrap before reaching 2^32 and loop
    // forever. The step of 40503 patterns gives about 106,000 samples, some 207 for each exponent
    // and sign.
    for (uint64_t u = 0; u < (1ull << 32); u += 0x9E37)
        v.push_back(from_bits(static_cast<uint32_t>(u)));
    while (v.size() % 4) v.push_back(1.5f);
    return v;
}

TEST(LaneMath, BitExactAgainstScalarModels) {
    const std::vector<float> in = sample_inputs();
    const std::vector<float> e = apply4([](float32x4_t x) { return zvela::exp_ps(x); }, in);
    const std::vector<float> l = apply4([](float32x4_t x) { return zvela::log_ps(x); }, in);
    const std::vector<float> r = apply4([](float32x4_t x) { return zvela::recip4(x); }, in);
    for (size_t i = 0; i < in.size(); ++i) {
        // ASSERT ends the test at the first bad input; the message gives its bit pattern, as
        // decimal output can hide the difference between neighbours.
        ASSERT_TRUE(same_float(e[i], zvt::exp_model(in[i])))
            << "exp_ps(" << in[i] << " 0x" << std::hex << bits(in[i]) << ") = " << e[i];
        ASSERT_TRUE(same_float(l[i], zvt::log_model(in[i])))
            << "log_ps(" << in[i] << " 0x" << std::hex << bits(in[i]) << ") = " << l[i];
        ASSERT_TRUE(same_float(r[i], zvt::recip_model(in[i])))
            << "recip4(" << in[i] << " 0x" << std::hex << bits(in[i]) << ") = " << r[i];
    }
}

// Enough for the tests below, which put the same value in all four lanes.
float lane0(float32x4_t v) { return vgetq_lane_f32(v, 0); }

TEST(LaneMath, EdgeValues) {
    using zvela::exp_ps;
    using zvela::log_ps;
    using zvela::recip4;
    EXPECT_EQ(lane0(exp_ps(vdupq_n_f32(0.0f))), 1.0f);
    EXPECT_EQ(lane0(log_ps(vdupq_n_f32(1.0f))), 0.0f);

    // The clamp: every input from 88.3762589 up, +inf included, gives one finite value.
    const float top = lane0(exp_ps(vdupq_n_f32(88.3762589f)));
    EXPECT_TRUE(std::isfinite(top));
    // The tolerance is about 4 parts in a million of the value, which stays below the largest
    // float, 3.4e38.
    EXPECT_NEAR(top, 2.40614e38f, 1e33f);
    for (float v : {88.5f, 1000.0f, kInf})
        EXPECT_EQ(bits(lane0(exp_ps(vdupq_n_f32(v)))), bits(top));

    // Comparing bits demands +0 exactly; -0 and a tiny denormal would both fail.
    for (float v : {-87.7f, -100.0f, -kInf})
        EXPECT_EQ(bits(lane0(exp_ps(vdupq_n_f32(v)))), 0u) << v;
    EXPECT_TRUE(std::isnan(lane0(exp_ps(vdupq_n_f32(std::nanf(""))))));

    // log_ps answers NaN for both zeros, where the C library's log gives -inf.
    for (float v : {0.0f, -0.0f, -1.0f, -kInf})
        EXPECT_TRUE(std::isnan(lane0(log_ps(vdupq_n_f32(v))))) << v;
    EXPECT_TRUE(std::isnan(lane0(log_ps(vdupq_n_f32(std::nanf(""))))));
    // Infinity gives a finite result near 128 * ln 2 = 88.7228.
    EXPECT_NEAR(lane0(log_ps(vdupq_n_f32(kInf))), 88.7228f, 1e-4f);

    EXPECT_EQ(bits(lane0(recip4(vdupq_n_f32(kInf)))), 0u);
    EXPECT_EQ(lane0(recip4(vdupq_n_f32(0.0f))), kInf);
}

// Within a few units in the last place of libm over the ranges the activations use.
TEST(LaneMath, CloseToLibm) {
    // For two floats of the same sign the difference of their bit patterns counts the
    // representable steps between them. The subtraction is widened to 64 bits so that it cannot
    // overflow.
    auto ulps = [](float a, float b) {
        const int32_t ia = static_cast<int32_t>(bits(a)), ib = static_cast<int32_t>(bits(b));
        return std::abs(static_cast<int64_t>(ia) - ib);
    };
    int64_t worst_exp = 0, worst_log = 0;
    for (float v = -87.0f; v < 88.0f; v += 0.173f) {
        const float e = lane0(zvela::exp_ps(vdupq_n_f32(v)));
        worst_exp = std::max(worst_exp, ulps(e, std::exp(v)));
    }
    // Grows by a factor so that the samples spread evenly over the exponents rather than crowd at
    // the large end.
    for (float v = 1e-30f; v < 1e30f; v *= 1.37f) {
        const float l = lane0(zvela::log_ps(vdupq_n_f32(v)));
        // Close to 1 the logarithm nears 0, where a tiny absolute error is many units in the last
        // place, so results within 1e-3 of zero are left out.
        if (std::fabs(std::log(v)) > 1e-3f) worst_log = std::max(worst_log, ulps(l, std::log(v)));
    }
    EXPECT_LE(worst_exp, 4);
    EXPECT_LE(worst_log, 4);
    for (float d : {1.0f, 3.0f, 0.1f, 1e30f, -7.5f}) {
        const float r = lane0(zvela::recip4(vdupq_n_f32(d)));
        // Multiplying back by d makes the bound relative, so 0.1 and 1e30 are judged alike. It is
        // far looser than the four units above because recip4 is held to an approximation here.
        EXPECT_NEAR(r * d, 1.0f, 1e-4f) << d;
    }
}

}  // namespace
