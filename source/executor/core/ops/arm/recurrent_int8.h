// The int8 GRU and LSTM layers: one forward layer over an int8 sequence, gates from int32
// accumulators, the state in float32 next to its int8 copy for the recurrent product, and each
// step's hidden output quantised to int8. One driver serves both; the cells differ.
//
// Operands: X int8 [S, N, I] (layout 0) or [N, S, I] (layout 1); W int8 [gH, I] and R int8
// [gH, H] in gate blocks of H rows (GRU r, z, n; LSTM i, f, g, o); Wb, Rb int32 [gH];
// sequence_lens int64 [N], initial_h (and initial_c) float32 [1, N, H], absent when they hold no
// data; Y int8 shaped as X with H last; Y_h (and Y_c) float32 [1, N, H], the running state.
//
// Every entry checks what it reads and carves against the tensors and the workspace it is given
// and answers a status (0, or a ZVELA_* code with a log line) before it writes anything; an X
// that is not int8 answers -1.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// The attribute record of the int8 GRU and LSTM classes, little-endian, read in place.
struct RecurrentIntAttr {
    uint16_t hidden_size;  // H
    uint8_t layout;        // 0: X is [S, N, I]; 1: [N, S, I]
    float state_scale;     // quantises the running state for the recurrent product
    float r_scale;
    float input_scale;
    float w_scale;
    float y_scale;  // quantises each step's state into Y
};
constexpr uint32_t kRecurrentIntAttrBytes = 28;
RecurrentIntAttr recurrent_int_read_attr(const uint8_t* attr);

// Workspace bytes of a layer over `rows` gate rows with n items stepping together (N on the
// uniform path, 1 per item otherwise); UINT64_MAX when the figure passes 64 bits.
uint64_t gru_int8_workspace_bytes(uint64_t rows, uint64_t n, uint32_t H);
uint64_t lstm_int8_workspace_bytes(uint64_t rows, uint64_t n, uint32_t H);

int gru_int8_arm(Tensor* X, Tensor* initial_h, Tensor* W, Tensor* R, Tensor* Wb, Tensor* Rb,
                 Tensor* sequence_lens, Tensor* Y, Tensor* Y_h, const uint8_t* attr,
                 Tensor* workspace);

int lstm_int8_arm(Tensor* X, Tensor* initial_h, Tensor* initial_c, Tensor* W, Tensor* R, Tensor* Wb,
                  Tensor* Rb, Tensor* sequence_lens, Tensor* Y, Tensor* Y_h, Tensor* Y_c,
                  const uint8_t* attr, Tensor* workspace);

// The GRU cell over n rows: row b reads xg and hg + b * 3H (r, z, n blocks; xg at the scale
// in_acc_scale, hg at h_acc_scale) and h + b * H (the float state, updated in place), writes
// y and hq + b * H.
void gru_int8_cell(int8_t* y, float* h, int8_t* hq, int32_t n, const int32_t* xg, const int32_t* hg,
                   int32_t H, float y_scale, float state_scale, float in_acc_scale,
                   float h_acc_scale);

// The LSTM cell over n rows: row b reads gates + b * 4H (i, f, g, o at the scale A) and updates
// h, c + b * H in place, writing y and hq + b * H.
void lstm_int8_cell_batch(int8_t* y, float* h, int8_t* hq, float* c, int32_t n,
                          const int32_t* gates, int32_t H, float y_scale, float state_scale,
                          float A);

void lstm_int8_cell(int8_t* y, float* h, int8_t* hq, float* c, int32_t H, const int32_t* gi,
                    const int32_t* gf, const int32_t* gg, const int32_t* go, float y_scale,
                    float state_scale, float inv);

}  // namespace zvela
