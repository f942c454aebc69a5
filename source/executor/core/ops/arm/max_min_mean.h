// Elementwise maximum, minimum and mean of two tensors of one element type, broadcast numpy-style.
#pragma once

#include <cstdint>

#include "ops/arm/broadcast_binary.h"
#include "zvela_types.h"

namespace zvela {

// Each kernel reads A as io[0] and B as io[1]. The output is first filled with the operator's
// identity value, then computed by A's type. Refusals, before any write: an input count other
// than 2 (10021), types that differ between A, B and the output (10010), shapes that do not
// broadcast (10020), an output too small for the result (10024); an output type outside
// float32, int8 and int64 is fatal (10014 when the host survives it). Min has no int8 computation
// and answers 10014 after the fill.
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
