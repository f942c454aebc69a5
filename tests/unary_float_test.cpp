// Attribute-free unary float operators through the exported interface.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

#include "ops/arm/unary_arm.h"
#include "support/fatal_guard.h"
#include "support/kernel_call.h"
#include "support/lane_reference.h"
#include "support/node_model.h"

namespace {

using zvt::same_float;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

// 37 values: zeros, infinities, NaN, halfway cases, the edges of the inverse functions' domains,
// a denormal, overflow and underflow of exp.
const std::vector<float> kValues = {
    0.0f,        -0.0f,  kInf,        -kInf,       kNaN,  0.5f,       -0.5f,      1.0f,
    -1.0f,       1.5f,   -1.5f,       2.5f,        -2.5f, 0.9999999f, 1.0000001f, -1.0000001f,
    -0.9999999f, 1e-40f, -1e-40f,     3.14159265f, 10.0f, -10.0f,     88.7f,      89.0f,
    -104.0f,     1e30f,  -1e30f,      7.0f,        -7.0f, 0.25f,      100.0f,     1e-7f,
    -3.0f,       4.5f,   0.70710677f, 0.1f,        -0.1f};

// ref is a plain function pointer, so an entry in the table can be a lambda only if it captures
// nothing.
struct LibmCase {
    const char* op;
    float (*ref)(float);
};

// One scalar reference per operator whose result does not depend on the element's place in the
// tensor. Sign gives 0 for NaN, because both comparisons are false. Sigmoid needs no clamp: at
// -104 expf(104) overflows to infinity and the quotient becomes 0.
const LibmCase kLibmCases[] = {
    {"Acos", [](float v) { return acosf(v); }},
    {"Acosh", [](float v) { return acoshf(v); }},
    {"Asin", [](float v) { return asinf(v); }},
    {"Asinh", [](float v) { return asinhf(v); }},
    {"Atan", [](float v) { return atanf(v); }},
    {"Atanh", [](float v) { return atanhf(v); }},
    {"Cos", [](float v) { return cosf(v); }},
    {"Cosh", [](float v) { return coshf(v); }},
    {"Ceil", [](float v) { return ceilf(v); }},
    {"Sin", [](float v) { return sinf(v); }},
    {"Sinh", [](float v) { return sinhf(v); }},
    {"Exp", [](float v) { return expf(v); }},
    {"Log", [](float v) { return logf(v); }},
    {"Erf", [](float v) { return erff(v); }},
    {"Sqrt", [](float v) { return sqrtf(v); }},
    {"Floor", [](float v) { return floorf(v); }},
    {"Round", [](float v) { return roundf(v); }},
    {"Reciprocal", [](float v) { return 1.0f / v; }},
    {"Sign", [](float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }},
    {"Softsign", [](float v) { return v / (fabsf(v) + 1.0f); }},
    {"Sigmoid", [](float v) { return 1.0f / (expf(-v) + 1.0f); }},
};

TEST(UnaryFloat, MatchesLibmOnEdgeValues) {
    for (const LibmCase& c : kLibmCases) {
        // The whole table goes through in one call, so results are checked in the middle of a
        // tensor and at its end alike.
        const std::vector<float> out = zvt::run_unary_f32(c.op, kValues);
        ASSERT_EQ(out.size(), kValues.size()) << c.op;
        // NaN is an expected result for several operators and does not equal itself, hence
        // same_float in place of a plain comparison.
        for (size_t i = 0; i < kValues.size(); ++i)
            EXPECT_TRUE(same_float(out[i], c.ref(kValues[i])))
                << c.op << "(" << kValues[i] << ") gave " << out[i];
    }
}

TEST(UnaryFloat, FixedResults) {
    struct Case {
        const char* op;
        std::vector<float> in, want;
    };
    // Literal results, so these cases do not depend on the reference functions above. Round takes
    // halves away from zero, 2.5 to 3 and -2.5 to -3, while 2.4999998 must stay at 2. Ceil(-0.5)
    // keeps the sign of zero. Sign(1e-45) is 1, so a denormal input may not be flushed to zero.
    const Case cases[] = {
        {"Round", {0.5f, 1.5f, 2.5f, -2.5f, -0.5f, 2.4999998f}, {1, 2, 3, -3, -1, 2}},
        {"Sign", {0.0f, -0.0f, kNaN, -7.0f, kInf, 1e-45f}, {0.0f, 0.0f, 0.0f, -1, 1, 1}},
        {"Ceil", {-0.5f, 0.5f, -0.0f}, {-0.0f, 1, -0.0f}},
        {"Floor", {-0.5f, 0.5f, -0.0f}, {-1, 0, -0.0f}},
        {"Reciprocal", {0.0f, -0.0f, 4.0f}, {kInf, -kInf, 0.25f}},
        {"Sqrt", {-1.0f, -0.0f}, {kNaN, -0.0f}},
        {"Log", {-1.0f, 0.0f}, {kNaN, -kInf}},
        {"Acos", {1.0000001f, -1.0f}, {kNaN, 3.14159274f}},
        {"Acosh", {0.9999999f, 1.0f}, {kNaN, 0.0f}},
        {"Atanh", {1.0f, -1.0f, 1.0000001f}, {kInf, -kInf, kNaN}},
        {"Softsign", {-1.0f, 3.0f}, {-0.5f, 0.75f}},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = zvt::run_unary_f32(c.op, c.in);
        ASSERT_EQ(out.size(), c.in.size()) << c.op;
        for (size_t i = 0; i < c.in.size(); ++i)
            EXPECT_TRUE(same_float(out[i], c.want[i]))
                << c.op << "(" << c.in[i] << ") gave " << out[i] << ", want " << c.want[i];
    }
}

// The four-lane groups follow their scalar model bit for bit; the last n mod 4 elements are libm.
float tanh_group(float v) {
    // tanh v = (e^2v - 1) / (e^2v + 1), with the division done as a multiplication by the modelled
    // reciprocal. The last bits can therefore differ from tanhf, which is why groups and tail have
    // separate references.
    const float e = zvt::exp_model(v + v);
    return (e - 1.0f) * zvt::recip_model(e + 1.0f);
}
// Above 20 the input is returned as it is: log(e^v + 1) exceeds v by about e^-v, some 2e-9 at 20,
// which is far below the spacing of floats there. NaN fails the comparison and passes through the
// formula.
float softplus_group(float v) { return v > 20.0f ? v : zvt::log_model(zvt::exp_model(v) + 1.0f); }
float mish_group(float v) {
    if (v > 20.0f) return v;
    // With a = e^v + 1, tanh(ln a) equals (a^2 - 1) / (a^2 + 1), so no logarithm is needed. For v
    // = 0, a is 2 and the factor is 3 / 5. fma rounds once, after the 1 has been added; a separate
    // multiplication and addition could change the last bit and break the exact match.
    const float a = zvt::exp_model(v) + 1.0f;
    return (std::fma(a, a, -1.0f) * zvt::recip_model(std::fma(a, a, 1.0f))) * v;
}
float softplus_tail(float v) { return v > 20.0f ? v : logf(expf(v) + 1.0f); }
// The tail follows the definition v * tanh(softplus(v)) step by step in libm, with the same cut at
// 20 as the groups.
float mish_tail(float v) { return v > 20.0f ? v : v * tanhf(logf(expf(v) + 1.0f)); }

// A rank-0 input is one element, a zero dimension none.
TEST(UnaryFloat, RankZeroAndEmptyTensors) {
    // The three lane operators join with their tail references, because a single element is short
    // of a group of four and is computed as tail.
    std::vector<LibmCase> all(std::begin(kLibmCases), std::end(kLibmCases));
    all.push_back({"Tanh", [](float v) { return tanhf(v); }});
    all.push_back({"Softplus", softplus_tail});
    all.push_back({"Mish", mish_tail});
    for (const LibmCase& c : all) {
        const std::vector<float> one = zvt::run_unary<float>(c.op, {}, ZVELA_FLOAT32, {0.75f});
        ASSERT_EQ(one.size(), 1u) << c.op;
        EXPECT_TRUE(same_float(one[0], c.ref(0.75f))) << c.op;
        // No element has to be produced here; the pass just has to succeed with an empty tensor.
        const zvt::RunResult r = zvt::unary_node(c.op, zvt::f32({2, 0, 3}, {})).run();
        EXPECT_EQ(r.status, 0) << c.op << " at " << r.stage;
    }
}

TEST(UnaryFloat, LaneActivationsSplitGroupsAndTail) {
    // group is the reference for elements in full groups of four, tail the one for the elements
    // left over.
    struct LaneCase {
        const char* op;
        float (*group)(float);
        float (*tail)(float);
    };
    const LaneCase cases[] = {{"Tanh", tanh_group, [](float v) { return tanhf(v); }},
                              {"Softplus", softplus_group, softplus_tail},
                              {"Mish", mish_group, mish_tail}};
    for (const LaneCase& c : cases) {
        // Size 1 is tail only, 4 is one full group, 6 and 7 leave two and three elements over, and
        // 37 has nine groups and one left over.
        for (size_t n : {1u, 4u, 6u, 7u, 37u}) {
            // Rotate the table so that every value lands in a group for some size.
            std::vector<float> in(n);
            for (size_t i = 0; i < n; ++i) in[i] = kValues[(i + 3 * n) % kValues.size()];
            const std::vector<float> out = zvt::run_unary_f32(c.op, in);
            ASSERT_EQ(out.size(), n);
            // Integer division drops the remainder: for n = 7 this is 4, so elements 0 to 3 are
            // held to the group model and 4 to 6 to the tail.
            const size_t grouped = n / 4 * 4;
            for (size_t i = 0; i < n; ++i) {
                const float want = i < grouped ? c.group(in[i]) : c.tail(in[i]);
                EXPECT_TRUE(same_float(out[i], want))
                    << c.op << " n=" << n << " [" << i << "](" << in[i] << ") gave " << out[i]
                    << ", want " << want;
            }
        }
    }
}

// Large inputs give the input back in groups and tail alike (no clamp at 88.38, no NaN from an
// overflowing square), and NaN stays NaN in both.
TEST(UnaryFloat, SoftplusAndMishAsymptotes) {
    // Seven elements make one group and a tail of three, and 100, 88.5 and infinity stand in both.
    const std::vector<float> in = {100.0f, 88.5f, kInf, 50.0f, 100.0f, 88.5f, kInf};
    for (const char* op : {"Softplus", "Mish"}) {
        const std::vector<float> out = zvt::run_unary_f32(op, in);
        for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], in[i]) << op << " [" << i << "]";
    }
    // With five elements, index 0 falls in the group and index 4 in the tail, so NaN takes both
    // paths.
    const std::vector<float> out = zvt::run_unary_f32("Softplus", {kNaN, 1, 2, 3, kNaN});
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_TRUE(std::isnan(out[4]));
}

