// float32 GEMM: the register tiles one by one, the whole product over shape tables against the
// order-faithful and the double references, the refused alpha/beta values and bounds.
#include "ops/arm/kernel_zblas/gemm/f32/sgemm_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ops/arm/kernel_zblas/gemm/sgemm_pack.h"
#include "support/fatal_guard.h"
#include "support/guard_page.h"
#include "support/random_data.h"
#include "support/ref_gemm.h"

namespace {

using zvt::GemmEpilogue;

// Shapes swept on every build; the emulated run keeps the edges.
#if defined(__aarch64__)
const int32_t kSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 33};
#else
const int32_t kSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 33};
#endif
const int32_t kDepths[] = {0, 1, 3, 4, 5, 8, 15, 16, 17, 100};

// Every (bias, activation, beta) combination.
struct EpilogueCase {
    int bias;  // 0 none, 1 per row, 2 per column
    uint8_t act;
    float beta;
};
std::vector<EpilogueCase> all_epilogues() {
    std::vector<EpilogueCase> v;
    for (int bias : {0, 1, 2})
        for (uint8_t act : {0, 1, 2})
            for (float beta : {0.0f, 1.0f}) v.push_back({bias, act, beta});
    return v;
}

struct Product {
    int32_t M, N, K;
    std::vector<float> A, B, bias, C0;  // logical operands, bias, C before the product
};

Product make_product(int32_t M, int32_t N, int32_t K, uint32_t seed) {
    Product p{M, N, K};
    p.A = zvt::random_values(size_t(M) * K, -1.0f, 1.0f, seed);
    p.B = zvt::random_values(size_t(K) * N, -1.0f, 1.0f, seed + 1);
    p.bias = zvt::random_values(size_t(M > N ? M : N), -1.0f, 1.0f, seed + 2);
    p.C0 = zvt::random_values(size_t(M) * N, -1.0f, 1.0f, seed + 3);
    return p;
}

// Packs the operands as the front door does and runs the entry; C is M x N with row length N.
int32_t run_entry(const Product& p, float* C, const GemmEpilogue& e, float alpha = 1.0f) {
    const int32_t M = p.M, N = p.N, K = p.K;
    std::vector<float> a, b;
    const float* ap = p.A.data();
    const float* bp = p.B.data();
    const int32_t flag = (M != 1 && N != 1) ? zvela::kGemmPanelLayout : zvela::kVectorMatrixLayout;
    if (M != 1) {
        a.resize(p.A.size());
        zvela::pack_f32_row_panels(M, K, K, p.A.data(), a.data(), flag);
        ap = a.data();
    }
    if (N != 1) {
        b.resize(p.B.size());
        zvela::pack_f32_col_panels(K, N, N, p.B.data(), b.data(), flag);
        bp = b.data();
    }
    return zvela::zdnn_sgemm_kernel_8x8(M, N, K, ap, K, bp, K, C, N, e.bias, e.bias_layout, e.act,
                                        alpha, e.beta, e.slope);
}

GemmEpilogue epilogue_of(const Product& p, const EpilogueCase& c) {
    GemmEpilogue e;
    e.bias = c.bias ? p.bias.data() : nullptr;
    e.bias_layout = c.bias == 2 ? zvela::kBiasPerColumn : zvela::kBiasPerRow;
    e.act = c.act;
    e.beta = c.beta;
    return e;
}

// Runs one product and checks it bit for bit against the ordered reference and within the
// bound of the double one. With beta 0, C starts as NaN: the old values must not be read.
void check_product(const Product& p, const EpilogueCase& c) {
    SCOPED_TRACE(testing::Message() << "M=" << p.M << " N=" << p.N << " K=" << p.K << " bias="
                                    << c.bias << " act=" << int(c.act) << " beta=" << c.beta);
    const GemmEpilogue e = epilogue_of(p, c);
    std::vector<float> before = p.C0;
    if (c.beta == 0.0f) before.assign(before.size(), std::numeric_limits<float>::quiet_NaN());
    std::vector<float> got = before, want = before;
    ASSERT_EQ(run_entry(p, got.data(), e), 0);
    zvt::ref_sgemm_ordered(p.M, p.N, p.K, p.A.data(), p.B.data(), want.data(), p.N, e);
    const zvt::NaiveResult naive =
        zvt::ref_sgemm_naive(p.M, p.N, p.K, p.A.data(), p.B.data(), before.data(), p.N, e);
    int bad = 0;
    for (size_t i = 0; i < got.size() && bad < 5; ++i) {
        uint32_t gb, wb;
        std::memcpy(&gb, &got[i], 4);
        std::memcpy(&wb, &want[i], 4);
        if (gb != wb || !(std::fabs(got[i] - naive.value[i]) <= naive.bound[i])) {
            ++bad;
            ADD_FAILURE() << "element " << i << ": got " << got[i] << ", ordered " << want[i]
                          << ", double " << naive.value[i] << " +- " << naive.bound[i];
        }
    }
}

