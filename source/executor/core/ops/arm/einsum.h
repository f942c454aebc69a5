// The fixed Einstein-summation patterns on float32 tensors (dense, row-major):
//   1: A [I, K], B [J, K]    -> Y [I, J, K], Y[i, j, k] = A[i, k] * B[j, k]
//   2: A [P, Q, K], B [K, Q, N] -> Y [P, Q, N], sum over k of A[p, q, k] * B[k, q, n]
//   3: A [P, Q, K], B [Q, N, K] -> Y [P, Q, N], sum over k of A[p, q, k] * B[q, n, k]
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Output shape of a pattern for the operand shapes: 0, ZVELA_BAD_ARGUMENT for an unknown pattern,
// ZVELA_SHAPE_DISAGREES when the shapes do not fit it.
int einsum_output_shape(int32_t code, const ShapeBlock* a, const ShapeBlock* b, ShapeBlock* out);

// The caller checks shapes and types. Returns 0; -1 for an unknown pattern or a failed scratch
// allocation (nothing written).
int einsum_arm(Tensor* A, Tensor* B, int32_t code, Tensor* Y);

void einsum_outer_mul(const float* a, const float* b, int32_t I, int32_t J, int32_t K, float* y);
// Rows of A (P * Q of them, K long) times the [N, K] matrix of their q, through the product layer.
int einsum_batched_rowmat(const float* a, const float* b, int32_t P, int32_t Q, int32_t K,
                          int32_t N, float* y);
// The cols x rows transpose of a rows x cols matrix.
void einsum_transpose_f32(float* destination, const float* source, int32_t rows, int32_t cols);

}  // namespace zvela