// Shape inference passes shape and type on; forward and the query agree on a chain of operators.
TEST(UnaryFloat, ShapeInference) {
    zvt::ModelBuilder b;
    b.input("x", {2, 3, 5});
    b.tensor("a", {2, 3, 5});
    b.tensor("y", {2, 3, 5});
    b.node("Erf", {"x"}, {"a"});
    b.node("Mish", {"a"}, {"y"});
    b.output("y");
    std::vector<float> in(30, 0.25f);
    // The 30 values fill {2, 3, 5}. Only y is a model output, so the result has one shape although
    // two nodes were inferred.
    const zvt::ShapeResult r = zvt::infer_shapes(b.finish(), {zvt::f32({2, 3, 5}, in)});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.shapes.size(), 1u);
    EXPECT_EQ(zvt::dims_of(r.shapes[0]), (std::vector<uint32_t>{2, 3, 5}));
}

// The 21 operators of kLibmCases and the three lane operators. The list is kept by hand, so an
// operator added to that table has to be added here as well.
const char* const kAllOps[] = {"Acos", "Acosh",    "Asin",    "Asinh", "Atan",     "Atanh",
                               "Cos",  "Cosh",     "Ceil",    "Sin",   "Sinh",     "Exp",
                               "Log",  "Erf",      "Sqrt",    "Floor", "Round",    "Reciprocal",
                               "Sign", "Softsign", "Sigmoid", "Tanh",  "Softplus", "Mish"};

