// Mod, Pow and PRelu through the C interface: value tables of both element types, broadcasting,
// shape inference and the refusals.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"

namespace {

using zvt::Bytes;
using zvt::Dims;
using zvt::TensorData;

// Elementwise over same-shape operands.
template <class T>
std::vector<T> run(const std::string& op, uint32_t dtype, const std::vector<T>& a,
                   const std::vector<T>& b) {
    // One dimension taken from a's length and used for both operands, so b must hold as many
    // elements as a.
    const Dims d = {static_cast<uint32_t>(a.size())};
    const TensorData ta = zvt::make_tensor(d, dtype, a), tb = zvt::make_tensor(d, dtype, b);
    const zvt::RunResult r = zvt::binary_node(op, ta, tb, d, dtype).run();
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. After a failed run without outputs the empty vector makes the caller's comparison
    // fail too.
    EXPECT_EQ(r.status, 0) << op << " at " << r.stage;
    return r.outputs.empty() ? std::vector<T>{} : r.outputs[0].template as<T>();
}

void expect_floats(const std::vector<float>& got, const std::vector<float>& want, const char* op) {
    // A length mismatch ends the helper here, before the loop could index past the shorter vector.
    ASSERT_EQ(got.size(), want.size()) << op;
    for (size_t i = 0; i < want.size(); ++i) {
        // NaN compares unequal to itself, so it needs its own branch; its payload and sign are not
        // compared.
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << op << " [" << i << "]";
        } else {
            EXPECT_EQ(got[i], want[i]) << op << " [" << i << "]";
            // Equality treats -0 and +0 as the same, so the sign is compared separately.
            EXPECT_EQ(std::signbit(got[i]), std::signbit(want[i])) << op << " [" << i << "]";
        }
    }
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The float remainder follows the divisor's sign; its quotient saturates in 32 bits, and the
// product and subtraction round once.
TEST(ModPowPRelu, FloatMod) {
    // For -5.5 and 2 the quotient -2.75 goes down to -3, giving -5.5 + 6 = 0.5. For 1e10 and 3 it
    // saturates near 2^31, giving 1e10 - 6442450944 = 3557549056. For 10.7 and 0.1 the quotient
    // rounds to 107 and a single rounding leaves -3.5e-07, where a separately rounded product
    // would leave 0.
    const std::vector<float> a = {5.5f, -5.5f, 5.5f, 7.0f, -7.0f, 1e10f, kNaN, 10.7f, 10.7f};
    const std::vector<float> b = {2.0f, 2.0f, -2.0f, 0.0f, 0.0f, 3.0f, 2.0f, 0.1f, 3.3f};
    expect_floats(
        run<float>("Mod", ZVELA_FLOAT32, a, b),
        {1.5f, 0.5f, -0.5f, 7.0f, -7.0f, 3557549056.0f, kNaN, -3.50177288e-07f, 0.799999952f},
        "Mod");
}

// The int8 remainder truncates and follows the dividend's sign; a zero divisor keeps a.
TEST(ModPowPRelu, Int8Mod) {
    // Worked values: -7 / 2 truncates to -3 and leaves -1, and -128 / 3 truncates to -42 and
    // leaves -2. The pair -128, -1 has the quotient 128, which does not fit int8, yet its
    // remainder must be 0.
    EXPECT_EQ(
        run<int8_t>("Mod", ZVELA_INT8, {-7, 7, 5, -128, -128, 127, 0}, {2, -2, 0, -1, 3, -128, 0}),
        (std::vector<int8_t>{-1, 1, 5, 0, -2, 127, 0}));
}

// In the int8 table 3^5 = 243 becomes -13 by its low byte. 0^-1 and 3^127 saturate to INT32_MAX,
// whose low byte is -1, while (-3)^31 saturates to INT32_MIN, whose low byte is 0.
TEST(ModPowPRelu, Pow) {
    // A negative base needs an integral exponent: -8 to the float nearest 1/3 is NaN, -2 cubed is
    // -8. An exponent of 0 gives 1 even for a NaN base.
    expect_floats(run<float>("Pow", ZVELA_FLOAT32, {2.0f, 2.0f, -8.0f, 0.0f, -2.0f, kInf, kNaN},
                             {10.0f, -1.0f, 1.0f / 3.0f, 0.0f, 3.0f, -1.0f, 0.0f}),
                  {1024.0f, 0.5f, kNaN, 1.0f, -8.0f, 0.0f, 1.0f}, "Pow");
    // Through a saturating 32-bit conversion toward zero, then the low byte.
    EXPECT_EQ(run<int8_t>("Pow", ZVELA_INT8, {2, 2, -2, 3, 0, -1, 2, 3, -3},
                          {7, -1, 7, 5, -1, -1, 30, 127, 31}),
              (std::vector<int8_t>{-128, 0, -128, -13, -1, -1, 0, -1, 0}));
}

// Each channel's slope applies to its four elements; NaN and -0 are not below zero.
TEST(ModPowPRelu, PReluSlopePerChannel) {
    std::vector<float> x(24), want(24);
    const std::vector<float> slope = {0.25f, 0.5f, 2.0f};
    // A cycle of seven values, -3 to 3, does not line up with the blocks of four, so channels see
    // different inputs.
    for (size_t i = 0; i < 24; ++i) x[i] = float(int(i % 7) - 3);
    x[5] = kNaN;
    x[6] = -0.0f;
    x[13] = -kInf;
    // i / 4 is the block and % 3 folds the second batch onto the same slopes: element 13 is in
    // block 3, so it uses slope 0.25 and stays -inf. The comparison is false for NaN and -0, which
    // pass through unchanged.
    for (size_t i = 0; i < 24; ++i) want[i] = x[i] < 0 ? x[i] * slope[(i / 4) % 3] : x[i];
    // The slope shape {3, 1} lines up with the trailing dimensions: 3 meets the channels and 1
    // stretches over the four elements.
    const TensorData tx = zvt::f32({2, 3, 4}, x), ts = zvt::f32({3, 1}, slope);
    const auto r = zvt::binary_node("PRelu", tx, ts, {2, 3, 4}, ZVELA_FLOAT32).run();
    ASSERT_EQ(r.status, 0);
    // Checks the expected table itself, so that a wrong channel index in its formula cannot go
    // unnoticed.
    EXPECT_EQ(want[0], -0.75f);  // -3 in channel 0
    EXPECT_EQ(want[7], -1.5f);   // -3 in channel 1
    expect_floats(r.outputs[0].as<float>(), want, "PRelu");
    // The int8 product keeps its low byte.
    EXPECT_EQ(run<int8_t>("PRelu", ZVELA_INT8, {-100, -128, 5, -1, 0}, {2, -1, 3, 0, -5}),
              (std::vector<int8_t>{56, -128, 5, 0, 0}));
}

TEST(ModPowPRelu, BroadcastAndShapeInference) {
    // The base row is reused for both exponent rows: 1^0, 2^1, 3^2 and then 1^3, 2^2, 3^1.
    const TensorData a = zvt::f32({3}, {1.0f, 2.0f, 3.0f});
    const TensorData b = zvt::f32({2, 3}, {0.0f, 1.0f, 2.0f, 3.0f, 2.0f, 1.0f});
    const zvt::NodeModel m = zvt::binary_node("Pow", a, b, {2, 3}, ZVELA_FLOAT32);
    const auto r = m.run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{1, 2, 9, 1, 4, 3}));
    const auto s = m.shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dims, (Dims{2, 3}));
    EXPECT_EQ(s.outputs[0].dtype, static_cast<uint32_t>(ZVELA_FLOAT32));

    const TensorData i8 = zvt::make_tensor<int8_t>({2, 2}, ZVELA_INT8, {7, -7, 9, -9});
    // One divisor per row: 2 for 7 and -7, 4 for 9 and -9. Applied per column instead, -7 would
    // meet 4 and give -3.
    const TensorData d8 = zvt::make_tensor<int8_t>({2, 1}, ZVELA_INT8, {2, 4});
    const zvt::NodeModel mm = zvt::binary_node("Mod", i8, d8, {2, 2}, ZVELA_INT8);
    const auto rm = mm.run();
    ASSERT_EQ(rm.status, 0);
    EXPECT_EQ(rm.outputs[0].as<int8_t>(), (std::vector<int8_t>{1, -1, 1, -1}));
    const auto sm = mm.shapes();
    ASSERT_EQ(sm.status, 0);
    EXPECT_EQ(sm.outputs[0].dtype, static_cast<uint32_t>(ZVELA_INT8));
}

