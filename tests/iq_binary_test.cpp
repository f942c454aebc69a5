// iqAdd, iqSub, iqDiv and iqMul end to end: the two readings of the scale fields, the rounding
// kinds of each mode, full broadcasting, saturation and division by zero, iqMul's type loops, and
// the refusals.
#include "ops/arm/iq_binary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dtype.h"
#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_iq.h"

namespace {

using zvt::Dims;
using zvt::IqBinaryAttrs;
using zvt::make_tensor;
using zvt::NodeModel;
using zvt::TensorData;

TensorData i8(Dims d, const std::vector<int8_t>& v) { return make_tensor(d, ZVELA_INT8, v); }

NodeModel iq_node(const std::string& op, TensorData a, TensorData b, IqBinaryAttrs attrs,
                  uint32_t y_type = ZVELA_INT8) {
    const Dims y = zvt::broadcast_dims(a.dims, b.dims);
    NodeModel m = zvt::binary_node(op, std::move(a), std::move(b), y, y_type);
    m.attrs = zvt::record_bytes(attrs);
    return m;
}

std::vector<int8_t> run_iq(const NodeModel& m) {
    const zvt::RunResult r = m.run();
    EXPECT_EQ(r.status, 0) << m.op << " failed at " << r.stage;
    return r.outputs.empty() ? std::vector<int8_t>{} : r.outputs[0].as<int8_t>();
}

// Codes covering the range, ties and saturation, in an order that mixes signs.
std::vector<int8_t> codes(size_t n, int seed) {
    std::vector<int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int8_t>((i * 37 + seed * 11) % 256 - 128);
    return v;
}

class IqBinaryTest : public zvt::LibraryTest {};

TEST_F(IqBinaryTest, StatedValues) {
    struct Case {
        const char* op;
        Dims da, db;
        std::vector<int8_t> a, b;
        IqBinaryAttrs attrs;
        std::vector<int8_t> want;
    };
    const Case cases[] = {
        // Equal shapes scale by out / a and out / b; the broadcast loop by a_scale and b_scale.
        {"iqAdd", {4}, {4}, {1, 1, 1, 1}, {2, 2, 2, 2}, {2, 1, 4, 0}, {3, 3, 3, 3}},
        {"iqAdd", {1, 4}, {4}, {1, 1, 1, 1}, {2, 2, 2, 2}, {2, 1, 4, 0}, {9, 9, 9, 9}},
        // Ties: mode 0 away from zero, 1 to 3 to even; mode 4 floors each term (1.5 and 1).
        {"iqAdd", {2}, {2}, {5, -5}, {0, 0}, {1, 2, 1, 0}, {3, -3}},
        {"iqAdd", {2}, {2}, {5, -5}, {0, 0}, {1, 2, 1, 1}, {2, -2}},
        {"iqAdd", {2}, {2}, {5, -5}, {0, 0}, {1, 2, 1, 2}, {2, -2}},
        {"iqAdd", {2}, {2}, {5, -5}, {0, 0}, {1, 2, 1, 3}, {2, -2}},
        {"iqAdd", {1}, {1}, {3}, {1}, {1, 2, 1, 4}, {3}},
        // Mode 6: the floor rule on equal shapes, half to even through the broadcast loop.
        {"iqAdd", {1}, {1}, {3}, {1}, {1, 2, 1, 6}, {3}},
        {"iqAdd", {1, 2}, {2}, {5, -5}, {0, 0}, {1, 0.5f, 1, 6}, {2, -2}},
        {"iqSub", {2}, {2}, {5, -5}, {0, 0}, {1, 0.5f, 1, 6}, {2, -2}},
        {"iqSub", {2}, {2}, {5, -5}, {0, 0}, {1, 0.5f, 1, 0}, {3, -3}},
        // Division by zero, saturation at both ends.
        {"iqDiv", {3}, {3}, {5, -5, 0}, {0, 0, 0}, {1, 1, 1, 0}, {127, -128, 0}},
        {"iqAdd", {2}, {2}, {100, -100}, {100, -100}, {1, 1, 1, 0}, {127, -128}},
        {"iqSub", {2}, {2}, {100, -100}, {-100, 100}, {1, 1, 1, 3}, {127, -128}},
        {"iqDiv", {2}, {2}, {100, -100}, {1, 1}, {1, 4, 1, 0}, {127, -128}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_iq(iq_node(c.op, i8(c.da, c.a), i8(c.db, c.b), c.attrs)), c.want)
            << c.op << " mode " << int(c.attrs.mode);
}

// Every combining operation and mode over shapes that broadcast in each way, the smaller input
// read at its broadcast index only (F13); equal lengths cross the blocks of 16.
TEST_F(IqBinaryTest, AgreesWithReferenceOverBroadcastShapes) {
    const std::pair<Dims, Dims> shapes[] = {
        {{37}, {37}},       {{16}, {16}},           {{2, 3}, {3}},     {{3}, {2, 3}},
        {{2, 1}, {1, 3}},   {{3, 1, 5}, {3, 4, 1}}, {{1}, {40}},       {{5, 33}, {5, 1}},
        {{2, 17}, {1, 17}}, {{0, 3}, {3}},          {{4, 1, 19}, {19}}};
    const float fa = 0.37f, fb = 1.9f, out = 1.3f;
    for (const zvela::IqCombine& c : std::vector<zvela::IqCombine>(
             zvela::kIqCombines, zvela::kIqCombines + zvela::kIqCombineCount)) {
        const zvt::IqOp op =
            c.op == zvela::IqCombineOp::kAdd
                ? zvt::IqOp::kAdd
                : (c.op == zvela::IqCombineOp::kSub ? zvt::IqOp::kSub : zvt::IqOp::kDiv);
        for (const auto& s : shapes) {
            const auto a = codes(zvt::count_of(s.first), 1), b = codes(zvt::count_of(s.second), 2);
            for (int mode = 0; mode <= 7; ++mode) {
                // iqAdd reads 5 as 3 and 6 as 4; the other two map the stored byte.
                const int read =
                    c.op == zvela::IqCombineOp::kAdd && mode >= 5 && mode <= 6 ? mode - 2 : mode;
                const bool same = s.first == s.second && c.op == zvela::IqCombineOp::kAdd;
                const auto want = same ? zvt::iq_add_same_ref(a, b, zvt::iq_kind(read), fa, fb, out)
                                       : zvt::iq_broadcast_ref(a, s.first, b, s.second, op,
                                                               zvt::iq_kind(read), fa, fb);
                const auto got = run_iq(iq_node(c.name, i8(s.first, a), i8(s.second, b),
                                                {out, fa, fb, static_cast<uint8_t>(mode)}));
                EXPECT_EQ(got, want) << c.name << " mode " << mode << " shapes " << s.first.size()
                                     << "/" << s.second.size() << " n " << want.size();
            }
        }
    }
}

TEST_F(IqBinaryTest, MulStatedValuesAndTypeLoops) {
    // M = 1 / (2 * 4) = 0.125: 20 * 3 * M = 7.5 rounds away from zero.
    const IqBinaryAttrs m8{1, 2, 4, 0};
    EXPECT_EQ(run_iq(iq_node("iqMul", i8({2}, {20, -20}), i8({2}, {3, 3}), m8)),
              (std::vector<int8_t>{8, -8}));
    // Two uint8 inputs still give int8 codes, saturated.
    const IqBinaryAttrs m01{0.01f, 1, 1, 3};
    const TensorData u200 = make_tensor<uint8_t>({1}, ZVELA_UINT8, {200});
    EXPECT_EQ(run_iq(iq_node("iqMul", u200, u200, m01)), (std::vector<int8_t>{127}));
    EXPECT_EQ(iq_node("iqMul", u200, u200, m01).shapes().outputs.at(0).dtype, uint32_t{ZVELA_INT8});

    // Each loop of the table against the reference, over equal and broadcast shapes.
    const float m = 0.73f / (0.5f * 0.25f);
    const std::pair<Dims, Dims> shapes[] = {
        {{37}, {37}}, {{2, 3}, {3}}, {{2, 1}, {1, 3}}, {{3, 20}, {3, 1}}};
    for (int k = 0; k < zvela::kIqMulLoopCount; ++k) {
        const zvela::IqMulLoop& loop = zvela::kIqMulLoops[k];
        for (const auto& s : shapes) {
            if (s.first != s.second && !loop.broadcast) continue;
            const auto a = codes(zvt::count_of(s.first), 3), b = codes(zvt::count_of(s.second), 4);
            std::vector<uint8_t> ua(a.begin(), a.end()), ub(b.begin(), b.end());
            std::vector<int8_t> want;
            if (loop.a_type == ZVELA_INT8 && loop.b_type == ZVELA_INT8)
                want = zvt::iq_mul_ref(a, s.first, b, s.second, m);
            else if (loop.a_type == ZVELA_INT8)
                want = zvt::iq_mul_ref(a, s.first, ub, s.second, m);
            else if (loop.b_type == ZVELA_INT8)
                want = zvt::iq_mul_ref(ua, s.first, b, s.second, m);
            else
                want = zvt::iq_mul_ref(ua, s.first, ub, s.second, m);
            TensorData ta = make_tensor(s.first, loop.a_type, ua);
            TensorData tb = make_tensor(s.second, loop.b_type, ub);
            EXPECT_EQ(run_iq(iq_node("iqMul", ta, tb, {0.73f, 0.5f, 0.25f, 5})), want)
                << loop.name << " n " << want.size();
        }
    }
}

TEST_F(IqBinaryTest, ShapeQueryReportsInt8OverTheBroadcast) {
    for (const char* op : {"iqAdd", "iqSub", "iqDiv", "iqMul"}) {
        const zvt::TypedShapeResult r =
            iq_node(op, i8({2, 1}, {1, 2}), i8({1, 3}, {1, 2, 3}), {1, 1, 1, 0}).shapes();
        ASSERT_EQ(r.status, 0) << op;
        EXPECT_EQ(r.outputs.at(0).dims, (Dims{2, 3})) << op;
        EXPECT_EQ(r.outputs.at(0).dtype, uint32_t{ZVELA_INT8}) << op;
    }
}

TEST_F(IqBinaryTest, Refusals) {
    zvt::AbortReturns keep_running;
    zvt::LogCapture log;
    const IqBinaryAttrs attrs{1, 1, 1, 0};
    const TensorData a23 = i8({2, 3}, codes(6, 1));
    for (const char* op : {"iqAdd", "iqSub", "iqDiv", "iqMul"}) {
        // Shapes that do not broadcast (F13), at shape inference and at forward.
        NodeModel bad = iq_node(op, a23, i8({4}, codes(4, 2)), attrs);
        bad.outputs[0].dims = {2, 3};
        EXPECT_EQ(bad.shapes().status, ZVELA_NOT_BROADCASTABLE) << op;
        EXPECT_EQ(bad.run().status, ZVELA_NOT_BROADCASTABLE) << op;
        // An output smaller than the broadcast.
        NodeModel small = iq_node(op, a23, i8({3}, codes(3, 2)), attrs);
        small.outputs[0].dims = {5};
        EXPECT_EQ(small.run().status, ZVELA_SHAPE_DISAGREES) << op;
        // One input at shape inference; a record too short to hold the mode.
        zvt::OpHarness h(op, zvt::record_bytes_cut(attrs, 4));
        EXPECT_EQ(h.init(2, 1), ZVELA_BAD_ARGUMENT) << op;
        zvela::TensorDesc x = zvt::desc({2, 3}, ZVELA_INT8), y{};
        EXPECT_EQ(h.infer({&x}, {&y}), ZVELA_INPUT_NOT_FOUND) << op;
    }
    // iqMul with equal shapes outside int8 and uint8 answers instead of writing nothing (F14).
    const TensorData i32 = make_tensor<int32_t>({2}, ZVELA_INT32, {1, 2});
    EXPECT_EQ(iq_node("iqMul", i32, i32, attrs).run().status, ZVELA_UNSUPPORTED_KEY_OR_TYPE);
    // Unequal shapes need an int8 A: the fatal path, then a refusal when it returns.
    const TensorData u4 = make_tensor<uint8_t>({4}, ZVELA_UINT8, {1, 2, 3, 4});
    EXPECT_EQ(iq_node("iqMul", u4, i8({1, 4}, codes(4, 1)), attrs).run().status,
              ZVELA_UNSUPPORTED_KEY_OR_TYPE);
    EXPECT_NE(log.text().find("iqmul not support."), std::string::npos);
}

TEST(IqBinaryDeathTest, MulBroadcastWithUnsignedAIsFatal) {
    const NodeModel m = iq_node("iqMul", make_tensor<uint8_t>({4}, ZVELA_UINT8, {1, 2, 3, 4}),
                                i8({1, 4}, {1, 2, 3, 4}), {1, 1, 1, 0});
    EXPECT_DEATH(
        {
            zvt::log_to_stderr();
            m.run();
        },
        "iqmul not support.");
}

}  // namespace
