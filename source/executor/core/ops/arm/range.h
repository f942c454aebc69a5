// Arithmetic sequence start, start + delta, ... up to a limit, in any pair of output and input
// numeric types.
#pragma once

#include "zvela_types.h"

namespace zvela {

// Reads the first element of start, limit and delta, all with start's element type, and writes at
// most as many elements as the output holds. Comparisons and sums are made in the common type of
// the output and input types; the running value is held in the output type. Types outside the nine
// numeric ones are fatal (ZVELA_NOT_SUPPORTED when the host survives it); an operand too small to
// hold one element answers ZVELA_SHAPE_DISAGREES.
int range_arm(const Tensor* start, const Tensor* limit, const Tensor* delta, Tensor* output);

}  // namespace zvela