TEST(SgemmEntry, ShapeSweepMatchesReferences) {
    const std::vector<EpilogueCase> cases = all_epilogues();
    uint32_t seed = 1;
    for (int32_t M : kSizes)
        for (int32_t N : kSizes)
            for (int32_t K : kDepths) {
                // Each shape gets one epilogue; the table walks through all of them.
                check_product(make_product(M, N, K, seed), cases[seed % cases.size()]);
                ++seed;
            }
}

// Every epilogue on shapes that reach each path: tile edges in both dimensions (9 x 9 puts an
// 8 x 1, a 1 x 8 and the 1 x 1 dot tile beside the 8 x 8), a 4-row tail with row bias, 4 + 2
// column tails with column bias, the one-row product, the swapped one-column product and the
// single dot product; and deep products (K past 256), which the driver may walk in slices of K.
TEST(SgemmEntry, EveryEpilogueOnEveryPath) {
    struct Shape {
        int32_t M, N, K;
    };
    const Shape shapes[] = {{9, 9, 17},  {12, 6, 5},   {33, 33, 100}, {1, 15, 7},
                            {1, 9, 100}, {5, 1, 9},    {17, 1, 3},    {1, 1, 17},
                            {9, 9, 600}, {17, 6, 257}, {4, 33, 513}};
    uint32_t seed = 1000;
    for (const Shape& s : shapes)
        for (const EpilogueCase& c : all_epilogues())
            check_product(make_product(s.M, s.N, s.K, seed++), c);
}

