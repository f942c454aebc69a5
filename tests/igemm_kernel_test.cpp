/*
 * Checks the int8 matrix product and its tile kernels against a plain scalar reference. Operands
 * makes seeded random matrices and packs them, so the packed copies feed the code under test while
 * the plain ones feed zvt::ref_igemm. The entries of kEpis set how the int32 sums are brought back
 * to int8, and the results must match exactly, not within a tolerance. Further tests fix
 * hand-worked values, refused alpha and beta, and the agreement of the vector and scalar
 * epilogues.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ops/arm/kernel_zblas/gemm/gemm_int8_epilogue.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm_int8.h"
#include "ops/arm/kernel_zblas/gemm/zblas_pack_int8.h"
#include "support/ref_igemm.h"

namespace zvela {
namespace {

// Plain operands and their packed forms.
struct Operands {
    int M, N, K;
    std::vector<int8_t> A, B, Ap, Bp;  // A M x K, B K x N row-major
    // A and B come from neighbouring seeds, so one seed reproduces both without making them equal.
    // Narrowing lo and hi keeps the sums smaller; the defaults span all of int8.
    Operands(int m, int n, int k, uint32_t seed, int lo = -128, int hi = 127) : M(m), N(n), K(k) {
        A = zvt::random_ints<int8_t>(static_cast<size_t>(M) * K, lo, hi, seed);
        B = zvt::random_ints<int8_t>(static_cast<size_t>(K) * N, lo, hi, seed + 1);
        // The extra element keeps the packed buffers non-empty when K is 0, so data() still points
        // at real storage.
        Ap.resize(A.size() + 1);
        Bp.resize(B.size() + 1);
        zblas_pack_int8_rows(M, K, K, A.data(), Ap.data(), 1);
        zblas_pack_int8_cols(K, N, N, B.data(), Bp.data(), 1);
    }
};

// One requantisation setting. The whole product takes the two scales, while the reference and the
// tile kernels take the single value from p(), so both routes must describe the same scaling.
struct Epi {
    int qt;
    float in_scale, out_scale;
    // QuantType 0 works by shifting and uses the difference, so scales 3 and -6 give -9, a right
    // shift by 9. The others use the ratio, so 2 and 0.019 give 0.0095.
    float p() const { return qt == 0 ? out_scale - in_scale : out_scale / in_scale; }
};

// Every QuantType the product knows and one it does not (2: unscaled), with scales that make
// the sums land around the int8 range.
const Epi kEpis[] = {{0, 3.0f, -6.0f},  {0, 2.0f, 2.0f},   {1, 1.0f, 0.013f}, {3, 0.5f, 0.0041f},
                     {4, 2.0f, 0.019f}, {100, 1.0f, 1.0f}, {2, 1.0f, 0.5f}};

#if defined(__aarch64__)
const int kDims[] = {1, 4, 5, 9, 13, 17};
const int kKs[] = {0, 7, 33};
#else
const int kDims[] = {1, 3, 4, 5, 7, 8, 9, 12, 13, 17};
const int kKs[] = {0, 1, 7, 16, 33};
#endif

// The whole product against the int32 reference and the scalar requantisation: every shape,
// every QuantType, bias per row / per column / an undefined layout / none, each activation,
// beta 0 and 1 over a pre-filled C.
TEST(IgemmProduct, MatchesReferenceOverShapesAndEpilogues) {
    uint32_t seed = 1;
    for (int M : kDims)
        for (int N : kDims)
            for (int K : kKs) {
                const Operands op(M, N, K, seed++);
                // The longer of M and N sizes the bias, so one vector serves both the per-row and
                // the per-column layout.
                const std::vector<int32_t> bias = zvt::random_ints<int32_t>(
                    static_cast<size_t>(M > N ? M : N), -3000, 3000, seed);
                const std::vector<int8_t> C0 =
                    zvt::random_ints<int8_t>(static_cast<size_t>(M) * N, -128, 127, seed + 7);
                int variant = 0;
                for (const Epi& e : kEpis)
                    for (int layout : {-1, 0, 1, 2})
                        for (int act : {0, 1, 2})
                            for (int beta : {0, 1}) {
#if defined(__aarch64__)
                                // Each shape has 7 * 4 * 3 * 2 = 168 variants and this keeps 24 of
                                // them. Because 7 shares no factor with the 24 variants of one
                                // Epi, every mix of layout, activation and beta still runs once
                                // per shape, and each Epi runs three or four times. Changing the
                                // loop sizes can break that spread.
                                if ((variant++ % 7) != 0) continue;
#endif
                                (void)variant;
                                SCOPED_TRACE(testing::Message()
                                             << M << "x" << N << "x" << K << " qt " << e.qt
                                             << " bias layout " << layout << " act " << act
                                             << " beta " << beta);
                                // Layout -1 exists only in this test and means no bias: the call
                                // then gets a null pointer and layout 0.
                                const int32_t* b = layout < 0 ? nullptr : bias.data();
                                const int32_t bl = layout < 0 ? 0 : layout;
                                // Both buffers start from the same old C, so beta 1 adds equal
                                // values on each side and beta 0 shows up leftovers that should
                                // have been ignored.
                                std::vector<int8_t> want = C0, got = C0;
                                zvt::ref_igemm(M, N, K, op.A.data(), op.B.data(), want.data(), e.qt,
                                               b, bl, act, beta, e.p());
                                ASSERT_EQ(zblas_gemm_int8(M, N, K, op.Ap.data(), K, op.Bp.data(), K,
                                                          got.data(), N, e.qt, 0, b, bl,
                                                          static_cast<uint8_t>(act), 1.0f,
                                                          static_cast<float>(beta), e.in_scale,
                                                          e.out_scale, 0.125f),
                                          0);
                                ASSERT_EQ(got, want);
                            }
            }
}

// Each tile kernel alone on one tile of a wider C (row step > tile width), with sums that reach
// the int32 extremes so wrap-around and saturation show.
class IgemmTileKernel : public testing::TestWithParam<IgemmTile> {};

TEST_P(IgemmTileKernel, MatchesReferenceOnItsTile) {
    const IgemmTile& t = GetParam();
    // Three spare columns per row make the row step differ from the tile width, so a kernel that
    // steps by its own width lands on the wrong elements.
    const int ldc = t.cols + 3;
    // Depth 0 leaves only the bias and, with beta 1, the old C in the sum.
    for (int K : {0, 1, 3, 4, 5, 16, 33, 64}) {
        const Operands op(t.rows, t.cols, K, 100 + K);
        // Indexed by row or by column, these eight entries must cover the longer side of each
        // tile. A tile with a side over eight needs more entries here.
        const std::vector<int32_t> bias = {INT32_MAX, -5, INT32_MIN, 70000, 1, -1, 9, 100};
        for (const Epi& e : kEpis)
            for (int layout : {0, 1})
                for (int beta : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "K " << K << " qt " << e.qt << " layout "
                                                    << layout << " beta " << beta);
                    std::vector<int8_t> C =
                        zvt::random_ints<int8_t>(static_cast<size_t>(t.rows) * ldc, -128, 127, K);
                    std::vector<int8_t> want(static_cast<size_t>(t.rows) * t.cols);
                    // The reference is given no row step and works on a dense block, so the tile's
                    // old values are first copied out of the wide C; beta 1 needs them.
                    for (int i = 0; i < t.rows; ++i)
                        for (int j = 0; j < t.cols; ++j) want[i * t.cols + j] = C[i * ldc + j];
                    zvt::ref_igemm(t.rows, t.cols, K, op.A.data(), op.B.data(), want.data(), e.qt,
                                   bias.data(), layout, 2, beta, e.p());
                    std::vector<int8_t> got = C;
                    EXPECT_EQ(t.fn(K, op.Ap.data(), op.Bp.data(), beta, got.data(), ldc, e.qt,
                                   bias.data(), layout, 2, e.p()),
                              0);
                    // Inside the tile the values must equal the reference, and the three columns
                    // to its right must still hold the old C, which catches stores that run past
                    // the tile.
                    for (int i = 0; i < t.rows; ++i)
                        for (int j = 0; j < ldc; ++j)
                            ASSERT_EQ(got[i * ldc + j],
                                      j < t.cols ? want[i * t.cols + j] : C[i * ldc + j])
                                << i << "," << j;
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiles, IgemmTileKernel,
                         testing::ValuesIn(kIgemmTiles, kIgemmTiles + kIgemmTileCount),
                         [](const testing::TestParamInfo<IgemmTile>& i) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores, which binds the name of each tile in the
                             // list.
                             return std::string(i.param.name);
                         });

// One-element products: (acc, qt, p, act) -> expected, the worked values.
TEST(IgemmProduct, WorkedCases) {
    struct Case {
        int32_t acc;
        int qt;
        float p;
        int act;
        int8_t want;
    };
    // A shift of -3 divides by 8 with ties going up: 12 gives 1.5 and then 2, -12 gives -1.5 and
    // then -1. The shift -3.7 is cut to -3, since a shift of -4 would give 1. Activation 2 divides
    // negatives by 8 after saturation, so -500 becomes -128 and then -16. On -3.5, QuantType 3
    // gives -4 and QuantType 4 gives -3.
    const Case cases[] = {
        {12, 0, -3.0f, 0, 2},      {-12, 0, -3.0f, 0, -1}, {1100, 0, -3.0f, 0, 127},
        {-4, 100, 1.0f, 2, 0},     {-5, 100, 1.0f, 2, -1}, {-12, 100, 1.0f, 2, -1},
        {-13, 100, 1.0f, 2, -2},   {9, 100, 1.0f, 2, 9},   {-500, 100, 1.0f, 1, 0},
        {-500, 100, 1.0f, 2, -16}, {300, 2, 0.5f, 0, 127}, {-7, 3, 0.5f, 0, -4},
        {-7, 4, 0.5f, 0, -3},      {7, 1, 0.5f, 0, 4},     {12, 0, -3.7f, 0, 2},
    };
    for (const Case& c : cases) {
        // A 1 x 1 product of K = 1 gives the accumulator as A x B with B = 1 (or the value in C).
        for (const IgemmTile& t :
             std::vector<IgemmTile>(kIgemmTiles, kIgemmTiles + kIgemmTileCount)) {
            const int n = t.rows * t.cols;
            // A and B are all zero and beta is 0, so the per-row bias alone carries the wanted
            // accumulator and every element of the tile must come out the same.
            std::vector<int8_t> A(t.rows, 0), B(t.cols, 0), C(n, 0);
            std::vector<int32_t> bias(8, c.acc);
            t.fn(1, A.data(), B.data(), 0, C.data(), t.cols, c.qt, bias.data(), 0,
                 static_cast<uint8_t>(c.act), c.p);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(C[i], c.want) << t.name << " acc " << c.acc << " qt " << c.qt;
        }
    }
    // The old C joins the accumulator before scaling: 10 + 20 at 0.5 gives 15.
    const int8_t A[1] = {4}, B[1] = {5};
    int8_t C[1] = {10};
    ASSERT_EQ(zblas_gemm_int8(1, 1, 1, A, 1, B, 1, C, 1, 3, 0, nullptr, 0, 0, 1.0f, 1.0f, 1.0f,
                              0.5f, 0.125f),
              0);
    EXPECT_EQ(C[0], 15);
}

TEST(IgemmProduct, RefusedAlphaBetaWriteNothing) {
    const Operands op(5, 5, 4, 3);
    // NaN is listed for both factors because it fails every ordered comparison, so a check written
    // only with < and > would let it through.
    const std::pair<float, float> refused[] = {
        {1.0f, 0.5f}, {2.0f, 0.0f}, {NAN, 0.0f}, {1.0f, NAN}, {1.0f, -1.0f}};
    for (const auto& ab : refused) {
        std::vector<int8_t> C(25, 42);
        EXPECT_EQ(zblas_gemm_int8(5, 5, 4, op.Ap.data(), 4, op.Bp.data(), 4, C.data(), 5, 3, 0,
                                  nullptr, 0, 0, ab.first, ab.second, 1.0f, 1.0f, 0.125f),
                  -1);
        EXPECT_EQ(C, std::vector<int8_t>(25, 42));
    }
}

// The vector epilogue equals the scalar one lane by lane over random sums and parameters.
TEST(IgemmProduct, VectorEpilogueEqualsScalar) {
    std::mt19937 gen(3);
    std::uniform_int_distribution<int32_t> val(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> small(-40000, 40000);
    std::uniform_real_distribution<float> mul(-0.02f, 0.05f);
    std::uniform_int_distribution<int32_t> shift(-40, 40);
    const int qts[] = {0, 1, 3, 4, 100};
    for (int r = 0; r < 20000; ++r) {
        // The cycles of 5 and 3 share no factor, so all 15 pairs of QuantType and activation come
        // up, each more than 1300 times.
        const int qt = qts[r % 5];
        // Shifts up to 40 either way go past the 32-bit width, and the multiplier range includes
        // negative values.
        const float p = qt == 0 ? static_cast<float>(shift(gen)) : mul(gen);
        const IgemmEpilogue ep(qt, p, static_cast<uint8_t>(r % 3));
        int32_t v[8];
        // Lanes 0, 3 and 6 draw from the whole int32 range to force saturation. The others stay
        // within 40000, where rounding differences are not hidden by the clamp.
        for (int i = 0; i < 8; ++i) v[i] = (i % 3 == 0) ? val(gen) : small(gen);
        int8_t out[8];
        // The first four sums must land in the low lanes and the last four in the high lanes, or
        // the comparison by index below fails.
        vst1_s8(out, ep.finish8(vld1q_s32(v), vld1q_s32(v + 4)));
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(out[i], ep.finish1(v[i])) << v[i] << " qt " << qt << " p " << p;
    }
}

}  // namespace
}  // namespace zvela
