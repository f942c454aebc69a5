#include "ops/arm/lstm.h"

#include <cmath>
#include <cstring>

#include "ops/arm/recurrent_act.h"
#include "ops/arm/recurrent_f32.h"

namespace zvela {

void lstm_cell(float* y, float* h, float* c, int32_t H, const float* c_prev, const float* gi,
               const float* gf, const float* gc, const float* go) {
    for (int32_t j = 0; j < H; ++j) {
        float cn;
        const float hn = lstm_unit(gi[j], gf[j], gc[j], go[j], c_prev[j], &cn);
        y[j] = hn;
        h[j] = hn;
        c[j] = cn;
    }
}

void lstm_cell_batch(float* y, float* h, float* c, int32_t batch, const float* gates,
                     const float* c_prev, int32_t H) {
    for (int64_t b = 0; b < batch; ++b) {
        const float* g = gates + b * 4 * int64_t(H);
        const int64_t o = b * H;
        lstm_cell(y + o, h + o, c + o, H, c_prev + o, g, g + 2 * int64_t(H), g + 3 * int64_t(H),
                  g + H);
    }
}

namespace {

void lstm_step(float* y, float* h, float* c, int32_t n, const float* xg, const float*, int32_t H) {
    lstm_cell_batch(y, h, c, n, xg, c, H);
}

const RecurrentF32Cell kLstmCell = {"LSTM", 4, true, false, &lstm_step};

}  // namespace

int lstm_arm(Tensor* X, Tensor* W, Tensor* R, Tensor* B, Tensor* sequence_lens, Tensor* initial_h,
             Tensor* initial_c, Tensor* Y, Tensor* Y_h, Tensor* Y_c, const uint8_t* attr,
             Tensor* workspace) {
    RecurrentF32Attr a{attr[0], attr[1], 0};
    std::memcpy(&a.hidden, attr + 4, sizeof a.hidden);
    return recurrent_f32_arm(kLstmCell, a, X, W, R, B, sequence_lens, initial_h, initial_c, Y, Y_h,
                             Y_c, workspace);
}

}  // namespace zvela
