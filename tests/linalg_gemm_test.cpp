// The tensor product layer: every route of its dispatch table against references in the kernels'
// order, bias and the int32 rescale, and the refusals that must leave C alone.
#include "ops/arm/linalg_gemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rounding.h"
#include "support/op_harness.h"
#include "support/ref_linalg.h"

namespace {

using zvt::HostTensor;

// Holds the stored shapes of the two operands, which differ from the M, N, K of the product when
// an operand is transposed.
struct Shapes {
    std::vector<uint32_t> a, b;
};
// M, N and K describe the product after transposition. With M 5, N 7 and K 9, a transposed A is
// stored as {9, 5} and a transposed B as {7, 9}.
Shapes shapes_for(bool ta, bool tb, uint32_t M, uint32_t N, uint32_t K) {
    return {ta ? std::vector<uint32_t>{K, M} : std::vector<uint32_t>{M, K},
            tb ? std::vector<uint32_t>{N, K} : std::vector<uint32_t>{K, N}};
}

// One fused multiply-add chain per element (NN and the transposed-A routes).
float chain(const float* A, bool ta, const float* B, bool tb, int M, int N, int K, int i, int j) {
    // Starts at zero and rounds once per step. The leading dimension passed for each operand is
    // its stored row length, so it changes with the transpose flag. With K = 0 the loop does not
    // run and the sum stays 0.
    float s = 0;
    for (int k = 0; k < K; ++k)
        s = std::fma(zvt::ref::at(A, ta, i, k, ta ? M : K), zvt::ref::at(B, tb, k, j, tb ? K : N),
                     s);
    return s;
}

// C comes in by value holding the contents from before the call, is updated in place and returned,
// so the caller's vector stays as it was.
std::vector<float> float_reference(const zvela::LinalgRoute& r, const std::vector<float>& A,
                                   const std::vector<float>& B, std::vector<float> C, int M, int N,
                                   int K, float alpha, float beta, const float* bias) {
    // Only this combination uses the NT reference with its own order of additions; the other
    // routes are one chain per element. Mixing them up would break the bit comparison although
    // both are correct products.
    if (!r.transA && r.transB) {
        zvt::ref::sgemm_nt(M, N, K, A.data(), K, B.data(), K, C.data(), N, alpha, beta);
    } else {
        for (int i = 0; i < M; ++i)
            for (int j = 0; j < N; ++j) {
                float& c = C[size_t(i) * N + j];
                const float s = chain(A.data(), r.transA, B.data(), r.transB, M, N, K, i, j);
                // The two groups of routes also finish differently, and the last bit depends on
                // which steps are fused.
                if (!r.transA) {
                    c = zvt::ref::epilogue(s, c, alpha, beta);
                } else {
                    const float t = alpha * s;
                    // Adding 0.0f turns a negative zero into a positive one, which matters because
                    // the test compares bits. With a nonzero beta the old C is folded in by one
                    // fused step, rounded once.
                    c = beta == 0 ? t + 0.0f : std::fma(c, beta, t);
                }
            }
    }
    // Bias holds one value per column and is added after alpha and beta, so neither factor scales
    // it.
    if (bias)
        for (int i = 0; i < M; ++i)
            for (int j = 0; j < N; ++j) C[size_t(i) * N + j] += bias[j];
    return C;
}

// As in the float reference, C is passed by value with its old contents. The factors arrive as
// floats but are used in two different ways, depending on whether A is transposed.
std::vector<int32_t> int_reference(const zvela::LinalgRoute& r, const std::vector<int8_t>& A,
                                   const std::vector<int8_t>& B, std::vector<int32_t> C, int M,
                                   int N, int K, float alpha, float beta, const int32_t* bias) {
    const auto acc = zvt::ref::gemm_i8(A.data(), r.transA, B.data(), r.transB, M, N, K);
    for (size_t e = 0; e < C.size(); ++e) {
        if (!r.transA) {
            // The factors are cut to integers first, so beta 0.5 becomes 0 and the old C is
            // dropped. Unsigned arithmetic gives wrap-around without signed overflow.
            const uint32_t ia = uint32_t(int32_t(alpha)), ib = uint32_t(int32_t(beta));
            C[e] = int32_t(ia * uint32_t(acc[e]) + (ib ? ib * uint32_t(C[e]) : 0u));
        } else {
            // Here the factors stay fractional. For a sum of 10, an old C of 8, alpha 2 and beta
            // 0.5 this gives 20 + 4 = 24, where the branch above gives 20.
            const float t = alpha * float(acc[e]);
            C[e] = zvela::float_to_int32_sat(beta == 0 ? t + 0.0f : std::fma(float(C[e]), beta, t));
        }
        // C is dense with N columns, so e % N is the column: with N = 7, element 9 takes bias[2].
        if (bias) C[e] = int32_t(uint32_t(C[e]) + uint32_t(bias[e % N]));
    }
    return C;
}

TEST(LinalgGemm, EveryRouteWithBiasAndFactors) {
    struct Dims {
        uint32_t M, N, K;
    };
#if defined(__aarch64__)
    const Dims dims[] = {{5, 7, 9}, {1, 4, 33}};
#else
    // The last entry has K = 0: the product is empty, and what remains is the old C times beta,
    // plus the bias.
    const Dims dims[] = {{1, 1, 1}, {5, 7, 9}, {4, 16, 8}, {1, 4, 33}, {9, 27, 17}, {3, 2, 0}};
#endif
    const std::pair<float, float> factors[] = {{1, 0}, {1, 1}, {2, 0.5f}};
    // Loops over the dispatch table itself, so a route added there is tested without a change
    // here.
    for (int ri = 0; ri < zvela::kLinalgRouteCount; ++ri) {
        const zvela::LinalgRoute& r = zvela::kLinalgRoutes[ri];
        for (const Dims& d : dims)
            for (auto f : factors)
                for (bool with_bias : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << r.name << " M " << d.M << " N " << d.N << " K " << d.K
                                 << " alpha " << f.first << " beta " << f.second << " bias "
                                 << with_bias);
                    const Shapes s = shapes_for(r.transA, r.transB, d.M, d.N, d.K);
                    const int M = d.M, N = d.N, K = d.K;
                    if (r.dtype == zvela::kFloat32) {
                        auto a = zvt::ref::random_values<float>(size_t(M) * K, 1 + ri);
                        auto b = zvt::ref::random_values<float>(size_t(N) * K, 2 + ri);
                        auto c = zvt::ref::random_values<float>(size_t(M) * N, 3);
                        auto bv = zvt::ref::random_values<float>(N, 4);
                        HostTensor A(s.a, ZVELA_FLOAT32, a), B(s.b, ZVELA_FLOAT32, b),
                            C({d.M, d.N}, ZVELA_FLOAT32, c), bias({d.N}, ZVELA_FLOAT32, bv);
                        // The selector 100 leaves int32 sums unscaled, as
                        // Int32RescaleOnlyForQuantType3 shows, so the integer routes can be
                        // compared with plain sums.
                        ASSERT_EQ(
                            zvela::linalg_gemm(&A.t, r.transA, &B.t, r.transB, &C.t, 100,
                                               with_bias ? &bias.t : nullptr, f.first, f.second),
                            0);
                        const auto want = float_reference(r, a, b, c, M, N, K, f.first, f.second,
                                                          with_bias ? bv.data() : nullptr);
                        const auto got = C.as<float>();
                        // The tensors were built from a, b and c, and the reference uses those
                        // same vectors, so both sides start from the same C. The bit comparison
                        // also notices a wrong sign of zero.
                        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * 4));
                    } else {
                        auto a = zvt::ref::random_values<int8_t>(size_t(M) * K, 5 + ri, -128, 128);
                        auto b = zvt::ref::random_values<int8_t>(size_t(N) * K, 6 + ri, -128, 128);
                        auto c = zvt::ref::random_values<int32_t>(size_t(M) * N, 7, -1e5, 1e5);
                        auto bv = zvt::ref::random_values<int32_t>(N, 8, -1e5, 1e5);
                        // Int8 operands need an int32 C and an int32 bias.
                        HostTensor A(s.a, ZVELA_INT8, a), B(s.b, ZVELA_INT8, b),
                            C({d.M, d.N}, ZVELA_INT32, c), bias({d.N}, ZVELA_INT32, bv);
                        ASSERT_EQ(
                            zvela::linalg_gemm(&A.t, r.transA, &B.t, r.transB, &C.t, 100,
                                               with_bias ? &bias.t : nullptr, f.first, f.second),
                            0);
                        EXPECT_EQ(C.as<int32_t>(),
                                  int_reference(r, a, b, c, M, N, K, f.first, f.second,
                                                with_bias ? bv.data() : nullptr));
                    }
                }
    }
}

