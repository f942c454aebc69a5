// The raw-pointer product kernels against the order-faithful references (bit for bit), the
// double-precision naive product (within a bound that grows with K) and exact integer sums.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ops/arm/cblas_gemm.h"
#include "support/ref_linalg.h"

namespace {

using zvela::CblasKernel;
using zvela::kCblasRowTileCount;
using zvela::kCblasRowTiles;

#if defined(__aarch64__)
constexpr bool kLean = true;  // runs under the emulator: edge sizes only
#else
constexpr bool kLean = false;
#endif

struct AlphaBeta {
    float alpha, beta;
};
// In order: plain product, accumulate into C, both factors at work, scaling with C ignored, and a
// negative alpha with a beta above one.
const AlphaBeta kFactors[] = {{1, 0}, {1, 1}, {2, 0.5f}, {0.5f, 0}, {-1.5f, 2}};

// Row counts that run every row tile of a kernel once and also leave a remainder for the next.
std::vector<int> rows_for(CblasKernel kernel) {
    std::vector<int> m;
    // The tile table is shared by several kernels, so the rows are filtered by kernel. A tile
    // added to the table is picked up here without a change to the tests.
    for (int t = 0; t < kCblasRowTileCount; ++t)
        if (kCblasRowTiles[t].kernel == kernel) {
            m.push_back(kCblasRowTiles[t].rows);
            m.push_back(kCblasRowTiles[t].rows + 1);
            // A tile of 4 rows, for example, would give M = 4, 5 and 11: one full tile, one tile
            // plus a row, and two tiles plus three rows.
            if (!kLean) m.push_back(2 * kCblasRowTiles[t].rows + 3);
        }
    return m;
}

// The vectors are dense M x N and indexed alike. prod is the product in double precision, mag the
// same product over absolute values, and c0 must be a copy of C from before the call. A failed
// assertion leaves only this helper, not the calling test.
void expect_near_naive(const std::vector<float>& got, const std::vector<float>& c0,
                       const std::vector<double>& prod, const std::vector<double>& mag, int K,
                       float alpha, float beta) {
    for (size_t i = 0; i < got.size(); ++i) {
        const double want = alpha * prod[i] + beta * double(c0[i]);
        // Rounding error grows with the number of terms and with the size of the terms, not of the
        // result, which may be small after cancellation; hence mag and not prod. For K = 301 the
        // factor is 4 * 303 * 1.19e-7, about 1.4e-4. The 1e-30 keeps the bound above zero when
        // both magnitudes are zero.
        const double bound = 4.0 * (K + 2) * std::numeric_limits<float>::epsilon() *
                             (std::fabs(alpha) * mag[i] + std::fabs(beta * c0[i]) + 1e-30);
        ASSERT_NEAR(got[i], want, bound) << "element " << i;
    }
}

TEST(CblasSgemm, NtMatchesOrderAndNaiveOverTails) {
    const std::vector<int> Ns =
        kLean ? std::vector<int>{3, 8} : std::vector<int>{1, 3, 4, 5, 8, 13};
    const std::vector<int> Ks =
        kLean ? std::vector<int>{3, 13} : std::vector<int>{1, 3, 4, 7, 8, 9, 12, 17, 33};
    for (int M : rows_for(CblasKernel::kSgemmNt))
        for (int N : Ns)
            for (int K : Ks)
                for (const AlphaBeta& f : kFactors) {
                    SCOPED_TRACE(testing::Message() << "M " << M << " N " << N << " K " << K
                                                    << " alpha " << f.alpha << " beta " << f.beta);
                    // Leading dimensions wider than the rows, to catch dense-indexing mistakes.
                    const int lda = K + 2, ldb = K + 1, ldc = N + 3;
                    auto A = zvt::ref::random_values<float>(size_t(M) * lda, 1 + M + K);
                    auto B = zvt::ref::random_values<float>(size_t(N) * ldb, 7 + N);
                    auto C = zvt::ref::random_values<float>(size_t(M) * ldc, 11);
                    // The reference starts from the same contents as the kernel, since C is an
                    // input whenever beta is not zero. The copy must be made before the kernel
                    // runs.
                    std::vector<float> want = C;
                    ASSERT_EQ(zvela::cblas_sgemm(0, 1, M, N, K, A.data(), lda, B.data(), ldb,
                                                 C.data(), ldc, f.alpha, f.beta),
                              0);
                    zvt::ref::sgemm_nt(M, N, K, A.data(), lda, B.data(), ldb, want.data(), ldc,
                                       f.alpha, f.beta);
                    // Compares the whole buffer, including the three padding columns of each row,
                    // so a write past column N fails too. Comparing bits also tells +0 from -0 and
                    // catches a changed order of additions that would pass a tolerance.
                    ASSERT_EQ(0, std::memcmp(C.data(), want.data(), C.size() * sizeof(float)));
                }
}

// The bit-exact tests would miss a mistake shared by the kernel and its reference. This one checks
// against a product computed independently in double precision, with a long K so that rounding has
// room to build up.
TEST(CblasSgemm, NtAgreesWithDoubleProduct) {
    const int M = 6, N = 11, K = kLean ? 37 : 301;
    auto A = zvt::ref::random_values<float>(size_t(M) * K, 3);
    auto B = zvt::ref::random_values<float>(size_t(N) * K, 4);
    auto C = zvt::ref::random_values<float>(size_t(M) * N, 5);
    // The kernel overwrites C, while the expected value still needs the old contents times beta.
    const auto c0 = C;
    ASSERT_EQ(zvela::cblas_sgemm(0, 1, M, N, K, A.data(), K, B.data(), K, C.data(), N, 2, 0.5f), 0);
    expect_near_naive(C, c0, zvt::ref::gemm_f64(A.data(), false, B.data(), true, M, N, K),
                      zvt::ref::gemm_abs_f64(A.data(), false, B.data(), true, M, N, K), K, 2, 0.5f);
}

TEST(CblasSgemm, NnFillsEveryElementAndAppliesAlphaBeta) {
    // 16-, 8- and single-column panels and a remainder row, with leading dimensions honoured.
    const std::vector<int> Ns =
        kLean ? std::vector<int>{27} : std::vector<int>{1, 7, 8, 16, 27, 41};
    const std::vector<int> Ks = kLean ? std::vector<int>{3} : std::vector<int>{1, 3, 5, 16};
    // N = 27 splits into 16 + 8 + 3 single columns, so that one width visits all three panel
    // kinds; 41 does the same with two wide panels.
    for (int M : rows_for(CblasKernel::kSgemmNn))
        for (int N : Ns)
            for (int K : Ks)
                for (const AlphaBeta& f : kFactors) {
                    SCOPED_TRACE(testing::Message() << "M " << M << " N " << N << " K " << K
                                                    << " alpha " << f.alpha << " beta " << f.beta);
                    // B is stored K x N here, so its leading dimension follows N, whereas in the
                    // transposed case it follows K.
                    const int lda = K + 1, ldb = N + 2, ldc = N + 1;
                    auto A = zvt::ref::random_values<float>(size_t(M) * lda, 21 + K);
                    auto B = zvt::ref::random_values<float>(size_t(K) * ldb, 22 + N);
                    // With beta 0 the buffer starts as NaN, so an element the kernel skips, or one
                    // where it reads the old C, stays NaN and differs from the reference. The
                    // padding column must keep its NaN, which memcmp can confirm and == could not,
                    // as NaN never equals itself.
                    std::vector<float> C(size_t(M) * ldc, f.beta == 0 ? NAN : 0.25f);
                    std::vector<float> want = C;
                    ASSERT_EQ(zvela::cblas_sgemm(0, 0, M, N, K, A.data(), lda, B.data(), ldb,
                                                 C.data(), ldc, f.alpha, f.beta),
                              0);
                    zvt::ref::sgemm_nn(M, N, K, A.data(), lda, B.data(), ldb, want.data(), ldc,
                                       f.alpha, f.beta);
                    ASSERT_EQ(0, std::memcmp(C.data(), want.data(), C.size() * sizeof(float)));
                }
    // The dense entry.
    const int M = 5, N = 27, K = 3;
    auto A = zvt::ref::random_values<float>(size_t(M) * K, 31);
    auto B = zvt::ref::random_values<float>(size_t(K) * N, 32);
    std::vector<float> C(size_t(M) * N, NAN), want(C.size(), 0);
    // This entry takes no leading dimensions or factors. It has to equal the general form with lda
    // = K, ldb = ldc = N, alpha 1 and beta 0.
    ASSERT_EQ(zvela::cblas_sgemm_nn(A.data(), B.data(), C.data(), M, N, K), 0);
    zvt::ref::sgemm_nn(M, N, K, A.data(), K, B.data(), N, want.data(), N, 1, 0);
    EXPECT_EQ(0, std::memcmp(C.data(), want.data(), C.size() * sizeof(float)));
}

// Stale inf and NaN in C (a mask fill, a log of zero) must not reach the result when beta is 0.
TEST(CblasSgemm, BetaZeroNeverReadsC) {
    const float stale[] = {NAN, INFINITY, -INFINITY};
    for (int trans_b = 0; trans_b <= 1; ++trans_b)
        for (float alpha : {1.0f, 2.0f})
            for (int N : {4, 7}) {
                const int M = 5, K = 6;
                auto A = zvt::ref::random_values<float>(size_t(M) * K, 41);
                auto B = zvt::ref::random_values<float>(size_t(N) * K, 42);
                std::vector<float> C(size_t(M) * N);
                // Both widths leave remainder 1 when divided by 3, so the pattern shifts by one
                // from row to row and each column meets all three stale values within three rows.
                for (size_t i = 0; i < C.size(); ++i) C[i] = stale[i % 3];
                ASSERT_EQ(zvela::cblas_sgemm(0, trans_b, M, N, K, A.data(), K, B.data(),
                                             trans_b ? K : N, C.data(), N, alpha, 0.0f),
                          0);
                // Zero times inf or NaN is NaN, so a kernel that multiplies C by beta instead of
                // skipping it fails here.
                for (float v : C) ASSERT_TRUE(std::isfinite(v)) << trans_b << " " << alpha;
            }
}

TEST(CblasSgemm, TransposedARefusedWithCUntouched) {
    std::vector<float> A(6, 1), B(6, 1), C(4, 3.5f);
    // The refusal text goes to stdout, so it is captured for an exact comparison; the capture ends
    // before the second refusal below.
    testing::internal::CaptureStdout();
    EXPECT_EQ(zvela::cblas_sgemm(1, 0, 2, 2, 3, A.data(), 2, B.data(), 2, C.data(), 2, 1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cblas_sgemm of trans type other than tA=false && tB=True not implemented yet.");
    // beta is 0 in the call, so a C still holding 3.5 shows that the refusal comes before C is
    // cleared or scaled.
    EXPECT_EQ(C, std::vector<float>(4, 3.5f));
    // A is not transposed this time, so the refusal comes from the first argument instead;
    // ExtremeValuesAreExact passes 3 there and gets a product.
    EXPECT_EQ(zvela::cblas_gemm(6, 0, 1, 2, 2, 3, A.data(), 3, B.data(), 3, C.data(), 2, 1, 0), -1);
    EXPECT_EQ(C, std::vector<float>(4, 3.5f));
}

TEST(CblasInt8, NtAndNnExactOverTails) {
    const std::vector<int> Ks =
        kLean ? std::vector<int>{7, 32} : std::vector<int>{1, 7, 8, 15, 16, 24, 31, 32, 57};
    const std::vector<int> Ns = kLean ? std::vector<int>{5} : std::vector<int>{1, 4, 5, 8, 11};
    for (int trans_b = 0; trans_b <= 1; ++trans_b)
        for (int M : rows_for(trans_b ? CblasKernel::kInt8Nt : CblasKernel::kInt8Nn))
            for (int N : Ns)
                for (int K : Ks)
                    for (auto ab : {std::pair<int, int>{1, 0}, {1, 1}, {-3, 2}}) {
                        SCOPED_TRACE(testing::Message()
                                     << "tB " << trans_b << " M " << M << " N " << N << " K " << K);
                        // ldb is one more than the stored row length of B, which is K when B is
                        // transposed and N when it is not.
                        const int lda = K + 3, ldb = (trans_b ? K : N) + 1, ldc = N + 2;
                        auto A =
                            zvt::ref::random_values<int8_t>(size_t(M) * lda, 51 + K, -128, 128);
                        auto B = zvt::ref::random_values<int8_t>(size_t(trans_b ? N : K) * ldb,
                                                                 52 + N, -128, 128);
                        auto C = zvt::ref::random_values<int32_t>(size_t(M) * ldc, 53, -1e6, 1e6);
                        std::vector<int32_t> want = C;
                        for (int i = 0; i < M; ++i)
                            for (int j = 0; j < N; ++j) {
                                // One product is at most 16384 in size, so with K up to 57 the sum
                                // stays within 933888 and the factors used here cannot push the
                                // result out of int32.
                                int64_t s = 0;
                                for (int k = 0; k < K; ++k)
                                    s +=
                                        int64_t(A[size_t(i) * lda + k]) *
                                        (trans_b ? B[size_t(j) * ldb + k] : B[size_t(k) * ldb + j]);
                                int32_t& c = want[size_t(i) * ldc + j];
                                // Reads the old C and then replaces it. With factors -3 and 2, a
                                // sum of 10 and an old value of 7 give -30 + 14 = -16.
                                c = int32_t(uint32_t(ab.first * s + int64_t(ab.second) * c));
                            }
                        // The integer entry takes alpha before A and beta between B and C, unlike
                        // the float entry, which takes both last.
                        ASSERT_EQ(
                            zvela::cblas_sgemm_int8(0, trans_b, M, N, K, ab.first, A.data(), lda,
                                                    B.data(), ldb, ab.second, C.data(), ldc),
                            0);
                        ASSERT_EQ(C, want);
                    }
}

// Extreme operands: four products of 16384 would wrap a 16-bit partial sum; the sums are exact.
TEST(CblasInt8, ExtremeValuesAreExact) {
    // Each want is K * a * b, for example 32 * 127 * 127 = 516128. K = 33 leaves one step beyond
    // 32, which adds a single product: 524288 + 16384 = 540672.
    struct Case {
        int K;
        int8_t a, b;
        int32_t want;
    } const cases[] = {{32, -128, -128, 524288},
                       {8, -128, -128, 131072},
                       {32, 127, 127, 516128},
                       {32, -128, 127, -520192},
                       {33, -128, -128, 540672}};
    for (const Case& c : cases)
        for (int trans_b = 0; trans_b <= 1; ++trans_b) {
            const int M = 3, N = 5;
            // Constant matrices make the result the same for both layouts of B, and N * K elements
            // are enough for either one.
            std::vector<int8_t> A(size_t(M) * c.K, c.a), B(size_t(N) * c.K, c.b);
            // The 77 makes a wrongly handled beta visible: rounding 0.9 up to 1 would turn 524288
            // into 524365.
            std::vector<int32_t> C(size_t(M) * N, 77);
            ASSERT_EQ(zvela::cblas_gemm(3, 0, trans_b, M, N, c.K, A.data(), c.K, B.data(),
                                        trans_b ? c.K : N, C.data(), N, 1.0f, 0.9f),
                      0);
            // beta 0.9 truncates to 0: C = acc.
            for (int32_t v : C) ASSERT_EQ(v, c.want) << "K " << c.K << " tB " << trans_b;
        }
}

TEST(CblasInt8, TransposedARefused) {
    std::vector<int8_t> A(6, 1), B(6, 1);
    std::vector<int32_t> C(4, 9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zvela::cblas_sgemm_int8(1, 1, 2, 2, 3, 1, A.data(), 2, B.data(), 3, 0, C.data(), 2),
              -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cblas_sgemm int8 support !TransA && TransB only.");
    // With beta 0 a product would have replaced the nines, so finding them means C was not
    // written.
    EXPECT_EQ(C, std::vector<int32_t>(4, 9));
}

// A's last row ends at a page that cannot be read: no kernel may touch rows past M - 1.
TEST(CblasGuardPage, NoReadPastLastRowOfA) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // A read in the second page now raises a fault, so a kernel that goes too far ends the test
    // run instead of passing unnoticed.
    ASSERT_EQ(mprotect(static_cast<char*>(mem) + page, page, PROT_NONE), 0);
    char* end = static_cast<char*>(mem) + page;
    const int N = 6, K = 12;
    for (int M = 1; M <= 7; ++M) {
        SCOPED_TRACE(M);
        // Places A so that its last element touches the page boundary. The largest case, 7 * 12
        // floats, takes 336 bytes and fits in the first page.
        float* Af = reinterpret_cast<float*>(end) - size_t(M) * K;
        auto src = zvt::ref::random_values<float>(size_t(M) * K, 61);
        std::memcpy(Af, src.data(), src.size() * sizeof(float));
        auto B = zvt::ref::random_values<float>(size_t(N) * K, 62);
        std::vector<float> C(size_t(M) * N), want(C.size());
        for (int tb = 0; tb <= 1; ++tb) {
            ASSERT_EQ(
                zvela::cblas_sgemm(0, tb, M, N, K, Af, K, B.data(), tb ? K : N, C.data(), N, 1, 0),
                0);
            // The reference reads the ordinary copy in src, not the mapped page.
            if (tb)
                zvt::ref::sgemm_nt(M, N, K, src.data(), K, B.data(), K, want.data(), N, 1, 0);
            else
                zvt::ref::sgemm_nn(M, N, K, src.data(), K, B.data(), N, want.data(), N, 1, 0);
            ASSERT_EQ(C, want);
        }
        // Reuses the same end of the page for bytes and overwrites part of the float matrix. That
        // is fine because the float checks of this round are done and the next round copies its
        // data in again.
        int8_t* Ai = reinterpret_cast<int8_t*>(end) - size_t(M) * K;
        std::memset(Ai, 3, size_t(M) * K);
        std::vector<int8_t> Bi(size_t(N) * K, 2);
        std::vector<int32_t> Ci(size_t(M) * N);
        for (int tb = 0; tb <= 1; ++tb) {
            ASSERT_EQ(zvela::cblas_sgemm_int8(0, tb, M, N, K, 1, Ai, K, Bi.data(), tb ? K : N, 0,
                                              Ci.data(), N),
                      0);
            // Each element is a sum of K products 3 * 2, so 72 for K = 12.
            ASSERT_EQ(Ci, std::vector<int32_t>(Ci.size(), 6 * K));
        }
    }
    munmap(mem, 2 * page);
}

}  // namespace
