// Axis permutation of one dense tensor: whole-block copies and 2-D kernels where the permutation
// allows, a general index mapping otherwise.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// True when perm[0..n) holds every axis 0..rank-1 exactly once.
bool is_axis_permutation(const int32_t* perm, int n, uint32_t rank);

// Y axis i is X axis perm[i]. Elements move by their storage width on every path. Returns 0;
// ZVELA_BAD_ARGUMENT for a perm that does not permute X's axes, -1 for fewer than 1 or more than 6
// axes, ZVELA_NOT_SUPPORTED for an element type without a width, ZVELA_SHAPE_DISAGREES when Y
// cannot hold X's elements.
int transpose_arm(const Tensor* x, Tensor* y, const int32_t* perm, int n);

}  // namespace zvela
