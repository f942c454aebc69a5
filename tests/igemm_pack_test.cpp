#include <gtest/gtest.h>

#include <vector>

#include "ops/arm/kernel_zblas/gemm/zblas_pack_int8.h"
#include "support/ref_igemm.h"

namespace zvela {
namespace {

// A distinct value per (line, k) so that any misplaced byte shows.
int8_t value(int l, int k) { return static_cast<int8_t>(l * 11 + k * 3 - 60); }

TEST(IgemmPack, TenLinesOfThreeSpelledOut) {
    // One 8-line panel k by k, no 4-line panel, then lines 8 and 9 as they are.
    std::vector<int8_t> src(10 * 3);
    for (int l = 0; l < 10; ++l)
        for (int k = 0; k < 3; ++k) src[l * 3 + k] = static_cast<int8_t>(10 * l + k);
    std::vector<int8_t> want;
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 8; ++l) want.push_back(static_cast<int8_t>(10 * l + k));
    for (int l = 8; l < 10; ++l)
        for (int k = 0; k < 3; ++k) want.push_back(static_cast<int8_t>(10 * l + k));
    std::vector<int8_t> got(30 + 8, 77);
    zblas_pack_int8_rows(10, 3, 3, src.data(), got.data(), 1);
    EXPECT_EQ(std::vector<int8_t>(got.begin(), got.begin() + 30), want);
    for (int i = 30; i < 38; ++i) EXPECT_EQ(got[i], 77) << "wrote past L x K at " << i;
}

// Both packers against the layout's definition, for line counts that exercise every panel kind
// and k lengths around the eight-byte transpose; the rows packer of a matrix and the columns
// packer of its transpose give the same bytes, whatever the layout flag, and a wider source row
// step is honoured.
TEST(IgemmPack, BothPackersMatchTheLayout) {
    const int lines[] = {0, 1, 3, 4, 7, 8, 9, 12, 13, 16, 17, 21};
    const int ks[] = {0, 1, 5, 7, 8, 9, 16, 19};
    for (int L : lines)
        for (int K : ks) {
            SCOPED_TRACE(testing::Message() << L << " lines of " << K);
            const std::vector<int8_t> want = zvt::ref_pack_lines(L, K, value);
            for (int pad : {0, 3}) {
                // Lines as rows (row step K + pad), and lines as columns (row step L + pad).
                std::vector<int8_t> rows_src(static_cast<size_t>(L) * (K + pad) + 1, 0);
                std::vector<int8_t> cols_src(static_cast<size_t>(K) * (L + pad) + 1, 0);
                for (int l = 0; l < L; ++l)
                    for (int k = 0; k < K; ++k) {
                        rows_src[l * (K + pad) + k] = value(l, k);
                        cols_src[k * (L + pad) + l] = value(l, k);
                    }
                for (int flag : {0, 1}) {
                    std::vector<int8_t> a(want.size() + 4, 99), b(want.size() + 4, 99);
                    zblas_pack_int8_rows(L, K, K + pad, rows_src.data(), a.data(), flag);
                    zblas_pack_int8_cols(K, L, L + pad, cols_src.data(), b.data(), flag);
                    EXPECT_EQ(std::vector<int8_t>(a.begin(), a.begin() + want.size()), want);
                    EXPECT_EQ(std::vector<int8_t>(b.begin(), b.begin() + want.size()), want);
                    for (size_t i = want.size(); i < a.size(); ++i) {
                        EXPECT_EQ(a[i], 99);
                        EXPECT_EQ(b[i], 99);
                    }
                }
            }
        }
}

}  // namespace
}  // namespace zvela
