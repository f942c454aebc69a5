/*
 * Exercises Max, Min and Mean as two-input nodes. Hand-written tables fix the corner values, and
 * random operands over the shared broadcast shapes are compared with scalar lambdas. The remaining
 * tests query shapes, check the status of malformed nodes and pin what happens for types without a
 * computation: int8 Min leaves its fill, and a float16 output is fatal. Where a test must outlive
 * a fatal refusal it holds an AbortReturns guard; the death test leaves the guard out and expects
 * the process to die.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "support/fatal_guard.h"
#include "support/lane_reference.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_broadcast.h"

namespace {

using zvt::binary_node;
using zvt::bits;
using zvt::Dims;
using zvt::TensorData;

// googletest does not allow TEST and TEST_F in one suite, so the plain TEST at the end needs a
// suite name of its own.
class MaxMinMean : public zvt::LibraryTest {};

// Nothing here ties T to the type tag, so the caller must pass a matching pair, such as int64_t
// with ZVELA_INT64.
template <class T>
TensorData typed(const Dims& d, uint32_t type, const std::vector<T>& v) {
    return zvt::make_tensor(d, type, v);
}

TEST_F(MaxMinMean, Float32ValueTable) {
    // The pairs come in both orders because the operators are not symmetric: Max(NaN, 1) is 1 but
    // Max(1, NaN) is NaN, and Max(-0, +0) is +0 but Max(+0, -0) is -0.
    const float nan = NAN, inf = INFINITY;
    const std::vector<float> a = {nan, 1, -0.0f, 0.0f, inf, -inf, 3, FLT_MAX, -FLT_MAX, 1};
    const std::vector<float> b = {1, nan, 0.0f, -0.0f, 2, -FLT_MAX, 3, FLT_MAX, -FLT_MAX, 2};
    // When either side is NaN, or the two compare equal, the second operand is the result.
    const std::map<std::string, std::vector<float>> expect = {
        {"Max", {1, nan, 0.0f, -0.0f, inf, -FLT_MAX, 3, FLT_MAX, -FLT_MAX, 2}},
        {"Min", {1, nan, 0.0f, -0.0f, 2, -inf, 3, FLT_MAX, -FLT_MAX, 1}},
        // The float32 sum overflows before the halving.
        {"Mean", {nan, nan, 0.0f, 0.0f, inf, -inf, 3, inf, -inf, 1.5f}},
    };
    const Dims d = {static_cast<uint32_t>(a.size())};
    const auto ta = zvt::f32(d, a), tb = zvt::f32(d, b);
    for (const auto& [op, want] : expect) {
        const auto r = binary_node(op, ta, tb, d, ZVELA_FLOAT32).run();
        ASSERT_EQ(r.status, 0) << op << " " << r.stage;
        const auto got = r.outputs[0].as<float>();
        for (size_t i = 0; i < want.size(); ++i) {
            // NaN is tested by kind, since it never equals itself. The other values are compared
            // as bits, because == would accept -0.0f for 0.0f.
            if (std::isnan(want[i]))
                EXPECT_TRUE(std::isnan(got[i])) << op << " " << i;
            else
                EXPECT_EQ(bits({got[i]}), bits({want[i]})) << op << " " << i;
        }
    }
}

TEST_F(MaxMinMean, IntegerValueTables) {
    // For Mean, (-3 + 0) / 2 gives -1, (5 + 2) / 2 gives 3 and (-128 + 127) / 2 gives 0. The pair
    // 127, 127 sums to 254, so the sum needs more than eight bits to come back as 127.
    const std::vector<int8_t> a8 = {-128, 127, -3, 127, -128, -128, 5, -1};
    const std::vector<int8_t> b8 = {-128, 127, 0, 127, -128, 127, 2, 0};
    const Dims d8 = {8};
    const auto x8 = typed(d8, ZVELA_INT8, a8), y8 = typed(d8, ZVELA_INT8, b8);
    // Computed results replace the identity fill: Max(-128, -128) is -128, not -127.
    const std::map<std::string, std::vector<int8_t>> want8 = {
        {"Max", {-128, 127, 0, 127, -128, 127, 5, 0}},
        // Halving truncates toward zero.
        {"Mean", {-128, 127, -1, 127, -128, 0, 3, 0}},
    };
    // Min has no row for int8, as the operator answers ZVELA_NOT_SUPPORTED there; a separate test
    // below covers it.
    for (const auto& [op, want] : want8) {
        const auto r = binary_node(op, x8, y8, d8, ZVELA_INT8).run();
        ASSERT_EQ(r.status, 0) << op << " " << r.stage;
        EXPECT_EQ(r.outputs[0].as<int8_t>(), want) << op;
    }

    const int64_t lo = std::numeric_limits<int64_t>::min(),
                  hi = std::numeric_limits<int64_t>::max();
    // The pairs lo, lo and hi, hi have sums that do not fit in 64 bits, yet Mean must return lo
    // and hi. The last pair sums to 2 * hi - 1, which halves to hi - 1 after truncation.
    const std::vector<int64_t> a = {lo, hi, hi, lo, -3, 5, -7, hi - 1};
    const std::vector<int64_t> b = {lo, hi, lo, hi, 0, 2, 7, hi};
    const Dims d = {8};
    const auto x = typed(d, ZVELA_INT64, a), y = typed(d, ZVELA_INT64, b);
    const std::map<std::string, std::vector<int64_t>> want64 = {
        {"Max", {lo, hi, hi, hi, 0, 5, 7, hi}},
        {"Min", {lo, hi, lo, lo, -3, 2, -7, hi - 1}},
        // The sum of the extremes does not overflow.
        {"Mean", {lo, hi, 0, 0, -1, 3, 0, hi - 1}},
    };
    for (const auto& [op, want] : want64) {
        const auto r = binary_node(op, x, y, d, ZVELA_INT64).run();
        ASSERT_EQ(r.status, 0) << op << " " << r.stage;
        EXPECT_EQ(r.outputs[0].as<int64_t>(), want) << op;
    }
}

// Compares each operator in ref with its scalar function over all the broadcast shapes. The
// function receives the operands in node order, a then b, which decides the result when one of
// them is NaN or both are zeros of different sign.
template <class T>
void expect_broadcast_matches(uint32_t type,
                              const std::map<std::string, std::function<T(T, T)>>& ref,
                              const std::vector<T>& pool) {
    // The fixed seed and the plain modulo make the draws repeatable. One generator runs through
    // all the cases, so adding or reordering shapes changes the data of those that follow.
    std::mt19937 rng(5);
    for (const auto& c : zvt::broadcast_cases()) {
        auto random = [&](const Dims& d) {
            std::vector<T> v(zvt::count_of(d));
            // Drawing from a small pool makes equal pairs and special values meet often, which a
            // wide random range would rarely do.
            for (T& e : v) e = pool[rng() % pool.size()];
            return v;
        };
        const auto va = random(c.a), vb = random(c.b);
        const auto ta = typed(c.a, type, va), tb = typed(c.b, type, vb);
        for (const auto& [op, f] : ref) {
            const auto r = binary_node(op, ta, tb, c.out, type).run();
            ASSERT_EQ(r.status, 0) << op << " " << r.stage;
            const auto want = zvt::broadcast_reference(va, c.a, vb, c.b, c.out, f);
            // Comparing bits lets a NaN result match its reference and keeps the two zeros apart;
            // integers need neither.
            if constexpr (std::is_same<T, float>::value)
                EXPECT_EQ(bits(r.outputs[0].template as<float>()), bits(want))
                    << op << " type " << type;
            else
                EXPECT_EQ(r.outputs[0].template as<T>(), want) << op << " type " << type;
        }
    }
}

TEST_F(MaxMinMean, BroadcastMatchesReference) {
    expect_broadcast_matches<float>(ZVELA_FLOAT32,
                                    {{"Max", [](float x, float y) { return x > y ? x : y; }},
                                     {"Min", [](float x, float y) { return x < y ? x : y; }},
                                     {"Mean", [](float x, float y) { return (x + y) * 0.5f; }}},
                                    {-1.5f, 0.0f, -0.0f, 2.25f, 7.0f, NAN});
    // x + y is computed in int, so the reference cannot overflow before the cast back to int8_t.
    expect_broadcast_matches<int8_t>(
        ZVELA_INT8,
        {{"Max", [](int8_t x, int8_t y) -> int8_t { return x > y ? x : y; }},
         {"Mean", [](int8_t x, int8_t y) -> int8_t { return static_cast<int8_t>((x + y) / 2); }}},
        {-128, -3, 0, 1, 6, 127});
    // The pool stops at 2^50 in magnitude so that the reference's own x + y stays inside int64_t.
    // The extremes are left to the value table.
    expect_broadcast_matches<int64_t>(ZVELA_INT64,
                                      {{"Max", [](int64_t x, int64_t y) { return x > y ? x : y; }},
                                       {"Min", [](int64_t x, int64_t y) { return x < y ? x : y; }},
                                       {"Mean", [](int64_t x, int64_t y) { return (x + y) / 2; }}},
                                      {-(int64_t(1) << 40), -9, 0, 3, int64_t(1) << 50});
}

TEST_F(MaxMinMean, ShapeQuery) {
    const auto f = [](const Dims& d) { return zvt::f32(d, std::vector<float>(zvt::count_of(d))); };
    const auto i64 = [](const Dims& d) {
        return typed(d, ZVELA_INT64, std::vector<int64_t>(zvt::count_of(d)));
    };
    struct Case {
        std::string op;
        TensorData a, b;
        int n_inputs;
        int status;
        Dims out;
        uint32_t type;
    };
    // A wrong input count is ZVELA_INPUT_NOT_FOUND in the shape query, whereas the forward answers
    // ZVELA_WRONG_INPUT_COUNT for the same mistake.
    const std::vector<Case> cases = {
        {"Max", f({4, 1}), f({1, 5}), 2, 0, {4, 5}, ZVELA_FLOAT32},
        {"Mean", f({2, 3}), f({3}), 2, 0, {2, 3}, ZVELA_FLOAT32},
        {"Min", i64({}), i64({}), 2, 0, {}, ZVELA_INT64},
        {"Max", f({2, 3}), f({3, 2}), 2, ZVELA_NOT_BROADCASTABLE, {}, 0},
        {"Min", f({3}), f({3}), 3, ZVELA_INPUT_NOT_FOUND, {}, 0},
        {"Mean", f({3}), f({3}), 1, ZVELA_INPUT_NOT_FOUND, {}, 0},
    };
    for (const auto& c : cases) {
        // The declared output is {4, 5} in every case, so an answer of {2, 3} or {} has to come
        // from the inputs.
        const auto r = binary_node(c.op, c.a, c.b, {4, 5}, c.a.dtype, c.n_inputs).shapes();
        ASSERT_EQ(r.status, c.status) << c.op;
        if (c.status != 0) continue;
        EXPECT_EQ(r.outputs[0].dims, c.out) << c.op;
        EXPECT_EQ(r.outputs[0].dtype, c.type) << c.op;
    }
}

TEST_F(MaxMinMean, ForwardRefusals) {
    zvt::AbortReturns abort_returns;
    using zvt::zeros;
    struct Case {
        std::string op;
        TensorData a, b;
        Dims y;
        uint32_t y_type;
        int n_inputs;
        int status;
    };
    // ZVELA_NOT_BROADCASTABLE is about the inputs alone. ZVELA_SHAPE_DISAGREES is about the
    // output: {4, 1} and {5} broadcast to {4, 5}, which the declared {4} does not match.
    const std::vector<Case> cases = {
        {"Max", zeros({4}, 1), zeros({4}, 1), {4}, 1, 3, ZVELA_WRONG_INPUT_COUNT},
        {"Mean", zeros({4}, 1), zeros({4}, 1), {4}, 1, 1, ZVELA_WRONG_INPUT_COUNT},
        {"Max", zeros({4}, 1), zeros({4}, ZVELA_INT8), {4}, 1, 2, ZVELA_INPUT_MISMATCH},
        {"Mean", zeros({4}, 1), zeros({4}, 1), {4}, ZVELA_INT64, 2, ZVELA_INPUT_MISMATCH},
        {"Min", zeros({2, 3}, 1), zeros({3, 2}, 1), {2, 3}, 1, 2, ZVELA_NOT_BROADCASTABLE},
        {"Max", zeros({4, 1}, 1), zeros({5}, 1), {4}, 1, 2, ZVELA_SHAPE_DISAGREES},
        {"Min",
         zeros({4}, ZVELA_INT8),
         zeros({4}, ZVELA_INT8),
         {4},
         ZVELA_INT8,
         2,
         ZVELA_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        const auto r = binary_node(c.op, c.a, c.b, c.y, c.y_type, c.n_inputs).run();
        EXPECT_EQ(r.status, c.status) << c.op << " " << r.stage;
        EXPECT_EQ(r.stage, "forward") << c.op;
    }
}

// Int8 Min has no computation: the identity fill stays in the output and the status says so.
TEST_F(MaxMinMean, Int8MinLeavesTheIdentityFill) {
    // The harness calls the operator directly, so y can still be read after a forward that
    // returned an error.
    zvt::OpHarness h("Min");
    zvt::HostTensor a({3}, ZVELA_INT8, std::vector<int8_t>{1, 2, 3});
    zvt::HostTensor b({3}, ZVELA_INT8, std::vector<int8_t>{0, 0, 0});
    zvt::HostTensor y({3}, ZVELA_INT8);
    ASSERT_EQ(h.init(2, 1), 0);
    EXPECT_EQ(h.forward({&a, &b}, {&y}), ZVELA_NOT_SUPPORTED);
    // 127 is the largest int8 and therefore the identity of a minimum. The true minimum here would
    // be 0 throughout, so the fill cannot be mistaken for a result.
    EXPECT_EQ(y.as<int8_t>(), (std::vector<int8_t>{127, 127, 127}));
}

TEST_F(MaxMinMean, UnsupportedOutputTypeIsFatal) {
    zvt::AbortReturns abort_returns;
    for (const std::string op : {"Max", "Min", "Mean"}) {
        // A fresh capture per operator, and the name in the searched text, tie the message to the
        // operator that was just run.
        zvt::LogCapture log;
        // Inputs and output share the float16 type, so the node is not turned away for mismatched
        // types before the unsupported one is reported.
        const auto h = zvt::make_tensor({2}, ZVELA_FLOAT16, std::vector<uint16_t>{0, 0});
        EXPECT_EQ(binary_node(op, h, h, {2}, ZVELA_FLOAT16).run().status, ZVELA_NOT_SUPPORTED);
        EXPECT_NE(log.text().find(op + ": Unsupported type!"), std::string::npos) << log.text();
    }
}

TEST(MaxMinMeanDeathTest, UnsupportedOutputTypeAborts) {
    const auto h = zvt::make_tensor({2}, ZVELA_FLOAT16, std::vector<uint16_t>{0, 0});
    const auto model = binary_node("Mean", h, h, {2}, ZVELA_FLOAT16).model();
    // The statement runs in a child process, and googletest matches the pattern against that
    // child's stderr, so the log has to be sent there first.
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            zvt::run_model(model, {h, h});
        },
        testing::KilledBySignal(SIGABRT), "Mean: Unsupported type!");
}

}  // namespace
