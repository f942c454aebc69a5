// Condition-driven writers: Compress keeps the slices (or flat elements) whose condition byte is
// non-zero; NonZero writes the coordinates of the non-zero elements as int64 rows, one per axis.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// axis: counted from the end when negative, axis 0 when it stays at or below 0. flatten: the data
// is one run of elements. Only the first min(condition entries, extent) entries are used.
int compress_arm(const Tensor* x, const Tensor* condition, Tensor* y, int32_t axis, bool flatten);

// y holds rank rows of n = element count values; row d starts at element d * n.
int nonzero_arm(const Tensor* x, Tensor* y);

}  // namespace zvela
