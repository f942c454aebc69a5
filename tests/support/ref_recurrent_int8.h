// Scalar model of the int8 GRU and LSTM layers that follows their steps and float32 order
// operation by operation (bit-exact), item by item: the input projection, then per step the
// recurrent product and the cell. Shared by their suites and the recurrent benchmark's check.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/ref_lstmp.h"

namespace zvt {

#pragma pack(push, 1)
struct RecurrentIntRecord {
    uint16_t unused0 = 0;
    uint16_t hidden_size = 0;
    uint16_t unused1 = 0;
    uint8_t layout = 0;
    uint8_t unused2 = 0;
    float state_scale = 0;
    float r_scale = 0;
    float input_scale = 0;
    float w_scale = 0;
    float y_scale = 0;
};
#pragma pack(pop)
static_assert(sizeof(RecurrentIntRecord) == 28, "record layout");

// One layer's operands; empty lens, h0 or c0 mean the input is absent.
struct RecurrentIntProblem {
    bool lstm = false;  // gates i, f, g, o; else the GRU's r, z, n
    uint32_t S = 1, N = 1, I = 1;
    RecurrentIntRecord rec;
    std::vector<int8_t> X, W, R;  // X as the layout reads it, W [gH, I], R [gH, H]
    std::vector<int32_t> Wb, Rb;  // [gH]
    std::vector<int64_t> lens;    // [N]
    std::vector<float> h0, c0;    // [N, H]
    uint32_t H() const { return rec.hidden_size; }
    uint32_t gates() const { return lstm ? 4 : 3; }
    size_t row(uint32_t t, uint32_t b) const {
        return rec.layout == 0 ? size_t(t) * N + b : size_t(b) * S + t;
    }
};

struct RecurrentIntOutputs {
    std::vector<int8_t> Y;        // rows as X's, H each
    std::vector<float> Y_h, Y_c;  // [N, H]
};

inline RecurrentIntOutputs recurrent_int_faithful(const RecurrentIntProblem& p) {
    using namespace lstmp_ref;
    const uint32_t H = p.H(), G = p.gates() * H, rows = p.S * p.N;
    const RecurrentIntRecord& s = p.rec;
    const float A = s.state_scale * s.r_scale;
    const float ratio = A / (s.input_scale * s.w_scale);
    std::vector<int32_t> gates(size_t(rows) * G);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t q = 0; q < G; ++q) {
            int32_t acc = p.Wb[q];
            for (uint32_t k = 0; k < p.I; ++k)
                acc += int32_t(p.X[size_t(r) * p.I + k]) * p.W[size_t(q) * p.I + k];
            if (p.lstm && ratio != 1.0f) acc = sat32(std::rint(float(acc) * ratio));
            gates[size_t(r) * G + q] = acc;
        }
    RecurrentIntOutputs o;
    o.Y.assign(size_t(rows) * H, 0);
    o.Y_h.assign(size_t(p.N) * H, 0.0f);
    o.Y_c.assign(p.lstm ? size_t(p.N) * H : 0, 0.0f);
    for (uint32_t b = 0; b < p.N; ++b) {
        float* h = &o.Y_h[size_t(b) * H];
        float* c = p.lstm ? &o.Y_c[size_t(b) * H] : nullptr;
        std::vector<int8_t> hq(H, 0);
        for (uint32_t j = 0; j < H && !p.h0.empty(); ++j) {
            h[j] = p.h0[size_t(b) * H + j];
            hq[j] = round_even(s.state_scale * h[j]);
        }
        for (uint32_t j = 0; j < H && c && !p.c0.empty(); ++j) c[j] = p.c0[size_t(b) * H + j];
        const uint32_t L = p.lens.empty() ? p.S : uint32_t(p.lens[b]);
        for (uint32_t t = 0; t < L; ++t) {
            const int32_t* xg = &gates[p.row(t, b) * G];
            std::vector<int32_t> hg(G);
            for (uint32_t q = 0; q < G; ++q) {
                int32_t acc = 0;
                for (uint32_t j = 0; j < H; ++j) acc += int32_t(hq[j]) * p.R[size_t(q) * H + j];
                hg[q] = p.lstm ? xg[q] + acc + p.Rb[q] : acc + p.Rb[q];
            }
            int8_t* y = &o.Y[p.row(t, b) * H];
            if (p.lstm) {
                const float inv = 1.0f / A;
                for (uint32_t u = 0; u < H; ++u) {
                    const float gi = sigmoid(float(hg[u]) * inv);
                    const float gf = sigmoid(float(hg[H + u]) * inv);
                    const float gg = tanh2(float(hg[2 * H + u]) * inv);
                    c[u] = std::fma(c[u], gf, gi * gg);
                    const float go = sigmoid(float(hg[3 * H + u]) * inv);
                    y[u] = round_even(go * tanh2(c[u]) * s.y_scale);
                }
            } else {
                const float xinv = 1.0f / (s.input_scale * s.w_scale);
                const float hinv = 1.0f / (s.r_scale * s.state_scale);
                for (uint32_t u = 0; u < H; ++u) {
                    const float r = sigmoid(std::fma(float(xg[u]), xinv, float(hg[u]) * hinv));
                    const float z =
                        sigmoid(std::fma(float(xg[H + u]), xinv, float(hg[H + u]) * hinv));
                    const float n = tanh2(
                        std::fma(float(xg[2 * H + u]), xinv, float(hg[2 * H + u]) * (hinv * r)));
                    y[u] = round_even(std::fma(1.0f - z, n, z * h[u]) * s.y_scale);
                }
            }
            for (uint32_t u = 0; u < H; ++u) {
                h[u] = float(y[u]) / s.y_scale;
                hq[u] = round_even(h[u] * s.state_scale);
            }
        }
    }
    return o;
}

