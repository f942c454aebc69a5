// Products against a weight stored beforehand in the packed-weight layout, C = A * W^T, and the
// matrix-vector kernels.
//
// A: M = dims[0] rows of K = dims[1] elements, dense. W: N = dims[0] output columns of K values
// in the LinalgPackedWeight layout. C: M x N, rows N apart (only its element type and data are
// read). Every element of C is written (or, for the accumulating forms, added to) exactly:
//  - int8 into int32: exact sums (wrapping only past 32 bits);
//  - int8 into int16: the exact sum clamped to [-32768, 32767];
//  - float32: one fused multiply-add chain per element over k = 0 .. K - 1 from 0.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Weight W[j][k] (output column j, reduction index k) of an N x K weight: panels of eight
// columns, each holding K rows of eight values, for j below N8 = N rounded down to 8; each later
// column as K consecutive values.
struct LinalgPackedWeight {
    static constexpr int64_t index(int64_t j, int64_t k, int64_t N, int64_t K) {
        return j < (N & ~int64_t(7)) ? (j / 8) * 8 * K + 8 * k + (j % 8) : j * K + k;
    }
};

// By A's element type, then C's: float32 -> float32 (any C), int8 -> int32 (C int32), int8 ->
// int16 (C int16); 0 when computed, -1 (nothing written) for any other pair.
int linalg_gemm_w_packed(Tensor* A, Tensor* W, Tensor* C);
void linalg_gemm_w_packed_i8i8i32(Tensor* A, Tensor* W, Tensor* C);
void linalg_gemm_w_packed_i8i8i16(Tensor* A, Tensor* W, Tensor* C);
void linalg_gemm_w_packed_f32f32f32(Tensor* A, Tensor* W, Tensor* C);

// C += A * W^T: float32 (A type 1) or int32 from int8 (A type 3); -1 for other types.
int linalg_gemm_add_w_packed(Tensor* A, Tensor* W, Tensor* C);
void linalg_gemm_add_w_packed_f32f32f32(Tensor* A, Tensor* W, Tensor* C);
void linalg_gemm_add_w_packed_i8i8i32(Tensor* A, Tensor* W, Tensor* C);

// y[i] = alpha * sum_k A[i * lda + k] * v[k] + beta * y[i], i < M; y is read only when beta is
// not 0. Type 1 float, type 3 int8 into int32 with alpha and beta truncated to integers; other
// types -1. incv and incy are not used (the vectors are dense).
int cblas_gemv(uint16_t dtype, int32_t M, int32_t K, const void* v, int32_t incv, const void* A,
               int32_t lda, void* y, int32_t incy, float alpha, float beta);
// Per row: four lane sums over k = l, l + 4, ... below K - K mod 4 reduced (l0 + l1) + (l2 + l3),
// then the last K mod 4 products by fused multiply-add, then alpha * s (+ beta * y fused).
void cblas_sgemv(int32_t M, int32_t K, const float* v, int32_t incv, const float* A, int32_t lda,
                 float* y, int32_t incy, float alpha, float beta);
void cblas_sgemv_int8(int32_t M, int32_t K, int32_t alpha, const int8_t* v, int32_t incv,
                      const int8_t* A, int32_t lda, int32_t beta, int32_t* y, int32_t incy);

}  // namespace zvela