// Hand-computed epilogue values (K = 1, so every output is one product): the leaky slope, ReLU,
// beta 1 adding the old output before the activation, per-row and per-column bias through the
// blocked tiles, the one-row product and the swapped one-column product.
TEST(SgemmEntry, EpilogueValues) {
    struct Case {
        int32_t M, N;
        std::vector<float> A, B, bias;
        int32_t layout;
        uint8_t act;
        std::vector<float> C0;  // empty: beta 0
        std::vector<float> want;
    };
    const std::vector<float> a2 = {1, 2}, b2 = {-8, 3};  // product {-8, 3, -16, 6}
    const Case cases[] = {
        {2, 2, a2, b2, {}, 0, 2, {}, {-1, 3, -2, 6}},
        {2, 2, a2, b2, {}, 0, 1, {}, {0, 3, 0, 6}},
        {2, 2, a2, b2, {}, 0, 1, {13, 5, 17, 5}, {5, 8, 1, 11}},
        {2, 2, a2, b2, {7, 0}, 0, 0, {}, {-1, 10, -16, 6}},
        {2, 2, a2, b2, {7, 0}, 1, 2, {}, {-0.125f, 3, -1.125f, 6}},
        {5, 1, {1, 2, 3, 4, 5}, {-2}, {10, 20, 30, 40, 50}, 0, 0, {}, {8, 16, 24, 32, 40}},
        {5, 1, {1, 2, 3, 4, 5}, {-2}, {10}, 1, 0, {}, {8, 6, 4, 2, 0}},
        {1, 3, {2}, {1, -1, 4}, {1}, 0, 0, {}, {3, -1, 9}},
        {1, 3, {2}, {1, -1, 4}, {1, 2, 3}, 1, 1, {}, {3, 0, 11}},
        {1, 3, {2}, {1, -1, 4}, {}, 0, 2, {1, 1, 1}, {3, -0.125f, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "M=" << c.M << " N=" << c.N << " layout=" << c.layout
                                        << " act=" << int(c.act));
        Product p{c.M, c.N, 1, c.A, c.B};
        GemmEpilogue e;
        e.bias = c.bias.empty() ? nullptr : c.bias.data();
        e.bias_layout = c.layout;
        e.act = c.act;
        e.beta = c.C0.empty() ? 0.0f : 1.0f;
        std::vector<float> C = c.C0.empty() ? std::vector<float>(c.want.size(), 0.0f) : c.C0;
        ASSERT_EQ(run_entry(p, C.data(), e), 0);
        EXPECT_EQ(C, c.want);
    }
}

// alpha other than 1 or beta outside {0, 1} (NaN included): a critical line naming both values,
// status -1, C untouched.
TEST(SgemmEntry, RefusesUnsupportedAlphaBeta) {
    struct Case {
        float alpha, beta;
        const char* text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {{0.5f, 0.0f, "alpha is 0.5, beta is 0"},
                          {1.0f, 0.5f, "alpha is 1, beta is 0.5"},
                          {1.0f, -1.0f, "alpha is 1, beta is -1"},
                          {2.0f, 1.0f, "alpha is 2, beta is 1"},
                          {nan, 0.0f, "alpha is nan"},
                          {1.0f, nan, "beta is nan"}};
    zvt::AbortReturns keep_going;
    for (const Case& c : cases) {
        for (int32_t M : {1, 3, 9}) {
            SCOPED_TRACE(testing::Message() << c.text << " M=" << M);
            const Product p = make_product(M, M == 3 ? 1 : 9, 4, 7);
            std::vector<float> C(size_t(p.M) * p.N, 42.0f);
            GemmEpilogue e;
            e.beta = c.beta;
            zvt::LogCapture log;
            EXPECT_EQ(run_entry(p, C.data(), e, c.alpha), -1);
            EXPECT_NE(log.text().find("only support <alpha, beta> equals to <1.0f, 0.0f> or "
                                      "<1.0f, 1.0f>"),
                      std::string::npos);
            EXPECT_NE(log.text().find(c.text), std::string::npos) << log.text();
            for (float v : C) EXPECT_EQ(v, 42.0f);
        }
    }
}

TEST(SgemmEntryDeathTest, UnsupportedAlphaIsFatal) {
    const Product p = make_product(4, 4, 4, 3);
    std::vector<float> C(16);
    EXPECT_DEATH(run_entry(p, C.data(), GemmEpilogue{}, 0.5f), "only support");
}

// A one-row helper call with M != 1 says so and still computes the single row.
TEST(Sgevm, LogsARowCountOtherThanOne) {
    const int32_t N = 5, K = 6;
    const Product p = make_product(1, N, K, 11);
    std::vector<float> x(size_t(N) * K), got(N), want(N);
    zvela::pack_f32_col_panels(K, N, N, p.B.data(), x.data(), zvela::kVectorMatrixLayout);
    zvt::LogCapture log;
    zvela::sgevm_8x8_helper(2, N, K, p.A.data(), x.data(), got.data(), N, zvela::kStageWhole, 100,
                            nullptr, 0, 0, 1.0f, 0.0f, 1.0f, 0.125f);
    EXPECT_NE(log.text().find("M is 2"), std::string::npos);
    zvt::ref_sgemm_ordered(1, N, K, p.A.data(), p.B.data(), want.data(), N, GemmEpilogue{});
    EXPECT_EQ(got, want);
}

// Each one-row block kernel on its own, on a panel of its width in the vector-matrix layout, with
// the vector, the panel and its W outputs ending right before an inaccessible page.
class SgevmTileTest : public testing::TestWithParam<zvela::SgevmTile> {};

TEST_P(SgevmTileTest, MatchesReferenceWithinItsBuffers) {
    const zvela::SgevmTile& t = GetParam();
    const int32_t W = t.cols;
    uint32_t seed = 700;
    for (int32_t K : kDepths) {
        for (int bias_case = 0; bias_case < 3; ++bias_case) {
            GemmEpilogue e;
            e.act = uint8_t((K + bias_case) % 3);
            e.beta = (K + bias_case) % 2 ? 1.0f : 0.0f;
            SCOPED_TRACE(testing::Message() << t.name << " K=" << K << " bias=" << bias_case
                                            << " act=" << int(e.act) << " beta=" << e.beta);
            const Product p = make_product(1, W, K, seed);
            seed += 4;
            zvt::GuardedArray<float> gv(p.A.size()), gx(p.B.size()), gc{size_t(W)};
            ASSERT_TRUE(gv.ok() && gx.ok() && gc.ok());
            gv.assign(p.A.data());
            zvela::pack_f32_col_panels(K, W, W, p.B.data(), gx.data(), zvela::kVectorMatrixLayout);
            gc.assign(p.C0.data());
            e.bias = bias_case ? p.bias.data() : nullptr;
            e.bias_layout = bias_case == 2 ? 1 : 0;
            t.fn(K, gv.data(), gx.data(), gc.data(), W, zvela::kStageWhole, 100, e.bias,
                 e.bias_layout, e.act, 1.0f, e.beta, 1.0f, e.slope);
            std::vector<float> want = p.C0;
            zvt::ref_sgemm_ordered(1, W, K, p.A.data(), p.B.data(), want.data(), W, e);
            EXPECT_EQ(std::vector<float>(gc.data(), gc.data() + W), want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiles, SgevmTileTest,
                         testing::ValuesIn(zvela::kSgevmTiles,
                                           zvela::kSgevmTiles + zvela::kSgevmTileCount),
                         [](const testing::TestParamInfo<zvela::SgevmTile>& i) {
                             return std::string(i.param.name);
                         });

// ---- the tile family ---------------------------------------------------------------------------

class SgemmTileTest : public testing::TestWithParam<zvela::SgemmTile> {};

// Reference of one tile at one stage: start value from C (scaled by beta for the first and whole
// stages), the tile's summation order, then bias and activation for the last and whole stages.
void ref_tile(const zvela::SgemmTile& t, int32_t K, const float* a, const float* b, float* c,
              int32_t ldc, int32_t stage, const float* bias, int32_t layout, uint8_t act,
              float beta) {
    for (int32_t r = 0; r < t.rows; ++r) {
        for (int32_t j = 0; j < t.cols; ++j) {
            float& out = c[r * ldc + j];
            float start = out;
            if (stage & 1) start = zvt::ref_bits_zero(beta) ? 0.0f : out * beta;
            float s = (t.rows == 1 && t.cols == 1)
                          ? zvt::ref_dot(K, a + r, t.rows, b + j, t.cols, start)
                          : zvt::ref_chain(K, a + r, t.rows, b + j, t.cols, start);
            if (stage >= 2) {
                if (bias) s = s + (layout == 0 ? bias[r] : bias[j]);
                s = zvt::ref_activate(s, act, 0.125f);
            }
            out = s;
        }
    }
}

// Each tile on its own, at every stage, with panels and C ending right before an inaccessible
// page: the tile reads nothing past its panels and writes only its R x W outputs (C's rows are
// three elements longer than the tile; those stay as they were).
TEST_P(SgemmTileTest, MatchesReferenceWithinItsBuffers) {
    const zvela::SgemmTile& t = GetParam();
    const int32_t R = t.rows, W = t.cols, ldc = W + 3;
    uint32_t seed = 500;
    for (int32_t K : kDepths) {
        for (int32_t stage = 0; stage < 4; ++stage) {
            for (int bias_case = 0; bias_case < 3; ++bias_case) {
                const uint8_t act = uint8_t((K + stage + bias_case) % 3);
                const float beta = (stage + bias_case) % 2 ? 1.0f : 0.0f;
                SCOPED_TRACE(testing::Message()
                             << t.name << " K=" << K << " stage=" << stage << " bias=" << bias_case
                             << " act=" << int(act) << " beta=" << beta);
                const std::vector<float> a = zvt::random_values(size_t(R) * K, -1.0f, 1.0f, seed++);
                const std::vector<float> b = zvt::random_values(size_t(W) * K, -1.0f, 1.0f, seed++);
                const std::vector<float> bias = zvt::random_values(8, -1.0f, 1.0f, seed++);
                const std::vector<float> c0 =
                    zvt::random_values(size_t(R - 1) * ldc + W, -1.0f, 1.0f, seed++);
                zvt::GuardedArray<float> ga(a.size()), gb(b.size()), gc(c0.size());
                ASSERT_TRUE(ga.ok() && gb.ok() && gc.ok());
                ga.assign(a.data());
                gb.assign(b.data());
                gc.assign(c0.data());
                const float* bp = bias_case ? bias.data() : nullptr;
                const int32_t layout = bias_case == 2 ? 1 : 0;
                t.fn(K, ga.data(), gb.data(), gc.data(), ldc * 4, stage, 100, bp, layout, act, 1.0f,
                     beta, 1.0f, 0.125f);
                std::vector<float> want = c0;
                ref_tile(t, K, a.data(), b.data(), want.data(), ldc, stage, bp, layout, act, beta);
                EXPECT_EQ(std::vector<float>(gc.data(), gc.data() + gc.size()), want);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiles, SgemmTileTest,
                         testing::ValuesIn(zvela::kSgemmTiles,
                                           zvela::kSgemmTiles + zvela::kSgemmTileCount),
                         [](const testing::TestParamInfo<zvela::SgemmTile>& i) {
                             return std::string(i.param.name);
                         });

// The whole entry on operands that end right before an inaccessible page, with no slack after the
// packed data and C exactly M x N: no tile or one-row kernel touches anything beyond.
TEST(SgemmEntry, StaysInsideUnpaddedBuffers) {
    uint32_t seed = 9000;
    for (int32_t M : {1, 2, 3, 5, 8, 9, 12, 15, 17}) {
        for (int32_t N : {1, 2, 3, 6, 8, 9, 13, 17}) {
            for (int32_t K : {1, 5, 16, 17}) {
                SCOPED_TRACE(testing::Message() << "M=" << M << " N=" << N << " K=" << K);
                const Product p = make_product(M, N, K, seed++);
                const int32_t flag =
                    (M != 1 && N != 1) ? zvela::kGemmPanelLayout : zvela::kVectorMatrixLayout;
                zvt::GuardedArray<float> ga(p.A.size()), gb(p.B.size()), gc(p.C0.size()),
                    gbias{size_t(M)};
                ASSERT_TRUE(ga.ok() && gb.ok() && gc.ok() && gbias.ok());
                if (M == 1)
                    ga.assign(p.A.data());
                else
                    zvela::pack_f32_row_panels(M, K, K, p.A.data(), ga.data(), flag);
                if (N == 1)
                    gb.assign(p.B.data());
                else
                    zvela::pack_f32_col_panels(K, N, N, p.B.data(), gb.data(), flag);
                gc.assign(p.C0.data());
                gbias.assign(p.bias.data());
                GemmEpilogue e;
                e.bias = gbias.data();
                e.beta = 1.0f;
                e.act = 2;
                ASSERT_EQ(
                    zvela::zdnn_sgemm_kernel_8x8(M, N, K, ga.data(), K, gb.data(), K, gc.data(), N,
                                                 gbias.data(), 0, 2, 1.0f, 1.0f, 0.125f),
                    0);
                std::vector<float> want = p.C0;
                zvt::ref_sgemm_ordered(M, N, K, p.A.data(), p.B.data(), want.data(), N, e);
                EXPECT_EQ(std::vector<float>(gc.data(), gc.data() + gc.size()), want);
            }
        }
    }
}

// A row length longer than N: the blocked driver writes only the M x N outputs.
TEST(SgemmEntry, LeavesTheRestOfLongRowsAlone) {
    for (int32_t M : {2, 7, 9}) {
        for (int32_t N : {2, 5, 11}) {
            const int32_t K = 5, ldc = N + 4;
            const Product p = make_product(M, N, K, 77);
            std::vector<float> a(p.A.size()), b(p.B.size());
            zvela::pack_f32_row_panels(M, K, K, p.A.data(), a.data(), 1);
            zvela::pack_f32_col_panels(K, N, N, p.B.data(), b.data(), 1);
            std::vector<float> C(size_t(M) * ldc, 42.0f);
            ASSERT_EQ(zvela::zdnn_sgemm_kernel_8x8(M, N, K, a.data(), K, b.data(), K, C.data(), ldc,
                                                   nullptr, 0, 0, 1.0f, 0.0f, 0.125f),
                      0);
            std::vector<float> want(C.size(), 42.0f);
            zvt::ref_sgemm_ordered(M, N, K, p.A.data(), p.B.data(), want.data(), ldc,
                                   GemmEpilogue{});
            EXPECT_EQ(C, want) << "M=" << M << " N=" << N;
        }
    }
}

}  // namespace

namespace zvela {
// Tile parameters print by name in failure messages.
void PrintTo(const SgemmTile& t, std::ostream* os) { *os << t.name; }
}  // namespace zvela
