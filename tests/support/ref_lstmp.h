// Scalar references of the projected int8 LSTM: one that follows the layer's steps and their
// float32 order operation by operation (bit-exact), and a naive one that keeps the same int8
// quantisation points but computes the cell and the scalings in double.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zvt {

#pragma pack(push, 1)
struct LstmpRecord {
    uint16_t unused0 = 0;
    uint16_t hidden_size = 0;
    uint16_t proj_size = 0;
    uint16_t unused1 = 0;
    float cell_out_scale = 0;
    float p_scale = 0;
    float state_scale = 0;
    float r_scale = 0;
    float input_scale = 0;
    float w_scale = 0;
    float y_scale = 0;
};
#pragma pack(pop)
static_assert(sizeof(LstmpRecord) == 36, "record layout");

// One layer's operands; empty lens, h0 or c0 mean the input is absent.
struct LstmpProblem {
    uint32_t N = 1, S = 1, I = 1;
    LstmpRecord rec;
    std::vector<int8_t> X, W, R, P;  // [N,S,I], [4H,I], [4H,Pn], [Pn,H]
    std::vector<int32_t> B;          // [4H]
    std::vector<int64_t> lens;       // [N]
    std::vector<float> h0, c0;       // [N,Pn], [N,H]
    uint32_t H() const { return rec.hidden_size; }
    uint32_t Pn() const { return rec.proj_size; }
};

struct LstmpOutputs {
    std::vector<int8_t> Y;        // [N,S,Pn]
    std::vector<float> Y_h, Y_c;  // [N,Pn], [N,H]
};

namespace lstmp_ref {

// Half away from zero with the half added in float32, saturating; NaN gives 0.
inline int8_t round_away(float v) {
    if (std::isnan(v)) return 0;
    if (v < -128.0f) return -128;
    if (v > 127.0f) return 127;
    return static_cast<int8_t>(std::trunc(v < 0.0f ? v - 0.5f : v + 0.5f));
}
inline int8_t round_even(float v) {
    if (std::isnan(v)) return 0;
    const float r = std::nearbyint(v);
    return static_cast<int8_t>(r > 127.0f ? 127 : r < -128.0f ? -128 : r);
}
inline int32_t sat32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}
inline float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }
inline float tanh2(float v) { return 2.0f / (1.0f + std::exp(v * -2.0f)) - 1.0f; }

// The input projection of every row at the recurrent accumulator scale.
inline std::vector<int32_t> input_gates(const LstmpProblem& p) {
    const uint32_t G = 4 * p.H(), rows = p.N * p.S;
    const float A = p.rec.state_scale * p.rec.r_scale;
    const float ratio = A / (p.rec.input_scale * p.rec.w_scale);
    std::vector<int32_t> g(size_t(rows) * G);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t q = 0; q < G; ++q) {
            int32_t acc = 0;
            for (uint32_t k = 0; k < p.I; ++k)
                acc += int32_t(p.X[size_t(r) * p.I + k]) * p.W[size_t(q) * p.I + k];
            acc += p.B[q];
            g[size_t(r) * G + q] = ratio == 1.0f ? acc : sat32(std::rint(float(acc) * ratio));
        }
    return g;
}

inline uint32_t length(const LstmpProblem& p, uint32_t b) {
    return p.lens.empty() ? p.S : uint32_t(p.lens[b]);
}

}  // namespace lstmp_ref

// The layer's steps item by item (batched items give the same bits as single ones). An item of
// length 0 reports its initial state (or zero) in Y_h.
inline LstmpOutputs lstmp_faithful(const LstmpProblem& p) {
    using namespace lstmp_ref;
    const uint32_t H = p.H(), Pn = p.Pn(), G = 4 * H;
    const LstmpRecord& s = p.rec;
    const float A = s.state_scale * s.r_scale, inv = 1.0f / A;
    const float proj = s.cell_out_scale * s.p_scale;
    const std::vector<int32_t> gates = input_gates(p);
    LstmpOutputs o;
    o.Y.assign(size_t(p.N) * p.S * Pn, 0);
    o.Y_h.assign(size_t(p.N) * Pn, 0.0f);
    o.Y_c.assign(size_t(p.N) * H, 0.0f);
    for (uint32_t b = 0; b < p.N; ++b) {
        std::vector<int8_t> hq(Pn, 0), hc(H);
        std::vector<float> c(H, 0.0f);
        float* yh = &o.Y_h[size_t(b) * Pn];
        for (uint32_t j = 0; j < Pn && !p.h0.empty(); ++j) {
            hq[j] = round_away(p.h0[size_t(b) * Pn + j] * s.state_scale);
            yh[j] = p.h0[size_t(b) * Pn + j];
        }
        for (uint32_t u = 0; u < H && !p.c0.empty(); ++u) c[u] = p.c0[size_t(b) * H + u];
        for (uint32_t t = 0; t < length(p, b); ++t) {
            std::vector<int32_t> g(gates.begin() + (size_t(b) * p.S + t) * G,
                                   gates.begin() + (size_t(b) * p.S + t + 1) * G);
            for (uint32_t q = 0; q < G; ++q)
                for (uint32_t j = 0; j < Pn; ++j) g[q] += int32_t(hq[j]) * p.R[size_t(q) * Pn + j];
            for (uint32_t u = 0; u < H; ++u) {
                const float gi = sigmoid(float(g[u]) * inv);
                const float gf = sigmoid(float(g[H + u]) * inv);
                const float gg = tanh2(float(g[2 * H + u]) * inv);
                c[u] = std::fma(c[u], gf, gi * gg);
                const float go = sigmoid(float(g[3 * H + u]) * inv);
                hc[u] = round_away(go * tanh2(c[u]) * s.cell_out_scale);
            }
            for (uint32_t j = 0; j < Pn; ++j) {
                int32_t acc = 0;
                for (uint32_t u = 0; u < H; ++u) acc += int32_t(hc[u]) * p.P[size_t(j) * H + u];
                const float hf = float(acc) / proj;
                yh[j] = hf;
                hq[j] = round_away(hf * s.state_scale);
                o.Y[(size_t(b) * p.S + t) * Pn + j] = round_even(hf * s.y_scale);
            }
        }
        for (uint32_t u = 0; u < H; ++u) o.Y_c[size_t(b) * H + u] = c[u];
    }
    return o;
}