// int32 results rescaled to C's own scale with QuantType 3, ties to even; other selectors leave
// the sums (plus bias) alone.
TEST(LinalgGemm, Int32RescaleOnlyForQuantType3) {
    // With the scales set below, the ratio is c_scale / 2. At ratio 0.5 the sums become 1.5, 2.5,
    // -1.5 and 3.5, and the tie at 2.5 goes down to 2 while 1.5 goes up to 2.
    struct Case {
        uint32_t quant;
        float c_scale;
        std::vector<int32_t> want;
    } const cases[] = {
        {3, 1.0f, {2, 2, -2, 4}},    // ratio 0.5: 3, 5, -3, 7 -> 2, 2, -2, 4 (half to even)
        {3, 2.0f, {3, 5, -3, 7}},    // ratio 1: nothing more happens
        {3, 6.0f, {9, 15, -9, 21}},  // ratio 3
        {0, 1.0f, {3, 5, -3, 7}},   {1, 1.0f, {3, 5, -3, 7}}, {100, 1.0f, {3, 5, -3, 7}},
    };
    for (const Case& c : cases) {
        HostTensor A({1, 1}, ZVELA_INT8, std::vector<int8_t>{1});
        // A is the single value 1 and B is transposed, so the four sums are B's own values and
        // only the rescale can change them.
        HostTensor B({4, 1}, ZVELA_INT8, std::vector<int8_t>{3, 5, -3, 7});
        HostTensor C({1, 4}, ZVELA_INT32);
        A.t.scale = 1.0f;
        B.t.scale = 2.0f;
        C.t.scale = c.c_scale;
        ASSERT_EQ(zvela::linalg_gemm(&A.t, 0, &B.t, 1, &C.t, c.quant, nullptr, 1, 0), 0);
        EXPECT_EQ(C.as<int32_t>(), c.want) << c.quant << " " << c.c_scale;
    }
}

