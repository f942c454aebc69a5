// Products against packed weights and the matrix-vector kernels: every element of C, exactly.
#include "ops/arm/linalg_packed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/op_harness.h"
#include "support/ref_linalg.h"

namespace {

using zvela::LinalgPackedWeight;
using zvt::HostTensor;

// Moves a row-major N by K weight, element (j, k) at j * K + k, to the order
// LinalgPackedWeight::index gives. The result has exactly N * K slots, so index must send each (j,
// k) to its own slot below N * K, with no padding.
template <class T>
std::vector<T> pack(const std::vector<T>& w, int N, int K) {
    std::vector<T> p(w.size());
    for (int j = 0; j < N; ++j)
        for (int k = 0; k < K; ++k) p[LinalgPackedWeight::index(j, k, N, K)] = w[size_t(j) * K + k];
    return p;
}

TEST(LinalgPackedWeight, LayoutOfTenColumns) {
    // N = 10, K = 3: one panel of eight columns (k-major), then columns 8 and 9 whole.
    std::vector<int> w(30);
    // Each value spells out its own position: 71 can only be column 7, k = 1.
    for (int j = 0; j < 10; ++j)
        for (int k = 0; k < 3; ++k) w[j * 3 + k] = 10 * j + k;
    const auto p = pack(w, 10, 3);
    EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 8),
              (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70}));
    EXPECT_EQ(std::vector<int>(p.begin() + 8, p.begin() + 16),
              (std::vector<int>{1, 11, 21, 31, 41, 51, 61, 71}));
    // The panel takes 8 * 3 = 24 slots, so the leftover columns start there, each contiguous over
    // k instead of interleaved.
    EXPECT_EQ(std::vector<int>(p.begin() + 24, p.end()),
              (std::vector<int>{80, 81, 82, 90, 91, 92}));
}

struct Dims {
    uint32_t M, N, K;
};
#if defined(__aarch64__)
const Dims kDims[] = {{6, 13, 5}, {5, 12, 17}};
#else
// N = 13 and 31 leave 5 and 7 columns after the full panels, and M = 6 leaves two rows after four.
// With K = 0 the sums are empty, yet C must still be overwritten with zeros.
const Dims kDims[] = {{6, 13, 5},  {1, 1, 1},  {4, 8, 8}, {5, 12, 17},
                      {9, 31, 40}, {3, 16, 0}, {7, 4, 33}};
#endif

TEST(LinalgGemmWPacked, Int8IntoInt32AndInt16Exact) {
    for (const Dims& d : kDims)
        for (int extreme = 0; extreme <= 1; ++extreme) {
            SCOPED_TRACE(testing::Message() << "M " << d.M << " N " << d.N << " K " << d.K);
            // The second pass sets both operands to 127, so each sum is K * 16129: 80645 for K =
            // 5, already past int16.
            auto a = extreme ? std::vector<int8_t>(size_t(d.M) * d.K, 127)
                             : zvt::ref::random_values<int8_t>(size_t(d.M) * d.K, 1, -128, 128);
            auto w = extreme ? std::vector<int8_t>(size_t(d.N) * d.K, 127)
                             : zvt::ref::random_values<int8_t>(size_t(d.N) * d.K, 2, -128, 128);
            const auto want = zvt::ref::gemm_i8(a.data(), false, w.data(), true, d.M, d.N, d.K);
            HostTensor A({d.M, d.K}, ZVELA_INT8, a), W({d.N, d.K}, ZVELA_INT8, pack(w, d.N, d.K));
            // C starts from a nonzero pattern, so an element that is skipped, or added to instead
            // of overwritten, differs from the reference.
            HostTensor C32({d.M, d.N}, ZVELA_INT32,
                           std::vector<int32_t>(size_t(d.M) * d.N, 0x5a5a5a5a));
            ASSERT_EQ(zvela::linalg_gemm_w_packed(&A.t, &W.t, &C32.t), 0);
            EXPECT_EQ(C32.as<int32_t>(), want);
            // int16: the exact sum clamped (K = 8 of 127 * 127 gives 32767, not a wrapped sum),
            // in every row including those past the last multiple of four.
            HostTensor C16({d.M, d.N}, ZVELA_INT16,
                           std::vector<int16_t>(size_t(d.M) * d.N, 0x5a5a));
            ASSERT_EQ(zvela::linalg_gemm_w_packed(&A.t, &W.t, &C16.t), 0);
            std::vector<int16_t> want16(want.size());
            for (size_t e = 0; e < want.size(); ++e)
                want16[e] = int16_t(std::min(32767, std::max(-32768, want[e])));
            EXPECT_EQ(C16.as<int16_t>(), want16);
            // Accumulating form.
            ASSERT_EQ(zvela::linalg_gemm_add_w_packed(&A.t, &W.t, &C32.t), 0);
            std::vector<int32_t> twice(want.size());
            // C32 still holds the first product, so adding the same product again must double it.
            // Doubling in uint32_t keeps the arithmetic free of signed overflow.
            for (size_t e = 0; e < want.size(); ++e) twice[e] = int32_t(2u * uint32_t(want[e]));
            EXPECT_EQ(C32.as<int32_t>(), twice);
        }
}