// The same quantisation points with the real-valued arithmetic in double: a check on the
// faithful model's reading of the scales, not on its bits.
inline LstmpOutputs lstmp_naive_f64(const LstmpProblem& p) {
    const uint32_t H = p.H(), Pn = p.Pn(), G = 4 * H;
    const LstmpRecord& s = p.rec;
    const double gate_scale = double(s.input_scale) * s.w_scale;
    const double rec_scale = double(s.state_scale) * s.r_scale;
    const double proj = double(s.cell_out_scale) * s.p_scale;
    auto sat = [](double v) { return int8_t(v > 127 ? 127 : v < -128 ? -128 : v); };
    auto away = [&](double v) { return sat(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); };
    auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    LstmpOutputs o;
    o.Y.assign(size_t(p.N) * p.S * Pn, 0);
    o.Y_h.assign(size_t(p.N) * Pn, 0.0f);
    o.Y_c.assign(size_t(p.N) * H, 0.0f);
    for (uint32_t b = 0; b < p.N; ++b) {
        std::vector<double> c(H, 0.0);
        std::vector<int8_t> hq(Pn, 0), hc(H);
        for (uint32_t j = 0; j < Pn && !p.h0.empty(); ++j) {
            hq[j] = away(double(p.h0[size_t(b) * Pn + j]) * s.state_scale);
            o.Y_h[size_t(b) * Pn + j] = p.h0[size_t(b) * Pn + j];
        }
        for (uint32_t u = 0; u < H && !p.c0.empty(); ++u) c[u] = p.c0[size_t(b) * H + u];
        const uint32_t L = p.lens.empty() ? p.S : uint32_t(p.lens[b]);
        for (uint32_t t = 0; t < L; ++t) {
            std::vector<double> g(G);
            for (uint32_t q = 0; q < G; ++q) {
                double x = p.B[q], h = 0;
                for (uint32_t k = 0; k < p.I; ++k)
                    x += double(p.X[(size_t(b) * p.S + t) * p.I + k]) * p.W[size_t(q) * p.I + k];
                for (uint32_t j = 0; j < Pn; ++j) h += double(hq[j]) * p.R[size_t(q) * Pn + j];
                g[q] = x / gate_scale + h / rec_scale;
            }
            for (uint32_t u = 0; u < H; ++u) {
                c[u] = c[u] * sig(g[H + u]) + sig(g[u]) * std::tanh(g[2 * H + u]);
                hc[u] = away(sig(g[3 * H + u]) * std::tanh(c[u]) * s.cell_out_scale);
            }
            for (uint32_t j = 0; j < Pn; ++j) {
                double acc = 0;
                for (uint32_t u = 0; u < H; ++u) acc += double(hc[u]) * p.P[size_t(j) * H + u];
                const double hf = acc / proj;
                o.Y_h[size_t(b) * Pn + j] = float(hf);
                hq[j] = away(hf * s.state_scale);
                o.Y[(size_t(b) * p.S + t) * Pn + j] = sat(std::nearbyint(hf * s.y_scale));
            }
        }
        for (uint32_t u = 0; u < H; ++u) o.Y_c[size_t(b) * H + u] = float(c[u]);
    }
    return o;
}

// Random operands at scales that keep the gates in the activations' working range and the
// projected state within the int8 codes.
inline LstmpProblem lstmp_random(uint32_t N, uint32_t S, uint32_t I, uint16_t H, uint16_t Pn,
                                 uint32_t seed) {
    LstmpProblem p;
    p.N = N, p.S = S, p.I = I;
    p.rec.hidden_size = H;
    p.rec.proj_size = Pn;
    p.rec.input_scale = 64.0f;  // x in [-2, 2]
    p.rec.w_scale = 256.0f / std::sqrt(float(I));
    p.rec.state_scale = 100.0f;
    p.rec.r_scale = 256.0f / std::sqrt(float(Pn));
    p.rec.cell_out_scale = 120.0f;
    p.rec.p_scale = 128.0f / std::sqrt(float(H));
    p.rec.y_scale = 90.0f;
    std::mt19937 rng(seed);
    auto codes = [&](size_t n, int lo, int hi) {
        std::uniform_int_distribution<int> d(lo, hi);
        std::vector<int8_t> v(n);
        for (int8_t& x : v) x = int8_t(d(rng));
        return v;
    };
    p.X = codes(size_t(N) * S * I, -127, 127);
    p.W = codes(size_t(4) * H * I, -100, 100);
    p.R = codes(size_t(4) * H * Pn, -100, 100);
    p.P = codes(size_t(Pn) * H, -100, 100);
    std::uniform_int_distribution<int32_t> bias(-20000, 20000);
    p.B.resize(size_t(4) * H);
    for (int32_t& v : p.B) v = bias(rng);
    return p;
}

// Initial states of every item, drawn from the same stream of seeds.
inline void lstmp_random_states(LstmpProblem& p, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    p.h0.resize(size_t(p.N) * p.Pn());
    p.c0.resize(size_t(p.N) * p.H());
    for (float& v : p.h0) v = d(rng);
    for (float& v : p.c0) v = 2.0f * d(rng);
}

}  // namespace zvt