TEST(LinalgGemm, RefusalsLeaveCAndBiasUntouched) {
    // A of an element type the layer has no product for.
    {
        HostTensor A({2, 2}, ZVELA_INT32, std::vector<int32_t>{1, 2, 3, 4});
        HostTensor B({2, 2}, ZVELA_INT32, std::vector<int32_t>{1, 2, 3, 4});
        HostTensor C({2, 2}, ZVELA_INT32, std::vector<int32_t>{9, 9, 9, 9});
        HostTensor bias({2}, ZVELA_INT32, std::vector<int32_t>{5, 5});
        // Tried with A plain and transposed, because each goes to a different group of routes and
        // both must refuse.
        for (uint32_t ta : {0u, 1u})
            EXPECT_EQ(zvela::linalg_gemm(&A.t, ta, &B.t, 0, &C.t, 3, &bias.t, 1, 0), -1);
        // A bias added in spite of the refusal would show up as 14 instead of 9.
        EXPECT_EQ(C.as<int32_t>(), (std::vector<int32_t>{9, 9, 9, 9}));
        EXPECT_EQ(bias.as<int32_t>(), (std::vector<int32_t>{5, 5}));
    }
    // Transposed int8 A into a C that is not int32: int32 results would overrun it.
    for (uint32_t tb : {0u, 1u}) {
        HostTensor A({2, 2}, ZVELA_INT8, std::vector<int8_t>{1, 2, 3, 4});
        HostTensor B({2, 2}, ZVELA_INT8, std::vector<int8_t>{1, 2, 3, 4});
        HostTensor C({2, 2}, ZVELA_INT8, std::vector<int8_t>{7, 7, 7, 7});
        HostTensor bias({2}, ZVELA_INT32, std::vector<int32_t>{5, 5});
        // Four int32 results take 16 bytes, while this C owns only 4, so the refusal has to come
        // before the first write.
        EXPECT_EQ(zvela::linalg_gemm(&A.t, 1, &B.t, tb, &C.t, 3, &bias.t, 1, 0), -1);
        EXPECT_EQ(C.as<int8_t>(), (std::vector<int8_t>{7, 7, 7, 7}));
    }
}

