// The transposed convolution, single thread: the decoder upsampling layer (4x4 stride 2, 64 -> 32
// channels at 28 x 28) on its direct kernel and on the column path, and every kernel of the
// direct family on a 32 -> 32 layer at 28 x 28 beside the column path on the same layer. GFLOP/s
// (2 x the multiply-adds of the scatter), the fraction of this core's four-lane FMA peak, and
// x_columns: how many times faster the direct kernel is than the column path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_family.h"
#include "bench_limits.h"
#include "ops/arm/conv_arm.h"
#include "ops/arm/deconv.h"
#include "support/ref_deconv.h"
#include "tensor_helpers.h"

namespace {

double fma_peak() {
    static const double peak = zvb::fma_peak_gflops();
    return peak;
}

struct Layer {
    std::string name;
    uint32_t C, H, W, Cout, k, stride, pad;
    int oh() const { return zvt::ref_deconv_extent(int(H), int(k), int(stride), 1, pad, pad, 0); }
    int ow() const { return zvt::ref_deconv_extent(int(W), int(k), int(stride), 1, pad, pad, 0); }
    double macs() const { return double(C) * Cout * H * W * k * k; }
};

struct Buffers {
    Layer l;
    std::vector<float> x, w, b, y;
    std::vector<uint8_t> ws;
    zvela::Tensor X{}, Wt{}, B{}, Y{}, view{};
    zvela::DeconvAttr a{};

    explicit Buffers(const Layer& layer) : l(layer) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        auto fill = [&](std::vector<float>& v, size_t n) {
            v.resize(n);
            for (float& e : v) e = d(rng);
        };
        fill(x, size_t(l.C) * l.H * l.W);
        fill(w, size_t(l.C) * l.Cout * l.k * l.k);
        fill(b, l.Cout);
        y.assign(size_t(l.Cout) * l.oh() * l.ow(), 0.0f);
        auto record = [](void* data, std::initializer_list<uint32_t> dims) {
            zvela::Tensor t{};
            t.dtype = zvela::kFloat32;
            t.shape = zvela::make_shape(dims);
            t.pack = 1;
            t.data = data;
            return t;
        };
        X = record(x.data(), {1, l.C, l.H, l.W});
        Wt = record(w.data(), {l.C, l.Cout, l.k, l.k});
        B = record(b.data(), {l.Cout});
        Y = record(y.data(), {1, l.Cout, uint32_t(l.oh()), uint32_t(l.ow())});
        for (int i = 0; i < 3; ++i) a.dilations[i] = a.strides[i] = 1;
        a.kernel_shape[0] = a.kernel_shape[1] = l.k;
        a.strides[0] = a.strides[1] = l.stride;
        for (int i = 0; i < 4; ++i) a.pads[i] = l.pad;
        a.group = 1;
        // Room for the column path, so neither path takes a heap block.
        ws.resize(zvela::deconv_workspace_size(&Y.shape, &X.shape, l.k, l.k) + 1);
        view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
    }
    int direct() { return zvela::deconv_forward(&X, &Wt, &B, &Y, &view, &a); }
    int columns() { return zvela::deconv_forward_columns(&X, &Wt, &B, &Y, &view, &a); }
    bool correct() const {
        const zvt::RefConv r =
            zvt::ref_deconv2d(x.data(), int(l.C), int(l.H), int(l.W), w.data(), b.data(),
                              int(l.Cout), int(l.k), int(l.k), int(l.stride), int(l.stride), 1, 1,
                              int(l.pad), int(l.pad), int(l.pad), int(l.pad), 0, 0, 1);
        return zvt::conv_first_mismatch(y, 0, r) < 0;
    }
};

void run_layer(benchmark::State& state, const Layer& l, bool columns) {
    Buffers b(l);
    auto run = [&] { return columns ? b.columns() : b.direct(); };
    if (run() != 0 || !b.correct()) {
        state.SkipWithError("the transposed convolution failed or differs from the reference");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(b.y.data());
    }
    const double flops = 2.0 * l.macs();
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] = benchmark::Counter(
        flops * state.iterations() * 1e-9 / fma_peak(), benchmark::Counter::kIsRate);
    if (!columns)
        // Both best-of times back to back: the machine's load shifts between benchmarks.
        state.counters["x_columns"] = zvb::seconds_per_call([&] { b.columns(); }) /
                                      zvb::seconds_per_call([&] { b.direct(); });
}

// The family's layer: 32 -> 32 channels at 28 x 28, no pads, the entry's kernel and stride.
Layer family_layer(const zvela::DeconvKernelEntry& e) {
    return {e.name, 32, 28, 28, 32, uint32_t(e.k), uint32_t(e.stride), 0};
}

const bool registered = [] {
    static const std::vector<Layer> layers = {{"4x4s2_28x28_64to32_pad1", 64, 28, 28, 32, 4, 2, 1},
                                              {"4x4s2_28x28_64to32_pad0", 64, 28, 28, 32, 4, 2, 0}};
    for (const Layer& l : layers) {
        benchmark::RegisterBenchmark(("deconv/direct/" + l.name).c_str(), [&l](
                                                                              benchmark::State& s) {
            run_layer(s, l, false);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("deconv/columns/" + l.name).c_str(),
                                     [&l](benchmark::State& s) { run_layer(s, l, true); })
            ->Unit(benchmark::kMicrosecond);
    }
    size_t n = 0;
    const zvela::DeconvKernelEntry* e = zvela::deconv_kernel_entries(&n);
    zvb::register_family("deconv/direct/28x28_32to32/", e, int(n),
                         [](benchmark::State& s, const zvela::DeconvKernelEntry& k) {
                             run_layer(s, family_layer(k), false);
                         });
    zvb::register_family("deconv/columns/28x28_32to32/", e, int(n),
                         [](benchmark::State& s, const zvela::DeconvKernelEntry& k) {
                             run_layer(s, family_layer(k), true);
                         });
    return true;
}();

}  // namespace
