// Element-wise conversion between the numeric element types.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Converts every element of `in` into `out`, whose element type must equal `to`. Float32 to integer
// truncates toward zero and saturates at the 32- or 64-bit limits (NaN gives 0), then keeps the low
// bits for narrower targets; integers wrap, zero- or sign-extend by the source. Types outside
// float32, uint8..int64, uint32 and uint64 are fatal. Returns 0, or after a fatal stop that the
// host survived ZVELA_BAD_ARGUMENT (type mismatch) or ZVELA_NOT_SUPPORTED (unsupported type);
// ZVELA_SHAPE_DISAGREES when the output cannot hold the input's elements.
int cast_arm(const Tensor* in, Tensor* out, int64_t to);

}  // namespace zvela
