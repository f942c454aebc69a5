// Expand's kernels: broadcast a tensor to the output's recorded shape.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// The channel fast path ([1, C, 1, 1] to [1, C, H, W], float32 or int8) or expand_utils.
// ZVELA_WRONG_INPUT_COUNT when the output has fewer axes than the input or an input extent of 0
// meets a non-zero output extent, ZVELA_SHAPE_DISAGREES when a tensor does not hold its shape,
// ZVELA_NOT_SUPPORTED (after the fatal log) for a type without a width.
int expand_arm(const Tensor* x, Tensor* y);

// The generic path: element j of the trailing output block reads the input at its coordinates
// modulo the input's extents; the leading output axes repeat that block.
int expand_utils(const Tensor* x, Tensor* y);

// rows x width elements: row r holds width copies of source element r.
void expand_repeat_rows_f32(const float* src, uint64_t rows, uint64_t width, float* dst);
void expand_repeat_rows_i8(const int8_t* src, uint64_t rows, uint64_t width, int8_t* dst);

}  // namespace zvela
