// Reduce engine: copies a tensor into scratch with the reduced axes outermost and the kept axes
// innermost, so the values of output element i lie at i, i + kept, ..., i + (reduced - 1) * kept.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Which axes a list names. count < 0 names none, count 0 every axis, otherwise axes[0..count-1]
// (negative entries count from the end). Returns 0, ZVELA_AXIS_OUT_OF_RANGE for an axis outside
// [-rank, rank - 1] or named twice, ZVELA_BAD_ARGUMENT for a count above the rank.
struct ReduceAxes {
    bool reduced[kMaxRank];
    int64_t kept;           // output elements
    int64_t reduced_count;  // length of every slice; 1 when nothing is reduced
    bool in_place;          // the slices already lie in the input's storage order (nothing moves)
    bool trailing;          // the reduced axes are the innermost ones: slice i is contiguous
};
int reduce_axes(const ShapeBlock& shape, const int32_t* axes, int32_t count, ReduceAxes* out);

// Both engines take validated axes (see reduce_axes) and a scratch of element count x element
// size bytes; they store kept and reduced and return 0. reduce_permute moves 4-byte elements,
// reduce_permute_generic 1-byte elements.
int reduce_permute(const Tensor* input, void* scratch, int64_t* kept, int64_t* reduced,
                   const int32_t* axes, int32_t count);
int reduce_permute_generic(const Tensor* input, void* scratch, int64_t* kept, int64_t* reduced,
                           const int32_t* axes, int32_t count);

}  // namespace zvela
