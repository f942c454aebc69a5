// Abs, Neg, Not, IsNaN and IsInf through the C interface: value tables at the limits of every
// element type they take, the lane groups and their remainders, and the refusals.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

#include "ops/arm/sign_logic_arm.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/kernel_call.h"
#include "support/lane_reference.h"
#include "support/node_model.h"
#include "support/shape_query.h"

namespace {

using zvt::bits;
using zvt::Bytes;
using zvt::Dims;
using zvt::from_bits;
using zvt::IsInfAttrs;
using zvt::record_bytes;

// Results are compared as integers because as floats a NaN would never equal itself, while +0 and
// -0 would compare equal.
std::vector<uint32_t> all_bits(const std::vector<float>& v) { return zvt::bits(v); }

// Runs a one-input, one-output node on a one-dimensional tensor as long as the input. A failing
// status is recorded but does not stop the test, and a run without outputs gives an empty vector,
// so the caller's comparison fails instead of reading outputs[0] out of bounds.
template <class Out, class In>
std::vector<Out> run(const std::string& op, uint32_t in_type, uint32_t out_type,
                     const std::vector<In>& in, const Bytes& attrs = {}) {
    const Dims d = {static_cast<uint32_t>(in.size())};
    const zvt::RunResult r =
        zvt::NodeModel{op, attrs, {zvt::make_tensor(d, in_type, in)}, {{d, out_type}}}.run();
    EXPECT_EQ(r.status, 0) << op << " at " << r.stage;
    return r.outputs.empty() ? std::vector<Out>{} : r.outputs[0].as<Out>();
}

// Float bit patterns, 9 of them: two lane groups and a remainder of one.
const std::vector<uint32_t> kFloatBits = {
    0x00000000u,  // +0
    0x80000000u,  // -0
    0x7F800000u,  // +inf
    0xFF800000u,  // -inf
    0x7FC00001u,  // quiet NaN with payload
    0xFF800001u,  // negative signalling NaN
    0x7F7FFFFFu,  // FLT_MAX
    0x80000001u,  // -smallest subnormal
    0xC0600000u,  // -3.5
};

// Keeps the order of kFloatBits, so index i of the table and index i of the patterns describe the
// same value; the tests below derive their expected results from that.
std::vector<float> float_table() {
    std::vector<float> v;
    for (uint32_t b : kFloatBits) v.push_back(from_bits(b));
    return v;
}

// Abs clears the sign bit and Neg flips it, NaNs and zeros included, in every lane and the tail.
TEST(SignLogic, AbsAndNegOnFloatBits) {
    const std::vector<float> table = float_table();
    // With four floats to a group, these lengths give a tail alone, one full group, a group plus
    // one, and two groups plus one. The tail element is +0 for 1, the quiet NaN for 5 and -3.5 for
    // 9.
    for (size_t n : {1u, 4u, 5u, 9u}) {
        const std::vector<float> in(table.begin(), table.begin() + n);
        std::vector<uint32_t> abs_want, neg_want;
        for (size_t i = 0; i < n; ++i) {
            // For -3.5, 0xC0600000 becomes 0x40600000, which is 3.5. The NaN 0xFF800001 becomes
            // 0x7F800001, so its payload has to survive unchanged.
            abs_want.push_back(kFloatBits[i] & 0x7FFFFFFFu);
            neg_want.push_back(kFloatBits[i] ^ 0x80000000u);
        }
        EXPECT_EQ(all_bits(run<float>("Abs", ZVELA_FLOAT32, ZVELA_FLOAT32, in)), abs_want) << n;
        EXPECT_EQ(all_bits(run<float>("Neg", ZVELA_FLOAT32, ZVELA_FLOAT32, in)), neg_want) << n;
    }
}

// The minimum of a signed type has no positive counterpart, so both operators are expected to
// return it unchanged: -128 stays -128, while -127 becomes 127. The wider types repeat this for
// Neg, with the maximum next to the minimum to show that only the minimum maps to itself.
TEST(SignLogic, AbsAndNegOnIntegers) {
    const std::vector<int8_t> b = {-128, -127, -1, 0, 1, 5, 127};
    EXPECT_EQ(run<int8_t>("Abs", ZVELA_INT8, ZVELA_INT8, b),
              (std::vector<int8_t>{-128, 127, 1, 0, 1, 5, 127}));
    EXPECT_EQ(run<int8_t>("Neg", ZVELA_INT8, ZVELA_INT8, b),
              (std::vector<int8_t>{-128, 127, 1, 0, -1, -5, -127}));
    using L16 = std::numeric_limits<int16_t>;
    EXPECT_EQ(run<int16_t>("Neg", ZVELA_INT16, ZVELA_INT16,
                           std::vector<int16_t>{L16::min(), L16::max(), 0, -7}),
              (std::vector<int16_t>{L16::min(), -L16::max(), 0, 7}));
    using L32 = std::numeric_limits<int32_t>;
    EXPECT_EQ(run<int32_t>("Neg", ZVELA_INT32, ZVELA_INT32,
                           std::vector<int32_t>{L32::min(), L32::max(), 0, 9}),
              (std::vector<int32_t>{L32::min(), -L32::max(), 0, -9}));
    using L64 = std::numeric_limits<int64_t>;
    EXPECT_EQ(run<int64_t>("Neg", ZVELA_INT64, ZVELA_INT64,
                           std::vector<int64_t>{L64::min(), L64::max(), 0, -3}),
              (std::vector<int64_t>{L64::min(), -L64::max(), 0, 3}));
}

// Only a byte of exactly 1 counts as true: 0, 2, 127, 128 and 255 all give 1. The tensor is typed
// int8, so 128 and 255 also stand for negative values. Seventeen elements are one more than a
// 16-byte vector holds, which leaves a single element over.
TEST(SignLogic, NotOfBytes) {
    const std::vector<uint8_t> in = {0, 1, 2, 255, 1, 128, 127, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<uint8_t> want;
    for (uint8_t v : in) want.push_back(v == 1 ? 0 : 1);
    EXPECT_EQ(run<uint8_t>("Not", ZVELA_INT8, ZVELA_INT8, in), want);
}

// One byte per element; a flag of IsInf counts only when it is exactly 1.
TEST(SignLogic, IsNaNAndIsInfBytes) {
    // Indexes 4 and 5 hold the two NaNs. The infinities at 2 and 3 share their all-ones exponent
    // but have a zero mantissa, so they must give 0.
    const std::vector<float> in = float_table();
    EXPECT_EQ(run<uint8_t>("IsNaN", ZVELA_FLOAT32, ZVELA_UINT8, in),
              (std::vector<uint8_t>{0, 0, 0, 0, 1, 1, 0, 0, 0}));
    // A NaN is any pattern with an all-ones exponent and a nonzero mantissa, whatever its sign.
    // 0x7F800001 lies one above +inf, and 0x7FBFFFFF has every mantissa bit set except the quiet
    // bit.
    const std::vector<float> nans = {from_bits(0x7FC00000u), from_bits(0xFFC00000u),
                                     from_bits(0x7F800001u), from_bits(0xFFFFFFFFu),
                                     from_bits(0x7FBFFFFFu)};
    EXPECT_EQ(run<uint8_t>("IsNaN", ZVELA_FLOAT32, ZVELA_UINT8, nans), std::vector<uint8_t>(5, 1));

    // One setting of the two IsInf flags, with the result expected for the float table. The flags
    // go into IsInfAttrs in this order, negative before positive.
    struct Flags {
        uint8_t neg, pos;
        std::vector<uint8_t> want;
    };
    // The -inf sits at index 3 and the +inf at index 2, so each flag alone lights a single
    // position. In the last row both flags are nonzero but neither is 1, and no infinity is
    // reported.
    const Flags table[] = {
        {1, 0, {0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {0, 1, {0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {1, 1, {0, 0, 1, 1, 0, 0, 0, 0, 0}},
        {2, 255, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Flags& f : table)
        EXPECT_EQ(run<uint8_t>("IsInf", ZVELA_FLOAT32, ZVELA_UINT8, in,
                               record_bytes(IsInfAttrs{f.neg, f.pos})),
                  f.want)
            << int(f.neg) << "/" << int(f.pos);
}

// Inference gives the output the input's dims and type, even for IsNaN and IsInf, whose kernels
// write uint8 in the tests above. The model declares its output as uint8, so a type taken from
// that declaration would fail the check.
TEST(SignLogic, ShapeInferenceKeepsTheInputType) {
    const auto x = zvt::f32({2, 3}, std::vector<float>(6, 0.0f));
    for (const char* op : {"IsNaN", "IsInf", "Abs", "Neg"}) {
        const auto r =
            zvt::NodeModel{op, record_bytes(IsInfAttrs{1, 1}), {x}, {{{2, 3}, ZVELA_UINT8}}}
                .shapes();
        // A failed query must stop here, since the next lines index the outputs.
        ASSERT_EQ(r.status, 0) << op;
        EXPECT_EQ(r.outputs[0].dims, (Dims{2, 3})) << op;
        EXPECT_EQ(r.outputs[0].dtype, static_cast<uint32_t>(ZVELA_FLOAT32)) << op;
    }
}

TEST(SignLogic, RefusalsAndFatalTypes) {
    // Keeps the process alive through the fatal types below, so that run() returns a status that
    // can be checked. Without such a guard the same Neg and Not models end in SIGABRT, as the
    // death test at the end expects.
    zvt::AbortReturns keep_running;
    const Dims d = {3};
    const auto i32 = zvt::make_tensor<int32_t>(d, ZVELA_INT32, {1, -2, 3});
    const auto u8 = zvt::make_tensor<uint8_t>(d, ZVELA_UINT8, {1, 2, 3});
    const auto f = zvt::f32(d, {1, 2, 3});
    // Abs refuses int32 although Neg accepts it, so the two operators do not share a list of
    // types.
    EXPECT_EQ((zvt::NodeModel{"Abs", {}, {i32}, {{d, ZVELA_INT32}}}).run().status,
              ZVELA_NOT_SUPPORTED);
    EXPECT_EQ((zvt::NodeModel{"IsNaN", {}, {i32}, {{d, ZVELA_UINT8}}}).run().status,
              ZVELA_NOT_SUPPORTED);
    EXPECT_EQ((zvt::NodeModel{"IsInf", record_bytes(IsInfAttrs{1, 1}), {i32}, {{d, ZVELA_UINT8}}})
                  .run()
                  .status,
              ZVELA_NOT_SUPPORTED);
    // IsInf needs both flag bytes.
    const auto short_rec =
        zvt::NodeModel{"IsInf", zvt::AttrWriter().u8(1), {f}, {{d, ZVELA_UINT8}}}.run();
    EXPECT_EQ(short_rec.status, ZVELA_BAD_ARGUMENT);
    // The stage pins down where the run stopped, so the same status coming from a later step would
    // not pass.
    EXPECT_EQ(short_rec.stage, "executor");
    {
        // Each block opens its own capture before the run, so a message logged by an earlier block
        // cannot satisfy the search.
        zvt::LogCapture log;
        EXPECT_EQ((zvt::NodeModel{"Neg", {}, {u8}, {{d, ZVELA_UINT8}}}).run().status,
                  ZVELA_NOT_SUPPORTED);
        EXPECT_NE(log.text().find("only support signed type!"), std::string::npos);
    }
    {
        // Neg looks at the type per element, so an empty tensor passes silently.
        zvt::LogCapture log;
        EXPECT_EQ((zvt::NodeModel{"Neg",
                                  {},
                                  {zvt::make_tensor<uint8_t>({0}, ZVELA_UINT8, {})},
                                  {{{0}, ZVELA_UINT8}}})
                      .run()
                      .status,
                  0);
        EXPECT_EQ(log.text().find("only support"), std::string::npos);
    }
    {
        zvt::LogCapture log;
        EXPECT_EQ((zvt::NodeModel{"Not", {}, {f}, {{d, ZVELA_FLOAT32}}}).run().status,
                  ZVELA_NOT_SUPPORTED);
        EXPECT_NE(log.text().find("Not: do not support this type!"), std::string::npos);
    }
}

// Refusals write nothing, and an output too small for the input is refused before any write.
TEST(SignLogic, KernelsLeaveTheOutputAloneOnRefusal) {
    std::vector<int32_t> in(4, 5);
    // Sixteen bytes are enough for four floats, so every output shape used below fits in this
    // buffer. The fill value 0xEE differs from the 0 or 1 that IsNaN and IsInf write, which makes
    // any stray write visible.
    std::vector<uint8_t> out(16, 0xEE);
    zvela::Tensor x = zvt::tensor_over(in.data(), {4}, ZVELA_INT32);
    zvela::Tensor y = zvt::tensor_over(out.data(), {4}, ZVELA_UINT8);
    EXPECT_EQ(zvela::isnan_arm(&x, &y), ZVELA_NOT_SUPPORTED);
    EXPECT_EQ(zvela::isinf_arm(&x, &y, {true, true}), ZVELA_NOT_SUPPORTED);
    EXPECT_EQ(zvela::abs_arm(&x, &y), ZVELA_NOT_SUPPORTED);
    // The input is now float32, a type all the kernels called below accept, so the only thing left
    // to refuse is an output of three elements for an input of four.
    std::vector<float> fin(4, -1.0f);
    x = zvt::tensor_over(fin.data(), {4}, ZVELA_FLOAT32);
    y = zvt::tensor_over(out.data(), {3}, ZVELA_UINT8);
    EXPECT_EQ(zvela::isnan_arm(&x, &y), ZVELA_SHAPE_DISAGREES);
    // Abs and Neg produce floats, so the output is retyped to leave the element count as the only
    // mismatch.
    y = zvt::tensor_over(out.data(), {3}, ZVELA_FLOAT32);
    EXPECT_EQ(zvela::abs_arm(&x, &y), ZVELA_SHAPE_DISAGREES);
    EXPECT_EQ(zvela::neg_arm(&x, &y), ZVELA_SHAPE_DISAGREES);
    // Nothing resets the buffer between the calls, so this one comparison covers all the refusals
    // above.
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
}

// Each statement runs in a child process that has to die from SIGABRT. The log is sent to stderr
// because that is where gtest looks for the expected message.
TEST(SignLogicDeathTest, UnsupportedTypesAreFatal) {
    const Dims d = {2};
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            (zvt::NodeModel{"Neg",
                            {},
                            {zvt::make_tensor<uint8_t>(d, ZVELA_UINT8, {1, 2})},
                            {{d, ZVELA_UINT8}}})
                .run();
        },
        testing::KilledBySignal(SIGABRT), "only support signed type!");
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            (zvt::NodeModel{"Not", {}, {zvt::f32(d, {1, 2})}, {{d, ZVELA_FLOAT32}}}).run();
        },
        testing::KilledBySignal(SIGABRT), "Not: do not support this type!");
}

}  // namespace