// One case has no rows and the other no columns. Both count as success, and in the second the bias
// has three values although C has no column to add them to.
TEST(LinalgGemm, BiasSkippedForEmptyC) {
    for (std::vector<uint32_t> cd : {std::vector<uint32_t>{0, 3}, std::vector<uint32_t>{2, 0}}) {
        HostTensor A({cd[0], 2}, ZVELA_FLOAT32);
        HostTensor B({cd[1], 2}, ZVELA_FLOAT32);
        HostTensor C(cd, ZVELA_FLOAT32);
        HostTensor bias({3}, ZVELA_FLOAT32, std::vector<float>{1, 2, 3});
        EXPECT_EQ(zvela::linalg_gemm(&A.t, 0, &B.t, 1, &C.t, 100, &bias.t, 1, 0), 0);
    }
}

TEST(LinalgBatchGemm, ChecksAndBatches) {
    // rc is the expected status and text the exact stdout output. The first three cases each break
    // one size rule. The fourth has matching sizes, M 3, K 4 and N 5, so it is refused for the
    // transposed A alone, and without a message.
    struct Case {
        std::vector<uint32_t> a, b, c;
        uint32_t ta, tb;
        int rc;
        const char* text;
    } const cases[] = {
        {{2, 3, 4},
         {3, 5, 4},
         {2, 3, 5},
         0,
         1,
         -1,
         "linalg batch gemm input A and input B batch size should be equal."},
        {{2, 3, 4},
         {2, 5, 4},
         {3, 3, 5},
         0,
         1,
         -1,
         "linalg batch gemm input A and input C batch size should be equal."},
        {{2, 3, 4},
         {2, 5, 3},
         {2, 3, 5},
         0,
         1,
         -1,
         "Input Matrix A and B for linalg_gemm does not match."},
        {{2, 4, 3}, {2, 4, 5}, {2, 3, 5}, 1, 0, -1, ""},
        {{2, 3, 4}, {2, 5, 4}, {2, 3, 5}, 0, 1, 0, ""},
        {{2, 3, 4}, {2, 4, 5}, {2, 3, 5}, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Each A shape in the table has 24 elements, so one size serves them all.
        auto a = zvt::ref::random_values<float>(24, 1);
        auto b = zvt::ref::random_values<float>(c.b[0] * c.b[1] * c.b[2], 2);
        // Each result matrix is 3 x 5, hence 15 elements per batch. The 0.5 marks C as unwritten;
        // accepted cases use beta 0, so it must not show up in their results.
        HostTensor A(c.a, ZVELA_FLOAT32, a), B(c.b, ZVELA_FLOAT32, b),
            C(c.c, ZVELA_FLOAT32, std::vector<float>(c.c[0] * 15, 0.5f));
        testing::internal::CaptureStdout();
        EXPECT_EQ(zvela::linalg_batch_gemm(&A.t, &B.t, &C.t, c.ta, c.tb, 1, 0), c.rc);
        // For the accepted cases the text is empty, so this also checks that a successful call
        // prints nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
        const auto got = C.as<float>();
        for (uint32_t n = 0; n < c.c[0]; ++n) {
            if (c.rc != 0) {
                // The whole C is checked, not just the first matrix, so a refusal after some
                // batches were already computed would fail.
                for (int e = 0; e < 15; ++e) EXPECT_EQ(got[n * 15 + e], 0.5f);
                continue;
            }
            // Batch n starts n * 12 elements into A and n * 20 into B. B holds 20 elements per
            // matrix in both layouts, 5 x 4 or 4 x 5, so only the reference and its leading
            // dimension change with tb.
            std::vector<float> want(15);
            if (c.tb)
                zvt::ref::sgemm_nt(3, 5, 4, a.data() + n * 12, 4, b.data() + n * 20, 4, want.data(),
                                   5, 1, 0);
            else
                zvt::ref::sgemm_nn(3, 5, 4, a.data() + n * 12, 4, b.data() + n * 20, 5, want.data(),
                                   5, 1, 0);
            for (int e = 0; e < 15; ++e) EXPECT_EQ(got[n * 15 + e], want[e]) << n << " " << e;
        }
    }
}

}  // namespace
