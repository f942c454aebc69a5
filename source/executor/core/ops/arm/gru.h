// Float32 GRU layer on the shared recurrent driver, with the linear-before-reset candidate: the
// reset gate scales the recurrent product after its bias has been added.
//
// Gate order of W, R and B, per direction: z (update), r (reset), n (candidate). W is
// [D, 3H, I] (or [3H, I]), R [D, 3H, H], B [D, 6H] (input bias, then recurrent bias). The running
// state lives in Y_h ([D, N, H]); Y is [S, D, N, H] with layout 0 and [N, D, S, H] otherwise.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Bytes of the attribute record the kernel reads: u8 direction (0 forward, 1 reverse,
// 2 bidirectional), u8 layout (0: X is [S, N, I], other: [N, S, I]), u16 hidden_size.
constexpr uint32_t kGruAttrBytes = 4;

// Optional inputs and outputs are passed as records of rank 0 without data. Returns 0, or a
// status with a log line before anything is written, as the float LSTM does; the workspace holds
// the gate matrix (S x N x 3H floats) and the recurrent matrix (N x 3H floats, or 3H when items
// run one by one).
int gru_arm(Tensor* X, Tensor* W, Tensor* R, Tensor* B, Tensor* sequence_lens, Tensor* initial_h,
            Tensor* Y, Tensor* Y_h, const uint8_t* attr, Tensor* workspace);

// The cell over `batch` rows: row b reads xg + b * 3H and hg + b * 3H (z, r, n blocks of H, each
// with its bias) and updates h + b * H in place, writing the new state to y + b * H as well.
void gru_cell(float* y, float* h, int32_t batch, const float* xg, const float* hg, int32_t H);

}  // namespace zvela
