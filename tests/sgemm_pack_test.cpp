// float32 panel packing: layout goldens, both source orientations, and bounds.
#include "ops/arm/kernel_zblas/gemm/sgemm_pack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/guard_page.h"
#include "support/ref_gemm.h"

namespace {

using zvela::pack_f32_col_panels;
using zvela::pack_f32_row_panels;

// X(p, k) = 100 p + k: every value names its position.
std::vector<float> logical(int32_t P, int32_t K) {
    std::vector<float> x(size_t(P) * K);
    for (int32_t p = 0; p < P; ++p)
        for (int32_t k = 0; k < K; ++k) x[size_t(p) * K + k] = float(100 * p + k);
    return x;
}

// A literal golden pins the layout itself (the formula in the reference is checked against it).
TEST(SgemmPack, LiteralLayouts) {
    // P = 3 (panels of width 2 and 1), K = 5: one group of four steps, then one step.
    const std::vector<float> x = logical(3, 5);
    const std::vector<float> kmajor = {0, 100, 1,   101, 2,   102, 3,  103,
                                       4, 104, 200, 201, 202, 203, 204};
    const std::vector<float> grouped = {0, 1,   2,   3,   100, 101, 102, 103,
                                        4, 104, 200, 201, 202, 203, 204};
    EXPECT_EQ(zvt::ref_pack(x, 3, 5, 1), kmajor);
    EXPECT_EQ(zvt::ref_pack(x, 3, 5, 0), grouped);
    std::vector<float> got(15);
    pack_f32_row_panels(3, 5, 5, x.data(), got.data(), 1);
    EXPECT_EQ(got, kmajor);
    pack_f32_row_panels(3, 5, 5, x.data(), got.data(), 0);
    EXPECT_EQ(got, grouped);

    // K = 6, w = 8, vector-matrix layout: 8 runs of four steps, then step 4's and step 5's values.
    const std::vector<float> x8 = logical(8, 6);
    std::vector<float> g8(48);
    pack_f32_row_panels(8, 6, 6, x8.data(), g8.data(), 0);
    for (int i = 0; i < 8; ++i)
        for (int t = 0; t < 4; ++t) EXPECT_EQ(g8[4 * i + t], 100 * i + t);
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(g8[32 + 8 * s + i], 100 * i + 4 + s);
}

// Every (P, K, flag) of the table: row-sourced and column-sourced packing both give the golden,
// honour a row length longer than the matrix, and write nothing past P * K elements.
TEST(SgemmPack, GoldensForBothSources) {
    for (int32_t P : {1, 2, 3, 4, 7, 8, 9, 13, 17}) {
        for (int32_t K : {1, 3, 4, 6, 9}) {
            for (int32_t flag : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "P=" << P << " K=" << K << " flag=" << flag);
                const std::vector<float> x = logical(P, K);
                const std::vector<float> golden = zvt::ref_pack(x, P, K, flag);
                // Row source: P rows of K, row length K + 3.
                const int32_t ldr = K + 3;
                std::vector<float> rows(size_t(P) * ldr, -1.0f);
                for (int32_t p = 0; p < P; ++p)
                    for (int32_t k = 0; k < K; ++k)
                        rows[size_t(p) * ldr + k] = x[size_t(p) * K + k];
                // Column source: K rows of P, row length P + 2.
                const int32_t ldc = P + 2;
                std::vector<float> cols(size_t(K) * ldc, -1.0f);
                for (int32_t p = 0; p < P; ++p)
                    for (int32_t k = 0; k < K; ++k)
                        cols[size_t(k) * ldc + p] = x[size_t(p) * K + k];

                std::vector<float> a(golden.size() + 8, -7.0f), b(golden.size() + 8, -7.0f);
                pack_f32_row_panels(P, K, ldr, rows.data(), a.data(), flag);
                pack_f32_col_panels(K, P, ldc, cols.data(), b.data(), flag);
                EXPECT_EQ(std::vector<float>(a.begin(), a.begin() + golden.size()), golden);
                EXPECT_EQ(std::vector<float>(b.begin(), b.begin() + golden.size()), golden);
                for (size_t i = golden.size(); i < a.size(); ++i) {
                    EXPECT_EQ(a[i], -7.0f);
                    EXPECT_EQ(b[i], -7.0f);
                }
                if (K < 4) {
                    EXPECT_EQ(golden, zvt::ref_pack(x, P, K, 1 - flag));
                }
            }
        }
    }
}

TEST(SgemmPack, EmptyMatricesWriteNothing) {
    std::vector<float> src(16, 1.0f), dst(16, -7.0f);
    for (int32_t flag : {0, 1}) {
        pack_f32_row_panels(0, 4, 4, src.data(), dst.data(), flag);
        pack_f32_row_panels(4, 0, 4, src.data(), dst.data(), flag);
        pack_f32_col_panels(0, 4, 4, src.data(), dst.data(), flag);
        pack_f32_col_panels(4, 0, 4, src.data(), dst.data(), flag);
    }
    for (float v : dst) EXPECT_EQ(v, -7.0f);
}

// Sources and destinations that end right before an inaccessible page: no panel width reads or
// writes past the matrix.
TEST(SgemmPack, StaysInsideSourceAndDestination) {
    for (int32_t P : {1, 2, 4, 7, 8, 13}) {
        for (int32_t K : {1, 4, 6, 9}) {
            for (int32_t flag : {0, 1}) {
                const std::vector<float> x = logical(P, K);
                const std::vector<float> golden = zvt::ref_pack(x, P, K, flag);
                std::vector<float> xt(x.size());
                for (int32_t p = 0; p < P; ++p)
                    for (int32_t k = 0; k < K; ++k) xt[size_t(k) * P + p] = x[size_t(p) * K + k];
                zvt::GuardedArray<float> rs(x.size()), cs(x.size()), d(x.size());
                ASSERT_TRUE(rs.ok() && cs.ok() && d.ok());
                rs.assign(x.data());
                cs.assign(xt.data());
                pack_f32_row_panels(P, K, K, rs.data(), d.data(), flag);
                EXPECT_EQ(std::vector<float>(d.data(), d.data() + d.size()), golden);
                pack_f32_col_panels(K, P, P, cs.data(), d.data(), flag);
                EXPECT_EQ(std::vector<float>(d.data(), d.data() + d.size()), golden);
            }
        }
    }
}

}  // namespace
