// Float32 LSTM layer: one matrix product projects the inputs of all steps per direction, then
// each step adds the recurrent product onto its own gate rows and runs the cell. Weights and
// states are never copied: every per-direction operand is a view into the caller's tensors.
//
// Gate order of W, R and B, per direction: i (input), o (output), f (forget), c (cell candidate).
// W is [D, 4H, I] (or [4H, I]), R [D, 4H, H], B [D, 8H] (input bias, then recurrent bias). The
// running state lives in Y_h and Y_c ([D, N, H]); Y is [S, D, N, H] with layout 0 and
// [N, D, S, H] otherwise.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Bytes of the attribute record the kernel reads: u8 direction (0 forward, 1 reverse,
// 2 bidirectional), u8 layout (0: X is [S, N, I], other: [N, S, I]), two unused bytes, u32
// hidden_size.
constexpr uint32_t kLstmAttrBytes = 8;

// Optional inputs and outputs are passed as records of rank 0 without data. Returns 0, or a status
// with a log line before anything is written: ZVELA_UNSUPPORTED_KEY_OR_TYPE element types,
// ZVELA_BAD_RANK ranks, ZVELA_SHAPE_DISAGREES shapes that disagree with each other, with
// hidden_size or with the storage behind them (a direction count that does not fit the direction
// attribute is fatal first), ZVELA_BAD_ARGUMENT a length outside [0, S] or a workspace smaller than
// the gate matrix (S x N x 4H floats).
int lstm_arm(Tensor* X, Tensor* W, Tensor* R, Tensor* B, Tensor* sequence_lens, Tensor* initial_h,
             Tensor* initial_c, Tensor* Y, Tensor* Y_h, Tensor* Y_c, const uint8_t* attr,
             Tensor* workspace);

// One row per item: gates + b * 4H holds the pre-activations (i, o, f, c blocks of H), and
// y, h, c, c_prev + b * H receive or give the state. c_prev may be c (read before written).
void lstm_cell_batch(float* y, float* h, float* c, int32_t batch, const float* gates,
                     const float* c_prev, int32_t H);

void lstm_cell(float* y, float* h, float* c, int32_t H, const float* c_prev, const float* gi,
               const float* gf, const float* gc, const float* go);

}  // namespace zvela
