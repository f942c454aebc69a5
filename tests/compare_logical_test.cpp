/*
 * Runs the two-operand comparison and logical operators as one-node models and checks their
 * values, broadcasting, inferred shapes and refusals. Fixed tables pin the edge values, then
 * seeded random operands over the shared broadcast cases are compared with a scalar reference. The
 * tests build a node with binary_node, then call run() for data or shapes() for inference. The two
 * differ in type: inference reports bool for the comparisons and Or, while the value tests give
 * run() an output of the operands' own type. Refusals that are fatal need an AbortReturns object
 * in place before run(), and the death test leaves it out to see the abort.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "support/fatal_guard.h"
#include "support/lane_reference.h"
#include "support/node_model.h"
#include "support/ref_broadcast.h"

namespace {

using zvt::Bytes;
using zvt::Dims;
using zvt::TensorData;

using zvt::binary_node;
using zvt::bits;
using zvt::broadcast_reference;
using zvt::count_of;

class CompareLogical : public zvt::LibraryTest {};

TEST_F(CompareLogical, Float32ValueTable) {
    // The ulp is 2^-23, the spacing of float32 values just above 1, so 1 + 8 * ulp is exact and
    // differs from 1 by about 9.54e-7, while 9 ulps make about 1.07e-6.
    const float inf = INFINITY, nan = NAN, ulp = 0x1p-23f;
    // The operands are read by column, and each list in the map has one result per column. In
    // column 9, 1 meets 1 + 4 ulps: Equal gives 1 and Less gives 1 as well, because the tolerance
    // belongs to Equal alone and the ordered comparisons, GreaterOrEqual included, are exact.
    const std::vector<float> a = {0.0f, 1, 2, 1, inf, -inf, inf, nan, nan, 1, 1, 1, 1, 0};
    const std::vector<float> b = {-0.0f,       2,           1,        1, inf,
                                  inf,         FLT_MAX,     nan,      0, 1 + 4 * ulp,
                                  1 + 8 * ulp, 1 + 9 * ulp, 1.00001f, 0};
    // Equal infinities must compare equal although inf - inf is NaN, so a tolerance test on the
    // difference is not enough by itself. The NaN columns give 0 in all five comparisons, NaN
    // against NaN included.
    const std::map<std::string, std::vector<float>> expect = {
        // The tolerance is 1e-6 on the float32 difference: 8 ulps of 1.0 pass, 9 do not.
        {"Equal", {1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1}},
        {"Greater", {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"GreaterOrEqual", {1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"Less", {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0}},
        {"LessOrEqual", {1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1}},
        // -0.0 counts as zero, NaN as non-zero.
        {"Or", {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
    };
    const Dims d = {static_cast<uint32_t>(a.size())};
    for (const auto& [op, want] : expect) {
        // The last argument is the output's type number, 1 for float32: results are stored as 1.0f
        // or 0.0f in the operands' type, not as bool.
        const auto r = binary_node(op, zvt::f32(d, a), zvt::f32(d, b), d, 1).run();
        ASSERT_EQ(r.status, 0) << op << " " << r.stage;
        EXPECT_EQ(bits(r.outputs[0].as<float>()), bits(want)) << op;
    }
}

// Equal and LessOrEqual have no row here because forward refuses them for int8, as ForwardRefusals
// checks. The last column is 0xAA against 0x55, which share no bit: Or still gives 1 and And gives
// 0. And returns the masked value itself, so 5 with 5 stays 5 rather than becoming 1.
TEST_F(CompareLogical, Int8ValueTable) {
    const std::vector<int8_t> a = {-1, 1, -128, 127, 5, 0, 0, 2, -86};
    const std::vector<int8_t> b = {1, -1, 127, -128, 5, 0, -128, 1, 85};
    const std::map<std::string, std::vector<int8_t>> expect = {
        // Signed comparisons, not byte order.
        {"Greater", {0, 1, 0, 1, 0, 0, 1, 1, 0}},
        {"GreaterOrEqual", {0, 1, 0, 1, 1, 1, 1, 1, 0}},
        {"Less", {1, 0, 1, 0, 0, 0, 0, 0, 1}},
        {"Or", {1, 1, 1, 1, 1, 0, 1, 1, 1}},
        // Bitwise, not logical: 2 AND 1 is 0, 0xAA AND 0x55 is 0.
        {"And", {1, 1, 0, 0, 5, 0, 0, 0, 0}},
    };
    const Dims d = {static_cast<uint32_t>(a.size())};
    const auto ta = zvt::make_tensor(d, ZVELA_INT8, a), tb = zvt::make_tensor(d, ZVELA_INT8, b);
    for (const auto& [op, want] : expect) {
        const auto r = binary_node(op, ta, tb, d, ZVELA_INT8).run();
        ASSERT_EQ(r.status, 0) << op << " " << r.stage;
        EXPECT_EQ(r.outputs[0].as<int8_t>(), want) << op;
    }
}

TEST_F(CompareLogical, Float32BroadcastMatchesReference) {
    using F = std::function<float(float, float)>;
    auto t = [](bool v) { return v ? 1.0f : 0.0f; };
    const std::map<std::string, F> ref = {
        {"Equal", [&](float x, float y) { return t(x == y); }},
        {"Greater", [&](float x, float y) { return t(x > y); }},
        {"GreaterOrEqual", [&](float x, float y) { return t(x >= y); }},
        {"Less", [&](float x, float y) { return t(x < y); }},
        {"LessOrEqual", [&](float x, float y) { return t(x <= y); }},
        {"Or", [&](float x, float y) { return t(x != 0 || y != 0); }},
    };
    std::mt19937 rng(7);
    // Values in the pool are either equal or at least 1 apart, so the reference's exact == agrees
    // with Equal's 1e-6 tolerance. A pair closer than that would need the tolerance in the
    // reference too. The modulus below must stay equal to the pool's size.
    const float pool[] = {-1.0f, 0.0f, -0.0f, 1.0f, 2.0f, NAN};
    for (const auto& c : zvt::broadcast_cases()) {
        auto random = [&](const Dims& d) {
            std::vector<float> v(count_of(d));
            for (float& x : v) x = pool[rng() % 6];
            return v;
        };
        // Operands are drawn once per shape case, outside the operator loop, so all operators see
        // the same data. The fixed seed makes a failing case repeat on the next run.
        const auto va = random(c.a), vb = random(c.b);
        for (const auto& [op, f] : ref) {
            const auto r =
                binary_node(op, zvt::f32(c.a, va), zvt::f32(c.b, vb), c.out, ZVELA_FLOAT32).run();
            ASSERT_EQ(r.status, 0) << op << " " << r.stage;
            EXPECT_EQ(bits(r.outputs[0].as<float>()),
                      bits(broadcast_reference(va, c.a, vb, c.b, c.out, f)))
                << op << " rank " << c.out.size() << " with " << r.outputs[0].data.size();
        }
    }
}

TEST_F(CompareLogical, Int8BroadcastMatchesReference) {
    using F = std::function<int8_t(int8_t, int8_t)>;
    // Or is reduced to 0 or 1, but And keeps the bits: 6 and 3 from the pool give 2, a result that
    // a logical And or a copy of either operand would miss.
    const std::map<std::string, F> ref = {
        {"Greater", [](int8_t x, int8_t y) -> int8_t { return x > y; }},
        {"GreaterOrEqual", [](int8_t x, int8_t y) -> int8_t { return x >= y; }},
        {"Less", [](int8_t x, int8_t y) -> int8_t { return x < y; }},
        {"Or", [](int8_t x, int8_t y) -> int8_t { return (x | y) != 0; }},
        {"And", [](int8_t x, int8_t y) -> int8_t { return static_cast<int8_t>(x & y); }},
    };
    std::mt19937 rng(11);
    const int8_t pool[] = {-128, -1, 0, 1, 6, 3, 127};
    for (const auto& c : zvt::broadcast_cases()) {
        auto random = [&](const Dims& d) {
            std::vector<int8_t> v(count_of(d));
            for (int8_t& x : v) x = pool[rng() % 7];
            return v;
        };
        const auto va = random(c.a), vb = random(c.b);
        const auto ta = zvt::make_tensor(c.a, ZVELA_INT8, va);
        const auto tb = zvt::make_tensor(c.b, ZVELA_INT8, vb);
        for (const auto& [op, f] : ref) {
            const auto r = binary_node(op, ta, tb, c.out, ZVELA_INT8).run();
            ASSERT_EQ(r.status, 0) << op << " " << r.stage;
            EXPECT_EQ(r.outputs[0].as<int8_t>(), (broadcast_reference(va, c.a, vb, c.b, c.out, f)))
                << op << " rank " << c.out.size();
        }
    }
}

TEST_F(CompareLogical, ShapeQueryReportsBoolExceptAnd) {
    const auto f = [](Dims d) { return zvt::f32(d, std::vector<float>(count_of(d))); };
    const auto q = [](Dims d) {
        return zvt::make_tensor(d, ZVELA_INT8, std::vector<int8_t>(count_of(d)));
    };
    struct Case {
        std::string op;
        TensorData a, b;
        Dims out;
        uint32_t type;
    };
    // Shapes align at their last axis and missing leading axes count as 1: {4, 1, 3} with {5, 1}
    // is read as {4, 1, 3} with {1, 5, 1} and gives {4, 5, 3}. An empty shape is a scalar and
    // takes the other operand's shape. And keeps int8 because its result is a bit mask, not a
    // truth value.
    const std::vector<Case> cases = {
        {"Less", f({3}), f({2, 3}), {2, 3}, ZVELA_BOOL},
        {"Equal", f({}), f({4}), {4}, ZVELA_BOOL},
        {"Greater", q({2, 1}), q({1, 3}), {2, 3}, ZVELA_BOOL},
        {"GreaterOrEqual", f({4, 1, 3}), f({5, 1}), {4, 5, 3}, ZVELA_BOOL},
        {"LessOrEqual", f({1}), f({1}), {1}, ZVELA_BOOL},
        {"Or", q({2, 3}), q({}), {2, 3}, ZVELA_BOOL},
        {"And", q({2, 1}), q({3}), {2, 3}, ZVELA_INT8},
    };
    for (const auto& c : cases) {
        const auto r = binary_node(c.op, c.a, c.b, c.out, c.a.dtype).shapes();
        ASSERT_EQ(r.status, 0) << c.op;
        EXPECT_EQ(r.outputs[0].dims, c.out) << c.op;
        EXPECT_EQ(r.outputs[0].dtype, c.type) << c.op;
    }
}

TEST_F(CompareLogical, ShapeQueryRefusals) {
    const auto x = zvt::f32({2, 3}, std::vector<float>(6));
    const auto y = zvt::f32({3, 2}, std::vector<float>(6));
    struct Case {
        std::string op;
        // Held by reference, so x and y must outlive the case list.
        const TensorData& b;
        int n_inputs;
        int status;
    };
    // Equal reports a surplus input with a status of its own, where Greater and And answer as if
    // an input were missing. The pair {2, 3} and {3, 2} fails on both axes, since neither extent
    // is 1.
    const std::vector<Case> cases = {
        {"Equal", x, 3, ZVELA_WRONG_INPUT_COUNT}, {"Greater", x, 3, ZVELA_INPUT_NOT_FOUND},
        {"Or", x, 1, ZVELA_INPUT_NOT_FOUND},      {"And", x, 3, ZVELA_INPUT_NOT_FOUND},
        {"Less", y, 2, ZVELA_NOT_BROADCASTABLE},  {"Equal", y, 2, ZVELA_NOT_BROADCASTABLE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(binary_node(c.op, x, c.b, {2, 3}, 1, c.n_inputs).shapes().status, c.status)
            << c.op << " with " << c.n_inputs << " inputs";
}

// Refusals of forward: unsupported types (ZVELA_NOT_SUPPORTED), mixed types, shapes and output
// capacity.
TEST_F(CompareLogical, ForwardRefusals) {
    // Must exist before the first run(): a fatal refusal then comes back as a status that the loop
    // can compare, instead of ending the process.
    zvt::AbortReturns abort_returns;
    auto typed = [](Dims d, uint32_t type = ZVELA_FLOAT32) { return zvt::zeros(d, type); };
    struct Case {
        std::string op;
        TensorData a, b;
        Dims y;
        uint32_t y_type;
        int status;
    };
    // 10014 stands for an unsupported type, 10010 for mixed types, 10020 for shapes that do not
    // broadcast and 10024 for an output that is too small. In the bool row for Equal the shape is
    // right, but six one-byte elements give 6 bytes where six float results need 24.
    const std::vector<Case> cases = {
        {"Equal", typed({4}, ZVELA_INT8), typed({4}, ZVELA_INT8), {4}, ZVELA_INT8, 10014},
        {"LessOrEqual", typed({4}, ZVELA_INT8), typed({4}, ZVELA_INT8), {4}, ZVELA_INT8, 10014},
        {"GreaterOrEqual",
         typed({4}, ZVELA_INT64),
         typed({4}, ZVELA_INT64),
         {4},
         ZVELA_INT64,
         10014},
        {"Greater", typed({4}, ZVELA_INT64), typed({4}, ZVELA_INT64), {4}, ZVELA_INT64, 10014},
        {"Less", typed({4}, ZVELA_INT32), typed({4}, ZVELA_INT32), {4}, ZVELA_INT32, 10014},
        {"Or", typed({4}, ZVELA_INT16), typed({4}, ZVELA_INT16), {4}, ZVELA_INT16, 10014},
        // b is read in a's width, so its type must match.
        {"Greater", typed({4}, ZVELA_FLOAT32), typed({4}, ZVELA_INT8), {4}, 1, 10010},
        {"And", typed({4}, ZVELA_INT8), typed({4}, ZVELA_INT16), {4}, ZVELA_INT8, 10010},
        {"Less", typed({2, 3}), typed({3, 2}), {2, 3}, 1, 10020},
        {"And", typed({2, 3}, ZVELA_INT8), typed({2}, ZVELA_INT8), {2, 3}, ZVELA_INT8, 10020},
        {"Or", typed({2, 3}), typed({3}), {5}, 1, 10024},
        {"Equal", typed({2, 3}), typed({3}), {2, 3}, ZVELA_BOOL, 10024},
        {"And", typed({2, 3}, ZVELA_INT8), typed({3}, ZVELA_INT8), {4}, ZVELA_INT8, 10024},
    };
    for (const auto& c : cases) {
        const auto r = binary_node(c.op, c.a, c.b, c.y, c.y_type).run();
        EXPECT_EQ(r.status, c.status) << c.op << " " << r.stage;
        // Without the stage check, a model turned down before the operator ran could pass for a
        // refusal by forward.
        EXPECT_EQ(r.stage, "forward") << c.op;
    }
}

// And takes int8 only: anything else is fatal, and ZVELA_NOT_SUPPORTED once the host's handler
// returns.
TEST_F(CompareLogical, AndOnFloatIsFatal) {
    const auto x = zvt::f32({2}, {1, 2});
    zvt::AbortReturns abort_returns;
    zvt::LogCapture log;
    EXPECT_EQ(binary_node("And", x, x, {2}, ZVELA_FLOAT32).run().status, ZVELA_NOT_SUPPORTED);
    EXPECT_NE(log.text().find("add only support int8 get 1"), std::string::npos) << log.text();
}

TEST(CompareLogicalDeathTest, AndOnFloatAborts) {
    const auto x = zvt::f32({2}, {1, 2});
    // Built outside the death statement, so that the statement covers just the run. No
    // AbortReturns is alive here, hence the expected SIGABRT; the log goes to stderr because that
    // is where EXPECT_EXIT looks for the message.
    const Bytes model = binary_node("And", x, x, {2}, ZVELA_FLOAT32).model();
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            zvt::run_model(model, {x, x});
        },
        testing::KilledBySignal(SIGABRT), "add only support int8 get 1");
}

}  // namespace