TEST(LinalgGemmWPacked, Float32EveryBlockComputed) {
    for (const Dims& d : kDims) {
        SCOPED_TRACE(testing::Message() << "M " << d.M << " N " << d.N << " K " << d.K);
        auto a = zvt::ref::random_values<float>(size_t(d.M) * d.K, 3);
        auto w = zvt::ref::random_values<float>(size_t(d.N) * d.K, 4);
        std::vector<float> want(size_t(d.M) * d.N, 0);
        for (uint32_t i = 0; i < d.M; ++i)
            for (uint32_t j = 0; j < d.N; ++j) {
                float s = 0;
                // The comparison below is exact, so this loop fixes the rounding the kernel must
                // reproduce: one fused step per k, in ascending k, starting from zero.
                for (uint32_t k = 0; k < d.K; ++k)
                    s = std::fma(a[size_t(i) * d.K + k], w[size_t(j) * d.K + k], s);
                want[size_t(i) * d.N + j] = s;
            }
        HostTensor A({d.M, d.K}, ZVELA_FLOAT32, a), W({d.N, d.K}, ZVELA_FLOAT32, pack(w, d.N, d.K));
        // NaN compares unequal to everything and survives addition, so a block that is left
        // unwritten or accumulated onto cannot match.
        HostTensor C({d.M, d.N}, ZVELA_FLOAT32, std::vector<float>(size_t(d.M) * d.N, NAN));
        testing::internal::CaptureStdout();
        ASSERT_EQ(zvela::linalg_gemm_w_packed(&A.t, &W.t, &C.t), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(C.as<float>(), want);
        ASSERT_EQ(zvela::linalg_gemm_add_w_packed(&A.t, &W.t, &C.t), 0);
        // Doubling a float is exact short of overflow. The match therefore needs the product
        // summed from zero and then added to C; a chain started from C could round differently.
        for (float& v : want) v = v + v;
        EXPECT_EQ(C.as<float>(), want);
    }
}

TEST(LinalgGemmWPacked, UnsupportedPairsWriteNothing) {
    HostTensor A({2, 2}, ZVELA_INT8, std::vector<int8_t>{1, 2, 3, 4});
    HostTensor W({2, 2}, ZVELA_INT8, std::vector<int8_t>{1, 2, 3, 4});
    HostTensor C({2, 2}, ZVELA_INT8, std::vector<int8_t>{9, 9, 9, 9});
    EXPECT_EQ(zvela::linalg_gemm_w_packed(&A.t, &W.t, &C.t), -1);
    EXPECT_EQ(C.as<int8_t>(), (std::vector<int8_t>{9, 9, 9, 9}));
    // Only the type tag changes. The buffer still holds four bytes where int16 would need eight,
    // so the refusal has to come before elements are read.
    A.t.dtype = ZVELA_INT16;
    EXPECT_EQ(zvela::linalg_gemm_w_packed(&A.t, &W.t, &C.t), -1);
    EXPECT_EQ(zvela::linalg_gemm_add_w_packed(&A.t, &W.t, &C.t), -1);
    EXPECT_EQ(C.as<int8_t>(), (std::vector<int8_t>{9, 9, 9, 9}));
}

TEST(CblasGemv, FloatAndInt8) {
    for (int M : {1, 7, 9})
        for (int K : {1, 3, 8, 13, 37})
            for (auto f : {std::pair<float, float>{1, 0}, {2, 0.5f}}) {
                SCOPED_TRACE(testing::Message() << "M " << M << " K " << K);
                // Rows are two elements longer than K, and the extra ones hold random values. With
                // K = 3, row 2 starts at 10, and a kernel stepping by K would read from 6.
                const int lda = K + 2;
                auto a = zvt::ref::random_values<float>(size_t(M) * lda, 5);
                auto v = zvt::ref::random_values<float>(K, 6);
                // When the factor on y is 0, y starts as NaN. Since 0 * NaN is NaN, the kernel
                // must overwrite y without reading it.
                std::vector<float> y(M, f.second == 0 ? NAN : 0.75f), want(M);
                ASSERT_EQ(zvela::cblas_gemv(1, M, K, v.data(), 1, a.data(), lda, y.data(), 1,
                                            f.first, f.second),
                          0);
                // One row of the NT kernel's order is the same computation.
                std::vector<float> yw(M, 0.75f);
                for (int i = 0; i < M; ++i)
                    zvt::ref::sgemm_nt(1, 1, K, a.data() + size_t(i) * lda, lda, v.data(), K,
                                       &yw[i], 1, f.first, f.second);
                EXPECT_EQ(y, yw);

                auto ai = zvt::ref::random_values<int8_t>(size_t(M) * lda, 7, -128, 128);
                auto vi = zvt::ref::random_values<int8_t>(K, 8, -128, 128);
                std::vector<int32_t> yi(M, 1000), wi(M);
                for (int i = 0; i < M; ++i) {
                    int64_t s = 0;
                    for (int k = 0; k < K; ++k) s += int64_t(ai[size_t(i) * lda + k]) * vi[k];
                    // The int8 form expects integer factors: 0.5 on y counts as 0, so the 1000
                    // already in yi disappears and the pair {2, 0.5} gives just 2 * s.
                    wi[i] = int32_t(int64_t(f.first) * s + (f.second >= 1 ? 1000 : 0));
                }
                ASSERT_EQ(zvela::cblas_gemv(3, M, K, vi.data(), 1, ai.data(), lda, yi.data(), 1,
                                            f.first, f.second),
                          0);
                EXPECT_EQ(yi, wi);
            }
    // A 2 by 2 matrix needs four elements and this buffer has two, so the unsupported type code
    // must be rejected before data is touched.
    std::vector<float> y(2, 1);
    EXPECT_EQ(zvela::cblas_gemv(6, 2, 2, y.data(), 1, y.data(), 2, y.data(), 1, 1, 0), -1);
}

}  // namespace
