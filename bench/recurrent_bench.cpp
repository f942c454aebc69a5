// The recurrent layers on a streaming speech shape (input 560, hidden 1024, one item): one frame
// per forward and a chunk of 16 frames, for the float LSTM and GRU and the int8 GRU and LSTM.
// Rows report microseconds per frame and the weight bytes streamed per frame (W once per forward,
// R once per step) as GB/s beside a memory copy of the same bytes; the int8 rows also report how
// many times faster they are than the float layer of the same kind and size, measured in this
// process. The rows are named Recurrent/<layer>/frames:<S> so that the projected int8 LSTM's
// rows read beside them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../tests/support/attr_record.h"
#include "../tests/support/ref_gru.h"
#include "../tests/support/ref_linalg.h"
#include "../tests/support/ref_lstm.h"
#include "../tests/support/ref_recurrent_int8.h"
#include "bench_limits.h"
#include "ops/arm/gru.h"
#include "ops/arm/lstm.h"
#include "ops/arm/recurrent_int8.h"

namespace {

constexpr int kInput = 560, kHidden = 1024;

zvela::Tensor tensor(void* data, uint16_t dtype, std::initializer_list<uint32_t> dims) {
    zvela::Tensor t{};
    t.dtype = dtype;
    t.elem_size = static_cast<uint8_t>(zvela::dtype_width(dtype));
    t.pack = 1;
    t.scale = 1.0f;
    for (uint32_t d : dims) t.shape.dims[t.shape.rank++] = d;
    t.data = data;
    return t;
}

double copy_rate_of(size_t bytes) {
    static std::map<size_t, double> rates;
    auto it = rates.find(bytes);
    if (it == rates.end()) it = rates.emplace(bytes, zvb::copy_rate(bytes)).first;
    return it->second;
}

// A float layer of `gates` gate blocks (4 LSTM, 3 GRU) over S frames of one item, checked once
// against the double reference; run() is one forward.
struct FloatLayer {
    int S, G;
    bool lstm;
    std::vector<float> X, W, R, B, y, yh, yc, ws;
    zvela::Tensor tX, tW, tR, tB, tY, tYh, tYc, none{}, work;
    uint8_t attr[8] = {};

