// Naive float GRU layer in double: the ONNX recurrence with gate order z, r, n and the
// linear-before-reset candidate, per-item sequence lengths (rows past an item's length are
// zero), optional initial states, both layouts and all three directions. Shared by the GRU suite
// and the recurrent benchmark's check.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/ref_lstm.h"

namespace zvt {
namespace ref {

struct GruCase {
    int S = 1, N = 1, I = 1, H = 1;
    int direction = 0;  // 0 forward, 1 reverse, 2 both
    int layout = 0;     // 0: X [S, N, I], Y [S, D, N, H]; 1: X [N, S, I], Y [N, D, S, H]
    std::vector<float> X, W, R, B;  // W [D, 3H, I], R [D, 3H, H], B [D, 6H]
    std::vector<int64_t> lens;      // empty: every item runs S steps
    std::vector<float> h0;          // [D, N, H]; empty: zero
    int D() const { return direction == 2 ? 2 : 1; }
};

struct GruResult {
    std::vector<double> Y, Y_h;
};

inline GruResult gru_f64(const GruCase& c) {
    const int S = c.S, N = c.N, I = c.I, H = c.H, D = c.D(), G = 3 * H;
    GruResult r;
    r.Y.assign(size_t(S) * D * N * H, 0.0);
    r.Y_h.assign(size_t(D) * N * H, 0.0);
    for (int d = 0; d < D; ++d) {
        const float* W = c.W.data() + size_t(d) * G * I;
        const float* R = c.R.data() + size_t(d) * G * H;
        const float* B = c.B.data() + size_t(d) * 2 * G;
        const bool backward = d == 1 || c.direction == 1;
        for (int b = 0; b < N; ++b) {
            const size_t st = (size_t(d) * N + b) * H;
            std::vector<double> h(H, 0.0), xg(G), hg(G);
            for (int j = 0; j < H && !c.h0.empty(); ++j) h[j] = c.h0[st + j];
            const int L = c.lens.empty() ? S : int(c.lens[b]);
            for (int t = 0; t < L; ++t) {
                const int tau = backward ? L - 1 - t : t;
                const float* x =
                    c.X.data() + (c.layout == 0 ? size_t(tau) * N + b : size_t(b) * S + tau) * I;
                for (int k = 0; k < G; ++k) {
                    double sx = B[k], sh = B[G + k];
                    for (int i = 0; i < I; ++i) sx += double(W[size_t(k) * I + i]) * x[i];
                    for (int i = 0; i < H; ++i) sh += double(R[size_t(k) * H + i]) * h[i];
                    xg[k] = sx;
                    hg[k] = sh;
                }
                double* y = r.Y.data() + (c.layout == 0 ? ((size_t(tau) * D + d) * N + b) * H
                                                        : ((size_t(b) * D + d) * S + tau) * H);
                for (int j = 0; j < H; ++j) {
                    const double z = sigmoid_f64(xg[j] + hg[j]);
                    const double rr = sigmoid_f64(xg[H + j] + hg[H + j]);
                    const double n = std::tanh(xg[2 * H + j] + rr * hg[2 * H + j]);
                    h[j] = (1.0 - z) * n + z * h[j];
                    y[j] = h[j];
                }
            }
            for (int j = 0; j < H; ++j) r.Y_h[st + j] = h[j];
        }
    }
    return r;
}

}  // namespace ref
}  // namespace zvt
