// Matrix products on whole tensors: C = alpha * op(A) * op(B) (+ beta * C), float32, or int8
// operands accumulating into int32, with an optional per-column bias and, for int32 results with
// QuantType 3, a rescale of C to its own scale. No packing, no workspace.
//
// A tensor is read as a matrix of dims[0] rows by dims[1] columns, row-major. A not transposed is
// M x K, transposed K x M; B not transposed is K x N, transposed N x K; C is M x N. The caller
// sizes B and C to fit.
//
// Returns 0 when the product was formed (then the bias and the rescale follow) and -1 when it was
// not: an element type of A other than float32 or int8, a transposed int8 A whose C is not
// int32, or a scratch allocation failure. On -1 nothing is written, bias included.
#pragma once

#include <cstdint>

#include "ops/arm/kernel_zblas/gemm/gemm_codes.h"
#include "zvela_types.h"

namespace zvela {

int linalg_gemm(Tensor* A, uint32_t transA, Tensor* B, uint32_t transB, Tensor* C,
                uint32_t quant_type, Tensor* bias, float alpha, float beta);

// Batched form over 3-D tensors (batch in dims[0]); transposed A is not supported.
int linalg_batch_gemm(Tensor* A, Tensor* B, Tensor* C, uint32_t transA, uint32_t transB,
                      float alpha, float beta);

// The product routes by element type and transposition, as data: linalg_gemm reads this table,
// and the tests walk it.
struct LinalgDims {
    int32_t M, N, K;
};
struct LinalgRoute {
    const char* name;
    uint16_t dtype;
    uint8_t transA, transB;
    LinalgDims (*dims)(const Tensor* A, const Tensor* B);
    int (*product)(const LinalgDims& d, const Tensor* A, const Tensor* B, Tensor* C, float alpha,
                   float beta);
};
extern const LinalgRoute kLinalgRoutes[];
extern const int kLinalgRouteCount;

}  // namespace zvela
