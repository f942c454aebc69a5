// Index of the largest (smallest) value along one axis, for float32 and int8 tensors.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

struct ArgReduceParams {
    int32_t axis;      // negative counts from the end
    bool select_last;  // among equal extremes the last index wins
    bool smallest;     // ArgMin
};

// Writes one int64 index per output element. Rank 2 along the last axis scans each row from its
// first value; any other axis scans slices from the type's lowest value (highest for ArgMin), read
// in place where the layout allows and otherwise moved into `scratch` by the reduce engine (element
// count x element size bytes, checked). Statuses: ZVELA_NOT_SUPPORTED for a type other than float32
// or int8 (or an output that is not int64), ZVELA_AXIS_OUT_OF_RANGE for the axis,
// ZVELA_BAD_ARGUMENT for a short scratch, ZVELA_SHAPE_DISAGREES for an output smaller than the
// index count.
int arg_reduce_arm(const Tensor* input, Tensor* output, void* scratch, uint64_t scratch_bytes,
                   const ArgReduceParams& p);

}  // namespace zvela