using UnaryFloatOps = zvt::LibraryTest;

TEST_F(UnaryFloatOps, InferShapeCopiesShapeAndType) {
    int32_t values[1] = {7};
    for (const char* op : kAllOps) {
        auto o = zvt::create_operator(op);
        ASSERT_TRUE(o) << op;
        EXPECT_STREQ(o->name(), op);
        zvela::TensorDesc x{}, y{};
        x.shape = zvela::make_shape({4, 1, 9});
        // Inference passes the type on without judging it: int8 goes through here, although it is
        // not a type these operators compute.
        x.dtype = ZVELA_INT8;
        // The output starts with a values pointer set, so the last check shows that inference
        // clears it and leaves no stale values attached to the new shape.
        y.values = values;
        zvela::TensorDesc* in_d[1] = {&x};
        zvela::TensorDesc* out_d[1] = {&y};
        EXPECT_EQ(o->infer_shape(in_d, 1, out_d, 1, nullptr), 0) << op;
        EXPECT_TRUE(zvela::shape_equal(&y.shape, &x.shape)) << op;
        EXPECT_EQ(y.dtype, uint32_t{ZVELA_INT8}) << op;
        EXPECT_EQ(y.values, nullptr) << op;
    }
}

// On channel-aligned data the stored-count kernels also write the padding.
TEST(UnaryFloat, StoredAndLogicalCounts) {
    // stored tells which count the kernel is expected to follow: true for all stored elements,
    // padding included, false for the logical elements only.
    struct KernelCase {
        const char* op;
        int (*kernel)(const zvela::Tensor*, zvela::Tensor*);
        bool stored;
    };
    // The first four call libm per element and keep to the logical count; the last four are
    // expected to cover the stored one.
    const KernelCase cases[] = {
        {"Exp", zvela::exp_arm, false},          {"Sin", zvela::sin_arm, false},
        {"Acos", zvela::acos_arm, false},        {"Softsign", zvela::softsign_arm, false},
        {"Sigmoid", zvela::sigmoid_arm, true},   {"Tanh", zvela::tanh_arm, true},
        {"Softplus", zvela::softplus_arm, true}, {"Mish", zvela::mish_arm, true},
    };
    for (const KernelCase& c : cases) zvt::expect_covers(c.op, c.kernel, c.stored);
}

