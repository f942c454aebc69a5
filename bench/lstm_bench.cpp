// The float LSTM layer on a streaming speech shape (input 560, hidden 1024, one item): one frame
// per forward and a chunk of 16 frames. Rows report microseconds per frame and the weight bytes
// streamed per frame (W once per forward, R once per step) as GB/s, beside a memory copy of the
// same bytes. The rows are named Recurrent/<layer>/frames:<S> so that the other recurrent
// layers' rows read beside them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "../tests/support/ref_linalg.h"
#include "../tests/support/ref_lstm.h"
#include "bench_limits.h"
#include "ops/arm/lstm.h"

namespace {

constexpr int kInput = 560, kHidden = 1024;

zvela::Tensor f32_tensor(std::vector<float>& v, std::initializer_list<uint32_t> dims) {
    zvela::Tensor t{};
    t.dtype = zvela::kFloat32;
    t.elem_size = 4;
    t.pack = 1;
    t.scale = 1.0f;
    for (uint32_t d : dims) t.shape.dims[t.shape.rank++] = d;
    t.data = v.data();
    return t;
}

double copy_rate_of(size_t bytes) {
    static const double rate = zvb::copy_rate(bytes);
    return rate;
}

void BM_LstmF32(benchmark::State& state, int S) {
    const int N = 1, I = kInput, H = kHidden, G = 4 * H;
    zvt::ref::LstmCase c;
    c.S = S;
    c.N = N;
    c.I = I;
    c.H = H;
    c.X = zvt::ref::random_values<float>(size_t(S) * N * I, 1);
    c.W = zvt::ref::random_values<float>(size_t(G) * I, 2, -0.05, 0.05);
    c.R = zvt::ref::random_values<float>(size_t(G) * H, 3, -0.05, 0.05);
    c.B = zvt::ref::random_values<float>(size_t(2) * G, 4, -0.1, 0.1);
    std::vector<float> y(size_t(S) * N * H), yh(size_t(N) * H), yc(size_t(N) * H);
    std::vector<float> ws(size_t(S) * N * G);
    zvela::Tensor X = f32_tensor(c.X, {uint32_t(S), uint32_t(N), uint32_t(I)}),
                  W = f32_tensor(c.W, {1, uint32_t(G), uint32_t(I)}),
                  R = f32_tensor(c.R, {1, uint32_t(G), uint32_t(H)}),
                  B = f32_tensor(c.B, {1, uint32_t(2 * G)}),
                  Y = f32_tensor(y, {uint32_t(S), 1, uint32_t(N), uint32_t(H)}),
                  Yh = f32_tensor(yh, {1, uint32_t(N), uint32_t(H)}),
                  Yc = f32_tensor(yc, {1, uint32_t(N), uint32_t(H)});
    zvela::Tensor none{}, work{};
    work.dtype = zvela::kInt8;
    work.elem_size = 1;
    work.shape.rank = 1;
    work.shape.dims[0] = uint32_t(ws.size() * sizeof(float));
    work.data = ws.data();
    const uint8_t attr[zvela::kLstmAttrBytes] = {0, 0, 0, 0, uint8_t(H & 0xff), uint8_t(H >> 8)};
    const auto run = [&] {
        return zvela::lstm_arm(&X, &W, &R, &B, &none, &none, &none, &Y, &Yh, &Yc, attr, &work);
    };
    if (run() != 0) {
        state.SkipWithError("the layer refused the shapes");
        return;
    }
    // Checked once against the double reference.
    const zvt::ref::LstmResult want = zvt::ref::lstm_f64(c);
    for (size_t e = 0; e < y.size(); ++e)
        if (std::fabs(y[e] - want.Y[e]) > 2e-7 * (I + H + 2) * S) {
            state.SkipWithError("the layer differs from the reference");
            return;
        }
    // Timed by hand in CPU seconds, as the copy rate is, so the counters print plain values.
    const double t0 = zvb::cpu_seconds();
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(y.data());
    }
    const double seconds = zvb::cpu_seconds() - t0;
    const double per_frame = (double(c.W.size()) + double(S) * c.R.size()) * sizeof(float) / S;
    const double frames = double(state.iterations()) * S;
    const double rate = per_frame * frames / seconds;
    state.counters["us_per_frame"] = seconds / frames * 1e6;
    state.counters["weight_MB_per_frame"] = per_frame * 1e-6;
    state.counters["GB/s"] = rate * 1e-9;
    state.counters["x_copy"] = rate / copy_rate_of((c.W.size() + c.R.size()) * sizeof(float));
}

const bool kRegistered = [] {
    for (int S : {1, 16})
        benchmark::RegisterBenchmark(
            ("Recurrent/lstm_f32_i560_h1024/frames:" + std::to_string(S)).c_str(),
            [S](benchmark::State& st) { BM_LstmF32(st, S); })
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
