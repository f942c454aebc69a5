// The projected int8 LSTM: one forward layer over a batch-first int8 sequence, gates from int32
// accumulators, the cell state in float32, the hidden output quantised and projected by an int8
// matrix, and the projected state requantised to feed the next step.
//
// Every entry checks what it reads and carves against the tensors and the workspace it is given
// and answers a status (0, or a ZVELA_* code with a log line) before it writes anything.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// The node's attribute record, little-endian, read in place.
struct LstmpAttr {
    uint16_t hidden_size;  // H
    uint16_t proj_size;    // Pn
    float cell_out_scale;  // quantises o * tanh(c), the left operand of the projection
    float p_scale;
    float state_scale;  // quantises every projected state into the recurrent state
    float r_scale;
    float input_scale;
    float w_scale;
    float y_scale;
};
constexpr uint32_t kLstmpAttrBytes = 36;
LstmpAttr lstmp_read_attr(const uint8_t* attr);

// Workspace bytes of a run over `rows` = N x S gate rows with n items in flight at a time (N on
// the uniform path, 1 per item on the per-length path); 0 when the figure passes 64 bits.
uint64_t lstmp_int8_workspace_bytes(uint64_t rows, uint64_t n, uint32_t H, uint32_t Pn);

// Whole layer. sequence_lens, initial_h and initial_c may be null or hold no data (absent).
// `workspace` is the executor's scratch as a one-dimensional int8 tensor of its byte count.
int lstmp_int8_arm(Tensor* X, Tensor* sequence_lens, Tensor* initial_h, Tensor* initial_c,
                   Tensor* W, Tensor* B, Tensor* R, Tensor* P, Tensor* Y, Tensor* Y_h, Tensor* Y_c,
                   const uint8_t* attr, Tensor* workspace);

// The recurrence over `steps` steps for n items starting at `item`. `gates` is int32
// [N, S, 4H] holding the input projection at the recurrent accumulator scale; `rest` is the
// workspace after the gates. B is not read.
int lstmp_int8_run(Tensor* Y, Tensor* Y_h, Tensor* Y_c, int32_t steps, int32_t n, Tensor* gates,
                   Tensor* initial_h, Tensor* initial_c, Tensor* R, Tensor* B, Tensor* P,
                   const uint8_t* attr, Tensor* rest, int32_t item);

// One run per item over its own length.
int lstmp_int8_run_lens(Tensor* Y, Tensor* Y_h, Tensor* Y_c, int32_t N, int32_t S, Tensor* gates,
                        Tensor* initial_h, Tensor* initial_c, Tensor* R, Tensor* B,
                        Tensor* sequence_lens, Tensor* P, const uint8_t* attr, Tensor* rest);

// The cell on n rows: row b reads gates + b * gate_stride (blocks i, f, g, o of H each) and
// c_prev + b * H, writes hc + b * H and c + b * H. c may be c_prev (updated in place).
void lstmp_int8_cell_batch(int8_t* hc, float* c, int32_t n, const int32_t* gates,
                           int64_t gate_stride, const float* c_prev, int32_t H,
                           float cell_out_scale, float A);

void lstmp_int8_cell(int8_t* hc, float* c, int32_t H, const float* c_prev, const int32_t* gi,
                     const int32_t* gf, const int32_t* gg, const int32_t* go, float cell_out_scale,
                     float inv);

}  // namespace zvela