// Every kernel but the nine fatal ones answers ZVELA_NOT_SUPPORTED for another element type and
// leaves the output alone.
TEST(UnaryFloat, OtherElementTypesAnswerNotSupported) {
    // The kernels are called directly, without a model, so their status comes back here and does
    // not pass through the executor. They are the 24 operators less Acos, Acosh, Asin, Asinh,
    // Atan, Atanh, Cos, Cosh and Ceil.
    int (*const kernels[])(const zvela::Tensor*, zvela::Tensor*) = {
        zvela::sin_arm,        zvela::sinh_arm,     zvela::exp_arm,      zvela::log_arm,
        zvela::erf_arm,        zvela::sqrt_arm,     zvela::floor_arm,    zvela::round_arm,
        zvela::reciprocal_arm, zvela::sign_arm,     zvela::softsign_arm, zvela::sigmoid_arm,
        zvela::tanh_arm,       zvela::softplus_arm, zvela::mish_arm};
    for (uint32_t dtype : {ZVELA_INT32, ZVELA_INT8, ZVELA_FLOAT64}) {
        for (auto kernel : kernels) {
            // Eight int32 values are 32 bytes, enough for the two elements of the widest type
            // here, which take 16. The 77s in the output reveal any write.
            std::vector<int32_t> in(8, 3), out(8, 77);
            zvela::Tensor x = zvt::tensor_over(in.data(), {2}, dtype);
            zvela::Tensor y = zvt::tensor_over(out.data(), {2}, dtype);
            EXPECT_EQ(kernel(&x, &y), ZVELA_NOT_SUPPORTED);
            EXPECT_EQ(out, std::vector<int32_t>(8, 77));
        }
    }
}

// An output too small for the input is refused before anything is written.
TEST(UnaryFloat, ShortOutputIsRefused) {
    std::vector<float> in(8, 1.0f), out(8, -1.0f);
    zvela::Tensor x = zvt::tensor_over(in.data(), {8}, ZVELA_FLOAT32);
    // The tensor claims seven elements over a buffer of eight, so a kernel that wrote all eight
    // would still stay inside the vector and be caught by the comparison below.
    zvela::Tensor y = zvt::tensor_over(out.data(), {7}, ZVELA_FLOAT32);
    EXPECT_EQ(zvela::exp_arm(&x, &y), ZVELA_SHAPE_DISAGREES);
    // Tanh stands for the kernels that work in groups of four, exp for those that go element by
    // element.
    EXPECT_EQ(zvela::tanh_arm(&x, &y), ZVELA_SHAPE_DISAGREES);
    EXPECT_EQ(out, std::vector<float>(8, -1.0f));
}

// EXPECT_EXIT runs each block in a child process, so the abort does not end the test program. The
// message is matched against the child's standard error, which is why each block first sends the
// log there. The second block uses an empty tensor: a kernel that looked at the count first would
// find nothing to do and return without aborting.
TEST(UnaryFloatDeathTest, UnsupportedTypeIsFatal) {
    const std::vector<int32_t> ints = {1, 2, 3};
    // A status from forward stops the pass.
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            zvt::unary_node("Softplus", zvt::make_tensor({3}, ZVELA_INT32, ints)).run();
        },
        testing::KilledBySignal(SIGABRT), "forward error code :10014");
    // The inverse functions stop in the kernel itself, before looking at the count.
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            zvt::unary_node("Acosh", zvt::make_tensor<int32_t>({0}, ZVELA_INT32, {})).run();
        },
        testing::KilledBySignal(SIGABRT), "only support Float32!");
}

}  // namespace
