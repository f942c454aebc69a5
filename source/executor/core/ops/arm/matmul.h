// Y = A B on tensors through the zblas GEMM. A's leading dimensions are rows of one product when
// B is one K x N matrix (B's leading dimensions multiplying out to K); a B with batch dimensions
// (B.dims[s-2] = K) gives one product per output batch entry, A's and B's batch dimensions
// broadcast as the MatMul rule does.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

struct MatMulPlan {
    uint64_t M;          // rows of one product
    uint32_t K, N;       // inner and column count of one product
    uint64_t batches;    // products
    bool batched;        // B's batch dimensions are iterated
    uint64_t out_count;  // elements of Y written
    uint64_t ws_bytes;   // scratch one product needs
};

// Works the plan out from the shapes; answers ZVELA_INPUT_MISMATCH for rank 0,
// ZVELA_SHAPE_DISAGREES when B's size does not fit A's K, ZVELA_NOT_BROADCASTABLE when the batch
// dimensions do not broadcast.
int matmul_plan(const Tensor* A, const Tensor* B, MatMulPlan* plan);

// B may be the operator's packed copy of a K x N weight (layout kLayoutPackedMatrix). The
// scratch must hold plan.ws_bytes.
int matmul_arm(const Tensor* A, const Tensor* B, Tensor* Y, void* ws, uint64_t ws_bytes);

}  // namespace zvela
