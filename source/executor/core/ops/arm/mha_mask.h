// Attention-score window mask: a score survives where the key position j lies in
// [i, i + window] of the query position i and both positions are valid in the mask row.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Writes every cell of y ([B, T1, T2]); the mask holds B rows of T2 values (0.0 of either sign
// marks an invalid position) and T1 <= T2. With `keep_copy` the kept cells are left as y holds
// them (y already carries the scores) and only the masked cells are written.
void mha_mask_kernel(float* y, const float* scores, const float* mask, int64_t b_count, int64_t t1,
                     int64_t t2, int32_t window, float fill, bool keep_copy = false);

// Checks shared by both operators before the kernel runs: float32 mask and output, T1 <= T2, a
// mask of B * T2 values and an output of B * T1 * T2 values.
int mha_mask_check(const Tensor* scores, const Tensor* mask, const Tensor* y, const char* op);

}  // namespace zvela
