// The output-shape rule of the global pools: every spatial axis becomes 1.
#pragma once

#include "registry.h"
#include "zvela_types.h"

namespace zvela {

inline int global_pool_infer_shape(TensorDesc** in, int n_in, TensorDesc** out) {
    if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
    out[0]->shape = in[0]->shape;
    out[0]->values = nullptr;
    if (n_in != 1) return ZVELA_WRONG_INPUT_COUNT;
    for (uint32_t i = 2; i < in[0]->shape.rank && i < kMaxRank; ++i) out[0]->shape.dims[i] = 1;
    return 0;
}

}  // namespace zvela
