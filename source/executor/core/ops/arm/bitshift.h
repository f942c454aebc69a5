// Element-wise shifts of unsigned integer tensors by per-element counts, under broadcasting.
#pragma once

#include "zvela_types.h"

namespace zvela {

// out = a >> b (right) or the low bits of a << b, at a's element width (uint8, uint16, uint32,
// uint64; b of the same type). A count of the width or more gives 0. Other types are fatal once
// the output has an element; the shape and storage checks are the caller's.
int bitshift(const Tensor* a, const Tensor* b, Tensor* out, bool right);

// Checks the operands (same type ZVELA_INPUT_MISMATCH, broadcast ZVELA_NOT_BROADCASTABLE, output
// capacity ZVELA_SHAPE_DISAGREES), then shifts.
int bitshift_forward(const Tensor* a, const Tensor* b, Tensor* out, bool right);

}  // namespace zvela