// Random operands at scales that keep the gates in the activations' working range; X is laid
// out as `layout` reads it.
inline RecurrentIntProblem recurrent_int_random(bool lstm, uint32_t S, uint32_t N, uint32_t I,
                                                uint16_t H, uint8_t layout, uint32_t seed) {
    RecurrentIntProblem p;
    p.lstm = lstm;
    p.S = S, p.N = N, p.I = I;
    p.rec.hidden_size = H;
    p.rec.layout = layout;
    p.rec.input_scale = 64.0f;  // x in [-2, 2]
    p.rec.w_scale = 256.0f / std::sqrt(float(I));
    p.rec.state_scale = 100.0f;
    p.rec.r_scale = 256.0f / std::sqrt(float(H));
    p.rec.y_scale = 90.0f;
    std::mt19937 rng(seed);
    auto codes = [&](size_t n, int lo, int hi) {
        std::uniform_int_distribution<int> d(lo, hi);
        std::vector<int8_t> v(n);
        for (int8_t& x : v) x = int8_t(d(rng));
        return v;
    };
    const size_t G = size_t(p.gates()) * H;
    p.X = codes(size_t(S) * N * I, -127, 127);
    p.W = codes(G * I, -100, 100);
    p.R = codes(G * H, -100, 100);
    std::uniform_int_distribution<int32_t> bias(-20000, 20000);
    p.Wb.resize(G);
    p.Rb.resize(G);
    for (int32_t& v : p.Wb) v = bias(rng);
    for (int32_t& v : p.Rb) v = bias(rng);
    return p;
}

inline void recurrent_int_random_states(RecurrentIntProblem& p, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    p.h0.resize(size_t(p.N) * p.H());
    for (float& v : p.h0) v = d(rng);
    if (!p.lstm) return;
    p.c0.resize(size_t(p.N) * p.H());
    for (float& v : p.c0) v = 2.0f * d(rng);
}

}  // namespace zvt
