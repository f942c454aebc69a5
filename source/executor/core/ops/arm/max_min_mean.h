// Elementwise maximum, minimum and mean of two tensors of one element type, broadcast numpy-style.
#pragma once

#include <cstdint>

#include "ops/arm/broadcast_binary.h"
#include "zvela_types.h"

namespace zvela {

// Each kernel reads A as io[0] and B as io[1]. The output is first filled with the operator's
// identity value, then computed by A's type. Refusals, before any write: an input count other than
// 2 (ZVELA_WRONG_INPUT_COUNT), types that differ between A, B and the output
// (ZVELA_INPUT_MISMATCH), shapes that do not broadcast (ZVELA_NOT_BROADCASTABLE), an output too
// small for the result (ZVELA_SHAPE_DISAGREES); an output type outside float32, int8 and int64 is
// fatal (ZVELA_NOT_SUPPORTED when the host survives it). Min has no int8 computation and answers
// ZVELA_NOT_SUPPORTED after the fill.
int max_arm(const Tensor* const* io, int n_in, Tensor* out);
int min_arm(const Tensor* const* io, int n_in, Tensor* out);
int mean_arm(const Tensor* const* io, int n_in, Tensor* out);

// The per-operator parts of the shared kernel. A null functor: the type has no computation.
struct PairwiseKernel {
    const char* op;
    float f32_identity;
    int8_t i8_identity;
    int64_t i64_identity;
    BinaryF32 f32;
    BinaryI8 i8;
    int64_t (*i64)(int64_t, int64_t);
};

int pairwise_arm(const PairwiseKernel& k, const Tensor* const* io, int n_in, Tensor* out);

}  // namespace zvela