class ModPowPReluOps : public zvt::LibraryTest {};

TEST_F(ModPowPReluOps, InferenceStatuses) {
    zvela::TensorDesc a = zvt::desc({2, 3}), b = zvt::desc({3, 2}), c = zvt::desc({3}), y{};
    for (const char* op : {"Mod", "Pow"}) {
        zvt::OpHarness h(op);
        ASSERT_NE(h.op(), nullptr) << op;
        // The third operand is the fault here, as {2, 3} and {3} broadcast well.
        EXPECT_EQ(h.infer({&a, &c, &c}, {&y}), ZVELA_INPUT_NOT_FOUND) << op;
        // Aligned from the right, 3 meets 2 and neither is 1.
        EXPECT_EQ(h.infer({&a, &b}, {&y}), ZVELA_NOT_BROADCASTABLE) << op;
    }
    // PRelu's slope broadcasts into the data: the output takes the data's shape.
    zvt::OpHarness p("PRelu");
    zvela::TensorDesc slope = zvt::desc({3, 1});
    ASSERT_EQ(p.infer({&a, &slope}, {&y}), 0);
    EXPECT_EQ(zvt::dims_of(y.shape), (Dims{2, 3}));
}

TEST(ModPowPRelu, RefusalsStopTheRun) {
    // Declared first so that it stays alive through each run below.
    zvt::AbortReturns keep_running;
    const TensorData f = zvt::f32({3}, {1, 2, 3});
    const TensorData i8 = zvt::make_tensor<int8_t>({3}, ZVELA_INT8, {1, 2, 3});
    const TensorData i32 = zvt::make_tensor<int32_t>({3}, ZVELA_INT32, {1, 2, 3});
    const TensorData f23 = zvt::f32({2, 3}, std::vector<float>(6, 1.0f));
    const TensorData f32x = zvt::f32({3, 2}, std::vector<float>(6, 1.0f));
    for (const char* op : {"Mod", "Pow", "PRelu"}) {
        EXPECT_EQ(zvt::binary_node(op, i32, i32, {3}, ZVELA_INT32).run().status,
                  ZVELA_NOT_SUPPORTED)
            << op;
        // b is read at a's width, so a narrower b is refused.
        EXPECT_EQ(zvt::binary_node(op, f, i8, {3}, ZVELA_FLOAT32).run().status,
                  ZVELA_INPUT_MISMATCH)
            << op;
        EXPECT_EQ(zvt::binary_node(op, f23, f32x, {2, 3}, ZVELA_FLOAT32).run().status,
                  ZVELA_NOT_BROADCASTABLE)
            << op;
        // The operands agree and broadcast to {2, 3}; the declared output {5} is what gets
        // refused.
        EXPECT_EQ(zvt::binary_node(op, f23, f, {5}, ZVELA_FLOAT32).run().status,
                  ZVELA_SHAPE_DISAGREES)
            << op;
    }
}

}  // namespace
