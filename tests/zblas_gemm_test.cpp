/*
 * Tests the zblas matrix product, its packing routine and its workspace query for float and int8
 * data. The main test runs one product with plain and packed operands in both transpose states,
 * requires identical output bytes, and then compares them with a directly computed result. Other
 * tests pin down where packed data lands in the workspace, how int8 scales are combined, and the
 * order of the steps after a float dot product. The rest check that refused calls report a status
 * and leave their outputs untouched. Callers first ask the query for the workspace size, or pass a
 * buffer known to be large enough.
 */
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ops/arm/kernel_zblas/gemm/zblas_pack_int8.h"
#include "support/fatal_guard.h"
#include "support/ref_igemm.h"
#include "tensor_helpers.h"

namespace zvela {
namespace {

// Wraps the caller's memory as a rank 2 tensor without owning it, so the buffer has to outlive the
// tensor.
Tensor matrix(uint16_t dtype, uint32_t rows, uint32_t cols, void* data, float scale = 1.0f) {
    Tensor t{};
    t.dtype = dtype;
    t.shape = make_shape({rows, cols});
    t.data = data;
    t.scale = scale;
    t.elem_size = static_cast<uint8_t>(dtype_size(dtype));
    return t;
}

// Stored form of op(X): the rows x cols matrix m, or its transpose when trans is set.
template <class T>
std::vector<T> stored(const std::vector<T>& m, int rows, int cols, bool trans) {
    if (!trans) return m;
    std::vector<T> t(m.size());
    // The transpose has rows of length rows, so element (r, c) goes to c * rows + r. In a 2x3
    // matrix, element (1, 0) moves from index 3 to index 1.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) t[c * rows + r] = m[r * cols + c];
    return t;
}

// The product is M x N, and K is the length shared by the two operands.
struct Shape {
    int M, N, K;
};
// Includes a 1x1 result, a single row, a single column and K = 1 beside general sizes, most of
// them not multiples of 4 or 8.
const Shape kShapes[] = {{1, 1, 9}, {1, 10, 17}, {6, 1, 5}, {13, 13, 33}, {9, 4, 8}, {3, 17, 1}};

// One product in every transpose case, with each operand plain or pre-packed: the pre-packed
// copies give the same C bytes as packing inside the product, and the result is the reference.
TEST(ZblasGemm, PrePackedOperandsGiveTheSameResultBothTypes) {
    for (const Shape& s : kShapes)
        for (int ta : {0, 3})  // any non-zero flag transposes
            for (int tb : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << s.M << "x" << s.N << "x" << s.K << " tA " << ta << " tB " << tb);
                const auto a8 = zvt::random_ints<int8_t>(size_t(s.M) * s.K, -128, 127, s.M + ta);
                const auto b8 = zvt::random_ints<int8_t>(size_t(s.K) * s.N, -128, 127, s.N + tb);
                // The float operands are the same integers scaled down, so both types share one
                // set of random data.
                std::vector<float> af(a8.begin(), a8.end()), bf(b8.begin(), b8.end());
                for (float& v : af) v *= 0.01f;
                for (float& v : bf) v *= 0.02f;
                // Only the stored copies depend on the flags. The expected values further down
                // always use the untransposed a8, b8, af and bf.
                auto sa8 = stored(a8, s.M, s.K, ta), sb8 = stored(b8, s.K, s.N, tb);
                auto saf = stored(af, s.M, s.K, ta), sbf = stored(bf, s.K, s.N, tb);

                for (uint16_t type : {kFloat32, kInt8}) {
                    const bool f = type == kFloat32;
                    void* a = f ? static_cast<void*>(saf.data()) : sa8.data();
                    void* b = f ? static_cast<void*>(sbf.data()) : sb8.data();
                    // With the flag set, the tensor describes the stored matrix, so its rows and
                    // columns are swapped as well.
                    Tensor A =
                        ta ? matrix(type, s.K, s.M, a, 0.5f) : matrix(type, s.M, s.K, a, 0.5f);
                    Tensor B =
                        tb ? matrix(type, s.N, s.K, b, 0.25f) : matrix(type, s.K, s.N, b, 0.25f);
                    uint64_t ws_bytes = 0;
                    ASSERT_EQ(zblas_gemm_get_workspace_desc(&A, ta, &B, tb, &ws_bytes), 0);
                    const size_t e = dtype_size(type);
                    // Both operands plus 64 extra bytes. For 1x1x9 in float that is 64 + 4 * (9 +
                    // 9) = 136.
                    EXPECT_EQ(ws_bytes, 64 + e * (size_t(s.M) * s.K + size_t(s.K) * s.N));
                    std::vector<uint8_t> ws(ws_bytes);
                    Tensor W = matrix(kInt8, static_cast<uint32_t>(ws_bytes), 1, ws.data());
                    W.shape = make_shape({static_cast<uint32_t>(ws_bytes)});
                    // An empty matrix with null data is how these tests pass no bias.
                    const Tensor no_bias = matrix(kInt32, 0, 0, nullptr);

                    // Pre-packed copies of both operands, as a weight packer makes them.
                    std::vector<uint8_t> pa(ws_bytes), pb(ws_bytes);
                    // Copying the tensors keeps shape, type and scale; only the data pointer is
                    // redirected, so packing does not overwrite the plain operands.
                    Tensor PA = A, PB = B;
                    PA.data = pa.data();
                    PB.data = pb.data();
                    // Drops to 0 when the result is a single row or column: 6x1x5 packs with 0 and
                    // 13x13x33 with 1.
                    const int32_t flag = s.M != 1 && s.N != 1 ? 1 : 0;
                    ASSERT_EQ(zdnn_gemm_pack_matrix(&PA, &A, ta, zdnn_kLeftOperand, flag), 0);
                    ASSERT_EQ(zdnn_gemm_pack_matrix(&PB, &B, tb, zdnn_kRightOperand, flag), 0);
                    // Set by hand once packing is done. Besides its new buffer, this is how the
                    // test marks an operand as already packed.
                    PA.layout = PB.layout = kLayoutPackedMatrix;

                    // Holds the result of the plain-by-plain product, which runs first; the other
                    // three combinations must match it byte for byte.
                    std::vector<uint8_t> first;
                    const Tensor* lefts[] = {&A, &PA};
                    const Tensor* rights[] = {&B, &PB};
                    for (const Tensor* L : lefts)
                        for (const Tensor* R : rights) {
                            // The old contents are junk on purpose. Beta is 0, so they must not
                            // enter the result, and an element left unwritten would fail the
                            // reference check below.
                            std::vector<uint8_t> c(size_t(s.M) * s.N * e, 0xEE);
                            Tensor C = matrix(type, s.M, s.N, c.data(), 0.001f);
                            ASSERT_EQ(
                                zblas_gemm(L, ta, R, tb, &C, 3, 0, &no_bias, 0, 0, &W, 1.0f, 0.0f),
                                0);
                            if (first.empty())
                                first = c;
                            else
                                EXPECT_EQ(c, first);
                        }
                    if (f) {
                        const float* c = reinterpret_cast<const float*>(first.data());
                        for (int i = 0; i < s.M; ++i)
                            for (int j = 0; j < s.N; ++j) {
                                double want = 0, mag = 0;
                                for (int k = 0; k < s.K; ++k) {
                                    want += double(af[i * s.K + k]) * bf[k * s.N + j];
                                    // Sums the absolute products, because rounding error grows
                                    // with the size of the terms even when they cancel out in the
                                    // sum. The tolerance scales with it, and the added 1e-3 keeps
                                    // it above zero if all the terms are zero.
                                    mag += std::fabs(double(af[i * s.K + k]) * bf[k * s.N + j]);
                                }
                                EXPECT_NEAR(c[i * s.N + j], want, 1e-6 * s.K * (mag + 1e-3));
                            }
                    } else {
                        std::vector<int8_t> want(size_t(s.M) * s.N);
                        // The last argument is the factor applied to the integer sums, C's scale
                        // over the product of the input scales: 0.001 / 0.125 = 0.008, so a sum of
                        // 1000 becomes 8. The int8 result has to match exactly, with no tolerance.
                        zvt::ref_igemm(s.M, s.N, s.K, a8.data(), b8.data(), want.data(), 3, nullptr,
                                       0, 0, 0, 0.001f / (0.5f * 0.25f));
                        EXPECT_EQ(std::memcmp(want.data(), first.data(), want.size()), 0);
                    }
                }
            }
}

TEST(ZblasGemm, PackedLeftPutsTheRightOperandAtTheWorkspaceStart) {
    const int M = 5, N = 6, K = 7;
    auto a = zvt::random_ints<int8_t>(M * K, -50, 50, 1),
         b = zvt::random_ints<int8_t>(K * N, -50, 50, 2);
    std::vector<int8_t> pa(M * K + 64), c(M * N), ws(256, 0), want(K * N);
    Tensor A = matrix(kInt8, M, K, a.data()), B = matrix(kInt8, K, N, b.data());
    Tensor PA = A;
    PA.data = pa.data();
    ASSERT_EQ(zdnn_gemm_pack_matrix(&PA, &A, 0, zdnn_kLeftOperand, 1), 0);
    PA.layout = kLayoutPackedMatrix;
    // The size is fixed at 256 without a query; by the query's formula this product needs 64 + 35
    // + 42 = 141 bytes.
    Tensor C = matrix(kInt8, M, N, c.data()), W = matrix(kInt8, 256, 1, ws.data());
    const Tensor no_bias = matrix(kInt32, 0, 0, nullptr);
    ASSERT_EQ(zblas_gemm(&PA, 0, &B, 0, &C, 100, 0, &no_bias, 0, 0, &W, 1.0f, 0.0f), 0);
    // Packs B directly to get the expected bytes. With the left operand already packed, B's 42
    // bytes must sit at offset 0 of the workspace and not behind space kept for A.
    zblas_pack_int8_cols(K, N, N, b.data(), want.data(), 1);
    EXPECT_EQ(std::vector<int8_t>(ws.begin(), ws.begin() + K * N), want);
}

// The input scale is the sum of the exponents for QuantType 0 and the product of the scales
// otherwise: with A.scale 3 and B.scale 4 an accumulator of 40 becomes 40 * 2^(5 - 7) = 10, or
// 40 * 6 / 12 = 20.
TEST(ZblasGemm, Int8InputScaleFollowsTheQuantType) {
    int8_t a[2] = {4, 3}, b[2] = {7, 4};  // 28 + 12 = 40
    struct Case {
        int qt;
        float c_scale;
        int8_t want;
    };
    for (const Case& k : {Case{0, 5.0f, 10}, Case{1, 6.0f, 20}, Case{3, 6.0f, 20}}) {
        int8_t c = 0;
        Tensor A = matrix(kInt8, 1, 2, a, 3.0f), B = matrix(kInt8, 2, 1, b, 4.0f),
               C = matrix(kInt8, 1, 1, &c, k.c_scale);
        const Tensor no_bias = matrix(kInt32, 0, 0, nullptr);
        // A one-by-one result runs with a null workspace.
        ASSERT_EQ(zblas_gemm(&A, 0, &B, 0, &C, k.qt, 0, &no_bias, 0, 0, nullptr, 1.0f, 0.0f), 0);
        EXPECT_EQ(c, k.want) << "qt " << k.qt;
    }
}

// A one-by-one float product: the dot product, then bias, the old C and the activation.
TEST(ZblasGemm, DotProductTakesTheWholeEpilogue) {
    float a[3] = {1.0f, 2.0f, 3.0f}, b[3] = {-1.0f, -2.0f, -2.0f}, bias = 2.0f;  // -11 + 2
    float c = 1.0f;
    Tensor A = matrix(kFloat32, 1, 3, a), B = matrix(kFloat32, 1, 3, b),  // stored N x K
        C = matrix(kFloat32, 1, 1, &c), Bias = matrix(kFloat32, 1, 1, &bias);
    // The dot product is -1 - 4 - 6 = -11, the bias makes it -9 and the old C, with beta 1, makes
    // it -8. The activation then scales that negative value by 0.125 to -1. Adding the old C after
    // the activation would give -0.125 instead.
    ASSERT_EQ(zblas_gemm(&A, 0, &B, 1, &C, 100, 0, &Bias, 0, 2, nullptr, 1.0f, 1.0f), 0);
    EXPECT_FLOAT_EQ(c, -8.0f * 0.125f);
}

// Refused products answer a status and leave C as it was.
TEST(ZblasGemm, RefusedProductsLeaveCUntouched) {
    zvt::AbortReturns keep_running;
    zvt::LogCapture log;
    std::vector<float> af(12, 1.0f), bf(12, 1.0f);
    std::vector<int8_t> a8(12, 1), b8(12, 1);
    std::vector<uint8_t> ws(1024);
    struct Case {
        const char* what;
        uint16_t a_type, c_type;
        uint32_t b_rows;
        float alpha, beta;
        uint32_t ws_bytes, c_rows;
        int32_t want;
    };
    // Each row breaks one condition. A is 3x4, so B needs 4 rows and C needs 3. The float
    // workspace would have to hold 64 + 4 * (12 + 12) = 160 bytes, far more than 40. A beta of 0.5
    // is refused for both types, although the float dot product above accepts 1.
    const Case cases[] = {
        {"float A into int8 C", kFloat32, kInt8, 4, 1, 0, 1024, 3, ZVELA_NOT_SUPPORTED},
        {"int8 A into float C", kInt8, kFloat32, 4, 1, 0, 1024, 3, ZVELA_NOT_SUPPORTED},
        {"int32 operands", kInt32, kInt32, 4, 1, 0, 1024, 3, ZVELA_NOT_SUPPORTED},
        {"K disagrees", kFloat32, kFloat32, 3, 1, 0, 1024, 3, ZVELA_SHAPE_DISAGREES},
        {"int8 alpha 2", kInt8, kInt8, 4, 2, 0, 1024, 3, ZVELA_BAD_ARGUMENT},
        {"int8 beta 0.5", kInt8, kInt8, 4, 1, 0.5f, 1024, 3, ZVELA_BAD_ARGUMENT},
        {"float beta 0.5", kFloat32, kFloat32, 4, 1, 0.5f, 1024, 3, ZVELA_BAD_ARGUMENT},
        {"short workspace", kFloat32, kFloat32, 4, 1, 0, 40, 3, ZVELA_BAD_ARGUMENT},
        {"C too small", kInt8, kInt8, 4, 1, 0, 1024, 2, ZVELA_SHAPE_DISAGREES},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const bool f = k.a_type == kFloat32;
        Tensor A = matrix(k.a_type, 3, 4, f ? static_cast<void*>(af.data()) : a8.data());
        Tensor B = matrix(k.a_type, k.b_rows, 3, f ? static_cast<void*>(bf.data()) : b8.data());
        // Has room for a full 3x3 float result of 36 bytes, so even a partial write by a refused
        // product would be seen in the comparison.
        std::vector<uint8_t> c(64, 0x77);
        Tensor C = matrix(k.c_type, k.c_rows, 3, c.data());
        Tensor W = matrix(kInt8, k.ws_bytes, 1, ws.data());
        const Tensor no_bias = matrix(kInt32, 0, 0, nullptr);
        EXPECT_EQ(zblas_gemm(&A, 0, &B, 0, &C, 3, 0, &no_bias, 0, 0, &W, k.alpha, k.beta), k.want);
        EXPECT_EQ(c, std::vector<uint8_t>(64, 0x77));
    }
}

TEST(ZblasGemm, ByteCountsAndWorkspaceQuery) {
    EXPECT_EQ(zblas_matrix_bytes(3, 5, kFloat32), 60);
    EXPECT_EQ(zblas_matrix_bytes(3, 5, kInt16), 30);
    // Unsupported element types answer 0 bytes rather than a status, so a caller has to treat 0 as
    // a refusal.
    EXPECT_EQ(zblas_matrix_bytes(3, 5, kUInt16), 0);
    EXPECT_EQ(zblas_matrix_bytes(3, 5, kInt64), 0);
    EXPECT_EQ(zblas_matrix_bytes(3, 5, kInt32), 60);
    // Past 2 GiB the count stays exact.
    EXPECT_EQ(zblas_matrix_bytes(65536, 65536, kFloat32), int64_t{1} << 34);

    zvt::AbortReturns keep_running;
    zvt::LogCapture log;
    float x[4] = {};
    Tensor A = matrix(kFloat32, 2, 3, x), B = matrix(kFloat32, 2, 3, x);
    // A marker value: the refused query must not write its output.
    uint64_t bytes = 12345;
    EXPECT_EQ(zblas_gemm_get_workspace_desc(&A, 0, &B, 0, &bytes), ZVELA_SHAPE_DISAGREES);
    EXPECT_EQ(bytes, 12345u);
    // Transposing B turns the 2x3 matrix into 3x2, so K is 3 on both sides and the same tensors
    // are now accepted.
    EXPECT_EQ(zblas_gemm_get_workspace_desc(&A, 0, &B, 1, &bytes), 0);
    EXPECT_EQ(bytes, 64u + 6 * 4 + 6 * 4);
}

TEST(ZblasGemm, PackingRefusesAnUnknownOperand) {
    zvt::LogCapture log;
    int8_t src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9};
    Tensor S = matrix(kInt8, 2, 2, src), D = matrix(kInt8, 2, 2, dst);
    // The operand argument 2 is neither the left nor the right operand. The refusal has to come
    // before any byte is written, so the 9s in dst stay.
    EXPECT_EQ(zdnn_gemm_pack_matrix(&D, &S, 0, 2, 1), ZVELA_BAD_ARGUMENT);
    EXPECT_NE(log.text().find("Operand order is NOT support"), std::string::npos);
    for (int8_t v : dst) EXPECT_EQ(v, 9);
}

}  // namespace
}  // namespace zvela
