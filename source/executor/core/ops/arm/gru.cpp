/*
 * Runs a GRU layer by supplying only the arithmetic of one step and leaving the rest to the shared
 * recurrent driver. gru_arm decodes the attribute bytes and passes kGruCell, whose gru_step entry
 * drops the unused third pointer and forwards to gru_cell. The cell gets input and recurrent
 * products separately, so r can scale the recurrent one alone.
 */
#include "ops/arm/gru.h"

#include <cmath>
#include <cstring>

#include "ops/arm/recurrent_act.h"
#include "ops/arm/recurrent_f32.h"

namespace zvela {

void gru_cell(float* y, float* h, int32_t batch, const float* xg, const float* hg, int32_t H) {
    const int64_t G = 3 * int64_t(H);
    for (int64_t b = 0; b < batch; ++b) {
        const float* xz = xg + b * G;
        const float* xr = xz + H;
        const float* xn = xr + H;
        const float* hz = hg + b * G;
        const float* hr = hz + H;
        const float* hn = hr + H;
        float* hb = h + b * H;
        float* yb = y + b * H;
        for (int32_t j = 0; j < H; ++j) {
            const float z = sigmoid_scalar(xz[j] + hz[j]);
            const float r = sigmoid_scalar(xr[j] + hr[j]);
            const float n = tanh_scalar(std::fma(r, hn[j], xn[j]));
            // A z near 1 keeps the old state: z = 0.75, n = 1 and hb[j] = 0.2 give 0.25 + 0.15 =
            // 0.4.
            const float hj = std::fma(1.0f - z, n, z * hb[j]);
            hb[j] = hj;
            yb[j] = hj;
        }
    }
}

namespace {

void gru_step(float* y, float* h, float*, int32_t n, const float* xg, const float* hg, int32_t H) {
    gru_cell(y, h, n, xg, hg, H);
}

const RecurrentF32Cell kGruCell = {"GRU", 3, false, true, &gru_step};

}  // namespace

int gru_arm(Tensor* X, Tensor* W, Tensor* R, Tensor* B, Tensor* sequence_lens, Tensor* initial_h,
            Tensor* Y, Tensor* Y_h, const uint8_t* attr, Tensor* workspace) {
    RecurrentF32Attr a{attr[0], attr[1], 0};
    uint16_t hidden;
    // attr carries no alignment promise, hence the byte copy.
    std::memcpy(&hidden, attr + 2, sizeof hidden);
    a.hidden = hidden;
    Tensor no_cell{};
    return recurrent_f32_arm(kGruCell, a, X, W, R, B, sequence_lens, initial_h, &no_cell, Y, Y_h,
                             &no_cell, workspace);
}

}  // namespace zvela
