// The float32 recurrent layer driver shared by LSTM and GRU: one matrix product projects the
// inputs of all steps per direction, then each step forms the recurrent product of the state and
// runs the layer's cell. Weights and states are never copied: every per-direction operand is a
// view into the caller's tensors, and the running state lives in the state outputs.
//
// Per direction, W holds `gates` blocks of H rows ([D, gates * H, I] or [gates * H, I]), R
// [D, gates * H, H] and B [D, 2 * gates * H] (input bias, then recurrent bias). Y is
// [S, D, N, H] with layout 0 and [N, D, S, H] otherwise; the states are [D, N, H].
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// What tells one float layer from the other.
struct RecurrentF32Cell {
    const char* op;   // names the layer in log lines
    int32_t gates;    // gate blocks per direction: 4 (LSTM), 3 (GRU)
    bool cell_state;  // a second state, kept in Y_c
    // The recurrent product goes into a matrix of its own (after the gate matrix in the
    // workspace) instead of accumulating onto the step's gate rows: the GRU's reset gate scales
    // it after its bias.
    bool own_recurrent;
    // One step over n rows: row b reads xg + b * gates * H (the input projection with its bias)
    // and hg + b * gates * H (the recurrent product with its bias; hg is xg when the product
    // accumulates onto the gate rows) and updates h, c and y + b * H in place.
    void (*step)(float* y, float* h, float* c, int32_t n, const float* xg, const float* hg,
                 int32_t H);
};

struct RecurrentF32Attr {
    uint8_t direction;  // 0 forward, 1 reverse, 2 both
    uint8_t layout;     // 0: X is [S, N, I]; other: [N, S, I]
    uint32_t hidden;    // H
};

// Optional inputs and outputs are passed as records of rank 0 without data. Returns 0, or a
// status with a log line before anything is written: 10001 element types, 10022 ranks, 10024
// shapes that disagree with each other, with hidden_size or with the storage behind them (a
// direction count that does not fit the direction attribute is fatal first), 10008 a length outside
// [0, S] or a workspace smaller than the gate matrix (and the recurrent matrix of a layer that
// keeps one).
int recurrent_f32_arm(const RecurrentF32Cell& cell, const RecurrentF32Attr& attr, Tensor* X,
                      Tensor* W, Tensor* R, Tensor* B, Tensor* sequence_lens, Tensor* initial_h,
                      Tensor* initial_c, Tensor* Y, Tensor* Y_h, Tensor* Y_c, Tensor* workspace);

// Workspace bytes of a layer over S x N rows with n items stepping together (N on the uniform
// path, 1 per item otherwise); UINT64_MAX when the figure passes 64 bits.
uint64_t recurrent_f32_workspace_bytes(const RecurrentF32Cell& cell, uint64_t S, uint64_t N,
                                       uint64_t H, uint64_t n);

}  // namespace zvela
