// Determinants of small float32 matrices by cofactor expansion along the first column, in a
// fixed order (rows 0 to n - 1, fused multiply-add), so results are reproducible bit for bit.
// The cost grows with n!: this suits the small matrices the operator is used on.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Y[b] = det of the b-th trailing n x n matrix of X, for every batch entry (product of all
// dimensions before the last two). The caller checks the shapes. Returns 0, or -1 when the
// minors' scratch cannot be allocated (nothing written).
int det_arm(const Tensor* X, Tensor* Y);

// Floats of scratch the minors of one n x n determinant need (one buffer per expansion level).
uint64_t det_scratch_floats(int32_t n);

// Determinant of the n x n matrix whose rows start ld floats apart; `scratch` holds
// det_scratch_floats(n) floats.
float det_recursive(const float* m, int32_t n, int32_t ld, float* scratch);

// Determinant of the (n - 1) x (n - 1) matrix left when row i and column j are removed; the minor
// is built in scratch (rows n apart), deeper levels use the scratch after it.
float det_minor(const float* m, int32_t i, int32_t j, int32_t n, int32_t ld, float* scratch);

}  // namespace zvela
