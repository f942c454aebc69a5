// Index-driven readers. Indices are int64 (or int32) tensors; a negative index counts from the end
// of its axis and an index outside the axis is refused with ZVELA_INDEX_OUT_OF_RANGE before it is
// read.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Whole slices of x along `axis`, one per index: y = x's extents with the axis replaced by i's.
int gather_arm(const Tensor* x, const Tensor* i, Tensor* y, int32_t axis);

// Single elements: i has y's shape and replaces the coordinate of `axis`.
int gatherelements_arm(const Tensor* x, const Tensor* i, Tensor* y, int32_t axis);

// Slices addressed by tuples of leading coordinates after `batch_dims` shared axes.
int gathernd_arm(const Tensor* x, const Tensor* i, Tensor* y, uint32_t batch_dims);

// The shape gathernd_arm writes: i's extents without the last, then x's from batch_dims + m on.
int gathernd_shape(const ShapeBlock& x, const ShapeBlock& i, uint32_t batch_dims, ShapeBlock* y);

}  // namespace zvela
