// Naive float LSTM layer in double: the ONNX recurrence with gate order i, o, f, c, per-item
// sequence lengths (rows past an item's length are zero), optional initial states, both layouts
// and all three directions. Shared by the LSTM suite and the recurrent benchmark's check.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zvt {
namespace ref {

struct LstmCase {
    int S = 1, N = 1, I = 1, H = 1;
    int direction = 0;  // 0 forward, 1 reverse, 2 both
    int layout = 0;     // 0: X [S, N, I], Y [S, D, N, H]; 1: X [N, S, I], Y [N, D, S, H]
    std::vector<float> X, W, R, B;  // W [D, 4H, I], R [D, 4H, H], B [D, 8H]
    std::vector<int64_t> lens;      // empty: every item runs S steps
    std::vector<float> h0, c0;      // [D, N, H]; empty: zero
    int D() const { return direction == 2 ? 2 : 1; }
};

struct LstmResult {
    std::vector<double> Y, Y_h, Y_c;
};

inline double sigmoid_f64(double v) { return 1.0 / (1.0 + std::exp(-v)); }

inline LstmResult lstm_f64(const LstmCase& c) {
    const int S = c.S, N = c.N, I = c.I, H = c.H, D = c.D(), G = 4 * H;
    LstmResult r;
    r.Y.assign(size_t(S) * D * N * H, 0.0);
    r.Y_h.assign(size_t(D) * N * H, 0.0);
    r.Y_c.assign(size_t(D) * N * H, 0.0);
    for (int d = 0; d < D; ++d) {
        const float* W = c.W.data() + size_t(d) * G * I;
        const float* R = c.R.data() + size_t(d) * G * H;
        const float* B = c.B.data() + size_t(d) * 2 * G;
        const bool backward = d == 1 || c.direction == 1;
        for (int b = 0; b < N; ++b) {
            const size_t st = (size_t(d) * N + b) * H;
            std::vector<double> h(H, 0.0), cs(H, 0.0), g(G);
            for (int j = 0; j < H; ++j) {
                if (!c.h0.empty()) h[j] = c.h0[st + j];
                if (!c.c0.empty()) cs[j] = c.c0[st + j];
            }
            const int L = c.lens.empty() ? S : int(c.lens[b]);
            for (int t = 0; t < L; ++t) {
                const int tau = backward ? L - 1 - t : t;
                const float* x =
                    c.X.data() + (c.layout == 0 ? size_t(tau) * N + b : size_t(b) * S + tau) * I;
                for (int k = 0; k < G; ++k) {
                    double s = double(B[k]) + double(B[G + k]);
                    for (int i = 0; i < I; ++i) s += double(W[size_t(k) * I + i]) * x[i];
                    for (int i = 0; i < H; ++i) s += double(R[size_t(k) * H + i]) * h[i];
                    g[k] = s;
                }
                double* y = r.Y.data() + (c.layout == 0 ? ((size_t(tau) * D + d) * N + b) * H
                                                        : ((size_t(b) * D + d) * S + tau) * H);
                for (int j = 0; j < H; ++j) {
                    const double in = sigmoid_f64(g[j]), out = sigmoid_f64(g[H + j]),
                                 forget = sigmoid_f64(g[2 * H + j]), cand = std::tanh(g[3 * H + j]);
                    cs[j] = forget * cs[j] + in * cand;
                    h[j] = out * std::tanh(cs[j]);
                    y[j] = h[j];
                }
            }
            for (int j = 0; j < H; ++j) {
                r.Y_h[st + j] = h[j];
                r.Y_c[st + j] = cs[j];
            }
        }
    }
    return r;
}

}  // namespace ref
}  // namespace zvt
