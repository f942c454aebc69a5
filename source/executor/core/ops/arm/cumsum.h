// CumSum's kernel: running sums along one axis.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

struct CumSumFlags {
    bool exclusive;  // each element left out of its own sum
    bool reverse;    // sums run from the end of the axis
};

// The axis is the low 32 bits of the first element of an int32 or int64 tensor. Float32 sums in
// single precision, int32/uint32 and int64/uint64 wrap. ZVELA_AXIS_OUT_OF_RANGE for an axis outside
// the rank, ZVELA_SHAPE_DISAGREES when a tensor does not hold its shape, ZVELA_NOT_SUPPORTED (after
// the fatal log) for another type.
int cumsum_arm(const Tensor* x, const Tensor* axis, Tensor* y, CumSumFlags flags);

}  // namespace zvela
