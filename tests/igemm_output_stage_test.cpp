/*
 * Checks the stages that turn int32 or float accumulators, with an optional bias, into int8, int32
 * or float output. The table in stages() pairs each matrix stage with a scalar formula, and a
 * separate test ties that table to the library's own list. The main sweep feeds typed bytes from
 * as_type through gemm_output_requantize, reads them back with read_out and compares them exactly
 * with the formula. Standard output is captured around the calls, because the text a refusal
 * prints is part of what is checked.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dtype.h"
#include "ops/arm/gemm_output_stage.h"
#include "rounding.h"
#include "support/ref_igemm.h"

namespace zvela {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The stages read only the low byte of a shift amount, as a signed value.
int32_t rs(int32_t v, int32_t k) { return zvt::ref_shift_round(v, static_cast<int8_t>(k & 0xff)); }
// Cuts toward zero, so a scale difference of -1.5 becomes a shift of -1 where floor would give -2.
// The value must be finite and fit int32, as the cast is undefined otherwise.
int32_t tr(float d) { return static_cast<int32_t>(std::trunc(d)); }

// QuantType 0 subtracts these values to get shift amounts, and the multiplying formulas divide
// them. The tables fill them by position, so the order accumulator, bias, output matters.
struct Scales {
    float acc, bias, out;
};

// Expected element from the stage's formula: a accumulator, b its bias (0 without one).
using Formula = std::function<double(int32_t a, int32_t b, int qt, Scales s)>;

// The three types and the layout are what the dispatcher selects on, so they must lead to the
// stage that the formula describes.
struct Stage {
    const char* name;
    uint16_t acc_type, bias_type, out_type;
    int32_t layout;
    // QuantTypes absent from this list must be refused with -1 and leave the output unchanged.
    std::vector<int> accepted;
    const char* refusal;  // printed for a refused QuantType
    Formula f;
};

// Takes 64 bits so that a scaled value beyond int32 is clamped and not wrapped first: 3000000000
// gives 127. The double result holds every int8, int32 and float value exactly, which is why the
// tests can compare with ==.
double sat8(int64_t v) { return static_cast<double>(v > 127 ? 127 : (v < -128 ? -128 : v)); }

const std::vector<Stage>& stages() {
    // Built once on the first call and handed out by reference, so the rows stay valid for every
    // test that walks them.
    static const std::vector<Stage> table = {
        {"int8_row",
         kInt32,
         kInt32,
         kInt8,
         0,
         {0, 1, 3, 4},
         "Not Support QuantType",
         [](int32_t a, int32_t b, int qt, Scales s) {
             // The sum wraps as 32-bit two's complement. The sweep puts INT32_MAX in the
             // accumulator, and a plain signed addition of a positive bias would then be
             // undefined.
             const int32_t v = zvt::ref_wrap_add(a, b);
             const float m = s.out / s.acc;
             if (qt == 0) return sat8(rs(v, tr(s.out - s.acc)));
             // QuantType 4 rounds ties upward, while the line below rounds them to even: -3.5
             // gives -3 here and -4 there.
             if (qt == 4) return sat8(static_cast<int64_t>(std::floor(float(v) * m + 0.5f)));
             return sat8(static_cast<int64_t>(std::rint(float(v) * m)));
         }},
        {"int32_row",
         kInt32,
         kInt32,
         kInt32,
         0,
         {0, 1, 3, 100},
         "Not Support",
         [](int32_t a, int32_t b, int qt, Scales s) {
             const int32_t v = zvt::ref_wrap_add(a, b);
             // QuantType 100 returns the wrapped sum unscaled, so the scales have no effect on it.
             if (qt == 100) return double(v);
             if (qt == 0) return double(rs(v, tr(s.out - s.acc)));
             // float_to_int32_round saturates at the int32 limits, so a large product does not
             // overflow in the conversion.
             return double(float_to_int32_round(float(v) * (s.out / s.acc)));
         }},
        {"f32_row",
         kInt32,
         kInt32,
         kFloat32,
         0,
         {0, 1, 2, 3, 4, 100},
         "",
         [](int32_t a, int32_t b, int, Scales s) {
             // The bias is added as an integer, with wrap-around, before the conversion to float.
             // The QuantType is ignored, so even 0 multiplies by the ratio instead of shifting.
             return double(float(zvt::ref_wrap_add(a, b)) * (s.out / s.acc));
         }},
        {"int8_col",
         kInt32,
         kInt32,
         kInt8,
         1,
         {0, 1},
         "Not Support QuantType",
         [](int32_t a, int32_t b, int qt, Scales s) {
             // Two shifts: the accumulator first moves to the bias exponent, then the sum moves to
             // the output exponent. With scales 5, 3, 2, an accumulator of 20 and a bias of 3, 20
             // shifted right by 2 is 5, plus 3 is 8, shifted right by 1 is 4. Merging the shifts
             // would change the rounding.
             if (qt == 0)
                 return sat8(
                     rs(zvt::ref_wrap_add(rs(a, -tr(s.acc - s.bias)), b), tr(s.out - s.bias)));
             // The fused form rounds once. A separate multiplication and addition rounds twice and
             // can differ in the last bit, enough to tip a tie in rint.
             const float v = std::fma(float(a), s.bias / s.acc, float(b));
             return sat8(static_cast<int64_t>(std::rint(v * (s.out / s.bias))));
         }},
        {"int32_col",
         kInt32,
         kInt32,
         kInt32,
         1,
         {0, 1},
         "Not Support",
         [](int32_t a, int32_t b, int qt, Scales s) {
             // The same two shifts as the int8 column stage but without a clamp, so the full
             // 32-bit result is kept.
             if (qt == 0)
                 return double(
                     rs(zvt::ref_wrap_add(rs(a, -tr(s.acc - s.bias)), b), tr(s.out - s.bias)));
             const float v = std::fma(float(a), s.bias / s.acc, float(b));
             return sat8(static_cast<int64_t>(std::rint(v * (s.out / s.bias))));
         }},
        {"f32_bias_row",
         kFloat32,
         kFloat32,
         kFloat32,
         0,
         {100},
         "",
         [](int32_t a, int32_t b, int, Scales) { return double(float(a) + float(b)); }},
        {"f32_bias_col",
         kFloat32,
         kFloat32,
         kFloat32,
         1,
         {100},
         "",
         [](int32_t a, int32_t b, int, Scales) { return double(float(a) + float(b)); }},
    };
    return table;
}

// Each matrix stage of the library's list is reached by a row of the formula table above (the
// vector stages by the vector test below), so a stage added to the list needs its formula here.
TEST(GemmOutputStage, EveryListedStageHasAFormula) {
    for (int i = 0; i < kGemmOutputStageCount; ++i) {
        const GemmOutputStage& g = kGemmOutputStages[i];
        // A bias type of 0 marks a vector stage. Those are only checked for having int32 input and
        // int8 or float output, the pairs that the vector test runs.
        if (g.bias_type == 0) {
            EXPECT_TRUE(g.acc_type == kInt32 && (g.out_type == kInt8 || g.out_type == kFloat32))
                << g.name;
            continue;
        }
        bool covered = false;
        // Matching types are not enough: the lookup must return this very entry. An entry hidden
        // behind an earlier one with the same types therefore fails too.
        for (const Stage& st : stages())
            covered = covered || (st.acc_type == g.acc_type && st.bias_type == g.bias_type &&
                                  st.out_type == g.out_type &&
                                  (g.bias_layout == kAnyBiasLayout || st.layout == g.bias_layout) &&
                                  find_gemm_output_stage(st.acc_type, st.bias_type, st.out_type,
                                                         st.layout) == &g);
        EXPECT_TRUE(covered) << g.name << " has no formula";
    }
}

// The accumulator or bias in the stage's storage type.
std::vector<uint8_t> as_type(const std::vector<int32_t>& v, uint16_t type) {
    // Both storage types take four bytes per element, and memcpy fills the byte buffer without
    // breaking the aliasing rules.
    std::vector<uint8_t> out(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i) {
        if (type == kFloat32) {
            // The value is converted, not its bits, so INT32_MAX becomes 2147483648.0. The float
            // formulas apply the same conversion to the accumulator, so the two sides still agree.
            const float f = static_cast<float>(v[i]);
            std::memcpy(&out[i * 4], &f, 4);
        } else {
            std::memcpy(&out[i * 4], &v[i], 4);
        }
    }
    return out;
}

double read_out(const std::vector<uint8_t>& out, uint16_t type, size_t i) {
    // int8 results lie one byte apart and the other types four, although the sweep sizes its
    // buffer for four in each case. The cast restores the sign, so byte 0xFF reads as -1.
    if (type == kInt8) return static_cast<int8_t>(out[i]);
    if (type == kInt32) {
        int32_t v;
        std::memcpy(&v, &out[i * 4], 4);
        return v;
    }
    float f;
    std::memcpy(&f, &out[i * 4], 4);
    return f;
}

// Every stage with every QuantType, each row length from 1 to 17 so that both the vector loop and
// the element-by-element remainder run, with and without a bias; refused QuantTypes print their
// text and leave the output as it was.
TEST(GemmOutputStage, EveryStageAndQuantTypeMatchesItsFormula) {
    // For a row stage these give shifts of -3, of -1 after cutting -1.5, and of +4, so both
    // directions and the cut are exercised.
    const Scales shift_scales[] = {{5.0f, 3.0f, 2.0f}, {5.5f, 7.0f, 4.0f}, {-3.0f, -2.0f, 1.0f}};
    // The second set has an output to accumulator ratio of 0.5, which turns every odd sum into a
    // tie and so separates the rounding rules.
    const Scales mult_scales[] = {{0.02f, 0.05f, 0.3f}, {1.0f, 2.0f, 0.5f}};
    const int rows = 3;
    for (const Stage& st : stages()) {
        for (int qt : {0, 1, 2, 3, 4, 100}) {
            const bool accepted =
                std::find(st.accepted.begin(), st.accepted.end(), qt) != st.accepted.end();
            // Both branches build a temporary vector, and binding it to a const reference keeps it
            // alive to the end of the loop body.
            const auto& scales =
                qt == 0 ? std::vector<Scales>(std::begin(shift_scales), std::end(shift_scales))
                        : std::vector<Scales>(std::begin(mult_scales), std::end(mult_scales));
            for (const Scales& s : scales)
                for (int cols = 1; cols <= 17; ++cols)
                    for (bool with_bias : {true, false}) {
                        SCOPED_TRACE(testing::Message()
                                     << st.name << " qt " << qt << " cols " << cols << " scales "
                                     << s.acc << "/" << s.bias << "/" << s.out
                                     << (with_bias ? " bias" : " no bias"));
                        const size_t n = static_cast<size_t>(rows) * cols;
                        std::vector<int32_t> acc =
                            zvt::random_ints<int32_t>(n, -3000, 3000, 11 + cols + qt);
                        // The extremes make the sum wrap or the result saturate, depending on the
                        // sign of the bias. With three rows n is at least 3, so index 2 exists
                        // even for one column.
                        acc[0] = INT32_MAX;
                        if (n > 2) acc[2] = INT32_MIN;
                        // Layout 0 reads one bias per row and layout 1 one per column, the same
                        // choice made when the expected value is computed below.
                        const size_t nb = st.layout == 0 ? rows : cols;
                        const std::vector<int32_t> bias =
                            zvt::random_ints<int32_t>(nb, -200, 200, 5 + cols);
                        const std::vector<uint8_t> acc_b = as_type(acc, st.acc_type);
                        const std::vector<uint8_t> bias_b = as_type(bias, st.bias_type);
                        // The fill pattern lets a refused call be checked byte by byte, including
                        // the part of the buffer that an int8 stage would not use.
                        std::vector<uint8_t> out(n * 4, 0xA5);
                        // GoogleTest allows one stdout capture at a time, so it must be ended
                        // before the next begins. Ending it right after the call also keeps
                        // failure messages out of the compared text.
                        CaptureStdout();
                        const int rc = gemm_output_requantize(
                            acc_b.data(), st.acc_type, with_bias ? bias_b.data() : nullptr,
                            st.bias_type, out.data(), st.out_type, rows, cols,
                            static_cast<uint8_t>(qt), st.layout, s.acc, s.bias, s.out);
                        const std::string printed = GetCapturedStdout();
                        if (!accepted) {
                            EXPECT_EQ(rc, -1);
                            EXPECT_EQ(printed, st.refusal);
                            EXPECT_EQ(out, std::vector<uint8_t>(n * 4, 0xA5));
                            continue;
                        }
                        ASSERT_EQ(rc, 0);
                        EXPECT_EQ(printed, "");
                        for (int r = 0; r < rows; ++r)
                            for (int c = 0; c < cols; ++c) {
                                const size_t i = static_cast<size_t>(r) * cols + c;
                                const int32_t b = with_bias ? bias[st.layout == 0 ? r : c] : 0;
                                const double want = st.f(acc[i], b, qt, s);
                                const double got = read_out(out, st.out_type, i);
                                // NaN is not equal to itself, so it needs its own check.
                                if (std::isnan(want))
                                    EXPECT_TRUE(std::isnan(got));
                                else
                                    ASSERT_EQ(got, want) << "at " << r << "," << c;
                            }
                    }
        }
    }
}

TEST(GemmOutputStage, VectorEntryMatchesItsFormula) {
    for (int qt : {0, 1, 2, 3, 4, 100})
        for (int count = 1; count <= 17; ++count) {
            SCOPED_TRACE(testing::Message() << "qt " << qt << " count " << count);
            std::vector<int32_t> acc = zvt::random_ints<int32_t>(count, -5000, 5000, count);
            acc[0] = INT32_MIN;
            // For QuantType 0 the int8 shift is 3 - 6 = -3. Otherwise the multiplier is about 40,
            // so all but small sums saturate.
            const float in = qt == 0 ? 6.0f : 0.01f, out_s = qt == 0 ? 3.0f : 0.4f;
            std::vector<int8_t> o8(count, 99);
            std::vector<float> of(count, -1.0f);
            CaptureStdout();
            const int rc8 = gemm_output_requantize_vec(acc.data(), kInt32, o8.data(), kInt8, count,
                                                       static_cast<uint8_t>(qt), in, out_s);
            const std::string printed = GetCapturedStdout();
            ASSERT_EQ(gemm_output_requantize_vec(acc.data(), kInt32, of.data(), kFloat32, count,
                                                 static_cast<uint8_t>(qt), in, out_s),
                      0);
            // QuantType 4 is refused here although the int8 row stage accepts it.
            const bool accepted8 = qt == 0 || qt == 1 || qt == 3;
            EXPECT_EQ(rc8, accepted8 ? 0 : -1);
            EXPECT_EQ(printed, accepted8 ? "" : "Not Support QuantType");
            for (int i = 0; i < count; ++i) {
                // The float output uses the ratio for every QuantType. For 0 that is 3 / 6 = 0.5,
                // not the shift by 3 that the int8 output takes from the same scales.
                EXPECT_EQ(of[i], float(acc[i]) * (out_s / in));
                if (!accepted8) {
                    EXPECT_EQ(o8[i], 99);
                } else if (qt == 0) {
                    EXPECT_EQ(o8[i], sat8(rs(acc[i], -3))) << i;
                } else {
                    EXPECT_EQ(o8[i],
                              sat8(static_cast<int64_t>(std::rint(float(acc[i]) * (out_s / in)))))
                        << i;
                }
            }
        }
}

TEST(GemmOutputStage, WorkedCases) {
    const int32_t acc[3] = {3, -3, 255};
    int8_t o8[3];
    // The shift is 4 - 5 = -1 with ties going up: 3 gives 1.5 and then 2, -3 gives -1.5 and then
    // -1, and 255 gives 127.5, then 128, which saturates to 127.
    ASSERT_EQ(gemm_output_int8_row(acc, nullptr, o8, 1, 3, 0, 5.0f, 0.0f, 4.0f), 0);
    EXPECT_EQ(o8[0], 2);
    EXPECT_EQ(o8[1], -1);
    EXPECT_EQ(o8[2], 127);
    // 5.5 - 4 truncates to a shift of -1, not -2.
    ASSERT_EQ(gemm_output_int8_row(acc, nullptr, o8, 1, 3, 0, 5.5f, 0.0f, 4.0f), 0);
    EXPECT_EQ(o8[0], 2);

    // Ties: half away from zero for int32 output, half to even for int8.
    const int32_t m5 = -5;
    int32_t o32;
    // -5 * 0.5 is exactly -2.5 in float, so the result depends on the tie rule alone: -3 here and
    // -2 from the int8 stage below.
    ASSERT_EQ(gemm_output_int32_row(&m5, nullptr, &o32, 1, 1, 1, 1.0f, 0.0f, 0.5f), 0);
    EXPECT_EQ(o32, -3);
    ASSERT_EQ(gemm_output_int8_row(&m5, nullptr, o8, 1, 1, 1, 1.0f, 0.0f, 0.5f), 0);
    EXPECT_EQ(o8[0], -2);

    // The per-column int32 stage with the multiplier stores the int8-range value.
    const int32_t big = 1000;
    ASSERT_EQ(gemm_output_int32_col(&big, nullptr, &o32, 1, 1, 1, 1.0f, 1.0f, 1.0f), 0);
    EXPECT_EQ(o32, 127);

    // Shifts of 32 or more in either direction, and beyond the amount's byte, give 0.
    const int32_t v = 123456;
    for (float out_scale : {32.0f, 127.0f, -32.0f, -127.0f, 256.0f, -300.0f}) {
        ASSERT_EQ(gemm_output_int32_row(&v, nullptr, &o32, 1, 1, 0, 0.0f, 0.0f, out_scale), 0);
        EXPECT_EQ(o32, 0) << out_scale;
    }

    // Equal accumulator and bias exponents: the accumulator enters the bias addition unchanged.
    const int32_t a7 = 7, b9 = 9;
    ASSERT_EQ(gemm_output_int32_col(&a7, &b9, &o32, 1, 1, 0, 2.0f, 2.0f, 2.0f), 0);
    EXPECT_EQ(o32, 16);
}

TEST(GemmOutputStage, DispatchRefusesUnlistedCombinations) {
    struct Combo {
        uint16_t acc, bias, out;
        int32_t layout;
    };
    const Combo refused[] = {
        {kInt32, kInt32, kFloat32, 1},  // float output takes a per-row bias only
        {kInt8, kInt32, kInt8, 0},      // an int32 bias needs int32 accumulators
        {kInt32, kInt32, kInt8, 2},     {kInt32, kInt8, kInt8, 0},
        {kInt8, kFloat32, kFloat32, 0},  // a float bias needs float accumulators and output
        {kFloat32, kFloat32, kInt8, 0}, {kInt32, kFloat32, kInt32, 0},
    };
    // The same array stands in as the bias, so the pointers are valid and only the type or layout
    // combination can be the ground for refusal.
    const int32_t acc[4] = {1, 2, 3, 4};
    for (const Combo& c : refused) {
        // Four elements of four bytes, the widest output type, so a stray store of any listed type
        // would show in the pattern.
        uint8_t out[16];
        std::memset(out, 0x5A, sizeof out);
        CaptureStdout();
        const int rc = gemm_output_requantize(acc, c.acc, acc, c.bias, out, c.out, 1, 4, 0,
                                              c.layout, 1.0f, 1.0f, 1.0f);
        EXPECT_EQ(GetCapturedStdout(), "Not Support");
        EXPECT_EQ(rc, -1);
        for (uint8_t b : out) EXPECT_EQ(b, 0x5A);
    }
    int8_t o8[4] = {9, 9, 9, 9};
    CaptureStdout();
    EXPECT_EQ(gemm_output_requantize_vec(acc, kInt8, o8, kInt8, 4, 0, 1.0f, 1.0f), -1);
    EXPECT_EQ(GetCapturedStdout(), "Not Support");
    EXPECT_EQ(o8[0], 9);
}

TEST(GemmOutputStage, EmptyShapesWriteNothing) {
    const int32_t acc[2] = {1, 2};
    int8_t out[2] = {7, 7};
    // The cases are zero rows, a negative column count and a zero vector length. All count as
    // empty and return 0, the negative one included, which a loop bound converted to an unsigned
    // type would turn into a huge count. The three calls finish before the loop body starts, so
    // the checks on out cover them together.
    for (auto rc : {gemm_output_int8_row(acc, nullptr, out, 0, 2, 0, 0, 0, 0),
                    gemm_output_int8_row(acc, nullptr, out, 2, -1, 0, 0, 0, 0),
                    gemm_output_vec_int8(acc, out, 0, 0, 0, 0)})
        EXPECT_EQ(rc, 0);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 7);
}

}  // namespace
}  // namespace zvela
