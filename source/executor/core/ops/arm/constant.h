// Kernels that fill their output from attribute values instead of input elements.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Writes the output's dims[0] values of a record (u8 count, u16 type 1/11 as float64 or 7 as int64,
// values from byte 8) and sets the output's type to 1 or 7. -1 for a record without values,
// ZVELA_SHAPE_DISAGREES when the record or the output holds fewer values than asked,
// ZVELA_NOT_SUPPORTED (after the fatal log) for another type.
int constant_arm(const uint8_t* record, uint32_t record_size, Tensor* y);

// Every element of y becomes `value` converted to y's type (toward zero and saturating into the
// 32- or 64-bit integer of the type's sign, then its low bits).
int constantofshape_arm(float value, Tensor* y);

// Zeroes y and writes one at (r, r + k) for every row r of the rank-2 input's rows x cols.
int eyelike_arm(const Tensor* x, Tensor* y, int32_t k);

}  // namespace zvela
