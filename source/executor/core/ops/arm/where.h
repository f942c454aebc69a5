// Elementwise selection from X where a condition byte is non-zero, else from Y, with all three
// operands broadcast numpy-style.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Copies `width`-byte elements (4 or 8) into the broadcast of the three shapes, in row-major
// order. `out` must hold the product of the broadcast extents.
void where_select(const uint8_t* cond, const void* x, const void* y, void* out,
                  const ShapeBlock* cs, const ShapeBlock* xs, const ShapeBlock* ys, size_t width);

// X float32 or int64; Y and the output of X's type (ZVELA_INPUT_MISMATCH); Cond read as one byte
// per element. Answers ZVELA_NOT_SUPPORTED for other X types, ZVELA_NOT_BROADCASTABLE when the
// shapes do not broadcast, ZVELA_SHAPE_DISAGREES when the output (or Cond's storage) is too small,
// all before any write. An empty broadcast reads nothing.
int where_arm(const Tensor* cond, const Tensor* x, const Tensor* y, Tensor* out);

}  // namespace zvela
