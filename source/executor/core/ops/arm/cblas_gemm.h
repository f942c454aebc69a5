// Row-major matrix products on raw pointers: C = alpha * op(A) * op(B) + beta * C.
//
// Element (r, c) of a matrix with leading dimension ld is at r * ld + c. A is M x K (not
// transposed); B is N x K when transposed (NT), K x N when not (NN); C is M x N.
//
// Every entry returns 0 when it computed and -1 when it did not (unsupported case or scratch
// allocation failure); on -1 C is left exactly as it was. The unsupported cases also print the
// kernel's text on standard output.
//
// Summation order (the results are reproducible bit for bit and the references follow it):
//  - float NT: each element keeps four lane sums, lane l summing k = l, l + 4, ... below
//    K4 = K - K mod 4 with fused multiply-adds; the lanes are reduced as (l0 + l1) + (l2 + l3).
//    In columns below N - N mod 4 the epilogue comes first (alpha * s, then + beta * C fused when
//    beta is not 0) and the last K mod 4 products are then added as fma(alpha * a, b, C); in the
//    last N mod 4 columns those products are added to s first and the epilogue follows.
//  - float NN: each element is one fused multiply-add chain over k = 0 .. K - 1 from 0, then
//    the epilogue (alpha * s, + beta * C fused when beta is not 0).
//  - int8: exact int32 sums (wrapping only past 32 bits), C = alpha * acc + beta * C with 32-bit
//    wrap-around.
// With alpha 1 and beta 0 the epilogue is the sum itself. With beta == 0, C is never read, so
// stale values (inf, NaN) in the output cannot leak in. No row of A past M - 1 is addressed.
#pragma once

#include <cstdint>

namespace zvela {

int cblas_gemm(uint16_t dtype, int32_t transA, int32_t transB, int32_t M, int32_t N, int32_t K,
               const void* A, int32_t lda, const void* B, int32_t ldb, void* C, int32_t ldc,
               float alpha, float beta);

int cblas_sgemm(int32_t transA, int32_t transB, int32_t M, int32_t N, int32_t K, const float* A,
                int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc, float alpha,
                float beta);

// C = A * B with dense operands (A rows K apart, B and C rows N apart).
int cblas_sgemm_nn(const float* A, const float* B, float* C, int32_t M, int32_t N, int32_t K);

int cblas_sgemm_int8(int32_t transA, int32_t transB, int32_t M, int32_t N, int32_t K, int32_t alpha,
                     const int8_t* A, int32_t lda, const int8_t* B, int32_t ldb, int32_t beta,
                     int32_t* C, int32_t ldc);

// The row tiles of the kernels, as data. A driver walks the tiles of its kernel in list order and
// runs each while its row count fits the rows left, so fewer than four rows take the one-row
// tile (same per-element order) instead of a four-row tile with rows made up.
enum class CblasKernel : uint8_t { kSgemmNt, kSgemmNn, kInt8Nt, kInt8Nn };

struct CblasArgs {
    int32_t N, K;
    const void* A;
    int32_t lda;
    const void* B;  // for float NN: the column panels
    int32_t ldb;
    void* C;
    int32_t ldc;
    float alpha, beta;
    int32_t ialpha, ibeta;
};

struct CblasRowTile {
    const char* name;
    CblasKernel kernel;
    int32_t rows;  // rows of A per step
    int32_t cols;  // columns of C per step in the widest vector part
    void (*run)(const CblasArgs& args, int32_t row0);
};
extern const CblasRowTile kCblasRowTiles[];
extern const int kCblasRowTileCount;

}  // namespace zvela
