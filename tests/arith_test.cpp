// Add, Sub, Mul, Div and Sum through the C interface, and the broadcast engines, bit for bit
// against plain references.
#include <csignal>
#include <random>

#include "c_api/zexecutor.h"
#include "ops/arm/broadcast_binary.h"
#include "support/node_model.h"
#include "support/ref_broadcast.h"
#include "tensor_helpers.h"

namespace {

using zvt::binary_node;
using zvt::count_of;
using zvt::Dims;

// Runs the arithmetic operators as two-input nodes over one table of shape pairs, then calls the
// broadcast engines directly with the same pairs. Expected values come from broadcast_reference,
// apart from the few results written out by hand. Operands are drawn from a generator with a fixed
// seed that is passed by reference, so the data depends on the order of the calls and adding a
// pair changes the values of those after it. Failing runs are examined twice: with SIGABRT
// handled, to read the status, and as death tests, to match the printed code.
std::vector<float> random_values(size_t n, std::mt19937& gen) {
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

// Operand shapes in argument order; empty dims mean rank 0 with one element. Failures name a pair
// by its index in the table, so inserting one renumbers the rest.
struct ShapePair {
    Dims a, b;
};
// Same shapes, scalar and row operands, every engine strategy, rank 0, size-0 axes and rows
// that are not multiples of 4 or 32.
const ShapePair kPairs[] = {
    {{2, 3}, {2, 3}},
    {{37}, {37}},
    {{5, 7}, {}},
    {{2, 3}, {3}},
    {{2, 3}, {1}},
    {{4, 37}, {37}},
    {{2, 1}, {3}},
    {{}, {3}},
    {{2, 3}, {2, 1}},
    {{8}, {1, 1}},
    {{2}, {2, 2}},
    {{4, 1, 3}, {4, 5, 3}},
    {{2, 1}, {1, 3}},
    {{1, 3, 1}, {2, 3, 4}},
    {{2, 2}, {1, 1, 2}},
    {{1, 2, 3}, {2, 3}},
    {{3, 37}, {3, 1}},
    {{2, 0}, {1, 5}},
    {{}, {}},
    {{2, 3, 1, 5}, {3, 6, 1}},
    {{1, 1, 69}, {2, 1, 1}},
    {{2, 5, 3}, {1, 5, 1}},
};

float div_ref(float x, float y) { return x / y; }

TEST(Arithmetic, FloatOperatorsMatchTheReferenceOnEveryPath) {
    std::mt19937 gen(42);
    struct Op {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        float (*f)(float, float);
    };
    const Op ops[] = {{"Add", [](float x, float y) { return x + y; }},
                      {"Sub", [](float x, float y) { return x - y; }},
                      {"Mul", [](float x, float y) { return x * y; }},
                      {"Div", div_ref}};
    for (const Op& op : ops) {
        for (const ShapePair& p : kPairs) {
            const auto a = random_values(count_of(p.a), gen);
            auto b = random_values(count_of(p.b), gen);
            const Dims dout = zvt::broadcast_dims(p.a, p.b);
            std::vector<float> want = zvt::broadcast_reference(a, p.a, b, p.b, dout, op.f);
            // Div by a scalar multiplies by the float32 reciprocal.
            if (std::string(op.name) == "Div" && p.b.empty() && !p.a.empty()) {
                // Multiplying by a rounded reciprocal can differ from x / y in the last bit, which
                // the byte comparison below would report. This applies only when b has rank 0 and
                // a does not: shapes {1} and {1, 1}, and two rank-0 operands, keep the true
                // division. With a scalar b the result has a's shape, so a[i] lines up with
                // want[i].
                const float r = 1.0f / b[0];
                for (size_t i = 0; i < want.size(); ++i) want[i] = a[i] * r;
            }
            const auto res =
                binary_node(op.name, zvt::f32(p.a, a), zvt::f32(p.b, b), dout, ZVELA_FLOAT32).run();
            ASSERT_EQ(res.status, 0) << op.name << " " << res.stage;
            const auto got = res.outputs[0].as<float>();
            ASSERT_EQ(got.size(), want.size()) << op.name;
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(std::memcmp(&got[i], &want[i], 4), 0)
                    << op.name << " pair " << (&p - kPairs) << " element " << i;
            // Shape inference is asked separately and must arrive at the same dims as the
            // reference, including rank 0 and axes of size 0.
            ShapeBlock s{};
            const zvt::ShapeResult sr =
                binary_node(op.name, zvt::f32(p.a, a), zvt::f32(p.b, b), dout, ZVELA_FLOAT32)
                    .shape_blocks();
            ASSERT_EQ(sr.status, 0);
            s = sr.shapes[0];
            EXPECT_EQ(zvt::dims_of(s), dout) << op.name;
        }
    }
}

TEST(Arithmetic, AddWrapsInt64) {
    for (const ShapePair& p : kPairs) {
        std::vector<int64_t> a(count_of(p.a)), b(count_of(p.b));
        // a counts down from INT64_MAX and b is at least 1, so the first sum, INT64_MAX + 1,
        // already wraps to INT64_MIN.
        for (size_t i = 0; i < a.size(); ++i) a[i] = INT64_MAX - static_cast<int64_t>(i);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int64_t>(i * 3 + 1);
        const Dims dout = zvt::broadcast_dims(p.a, p.b);
        const auto want = zvt::broadcast_reference(a, p.a, b, p.b, dout, [](int64_t x, int64_t y) {
            // Added as unsigned, because signed overflow is undefined in C++ while unsigned
            // arithmetic wraps.
            return static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(y));
        });
        const auto res = binary_node("Add", zvt::make_tensor(p.a, ZVELA_INT64, a),
                                     zvt::make_tensor(p.b, ZVELA_INT64, b), dout, ZVELA_INT64)
                             .run();
        ASSERT_EQ(res.status, 0) << res.stage;
        EXPECT_EQ(res.outputs[0].as<int64_t>(), want) << "pair " << (&p - kPairs);
    }
}

TEST(Arithmetic, ShapeInferenceTypes) {
    // Sub reports float32 whatever its inputs; the others report input 0's type.
    const Dims d = {2};
    const auto ints = zvt::make_tensor<int64_t>(d, ZVELA_INT64, {1, 2});
    EXPECT_EQ(binary_node("Add", ints, ints, d, ZVELA_INT64).shape_blocks().status, 0);
    zvt::Session session;
    std::string stage;
    // Opening the session is enough to look at the inferred types; no forward pass is run.
    ASSERT_EQ(
        session.open(binary_node("Sub", ints, ints, d, ZVELA_INT64).model(), {ints, ints}, stage),
        0)
        << stage;
    ShapeBlock s{};
    ASSERT_EQ(zGetRuntimeOutputShape(session.exec, 0, &s), 0);
    // Descriptor 2 is the output, after the two inputs. The node was declared with an int64
    // output, so float32 here comes from inference and not from the declaration.
    EXPECT_EQ(session.exec->descs[2].dtype, static_cast<uint32_t>(ZVELA_FLOAT32));
}

TEST(Arithmetic, UnsupportedTypesAndSumFailTheRun) {
    const Dims d = {3};
    const auto i8 = zvt::make_tensor<int8_t>(d, ZVELA_INT8, {1, 2, 3});
    // With a handler that returns, the failing runs below can hand back their status. This depends
    // on the signal being raised: abort() would end the process even after the handler returned.
    auto previous = std::signal(SIGABRT, [](int) {});
    // Only the Add and Sub runs are captured, and the capture ends before the other cases, so the
    // two message checks see nothing but their output.
    testing::internal::CaptureStdout();
    const auto add = binary_node("Add", i8, i8, d, ZVELA_INT8).run();
    const auto sub = binary_node("Sub", i8, i8, d, ZVELA_INT8).run();
    const std::string printed = testing::internal::GetCapturedStdout();
    const auto f = zvt::f32(d, {1, 2, 3});
    const auto sum = binary_node("Sum", f, f, d, ZVELA_FLOAT32).run();
    // The last axes are 3 and 2; they differ and neither is 1, so no broadcast exists.
    const auto a23 = zvt::f32({2, 3}, std::vector<float>(6, 1.0f));
    const auto b32 = zvt::f32({3, 2}, std::vector<float>(6, 1.0f));
    const auto mismatch = binary_node("Mul", a23, b32, {2, 3}, ZVELA_FLOAT32).run();
    const auto c41 = zvt::f32({4, 1}, std::vector<float>(4, 1.0f));
    const auto r5 = zvt::f32({5}, std::vector<float>(5, 1.0f));
    // {4, 1} with {5} broadcasts to {4, 5}, 20 elements, while the output is recorded with 4.
    const auto small = binary_node("Add", c41, r5, {4}, ZVELA_FLOAT32).run();
    // Put back before the expectations, so that a later abort in this process is not swallowed.
    std::signal(SIGABRT, previous);
    EXPECT_EQ(mismatch.status, ZVELA_NOT_BROADCASTABLE);
    EXPECT_EQ(small.status, ZVELA_SHAPE_DISAGREES);
    // Add reports an unsupported type as plain -1, Sub as ZVELA_NOT_SUPPORTED, so a caller should
    // test for non-zero and not for one code.
    EXPECT_EQ(add.status, -1);
    EXPECT_EQ(sub.status, ZVELA_NOT_SUPPORTED);
    EXPECT_NE(printed.find("add only support float32, int64"), std::string::npos);
    EXPECT_NE(printed.find("error not imp sub_arm"), std::string::npos);
    EXPECT_EQ(sum.status, ZVELA_NOT_SUPPORTED);
    // Sum's shape inference still works.
    EXPECT_EQ(binary_node("Sum", f, f, d, ZVELA_FLOAT32).shape_blocks().status, 0);
}

TEST(ArithmeticDeathTest, ShapesThatDoNotBroadcastStopTheRun) {
    const auto a = zvt::f32({2, 3}, std::vector<float>(6, 1.0f));
    const auto b = zvt::f32({3, 2}, std::vector<float>(6, 1.0f));
    // The handler is left at its default here: the run must end the process, and the printed code
    // tells a failed broadcast from the output size mismatch checked below.
    EXPECT_EXIT(binary_node("Mul", a, b, {2, 3}, ZVELA_FLOAT32).run(),
                testing::KilledBySignal(SIGABRT), "forward error code :10020");
    // An output recorded smaller than the broadcast result is refused rather than overrun.
    const auto c = zvt::f32({4, 1}, std::vector<float>(4, 1.0f));
    const auto r = zvt::f32({5}, std::vector<float>(5, 1.0f));
    EXPECT_EXIT(binary_node("Add", c, r, {4}, ZVELA_FLOAT32).run(),
                testing::KilledBySignal(SIGABRT), "forward error code :10024");
}

// The float engine keeps operand a as the functor's first argument on every strategy.
TEST(BroadcastEngine, StrategiesAgreeWithTheGenericLoopAndKeepArgumentOrder) {
    std::mt19937 gen(3);
    // Subtraction is used because it is not commutative: an engine that swapped its operands would
    // flip the sign, which Add or Mul would hide. The scalar and the vector functor must compute
    // the same operation.
    auto sub = [](float x, float y) { return x - y; };
    auto sub4 = [](float32x4_t x, float32x4_t y) { return vsubq_f32(x, y); };
    for (const ShapePair& p : kPairs) {
        // Each pair runs in both orders, so the operand being broadcast is sometimes a and
        // sometimes b.
        for (int swap = 0; swap < 2; ++swap) {
            const Dims& da = swap ? p.b : p.a;
            const Dims& db = swap ? p.a : p.b;
            const auto a = random_values(count_of(da), gen);
            const auto b = random_values(count_of(db), gen);
            const Dims dout = zvt::broadcast_dims(da, db);
            const auto want = zvt::broadcast_reference(a, da, b, db, dout, sub);
            std::vector<float> got(want.size() + 1, 12345.0f);  // one guard element
            const ShapeBlock sa = zvt::shape_of(da), sb = zvt::shape_of(db);
            zvela::broadcast_binary_f32(a.data(), &sa, b.data(), &sb, got.data(), sub, sub4);
            // The guard is checked and then removed, so that sizes match for the comparison. A
            // vector store running past the last element would have overwritten it.
            EXPECT_EQ(got.back(), 12345.0f);
            got.pop_back();
            EXPECT_EQ(got, want) << "pair " << (&p - kPairs) << " swapped " << swap;
            std::vector<float> plain(want.size());
            // Without a vector functor the engine has only the scalar one to use, and the result
            // must be identical.
            zvela::broadcast_binary_f32(a.data(), &sa, b.data(), &sb, plain.data(), sub, nullptr);
            EXPECT_EQ(plain, want);
        }
    }
    // The documented example: a (2) against b (2,2) gives a0-b0, a1-b1, a0-b2, a1-b3.
    const float a[] = {10, 20}, b[] = {1, 2, 3, 4};
    float out[4];
    const ShapeBlock sa = zvt::shape_of({2}), sb = zvt::shape_of({2, 2});
    zvela::broadcast_binary_f32(a, &sa, b, &sb, out, sub, sub4);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{9, 18, 7, 16}));
}

TEST(BroadcastEngine, Int8StoresTheLowByte) {
    const int8_t a[] = {100, -100, 7};
    const int8_t b[] = {100};
    int8_t out[3];
    const ShapeBlock sa = zvt::shape_of({3}), sb = zvt::shape_of({1});
    // The functor returns int, because int8 operands are promoted, so the engine receives the full
    // sum. 100 + 100 = 200 is stored as its low byte, -56, and not saturated to 127; -100 + 100
    // and 7 + 100 fit.
    zvela::broadcast_binary_i8(a, &sa, b, &sb, out, [](int8_t x, int8_t y) { return x + y; });
    EXPECT_EQ(out[0], static_cast<int8_t>(200 & 0xff));
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 107);
}

}  // namespace
