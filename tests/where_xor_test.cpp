/*
 * Checks the Where and Xor operators against hand-written values and against reference code. Most
 * tests build a one-node model from its input tensors and a declared output, then either run it or
 * ask only for its shapes, so that inference and forward can be judged on the same kind of node.
 * Templated helpers repeat this over many broadcast shapes with random data, once per element
 * type. The empty-operand tests drive the operator directly through OpHarness, calling init before
 * forward, because there the output buffer can be filled beforehand and inspected afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "support/fatal_guard.h"
#include "support/lane_reference.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_broadcast.h"

namespace {

using zvt::bits;
using zvt::count_of;
using zvt::Dims;
using zvt::NodeModel;
using zvt::TensorData;

TensorData bytes_of(const Dims& d, uint32_t type) { return zvt::zeros(d, type); }

// Takes raw bytes rather than bools, so that a condition can hold values such as 2.
TensorData cond(const Dims& d, const std::vector<uint8_t>& v) {
    return zvt::make_tensor(d, ZVELA_BOOL, v);
}

class WhereTest : public zvt::PublishListTest {};

// Row 0 has condition 2 and takes X, row 1 has condition 0 and takes Y. X stretches from {1, 3}
// over both rows, while Y of rank 1 lines up with the last axis, which gives 1 2 3 and then 7 8 9.
TEST_F(WhereTest, SelectsWithBroadcasting) {
    // Any non-zero condition byte selects X.
    const auto c = cond({2, 1}, {2, 0});
    const auto x = zvt::f32({1, 3}, {1, 2, 3});
    const auto y = zvt::f32({3}, {7, 8, 9});
    const auto r = NodeModel{"Where", {}, {c, x, y}, {{{2, 3}, ZVELA_FLOAT32}}}.run();
    // An assertion that ends the test, because the next line reads outputs[0].
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{1, 2, 3, 7, 8, 9}));

    // int64 elements are copied whole, extremes included.
    const int64_t lo = std::numeric_limits<int64_t>::min(),
                  hi = std::numeric_limits<int64_t>::max();
    // Rank 0 operands hold a single element. The low half of lo is zero, so copying only those 32
    // bits would yield 0 instead of lo.
    const auto c0 = cond({}, {1});
    const auto x0 = zvt::make_tensor({}, ZVELA_INT64, std::vector<int64_t>{lo});
    const auto y0 = zvt::make_tensor({}, ZVELA_INT64, std::vector<int64_t>{hi});
    const auto s = NodeModel{"Where", {}, {c0, x0, y0}, {{{}, ZVELA_INT64}}}.run();
    ASSERT_EQ(s.status, 0) << s.stage;
    EXPECT_EQ(s.outputs[0].as<int64_t>(), (std::vector<int64_t>{lo}));
}

// T is the type used to store and compare elements, and type is the dtype the model sees. They may
// differ: float32 data goes through as uint32_t so that the comparison is bit for bit.
template <class T>
void expect_where_matches(uint32_t type, const std::vector<T>& pool) {
    struct Case {
        Dims c, x, y, out;
    };
    // The output dims are written out by hand, so they also check the shape query. The rows cover
    // scalar X and Y under a full condition, a scalar condition, three operands that each supply
    // one axis ({4, 1, 1}, {1, 6, 1} and {1, 1, 9} give {4, 6, 9}), and rank 7 with alternating
    // stretched axes.
    const std::vector<Case> cases = {
        {{1}, {3, 1}, {1, 4}, {3, 4}},
        {{2, 3}, {}, {}, {2, 3}},
        {{}, {5}, {2, 1}, {2, 5}},
        {{4, 1, 1}, {1, 6, 1}, {1, 1, 9}, {4, 6, 9}},
        {{3, 37}, {37}, {3, 1}, {3, 37}},
        {{1, 2, 1, 2, 1, 2, 1}, {2, 1, 2, 1, 2, 1, 2}, {2}, {2, 2, 2, 2, 2, 2, 2}},
    };
    // A fixed seed repeats the same data on each run. Plain remainders are used instead of a
    // standard distribution, whose sequence may differ between library implementations.
    std::mt19937 rng(3);
    for (const auto& k : cases) {
        std::vector<uint8_t> vc(count_of(k.c));
        // Yields 0, 1 or 2, so true conditions other than 1 turn up in the random data as well.
        for (auto& b : vc) b = static_cast<uint8_t>(rng() % 3);
        std::vector<T> vx(count_of(k.x)), vy(count_of(k.y));
        for (auto& e : vx) e = pool[rng() % pool.size()];
        for (auto& e : vy) e = pool[rng() % pool.size()];
        const auto want = zvt::broadcast_select(vc, k.c, vx, k.x, vy, k.y, k.out);
        const auto c = cond(k.c, vc);
        const auto x = zvt::make_tensor(k.x, type, vx), y = zvt::make_tensor(k.y, type, vy);
        const auto model = NodeModel{"Where", {}, {c, x, y}, {{k.out, type}}};
        const auto r = model.run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].template as<T>(), want) << "rank " << k.out.size();
        // The shape query broadcasts all three operands, as forward does.
        const auto q = model.shapes();
        ASSERT_EQ(q.status, 0);
        EXPECT_EQ(q.outputs[0].dims, k.out);
        EXPECT_EQ(q.outputs[0].dtype, type);
    }
}

TEST_F(WhereTest, BroadcastMatchesReference) {
    // As floats these patterns are a NaN with a payload, -0.0, 1.0 and a denormal. A float
    // comparison would reject a correctly copied NaN and would accept 0.0 in place of -0.0;
    // comparing uint32_t does neither.
    expect_where_matches<uint32_t>(ZVELA_FLOAT32, {0x7fc00001u, 0x80000000u, 0x3f800000u, 7u});
    // The minimum and 1 << 40 both have a zero low half, so losing the upper 32 bits would turn
    // either into 0.
    expect_where_matches<int64_t>(ZVELA_INT64,
                                  {std::numeric_limits<int64_t>::min(), -1, 0, int64_t(1) << 40});
}

// Inside a shape computation the output's dims come from the condition's published values.
TEST_F(WhereTest, ShapeQueryValueBranch) {
    struct Case {
        std::vector<int32_t> published;  // empty: the condition is a plain model input
        bool y_published;
        Dims out;
    };
    // In the first row the values 2 and 3 ahead of the -1 become the output dims, and the -1
    // itself ends the list.
    const std::vector<Case> cases = {
        {{2, 3, -1}, false, {2, 3}},
        // No negative marker within seven values: the condition's own shape, rank 1.
        {{2, 3}, false, {2}},
        // Only Y carries values; the condition [5] has none and gives its shape.
        {{}, true, {5}},
    };
    for (const auto& c : cases) {
        // The declared output {2, 5} differs from the dims expected in each row, so a query that
        // merely echoed the declaration would fail. X has the same {2, 5} shape, so ordinary
        // broadcasting with the condition [5] would not give {5} either.
        NodeModel m{"Where", {}, {}, {{{2, 5}, ZVELA_INT64}}};
        m.inputs = {
            c.published.empty() ? bytes_of({5}, ZVELA_BOOL) : zvt::int32_list({8}, c.published),
            bytes_of({2, 5}, ZVELA_INT64),
            c.y_published ? zvt::int32_list({8}, {3, -1}) : bytes_of({1}, ZVELA_INT64)};
        // The list holds input positions: 0 is the condition and 2 is Y. X is not published in
        // these cases.
        if (!c.published.empty()) m.published.push_back(0);
        if (c.y_published) m.published.push_back(2);
        const auto r = m.shapes();
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.outputs[0].dims, c.out);
        EXPECT_EQ(r.outputs[0].dtype, ZVELA_INT64);
    }
}

TEST_F(WhereTest, Refusals) {
    zvt::AbortReturns abort_returns;
    struct Case {
        std::vector<TensorData> ins;
        Dims y;
        uint32_t y_type;
        // Kept apart because inference accepts several nodes that forward then refuses.
        int infer_status, forward_status;
    };
    const auto c4 = bytes_of({4}, ZVELA_BOOL);
    const auto f4 = bytes_of({4}, ZVELA_FLOAT32);
    // Four rows pass inference with 0 and fail only in forward: the unsupported type, the two type
    // mismatches and the disagreeing shape. In that last one, {4}, {3, 1} and {4} broadcast to {3,
    // 4}, which is a valid shape but not the declared {4}. A condition of 3 against 4 cannot
    // broadcast, and a wrong number of inputs is refused, at both stages.
    const std::vector<Case> cases = {
        {{c4, bytes_of({4}, ZVELA_INT32), bytes_of({4}, ZVELA_INT32)},
         {4},
         ZVELA_INT32,
         0,
         ZVELA_NOT_SUPPORTED},
        // Y is read in X's width, so the types must agree.
        {{c4, f4, bytes_of({4}, ZVELA_INT64)}, {4}, ZVELA_FLOAT32, 0, ZVELA_INPUT_MISMATCH},
        {{c4, f4, f4}, {4}, ZVELA_INT64, 0, ZVELA_INPUT_MISMATCH},
        {{bytes_of({3}, ZVELA_BOOL), f4, f4},
         {4},
         ZVELA_FLOAT32,
         ZVELA_NOT_BROADCASTABLE,
         ZVELA_NOT_BROADCASTABLE},
        {{c4, bytes_of({3, 1}, ZVELA_FLOAT32), f4}, {4}, ZVELA_FLOAT32, 0, ZVELA_SHAPE_DISAGREES},
        {{c4, f4}, {4}, ZVELA_FLOAT32, ZVELA_WRONG_INPUT_COUNT, ZVELA_WRONG_INPUT_COUNT},
        {{c4, f4, f4, f4}, {4}, ZVELA_FLOAT32, ZVELA_WRONG_INPUT_COUNT, ZVELA_WRONG_INPUT_COUNT},
    };
    for (const auto& c : cases) {
        const auto model = NodeModel{"Where", {}, c.ins, {{c.y, c.y_type}}};
        // The pointer difference is the row's index in the table. It works because c is a
        // reference into cases; a copy would have an unrelated address.
        EXPECT_EQ(model.shape_blocks().status, c.infer_status) << &c - cases.data();
        const auto r = model.run();
        EXPECT_EQ(r.status, c.forward_status) << &c - cases.data() << " " << r.stage;
    }
}

// An empty extent anywhere makes the output empty: nothing is read from the empty operand and
// nothing is written.
TEST_F(WhereTest, EmptyOperandReadsNothing) {
    zvt::OpHarness h("Where");
    zvt::HostTensor c({1}, ZVELA_BOOL, std::vector<uint8_t>{1});
    zvt::HostTensor x({0}, ZVELA_FLOAT32);
    zvt::HostTensor y({1}, ZVELA_FLOAT32, std::vector<float>{2});
    // The -5 is a marker. The condition selects X, which has no element to give, and {1}, {0}, {1}
    // broadcast to an extent of 0, so the marker has to survive.
    zvt::HostTensor out({1}, ZVELA_FLOAT32, std::vector<float>{-5});
    ASSERT_EQ(h.init(3, 1), 0);
    EXPECT_EQ(h.forward({&c, &x, &y}, {&out}), 0);
    EXPECT_EQ(out.as<float>(), std::vector<float>{-5});
}

class XorTest : public zvt::LibraryTest {};

TEST_F(XorTest, ValueTables) {
    // -0.0 is false and NaN true.
    const auto a = zvt::f32({2, 3}, {0, 1, 2, 0, -0.0f, NAN});
    const auto b = zvt::f32({2, 3}, {0, 0, 3, 5, 1, 0});
    const auto r = NodeModel{"Xor", {}, {a, b}, {{{2, 3}, ZVELA_FLOAT32}}}.run();
    ASSERT_EQ(r.status, 0) << r.stage;
    // Comparing bits demands exactly +0.0 or 1.0; a -0.0 in the output would fail.
    EXPECT_EQ(bits(r.outputs[0].as<float>()), bits({0, 1, 0, 1, 1, 1}));

    // Row 0 is false and repeats the truth of q as 0 1 1; row 1 holds 7, which is true, and
    // inverts it to 1 0 0.
    const auto p = zvt::make_tensor({2, 1}, ZVELA_INT8, std::vector<int8_t>{0, 7});
    const auto q = zvt::make_tensor({3}, ZVELA_INT8, std::vector<int8_t>{0, 1, -1});
    const auto s = NodeModel{"Xor", {}, {p, q}, {{{2, 3}, ZVELA_INT8}}}.run();
    ASSERT_EQ(s.status, 0) << s.stage;
    EXPECT_EQ(s.outputs[0].as<int8_t>(), (std::vector<int8_t>{0, 1, 1, 1, 0, 0}));

    const int64_t lo = std::numeric_limits<int64_t>::min();
    // Each non-zero value here has a zero low part. Cut to 32 bits, lo and 1 << 32 would read as
    // false, and cut to 8 bits so would 256, which would change the first, third and last results.
    const auto u =
        zvt::make_tensor({4}, ZVELA_INT64, std::vector<int64_t>{lo, 0, int64_t(1) << 32, 0});
    const auto v = zvt::make_tensor({4}, ZVELA_INT64, std::vector<int64_t>{0, 0, -1, 256});
    const auto t = NodeModel{"Xor", {}, {u, v}, {{{4}, ZVELA_INT64}}}.run();
    ASSERT_EQ(t.status, 0) << t.stage;
    EXPECT_EQ(t.outputs[0].as<int64_t>(), (std::vector<int64_t>{1, 0, 0, 1}));
}

template <class T>
void expect_xor_matches(uint32_t type, const std::vector<T>& pool) {
    std::mt19937 rng(9);
    for (const auto& c : zvt::broadcast_cases()) {
        std::vector<T> va(count_of(c.a)), vb(count_of(c.b));
        for (auto& e : va) e = pool[rng() % pool.size()];
        for (auto& e : vb) e = pool[rng() % pool.size()];
        const auto ta = zvt::make_tensor(c.a, type, va), tb = zvt::make_tensor(c.b, type, vb);
        const auto r = NodeModel{"Xor", {}, {ta, tb}, {{c.out, type}}}.run();
        ASSERT_EQ(r.status, 0) << r.stage;
        const auto want = zvt::broadcast_reference(va, c.a, vb, c.b, c.out, [](T x, T y) {
            // Each side is first reduced to a truth value, so -2.5 and 1 give 0. The result is 0
            // or 1 in the operand type, as forward writes it.
            return static_cast<T>((x != T(0)) != (y != T(0)));
        });
        EXPECT_EQ(r.outputs[0].template as<T>(), want)
            << "type " << type << " rank " << c.out.size();
    }
}

TEST_F(XorTest, BroadcastMatchesReference) {
    // Half the entries in each of the three pools count as false, so all four truth combinations
    // come up often.
    expect_xor_matches<float>(ZVELA_FLOAT32, {0.0f, -0.0f, 1.0f, -2.5f});
    expect_xor_matches<int8_t>(ZVELA_INT8, {0, 1, -128, 0});
    expect_xor_matches<int64_t>(ZVELA_INT64, {0, int64_t(1) << 40, -1, 0});
}

TEST_F(XorTest, ShapeQueryReportsBool) {
    const auto a = bytes_of({2, 1}, ZVELA_INT8), b = bytes_of({3}, ZVELA_INT8);
    // The output is declared int8, yet the query answers bool, while forward writes the operand
    // type in the tests above.
    const auto r = NodeModel{"Xor", {}, {a, b}, {{{2, 3}, ZVELA_INT8}}}.shapes();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].dims, (Dims{2, 3}));
    EXPECT_EQ(r.outputs[0].dtype, ZVELA_BOOL);
    const auto x = bytes_of({2, 3}, ZVELA_FLOAT32), y = bytes_of({3, 2}, ZVELA_FLOAT32);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces. The shapes fail because 3 meets 2 on the last axis and neither is 1.
    EXPECT_EQ((NodeModel{"Xor", {}, {x, y}, {{{2, 3}, 1}}}).shape_blocks().status,
              ZVELA_NOT_BROADCASTABLE);
    // A node that names a third input.
    zvt::ModelBuilder m;
    m.input("a", x.dims, x.dtype);
    m.input("b", x.dims, x.dtype);
    m.tensor("y", {2, 3}, 1);
    m.node("Xor", {"a", "b", "b"}, {"y"});
    m.output("y");
    EXPECT_EQ(zvt::infer_shapes(m.finish(), {x, x}).status, ZVELA_INPUT_NOT_FOUND);
}

TEST_F(XorTest, ForwardRefusals) {
    zvt::AbortReturns abort_returns;
    struct Case {
        TensorData a, b;
        Dims y;
        uint32_t y_type;
        int status;
    };
    // Shapes line up from the right, so {2} meets the 3 of {2, 3} and is refused. In the last row
    // {2, 1} and {3} do broadcast, to {2, 3}, but the declared output is {5}.
    const std::vector<Case> cases = {
        // Unsupported types are a failed operator, not a silent skip.
        {bytes_of({4}, ZVELA_INT32),
         bytes_of({4}, ZVELA_INT32),
         {4},
         ZVELA_INT32,
         ZVELA_NOT_SUPPORTED},
        {bytes_of({4}, ZVELA_INT64),
         bytes_of({4}, ZVELA_INT8),
         {4},
         ZVELA_INT64,
         ZVELA_INPUT_MISMATCH},
        {bytes_of({2, 3}, ZVELA_INT8),
         bytes_of({2}, ZVELA_INT8),
         {2, 3},
         ZVELA_INT8,
         ZVELA_NOT_BROADCASTABLE},
        {bytes_of({2, 1}, ZVELA_FLOAT32),
         bytes_of({3}, ZVELA_FLOAT32),
         {5},
         ZVELA_FLOAT32,
         ZVELA_SHAPE_DISAGREES},
    };
    for (const auto& c : cases) {
        // GoogleTest allows one stdout capture at a time, so each pass has to end its capture
        // before the next begins. Reading it back ahead of the checks ensures that.
        testing::internal::CaptureStdout();
        const auto r = NodeModel{"Xor", {}, {c.a, c.b}, {{c.y, c.y_type}}}.run();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.status, c.status) << &c - cases.data() << " " << r.stage;
        if (c.status == ZVELA_NOT_SUPPORTED) {
            EXPECT_NE(out.find("sub only support float32"), std::string::npos) << out;
        }
    }
}

TEST_F(XorTest, EmptyOperandReadsNothing) {
    zvt::OpHarness h("Xor");
    // The extent 0 against 1 stays 0, so the result is {0, 3} with no elements, and the three 9s
    // must remain even though b holds data.
    zvt::HostTensor a({0, 1}, ZVELA_INT8);
    zvt::HostTensor b({1, 3}, ZVELA_INT8, std::vector<int8_t>{1, 1, 1});
    zvt::HostTensor out({3}, ZVELA_INT8, std::vector<int8_t>{9, 9, 9});
    ASSERT_EQ(h.init(2, 1), 0);
    EXPECT_EQ(h.forward({&a, &b}, {&out}), 0);
    EXPECT_EQ(out.as<int8_t>(), (std::vector<int8_t>{9, 9, 9}));
}

}  // namespace