    FloatLayer(bool is_lstm, int frames) : S(frames), lstm(is_lstm) {
        const int N = 1, I = kInput, H = kHidden;
        G = (lstm ? 4 : 3) * H;
        X = zvt::ref::random_values<float>(size_t(S) * N * I, 1);
        W = zvt::ref::random_values<float>(size_t(G) * I, 2, -0.05, 0.05);
        R = zvt::ref::random_values<float>(size_t(G) * H, 3, -0.05, 0.05);
        B = zvt::ref::random_values<float>(size_t(2) * G, 4, -0.1, 0.1);
        y.resize(size_t(S) * N * H);
        yh.resize(size_t(N) * H);
        yc.resize(size_t(N) * H);
        ws.resize(size_t(S + 1) * N * G);
        tX = tensor(X.data(), zvela::kFloat32, {uint32_t(S), uint32_t(N), uint32_t(I)});
        tW = tensor(W.data(), zvela::kFloat32, {1, uint32_t(G), uint32_t(I)});
        tR = tensor(R.data(), zvela::kFloat32, {1, uint32_t(G), uint32_t(H)});
        tB = tensor(B.data(), zvela::kFloat32, {1, uint32_t(2 * G)});
        tY = tensor(y.data(), zvela::kFloat32, {uint32_t(S), 1, uint32_t(N), uint32_t(H)});
        tYh = tensor(yh.data(), zvela::kFloat32, {1, uint32_t(N), uint32_t(H)});
        tYc = tensor(yc.data(), zvela::kFloat32, {1, uint32_t(N), uint32_t(H)});
        work = tensor(ws.data(), zvela::kInt8, {uint32_t(ws.size() * sizeof(float))});
        if (lstm) {
            attr[4] = uint8_t(H & 0xff);
            attr[5] = uint8_t(H >> 8);
        } else {
            attr[2] = uint8_t(H & 0xff);
            attr[3] = uint8_t(H >> 8);
        }
    }
    int run() {
        return lstm ? zvela::lstm_arm(&tX, &tW, &tR, &tB, &none, &none, &none, &tY, &tYh, &tYc,
                                      attr, &work)
                    : zvela::gru_arm(&tX, &tW, &tR, &tB, &none, &none, &tY, &tYh, attr, &work);
    }
    bool matches_reference() const {
        std::vector<double> want;
        if (lstm) {
            zvt::ref::LstmCase c;
            c.S = S, c.N = 1, c.I = kInput, c.H = kHidden;
            c.X = X, c.W = W, c.R = R, c.B = B;
            want = zvt::ref::lstm_f64(c).Y;
        } else {
            zvt::ref::GruCase c;
            c.S = S, c.N = 1, c.I = kInput, c.H = kHidden;
            c.X = X, c.W = W, c.R = R, c.B = B;
            want = zvt::ref::gru_f64(c).Y;
        }
        for (size_t e = 0; e < y.size(); ++e)
            if (std::fabs(y[e] - want[e]) > 2e-7 * (kInput + kHidden + 2) * S) return false;
        return true;
    }
    // Weight bytes each frame streams: W once per forward, R once per step.
    double bytes_per_frame() const {
        return (double(W.size()) / S + double(R.size())) * sizeof(float);
    }
};

// Best CPU seconds of one call over a few tries.
template <class Run>
double best_seconds(Run&& run, int tries = 5) {
    double best = 1e30;
    for (int k = 0; k < tries; ++k) {
        const double t0 = zvb::cpu_seconds();
        run();
        best = std::min(best, zvb::cpu_seconds() - t0);
    }
    return best;
}

void report(benchmark::State& state, double seconds, double frames, double bytes_per_frame,
            double copy_bytes) {
    const double rate = bytes_per_frame * frames / seconds;
    state.counters["us_per_frame"] = seconds / frames * 1e6;
    state.counters["weight_MB_per_frame"] = bytes_per_frame * 1e-6;
    state.counters["GB/s"] = rate * 1e-9;
    state.counters["x_copy"] = rate / copy_rate_of(size_t(copy_bytes));
}

void BM_FloatLayer(benchmark::State& state, bool lstm, int S) {
    FloatLayer f(lstm, S);
    if (f.run() != 0) {
        state.SkipWithError("the layer refused the shapes");
        return;
    }
    if (!f.matches_reference()) {
        state.SkipWithError("the layer differs from the reference");
        return;
    }
    // Timed by hand in CPU seconds, as the copy rate is, so the counters print plain values.
    const double t0 = zvb::cpu_seconds();
    for (auto _ : state) {
        f.run();
        benchmark::DoNotOptimize(f.y.data());
    }
    const double seconds = zvb::cpu_seconds() - t0;
    report(state, seconds, double(state.iterations()) * S, f.bytes_per_frame(),
           (f.W.size() + f.R.size()) * sizeof(float));
}

void BM_Int8Layer(benchmark::State& state, bool lstm, int S) {
    zvt::RecurrentIntProblem p = zvt::recurrent_int_random(lstm, S, 1, kInput, kHidden, 0, 5);
    zvt::recurrent_int_random_states(p, 6);
    const uint32_t H = kHidden, G = p.gates() * H;
    std::vector<int8_t> y(size_t(S) * H);
    std::vector<float> yh(H), yc(H);
    std::vector<uint8_t> ws(size_t(S) * G * 4 + G * 4 + H);
    zvela::Tensor X = tensor(p.X.data(), zvela::kInt8, {uint32_t(S), 1, uint32_t(kInput)});
    zvela::Tensor h0 = tensor(p.h0.data(), zvela::kFloat32, {1, 1, H});
    zvela::Tensor c0 = tensor(p.c0.data(), zvela::kFloat32, {1, 1, H});
    zvela::Tensor W = tensor(p.W.data(), zvela::kInt8, {G, uint32_t(kInput)});
    zvela::Tensor R = tensor(p.R.data(), zvela::kInt8, {G, H});
    zvela::Tensor Wb = tensor(p.Wb.data(), zvela::kInt32, {G});
    zvela::Tensor Rb = tensor(p.Rb.data(), zvela::kInt32, {G});
    zvela::Tensor Y = tensor(y.data(), zvela::kInt8, {uint32_t(S), 1, H});
    zvela::Tensor Yh = tensor(yh.data(), zvela::kFloat32, {1, 1, H});
    zvela::Tensor Yc = tensor(yc.data(), zvela::kFloat32, {1, 1, H});
    zvela::Tensor Ws = tensor(ws.data(), zvela::kInt8, {uint32_t(ws.size())});
    zvela::Tensor none{};
    const zvt::Bytes attr = zvt::record_bytes(p.rec);
    const auto run = [&] {
        return lstm ? zvela::lstm_int8_arm(&X, &h0, &c0, &W, &R, &Wb, &Rb, &none, &Y, &Yh, &Yc,
                                           attr.data(), &Ws)
                    : zvela::gru_int8_arm(&X, &h0, &W, &R, &Wb, &Rb, &none, &Y, &Yh, attr.data(),
                                          &Ws);
    };
    if (run() != 0) {
        state.SkipWithError("the layer refused the shapes");
        return;
    }
    const zvt::RecurrentIntOutputs want = zvt::recurrent_int_faithful(p);
    if (y != want.Y || yh != want.Y_h || (lstm && yc != want.Y_c)) {
        state.SkipWithError("the layer differs from the reference");
        return;
    }
    const double t0 = zvb::cpu_seconds();
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(y.data());
    }
    const double seconds = zvb::cpu_seconds() - t0;
    const double frames = double(state.iterations()) * S;
    const double bytes = double(p.W.size()) / S + double(p.R.size());
    report(state, seconds, frames, bytes, p.W.size() + p.R.size());
    // The float layer of the same kind and size against this one, both at their best of a few
    // alternating forwards, so that a load change on the machine hits both alike.
    FloatLayer f(lstm, S);
    double int8_best = 1e30, float_best = 1e30;
    for (int k = 0; k < 3; ++k) {
        int8_best = std::min(int8_best, best_seconds(run, 2));
        float_best = std::min(float_best, best_seconds([&] { f.run(); }, 2));
    }
    state.counters["x_f32"] = float_best / int8_best;
}

const bool kRegistered = [] {
    const struct {
        const char* name;
        bool lstm, int8;
    } layers[] = {{"lstm_f32", true, false},
                  {"gru_f32", false, false},
                  {"gru_i8", false, true},
                  {"lstm_i8", true, true}};
    for (const auto& l : layers)
        for (int S : {1, 16}) {
            const std::string name =
                std::string("Recurrent/") + l.name + "_i560_h1024/frames:" + std::to_string(S);
            const bool lstm = l.lstm, int8 = l.int8;
            benchmark::RegisterBenchmark(name.c_str(), [lstm, int8, S](benchmark::State& st) {
                if (int8)
                    BM_Int8Layer(st, lstm, S);
                else
                    BM_FloatLayer(st, lstm, S);
            })->Unit(benchmark::kMicrosecond);
        }
    return true;
}();

}  // namespace
