// Relu and the activations with attribute records, through the exported interface.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <limits>

#include "ops/arm/activation_arm.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/kernel_call.h"
#include "support/lane_reference.h"
#include "support/node_model.h"

namespace {

using zvt::AlphaAttrs;
using zvt::HardSigmoidAttrs;
using zvt::record_bytes;
using zvt::same_float;
using zvt::SeluAttrs;
using zvt::ShrinkAttrs;

// Checks the activation operators at two levels: as one-node models run by the executor, and as
// direct calls of the arm kernels on tensors the test builds itself. float_cases pairs an operator
// with its attribute bytes and a scalar reference, and both the reference sweep and the
// attribute-record test walk that list, so an entry added there is covered by both. Int8 LeakyRelu
// expectations come from leaky_i8, and run_aligned returns the stored elements so that padding can
// be compared too.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Plain const, because std::nanf is not a constexpr function.
const float kNaN = std::nanf("");

// 37 values around the branch points of the family (0, 1, the attribute values used below).
const std::vector<float> kValues = {
    0.0f,   -0.0f,  kInf,    -kInf,      kNaN,       0.5f,        -0.5f,       1.0f,
    -1.0f,  1.5f,   -1.5f,   2.5f,       -2.5f,      3.0f,        -3.0f,       0.2f,
    -0.2f,  1e-40f, -1e-40f, 1.0000001f, 0.9999999f, -0.9999999f, -1.0000001f, 10.0f,
    -10.0f, 88.8f,  -104.0f, 1e30f,      -1e30f,     0.25f,       -0.25f,      2.0f,
    -2.0f,  7.0f,   -7.0f,   0.1f,       -0.1f};

// One operator with its attribute record and the value expected per element. Empty attrs mean the
// operator is run without a record; ref is a std::function because some references capture their
// parameters.
struct FloatCase {
    const char* op;
    zvt::Bytes attrs;
    std::function<float(float)> ref;
};

// The references fix rounding and NaN results as well as the formula. std::fma rounds once where a
// separate multiply and add round twice, and the direction of a comparison decides where NaN goes:
// `v > 1 ? v : 0` turns NaN into 0, while `v > 0 ? v : 0.1f * v` keeps it. Rewriting a condition
// in an equivalent-looking form can therefore change the expected value.
std::vector<FloatCase> float_cases() {
    // Captured by value below, since the lambdas are called after this function has returned. The
    // same constants go into the attribute records, so record and reference stay in step.
    const float a = 0.7f, g = 1.0507f;
    return {
        {"Relu", {}, [](float v) { return v > 0.0f || std::isnan(v) ? v : 0.0f; }},
        {"LeakyRelu", record_bytes(AlphaAttrs{0.1f}),
         [](float v) { return v > 0.0f ? v : 0.1f * v; }},
        {"Elu", record_bytes(AlphaAttrs{a}),
         [a](float v) { return v >= 0.0f ? v : a * (expf(v) - 1.0f); }},
        {"Celu", record_bytes(AlphaAttrs{a}),
         [a](float v) {
             // Celu is the sum of two clamped halves: positive v gives v + 0, negative v gives 0 +
             // t. NaN fails both comparisons, so the sum is 0 and NaN does not propagate.
             const float t = (expf(v / a) - 1.0f) * a;
             return (v > 0.0f ? v : 0.0f) + (t <= 0.0f ? t : 0.0f);
         }},
        {"Selu", record_bytes(SeluAttrs{1.6733f, g}),
         [g](float v) { return g * (v > 0.0f ? v : std::fma(1.6733f, expf(v), -1.6733f)); }},
        {"HardSigmoid", record_bytes(HardSigmoidAttrs{0.2f, 0.5f}),
         [](float v) {
             // The clamp tests h on both sides and NaN fails both tests, so it is returned as it
             // is. For v = 3 the fused result is about 1.1 and is cut to 1.
             const float h = std::fma(v, 0.2f, 0.5f);
             return h > 1.0f ? 1.0f : (h < 0.0f ? 0.0f : h);
         }},
        {"ThresholdedRelu", record_bytes(AlphaAttrs{1.0f}),
         [](float v) { return v > 1.0f ? v : 0.0f; }},
        {"Shrink", record_bytes(ShrinkAttrs{0.5f, 1.0f}),
         [](float v) { return v > 1.0f ? v - 0.5f : (v < -1.0f ? v + 0.5f : 0.0f); }},
    };
}

// Sizes 1, 4 and 7 split into lane groups and tails differently; 37 is the whole table.
TEST(Activations, FloatMatchesReference) {
    for (const FloatCase& c : float_cases()) {
        for (size_t n : {1u, 4u, 7u, 37u}) {
            std::vector<float> in(n);
            // The start moves with n so that short runs see different values: n = 4 begins at
            // index 20, around +1 and -1, and n = 7 begins at 35 and wraps to the zeros,
            // infinities and NaN at the front. For n = 37 the start is 185 % 37 = 0, the table in
            // its own order.
            for (size_t i = 0; i < n; ++i) in[i] = kValues[(i + 5 * n) % kValues.size()];
            const std::vector<float> out = zvt::run_unary_f32(c.op, in, c.attrs);
            ASSERT_EQ(out.size(), n) << c.op;
            for (size_t i = 0; i < n; ++i)
                EXPECT_TRUE(same_float(out[i], c.ref(in[i])))
                    << c.op << " n=" << n << " (" << in[i] << ") gave " << out[i];
        }
    }
}

TEST(Activations, FixedResults) {
    struct Case {
        const char* op;
        zvt::Bytes attrs;
        std::vector<float> in, want;
    };
    // Results written out by hand, so an error shared by kernel and reference still shows. NaN
    // becomes 0 in Celu, Shrink and ThresholdedRelu but stays NaN in Elu, Selu, HardSigmoid and
    // LeakyRelu. The inputs at exactly 1 and -1 pin the strict thresholds: Shrink gives 0 there
    // and starts passing values only beyond them.
    const Case cases[] = {
        {"Celu",
         record_bytes(AlphaAttrs{1.0f}),
         {kNaN, -1.0f, 2.0f},
         {0.0f, expf(-1.0f) - 1.0f, 2.0f}},
        {"Elu", record_bytes(AlphaAttrs{1.0f}), {kNaN, -0.0f}, {kNaN, -0.0f}},
        {"Selu", record_bytes(SeluAttrs{1.0f, 2.0f}), {kNaN, 0.0f, 1.5f}, {kNaN, 0.0f, 3.0f}},
        {"HardSigmoid",
         record_bytes(HardSigmoidAttrs{0.2f, 0.5f}),
         {-3, 0, 2.5f, 3, kNaN},
         {0, 0.5f, 1, 1, kNaN}},
        {"Shrink",
         record_bytes(ShrinkAttrs{0.5f, 1.0f}),
         {1, 1.5f, -1.5f, -1, kNaN},
         {0, 1, -1, 0, 0}},
        {"ThresholdedRelu",
         record_bytes(AlphaAttrs{1.0f}),
         {1, 1.0000001f, kNaN},
         {0, 1.0000001f, 0}},
        {"LeakyRelu", record_bytes(AlphaAttrs{0.5f}), {kNaN, -0.0f, -4}, {kNaN, -0.0f, -2}},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = zvt::run_unary_f32(c.op, c.in, c.attrs);
        ASSERT_EQ(out.size(), c.in.size()) << c.op;
        for (size_t i = 0; i < c.in.size(); ++i)
            EXPECT_TRUE(same_float(out[i], c.want[i]))
                << c.op << "(" << c.in[i] << ") gave " << out[i] << ", want " << c.want[i];
    }
}

// Same result in the lane groups and in the tail, at every position.
TEST(Activations, ReluAndLeakyReluAtEveryPosition) {
    for (size_t n : {1u, 6u, 37u}) {
        for (float v : {-0.0f, kNaN, 3.5f, -2.0f}) {
            const std::vector<float> out = zvt::run_unary_f32("Relu", std::vector<float>(n, v));
            // -0.0f is not greater than 0, so the expected value is +0; NaN also fails the
            // comparison and is kept only by the isnan test.
            const float want = v > 0.0f || std::isnan(v) ? v : 0.0f;
            for (size_t i = 0; i < n; ++i)
                EXPECT_TRUE(same_float(out[i], want)) << v << " [" << i << "]";
        }
        const std::vector<float> leaky = zvt::run_unary_f32(
            "LeakyRelu", std::vector<float>(n, -3.0f), record_bytes(AlphaAttrs{2.0f}));
        // -3 * 2 is exact and no NaN is involved, so plain vector equality is enough here.
        EXPECT_EQ(leaky, std::vector<float>(n, -6.0f));
    }
}

// The step 37 is odd and so shares no factor with 256: any 256 consecutive elements contain each
// int8 value once. The sequence starts 11, 48, 85, 122 and then wraps to -97. Only a length of 256
// or more covers the full range.
std::vector<int8_t> every_byte(size_t n) {
    std::vector<int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int8_t>(i * 37 + 11);
    return v;
}

// Reference for int8 LeakyRelu: positive values bypass alpha, the rest are multiplied in float,
// truncated toward zero and reduced to the low byte without saturation. The step through int32
// matters because converting a float of 128 directly to int8_t is undefined. With alpha 0.75, -100
// gives -75.
int8_t leaky_i8(int8_t v, float alpha) {
    if (v > 0) return v;
    return static_cast<int8_t>(static_cast<int32_t>(std::trunc(v * alpha)) & 0xFF);
}

TEST(Activations, Int8) {
    // Lengths around the 32-byte group: below it, exactly one, 100 = 3 groups and 4 left over, 300
    // = 9 groups and 12 left over. 300 is also the length at which every_byte reaches all 256
    // values.
    for (size_t n : {1u, 31u, 32u, 100u, 300u}) {
        const std::vector<int8_t> in = every_byte(n);
        const std::vector<int8_t> relu =
            zvt::run_unary<int8_t>("Relu", {static_cast<uint32_t>(n)}, ZVELA_INT8, in);
        ASSERT_EQ(relu.size(), n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(relu[i], in[i] > 0 ? in[i] : 0) << n << " [" << i << "]";
        for (float alpha : {0.1f, -1.0f, 0.75f}) {
            const std::vector<int8_t> out =
                zvt::run_unary<int8_t>("LeakyRelu", {static_cast<uint32_t>(n)}, ZVELA_INT8, in,
                                       record_bytes(AlphaAttrs{alpha}));
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(out[i], leaky_i8(in[i], alpha)) << alpha << " (" << int(in[i]) << ")";
        }
    }
    // Fixed points: -0.9 truncates to 0, -128 * -1 keeps the low byte of 128.
    const std::vector<int8_t> in = {-128, -9, 5, 0};
    // -128 * 0.1 is about -12.8 and truncates to -12, where rounding would give -13. 5 is
    // positive, so alpha does not touch it.
    EXPECT_EQ(
        zvt::run_unary<int8_t>("LeakyRelu", {4}, ZVELA_INT8, in, record_bytes(AlphaAttrs{0.1f})),
        (std::vector<int8_t>{-12, 0, 5, 0}));
    EXPECT_EQ(
        zvt::run_unary<int8_t>("LeakyRelu", {4}, ZVELA_INT8, in, record_bytes(AlphaAttrs{-1.0f})),
        (std::vector<int8_t>{-128, 9, 5, 0}));
}

// Runs a model whose input is a channel-aligned constant and returns every stored element of
// the output, padding included.
template <class T>
std::vector<T> run_aligned(const std::string& op, const zvt::Bytes& attrs, uint32_t dtype,
                           std::vector<uint32_t> dims, const std::vector<T>& stored) {
    // stored counts padding while dims do not, so the caller must size stored to the aligned
    // layout. x is a constant and y is placed at offset 0, so an arena of exactly this many bytes
    // holds the whole output.
    const uint64_t bytes = stored.size() * sizeof(T);
    zvt::ModelBuilder b;
    b.constant("x", dims, dtype, stored).aligned = 1;
    zvt::TensorSpec& y = b.tensor("y", dims, dtype);
    y.aligned = 1;
    y.offset = 0;
    b.arena_size(static_cast<int64_t>(bytes));
    b.node(op, {"x"}, {"y"}, attrs);
    b.output("y");
    const zvt::Bytes model = b.finish();

    std::vector<T> out;
    zvt::Session session;
    std::string stage;
    EXPECT_EQ(session.open(model, {}, stage), 0) << stage;
    // The ASSERT macros need a void function, so a failed open is recorded by EXPECT and skipped
    // here. The result is then empty, which the caller's size check catches.
    if (session.exec) {
        zTensor z{};
        EXPECT_EQ(zForward(session.exec), 0);
        EXPECT_EQ(zGetOutput(session.exec, 0, &z), 0);
        const T* p = static_cast<const T*>(z.data);
        // Reads past the logical element count on purpose to include the padding, and copies the
        // values while the session is still alive.
        out.assign(p, p + stored.size());
    }
    return out;
}

TEST(Activations, ChannelAlignedPaddingIsProcessed) {
    // [1, 3, 2, 3] float32: 6 values per channel stored in 8.
    std::vector<float> f(24);
    // Slots 6 and 7 of each group of 8 are padding. They hold -5 because both operators must
    // change it, to 0 for Relu and to -2.5 for LeakyRelu, so padding that was merely copied would
    // be noticed.
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = (i % 8 < 6) ? static_cast<float>(i) - 12.0f : -5.0f;
    const std::vector<float> relu = run_aligned<float>("Relu", {}, ZVELA_FLOAT32, {1, 3, 2, 3}, f);
    const std::vector<float> leaky = run_aligned<float>("LeakyRelu", record_bytes(AlphaAttrs{0.5f}),
                                                        ZVELA_FLOAT32, {1, 3, 2, 3}, f);
    ASSERT_EQ(relu.size(), 24u);
    ASSERT_EQ(leaky.size(), 24u);
    for (size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(relu[i], f[i] > 0 ? f[i] : 0.0f) << i;
        EXPECT_EQ(leaky[i], f[i] > 0 ? f[i] : 0.5f * f[i]) << i;
    }
    // [1, 3, 3, 3] int8: 9 values per channel stored in 16, one 32-byte group and a tail.
    std::vector<int8_t> q(48);
    // Slots 9 to 15 of each group of 16 are padding; -100 has to become 0 under Relu and -50 under
    // LeakyRelu. The values run from -20 to 20, so both signs occur.
    for (size_t i = 0; i < q.size(); ++i)
        q[i] = static_cast<int8_t>(i % 16 < 9 ? int(i) - 20 : -100);
    const std::vector<int8_t> rq = run_aligned<int8_t>("Relu", {}, ZVELA_INT8, {1, 3, 3, 3}, q);
    const std::vector<int8_t> lq = run_aligned<int8_t>("LeakyRelu", record_bytes(AlphaAttrs{0.5f}),
                                                       ZVELA_INT8, {1, 3, 3, 3}, q);
    ASSERT_EQ(rq.size(), 48u);
    for (size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(rq[i], q[i] > 0 ? q[i] : 0) << i;
        EXPECT_EQ(lq[i], leaky_i8(q[i], 0.5f)) << i;
    }
}

// On channel-aligned data Selu also writes the padding, the other float-only kernels do not.
TEST(Activations, StoredAndLogicalCounts) {
    struct Case {
        const char* op;
        zvt::KernelCall run;
        // True if the kernel is expected to write the padding too, false if it must stop at the
        // logical element count.
        bool stored;
    };
    const Case cases[] = {
        {"Selu",
         [](auto x, auto y) {
             return zvela::selu_arm(x, y, {1.0f, 1.0f});
         },
         true},
        {"Elu", [](auto x, auto y) { return zvela::elu_arm(x, y, {1.0f}); }, false},
        {"Celu", [](auto x, auto y) { return zvela::celu_arm(x, y, {1.0f}); }, false},
        {"HardSigmoid",
         [](auto x, auto y) {
             return zvela::hardsigmoid_arm(x, y, {0.2f, 0.5f});
         },
         false},
        {"ThresholdedRelu", [](auto x, auto y) { return zvela::thresholdedrelu_arm(x, y, {0.0f}); },
         false},
        {"Shrink",
         [](auto x, auto y) {
             return zvela::shrink_arm(x, y, {0.0f, 0.0f});
         },
         false},
    };
    for (const Case& c : cases) zvt::expect_covers(c.op, c.run, c.stored);
}

using ActivationOps = zvt::LibraryTest;

// init checks the record covers the fields the operator reads; a record one byte short is
// refused with ZVELA_BAD_ARGUMENT.
TEST_F(ActivationOps, ShortAttributeRecordIsRefusedAtInit) {
    for (const FloatCase& c : float_cases()) {
        auto op = zvt::create_operator(c.op);
        ASSERT_TRUE(op) << c.op;
        // Zeroed tensors without data or shape are enough, since init has to decide on the
        // attribute record alone.
        zvela::Tensor t[2] = {};
        zvela::Tensor* io[2] = {&t[0], &t[1]};
        zvela::NodeDesc node{c.attrs.data(), static_cast<uint32_t>(c.attrs.size()), 1, 1};
        // The complete record is accepted first, which ties the refusals below to the record's
        // size and not to the rest of the setup.
        EXPECT_EQ(op->init(&node, io, 2, nullptr), 0) << c.op;
        // Relu has no record to shorten, and attr_size is unsigned: taking 1 from 0 would wrap to
        // a huge size.
        if (c.attrs.empty()) continue;
        node.attr_size -= 1;
        EXPECT_EQ(op->init(&node, io, 2, nullptr), ZVELA_BAD_ARGUMENT) << c.op;
        // A node with no record at all must get the same answer as a short one.
        node.attrs = nullptr;
        node.attr_size = 0;
        EXPECT_EQ(op->init(&node, io, 2, nullptr), ZVELA_BAD_ARGUMENT) << c.op;
    }
}

// Relu and LeakyRelu take float32 and int8, the others float32 only; every refusal is
// ZVELA_NOT_SUPPORTED with the output untouched.
TEST(Activations, UnsupportedTypesAnswerNotSupported) {
    const zvela::LeakyReluAttr leaky{0.1f};
    const zvela::ShrinkAttr shrink{0.5f, 1.0f};
    struct Case {
        uint32_t dtype;
        // The kernels are called directly, so the status comes back as a return value and no
        // executor reacts to it.
        std::function<int(const zvela::Tensor*, zvela::Tensor*)> run;
    };
    const Case cases[] = {
        {ZVELA_INT32, zvela::relu_arm},
        {ZVELA_UINT8, zvela::relu_arm},
        {ZVELA_INT16, [&](auto x, auto y) { return zvela::leakyrelu_arm(x, y, leaky); }},
        {ZVELA_INT8, [](auto x, auto y) { return zvela::elu_arm(x, y, {1.0f}); }},
        {ZVELA_INT8, [](auto x, auto y) { return zvela::celu_arm(x, y, {1.0f}); }},
        {ZVELA_INT32,
         [](auto x, auto y) {
             return zvela::selu_arm(x, y, {1.0f, 1.0f});
         }},
        {ZVELA_INT8,
         [](auto x, auto y) {
             return zvela::hardsigmoid_arm(x, y, {0.2f, 0.5f});
         }},
        {ZVELA_FLOAT64, [](auto x, auto y) { return zvela::thresholdedrelu_arm(x, y, {1.0f}); }},
        {ZVELA_INT8, [&](auto x, auto y) { return zvela::shrink_arm(x, y, shrink); }},
    };
    for (const Case& c : cases) {
        // 16 bytes hold two elements of the widest type listed, float64. The 99s are a marker: a
        // kernel that writes before it checks the type would overwrite some.
        std::vector<int8_t> in(16, -3), out(16, 99);
        zvela::Tensor x = zvt::tensor_over(in.data(), {2}, c.dtype);
        zvela::Tensor y = zvt::tensor_over(out.data(), {2}, c.dtype);
        EXPECT_EQ(c.run(&x, &y), ZVELA_NOT_SUPPORTED) << c.dtype;
        EXPECT_EQ(out, std::vector<int8_t>(16, 99));
    }
}

TEST(ActivationsDeathTest, UnsupportedTypeStopsThePass) {
    const std::vector<int8_t> in = {1, -2, 3};
    // gtest matches the pattern against the child process's stderr, so the log has to be directed
    // there before the model runs. The run itself must end in SIGABRT.
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            zvt::unary_node("HardSigmoid", zvt::make_tensor({3}, ZVELA_INT8, in),
                            record_bytes(HardSigmoidAttrs{0.2f, 0.5f}))
                .run();
        },
        testing::KilledBySignal(SIGABRT), "forward error code :10014");
}

}  // namespace
