// Index-driven writers: y is a copy of x with positions overwritten by the updates u, later
// updates winning. Indices are int64 (or int32); a negative index counts from the end of its axis
// and every index is checked (ZVELA_INDEX_OUT_OF_RANGE) before anything is written.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// One index per update element, replacing the coordinate of `axis`; i has u's shape.
int scatterelements_arm(const Tensor* x, const Tensor* i, const Tensor* u, Tensor* y, int32_t axis);

// One tuple of leading coordinates per update slice.
int scatternd_arm(const Tensor* x, const Tensor* i, const Tensor* u, Tensor* y);

// Shared start of both: resolves y's width (fatal for a type without one), checks that u holds
// `updates` elements, and copies x into y.
int scatter_copy(const Tensor* x, const Tensor* u, uint64_t updates, Tensor* y, uint32_t* width);

}  // namespace zvela
