/*
 * Checks MatMul by building models of one node, or two when B must first pass through an Identity
 * copy, and comparing their results with references. matmul_model and fed take the same BFrom, so
 * the model's inputs and the tensors handed to the run stay in step. Float results are held
 * against double sums within a tolerance, int8 results exactly against clamped integer sums. The
 * last two tests cover operands that must be refused, at init or at forward, and the shape query
 * alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/random_data.h"
#include "support/ref_igemm.h"

namespace {

using zvt::TensorData;

// kInput and kActivation both feed B at run time. They differ in what MatMul itself reads: the
// model input directly, or the output of the Identity node.
enum class BFrom { kConstant, kInput, kActivation };

// A MatMul of A (a model input) and B: a constant, a model input, or an activation that an
// Identity node copies into the arena.
zvt::Bytes matmul_model(const TensorData& a, const TensorData& b, BFrom from,
                        std::vector<uint32_t> out_dims, uint32_t out_type = ZVELA_FLOAT32) {
    zvt::ModelBuilder m;
    m.input("a", a.dims, a.dtype);
    std::string rhs = "b";
    if (from == BFrom::kConstant) {
        m.constant("b", b.dims, b.dtype, b.data);
    } else {
        m.input("b", b.dims, b.dtype);
        if (from == BFrom::kActivation) {
            m.tensor("b_copy", b.dims, b.dtype);
            m.node("Identity", {"b"}, {"b_copy"}, {});
            rhs = "b_copy";
        }
    }
    // The output dims and type come from the caller unchecked, which lets a refusal case declare
    // an int8 output for float operands.
    m.tensor("y", out_dims, out_type);
    m.node("MatMul", {"a", rhs}, {"y"}, {});
    m.output("y");
    return m.finish();
}

// The order matches the m.input calls in matmul_model, a first and then b. A constant B already
// travels inside the model and is no model input, so it must not be fed.
std::vector<TensorData> fed(const TensorData& a, const TensorData& b, BFrom from) {
    if (from == BFrom::kConstant) return {a};
    return {a, b};
}

// Batched reference with broadcast batch dimensions (right-aligned, 1 repeats).
std::vector<double> ref_matmul(const std::vector<float>& a, std::vector<uint32_t> ad,
                               const std::vector<float>& b, std::vector<uint32_t> bd) {
    // K must also be B's second-to-last dim, which is not checked here. bd needs at least two dims
    // because two are cut off its end below, while a one-dimensional A counts as one row.
    const uint32_t K = ad.back(), N = bd.back();
    const uint32_t M = ad.size() >= 2 ? ad[ad.size() - 2] : 1;
    std::vector<uint32_t> ab(ad.begin(), ad.end() - (ad.size() >= 2 ? 2 : 1));
    std::vector<uint32_t> bb(bd.begin(), bd.end() - 2);
    const size_t rank = std::max(ab.size(), bb.size());
    while (ab.size() < rank) ab.insert(ab.begin(), 1);
    while (bb.size() < rank) bb.insert(bb.begin(), 1);
    size_t batches = 1;
    // max gives the broadcast extent because the two dims are expected to be equal or one of them
    // 1.
    for (size_t k = 0; k < rank; ++k) batches *= std::max(ab[k], bb[k]);
    std::vector<double> y(batches * M * N);
    for (size_t n = 0; n < batches; ++n) {
        // Splits n into batch indices, last dim first, and builds the matrix index of each operand
        // from them. With ab = {2, 1}, bb = {1, 4} and n = 5, the last dim gives i = 1 and the
        // first i = 1. A skips the last dim and B the first, because a dim of 1 adds nothing, so
        // ai = 1 and bi = 1.
        size_t rest = n, ai = 0, bi = 0, as = 1, bs = 1;
        for (size_t k = rank; k-- > 0;) {
            const size_t od = std::max(ab[k], bb[k]), i = rest % od;
            rest /= od;
            ai += (ab[k] == 1 ? 0 : i) * as;
            bi += (bb[k] == 1 ? 0 : i) * bs;
            as *= ab[k];
            bs *= bb[k];
        }
        for (uint32_t i = 0; i < M; ++i)
            for (uint32_t j = 0; j < N; ++j) {
                // The cast on a promotes b as well, so the sum is kept in double and its own
                // rounding stays far below the float tolerance.
                double s = 0;
                for (uint32_t k = 0; k < K; ++k)
                    s += double(a[(ai * M + i) * K + k]) * b[(bi * K + k) * N + j];
                y[(n * M + i) * N + j] = s;
            }
    }
    return y;
}

// The allowed error grows with the number of summed products: K = 64 permits 64 * 4e-6 = 2.56e-4.
// On a size mismatch the ASSERT leaves this helper, so the loop cannot index past want.
void expect_near_all(const std::vector<float>& got, const std::vector<double>& want, int K) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6 * K * 4) << i;
}

struct FloatCase {
    std::vector<uint32_t> a, b, y;
};

// Float products through the exported interface, with B constant (packed once at init where it
// can be), a model input, or an activation: all give the reference.
TEST(MatMul, FloatProductsMatchTheReference) {
    zvt::AbortReturns keep_running;  // a model-input B has no data at init
    const FloatCase cases[] = {
        {{1, 1, 64}, {64, 10}, {1, 1, 10}},
        {{1, 64}, {64, 1}, {1, 1}},
        {{4, 64}, {64, 10}, {4, 10}},
        {{2, 3, 64}, {64, 10}, {2, 3, 10}},
        {{1, 64}, {2, 32, 10}, {1, 10}},  // B's leading dims multiply out to K
        {{2, 4, 5, 8}, {2, 4, 8, 6}, {2, 4, 5, 6}},
        {{2, 1, 5, 8}, {1, 4, 8, 6}, {2, 4, 5, 6}},
        {{4, 5, 8}, {2, 4, 8, 6}, {2, 4, 5, 6}},
        {{1, 5, 8}, {3, 8, 1}, {3, 5, 1}},
        {{64}, {64, 10}, {10}},  // a one-dimensional A is one row
        {{2, 64}, {64}, {2}},    // a one-dimensional B is one column
    };
    uint32_t seed = 1;
    for (const FloatCase& c : cases) {
        size_t na = 1, nb = 1;
        for (uint32_t d : c.a) na *= d;
        for (uint32_t d : c.b) nb *= d;
        const auto av = zvt::random_values(na, -1.0f, 1.0f, seed++),
                   bv = zvt::random_values(nb, -1.0f, 1.0f, seed++);
        const TensorData a = zvt::f32(c.a, av), b = zvt::f32(c.b, bv);
        // B counts as one K x N matrix if it has at most two dims or if its second-to-last dim is
        // not A's last. For A {1, 64} and B {2, 32, 10}, 32 differs from 64, so bd becomes {64,
        // 10}.
        const bool flat = c.b.size() <= 2 || c.b[c.b.size() - 2] != c.a.back();
        std::vector<uint32_t> bd = c.b;
        if (flat) bd = {c.a.back(), c.b.size() == 1 ? 1 : c.b.back()};
        std::vector<uint32_t> ad = c.a;
        // With a single matrix for B, A's leading dims fold into rows: {2, 3, 64} becomes {6, 64},
        // and the 60 results keep the order of a {2, 3, 10} output. A one-dimensional A skips the
        // loop and keeps rows = 1.
        if (flat) {
            uint32_t rows = 1;
            for (size_t i = 0; i + 1 < c.a.size(); ++i) rows *= c.a[i];
            ad = {rows, c.a.back()};
        }
        const std::vector<double> want = ref_matmul(av, ad, bv, bd);
        for (BFrom from : {BFrom::kConstant, BFrom::kActivation}) {
            // Two seeds are spent per case, so seed is 3 after the first one and 3 / 2 = 1 numbers
            // the cases from one.
            SCOPED_TRACE(testing::Message()
                         << "case " << seed / 2 << " from " << static_cast<int>(from));
            for (int passes : {1, 2}) {
                const auto r =
                    zvt::run_model(matmul_model(a, b, from, c.y), fed(a, b, from), passes);
                ASSERT_EQ(r.status, 0) << r.stage;
                expect_near_all(r.outputs[0].as<float>(), want, static_cast<int>(c.a.back()));
            }
        }
    }
}

TEST(MatMul, PackedAndUnpackedWeightsGiveIdenticalBits) {
    for (std::vector<uint32_t> ad : {std::vector<uint32_t>{1, 1, 64}, {5, 64}}) {
        size_t m = 1;
        for (uint32_t d : ad) m *= d;
        const TensorData a = zvt::f32(ad, zvt::random_values(m, -1.0f, 1.0f, 3));
        const TensorData b = zvt::f32({64, 10}, zvt::random_values(640, -1.0f, 1.0f, 4));
        std::vector<uint32_t> yd = ad;
        yd.back() = 10;
        // Only the origin of B differs between the two runs. The raw output bytes are compared,
        // without the tolerance used above, for one row of A and for five.
        const auto packed = zvt::run_model(matmul_model(a, b, BFrom::kConstant, yd), {a});
        const auto plain = zvt::run_model(matmul_model(a, b, BFrom::kActivation, yd), {a, b});
        ASSERT_EQ(packed.status, 0);
        ASSERT_EQ(plain.status, 0);
        EXPECT_EQ(packed.outputs[0].data, plain.outputs[0].data);
    }
}

// int8 x int8 -> int8 computes the saturated sums (no requantisation).
TEST(MatMul, Int8ProductSaturatesTheSums) {
    for (std::vector<uint32_t> ad : {std::vector<uint32_t>{1, 16}, {3, 16}}) {
        // M also seeds A, so the two shapes get different data. Sixteen products of magnitude up
        // to 144 can sum to 2304, well outside int8, which is what makes the clamp matter.
        const uint32_t M = ad[0], K = 16, N = 5;
        const auto av = zvt::random_ints<int8_t>(M * K, -12, 12, M);
        const auto bv = zvt::random_ints<int8_t>(K * N, -12, 12, 9);
        const TensorData a = zvt::make_tensor(ad, ZVELA_INT8, av);
        const TensorData b = zvt::make_tensor({K, N}, ZVELA_INT8, bv);
        const auto acc = zvt::ref_igemm_acc(M, N, K, av.data(), bv.data());
        std::vector<int8_t> want(acc.size());
        for (size_t i = 0; i < acc.size(); ++i) want[i] = int8_t(zvt::ref_clamp_int8(acc[i]));
        for (BFrom from : {BFrom::kConstant, BFrom::kActivation}) {
            const auto r =
                zvt::run_model(matmul_model(a, b, from, {M, N}, ZVELA_INT8), fed(a, b, from));
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].as<int8_t>(), want);
        }
    }
}

// Operands that cannot be multiplied stop the run with a status instead of reading past B.
TEST(MatMul, RefusedOperandsAnswerAStatus) {
    zvt::AbortReturns keep_running;
    // One capture spans all the cases. The two expected messages differ, so neither case can pass
    // on the text of the other.
    zvt::LogCapture log;
    struct Case {
        const char* what;
        TensorData a, b;
        BFrom from;
        std::vector<uint32_t> y;
        uint32_t y_type;
        int want;
        const char* logged;
    };
    const TensorData a64 = zvt::f32({1, 64}, std::vector<float>(64, 1.0f));
    // A non-empty last field marks a refusal at init and holds the text to look for; an empty one
    // marks a refusal at forward. In the second case B has 320 values where 64 rows of 10 would
    // take 640.
    const Case cases[] = {
        {"constant B of the wrong K",
         a64,
         zvt::f32({32, 10}, std::vector<float>(320, 1.0f)),
         BFrom::kConstant,
         {1, 10},
         ZVELA_FLOAT32,
         ZVELA_BAD_ARGUMENT,
         "lhs_k(64) != rhs_k(32)"},
        {"B of the wrong size",
         zvt::f32({2, 64}, std::vector<float>(128, 1.0f)),
         zvt::f32({32, 10}, std::vector<float>(320, 1.0f)),
         BFrom::kActivation,
         {2, 10},
         ZVELA_FLOAT32,
         ZVELA_SHAPE_DISAGREES,
         ""},
        {"batched B of the wrong K",
         zvt::f32({3, 5, 8}, std::vector<float>(120, 1.0f)),
         zvt::f32({3, 5, 10}, std::vector<float>(150, 1.0f)),
         BFrom::kActivation,
         {3, 5, 10},
         ZVELA_FLOAT32,
         ZVELA_SHAPE_DISAGREES,
         ""},
        {"batches that do not broadcast",
         zvt::f32({2, 5, 8}, std::vector<float>(80, 1.0f)),
         zvt::f32({3, 8, 4}, std::vector<float>(96, 1.0f)),
         BFrom::kActivation,
         {3, 5, 4},
         ZVELA_FLOAT32,
         ZVELA_NOT_BROADCASTABLE,
         ""},
        {"float A with int8 B",
         a64,
         zvt::make_tensor({64, 2}, ZVELA_INT8, std::vector<int8_t>(128)),
         BFrom::kActivation,
         {1, 2},
         ZVELA_FLOAT32,
         ZVELA_NOT_SUPPORTED,
         ""},
        {"float A into int8 Y",
         a64,
         zvt::f32({64, 2}, std::vector<float>(128, 1.0f)),
         BFrom::kActivation,
         {1, 2},
         ZVELA_INT8,
         ZVELA_NOT_SUPPORTED,
         ""},
        {"model-input B has no data at init",
         a64,
         zvt::f32({64, 2}, std::vector<float>(128)),
         BFrom::kInput,
         {1, 2},
         ZVELA_FLOAT32,
         ZVELA_BAD_ARGUMENT,
         "rhs->dptr_ == nullptr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r =
            zvt::run_model(matmul_model(c.a, c.b, c.from, c.y, c.y_type), fed(c.a, c.b, c.from));
        EXPECT_EQ(r.status, c.want);
        // A refused init is the executor's failure; a refused run is the forward's.
        EXPECT_EQ(r.stage, std::string(c.logged).empty() ? "forward" : "executor");
        // An empty string is found at position 0, so this check passes by itself for the cases
        // that expect no message.
        EXPECT_NE(log.text().find(c.logged), std::string::npos);
    }
}

TEST(MatMul, RuntimeShapeFollowsTheMatMulRule) {
    // Asks for the shapes without comparing any values. The batch dims {2, 1} and {4} align on the
    // right and broadcast to {2, 4}; the 5 rows of A and 6 columns of B follow.
    zvt::NodeModel m{"MatMul"};
    m.inputs = {zvt::f32({2, 1, 5, 8}, std::vector<float>(80)),
                zvt::f32({4, 8, 6}, std::vector<float>(192))};
    m.const_inputs = {1};
    m.outputs = {{{2, 4, 5, 6}, ZVELA_FLOAT32}};
    const auto r = m.shapes();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].dims, (std::vector<uint32_t>{2, 4, 5, 6}));
}

}  // namespace
