// The projected int8 LSTM of the streaming models (input 560, hidden 1024, projection 256): one
// streaming frame (S = 1) and a chunk of 16 frames, for one item. Rows report microseconds per
// frame and the weight bytes each frame streams (the input weights once per forward, the
// recurrent and projection weights once per frame) as GB/s and as a fraction of a plain copy of
// the same bytes measured in this process.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/support/attr_record.h"
#include "../tests/support/ref_lstmp.h"
#include "bench_limits.h"
#include "ops/arm/lstmp_int8.h"

namespace {

constexpr uint32_t kInput = 560;
constexpr uint16_t kHidden = 1024, kProj = 256;

zvela::Tensor record(void* data, std::vector<uint32_t> dims, uint16_t dtype) {
    zvela::Tensor t{};
    t.dtype = dtype;
    t.shape.rank = static_cast<uint32_t>(dims.size());
    for (size_t k = 0; k < dims.size(); ++k) t.shape.dims[k] = dims[k];
    t.data = data;
    t.pack = 1;
    t.elem_size = static_cast<uint8_t>(zvela::dtype_width(dtype));
    return t;
}

// range: frames per forward.
void BM_LstmpInt8(benchmark::State& state) {
    const uint32_t S = static_cast<uint32_t>(state.range(0));
    zvt::LstmpProblem p = zvt::lstmp_random(1, S, kInput, kHidden, kProj, 5);
    zvt::lstmp_random_states(p, 6);
    const uint32_t H = kHidden, Pn = kProj, G = 4 * H;
    std::vector<int8_t> y(size_t(S) * Pn);
    std::vector<float> yh(Pn), yc(H);
    std::vector<uint8_t> ws(size_t(S) * G * 4 + 5 * Pn + H);
    zvela::Tensor X = record(p.X.data(), {1, S, kInput}, zvela::kInt8);
    zvela::Tensor h0 = record(p.h0.data(), {1, 1, Pn}, zvela::kFloat32);
    zvela::Tensor c0 = record(p.c0.data(), {1, 1, H}, zvela::kFloat32);
    zvela::Tensor W = record(p.W.data(), {G, kInput}, zvela::kInt8);
    zvela::Tensor B = record(p.B.data(), {G}, zvela::kInt32);
    zvela::Tensor R = record(p.R.data(), {G, Pn}, zvela::kInt8);
    zvela::Tensor P = record(p.P.data(), {Pn, H}, zvela::kInt8);
    zvela::Tensor Y = record(y.data(), {1, S, Pn}, zvela::kInt8);
    zvela::Tensor Yh = record(yh.data(), {1, 1, Pn}, zvela::kFloat32);
    zvela::Tensor Yc = record(yc.data(), {1, 1, H}, zvela::kFloat32);
    zvela::Tensor Ws = record(ws.data(), {uint32_t(ws.size())}, zvela::kInt8);
    const zvt::Bytes attr = zvt::record_bytes(p.rec);
    auto run = [&] {
        return zvela::lstmp_int8_arm(&X, nullptr, &h0, &c0, &W, &B, &R, &P, &Y, &Yh, &Yc,
                                     attr.data(), &Ws);
    };
    if (run() != 0) {
        state.SkipWithError("layer refused");
        return;
    }
    const zvt::LstmpOutputs want = zvt::lstmp_faithful(p);
    if (y != want.Y || yh != want.Y_h || yc != want.Y_c) {
        state.SkipWithError("layer differs from the reference");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(yc.data());
    }
    const double per_forward = double(G) * kInput + double(G) * 4;
    const double per_frame = double(G) * Pn + double(Pn) * H;
    const double bytes = per_forward / S + per_frame;  // per frame
    static const double copy = zvb::copy_rate(size_t(per_forward + per_frame));
    const double frames = double(S) * state.iterations();
    state.counters["us_per_frame"] = benchmark::Counter(
        frames * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["GB/s"] = benchmark::Counter(frames * bytes * 1e-9, benchmark::Counter::kIsRate);
    state.counters["x_copy"] =
        benchmark::Counter(frames * bytes / copy, benchmark::Counter::kIsRate);
    state.counters["copy_GB/s"] = copy * 1e-9;
}
BENCHMARK(BM_LstmpInt8)
    ->Name("Recurrent/lstmp_i8_i560_h1024_p256")
    ->ArgName("frames")
    ->Arg(1)
    ->Arg(16);

}  // namespace
