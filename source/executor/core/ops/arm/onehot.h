// OneHot's kernel: one-hot rows along a new axis of the output.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Fills y with the off value v[0] and writes the on value v[1] at each index of x along axis `axis`
// (negative counts from the end of y's axes); both values pass through float32. The depth d is not
// read: y's extent on the axis is. An index outside the extent leaves its row off.
// ZVELA_AXIS_OUT_OF_RANGE for an axis outside y, ZVELA_SHAPE_DISAGREES when y is not x with one
// axis inserted or a tensor does not hold its shape, ZVELA_NOT_SUPPORTED (after the fatal log) for
// an unsupported type.
int onehot_arm(const Tensor* x, const Tensor* d, const Tensor* v, Tensor* y, int32_t axis);

}  // namespace zvela
