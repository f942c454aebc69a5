// Softmax family on the coerced 2-D view: everything before the axis forms the rows, everything
// from the axis on forms one contiguous row.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Rows and row length of a tensor for a normalised axis 0 <= a <= rank.
struct RowView {
    uint64_t outer;
    uint64_t inner;
};
RowView coerced_rows(const ShapeBlock& s, int32_t axis);

// The axis of a record normalised against the rank (a negative value counts from the end); -1
// when it lies outside [-rank, rank]. A scalar takes any axis of [-1, 1] as its one row.
int32_t normalise_row_axis(int32_t axis, uint32_t rank);

// One row each; y may be x. The exponentials are the four-lane exp_ps.
void softmax_row(const float* x, float* y, uint64_t n);
void logsoftmax_row(const float* x, float* y, uint64_t n);

// Whole tensors: type, axis and sizes are checked here and nothing is written on a refusal
// (ZVELA_NOT_SUPPORTED for the types, ZVELA_AXIS_OUT_OF_RANGE for the axis, ZVELA_SHAPE_DISAGREES
// for an output smaller than the input). The record is only read.
int softmax_arm(const Tensor* input, Tensor* output, const int32_t* axis);
int logsoftmax_arm(const Tensor* input, Tensor* output, const int32_t* axis);

}  // namespace zvela
