// The dense convolution engine, single thread, on the layers of the speech and vision models:
// GFLOP/s (2 x multiply-adds) and the fraction of this core's four-lane FMA peak; the depthwise
// layer, which is bandwidth-bound, also as time against a copy of its input and output bytes
// (x_copy). Every direct and depthwise table kernel runs on a shape its entry serves beside the
// general im2col path on the same shape (x_general: how many times faster the kernel is). Each
// tile of the general path's column product runs alone on a block of K = 576 (3 x 3 x 64).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_family.h"
#include "bench_limits.h"
#include "ops/arm/conv_arm.h"
#include "ops/arm/conv_dense_kernels.h"
#include "ops/arm/conv_gemm.h"
#include "ops/arm/conv_nopack.h"
#include "support/ref_conv.h"
#include "tensor_helpers.h"

namespace {

double fma_peak() {
    static const double peak = zvb::fma_peak_gflops();
    return peak;
}

struct Layer {
    std::string name;
    uint32_t C, H, W, Cout, kh, kw, stride, pad, group;
    int oh() const { return zvt::ref_conv_extent(int(H), int(kh), int(stride), 1, pad, pad); }
    int ow() const { return zvt::ref_conv_extent(int(W), int(kw), int(stride), 1, pad, pad); }
    double macs() const { return double(Cout) * oh() * ow() * (C / group) * kh * kw; }
};

// One layer's tensors and records.
struct Buffers {
    Layer l;
    std::vector<float> x, w, b, y;
    std::vector<uint8_t> ws;
    zvela::Tensor X{}, Wt{}, B{}, Y{}, view{};
    zvela::ConvAttr a{};

    explicit Buffers(const Layer& layer) : l(layer) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        auto fill = [&](std::vector<float>& v, size_t n) {
            v.resize(n);
            for (float& e : v) e = d(rng);
        };
        fill(x, size_t(l.C) * l.H * l.W);
        fill(w, size_t(l.Cout) * (l.C / l.group) * l.kh * l.kw);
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
        Wt = record(w.data(), {l.Cout, l.C / l.group, l.kh, l.kw});
        B = record(b.data(), {l.Cout});
        Y = record(y.data(), {1, l.Cout, uint32_t(l.oh()), uint32_t(l.ow())});
        for (int i = 0; i < 3; ++i) a.dilations[i] = a.strides[i] = 1;
        a.kernel_shape[0] = l.kh, a.kernel_shape[1] = l.kw;
        a.strides[0] = a.strides[1] = l.stride;
        for (int i = 0; i < 4; ++i) a.pads[i] = l.pad;
        a.group = l.group;
        const uint64_t general = 4ull * l.C * l.kh * l.kw * uint64_t(l.oh()) * l.ow();
        const uint64_t border = 4ull * l.C * (l.H + 2 * l.pad) * (l.W + 2 * l.pad);
        const uint64_t product = 64 + 4ull * (uint64_t(l.Cout) * l.C + uint64_t(l.C) * l.H * l.W);
        ws.resize(std::max({general, border, product}));
        view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
    }
    int engine() { return zvela::conv_nopack_forward(&X, &Wt, &B, &Y, &view, &a); }
    int general() { return zvela::conv_nopack_forward_general(&X, &Wt, &B, &Y, &view, &a); }
    // The output against the naive double convolution.
    bool correct() const {
        const zvt::RefConv r =
            zvt::ref_conv2d(x.data(), int(l.C), int(l.H), int(l.W), w.data(), b.data(), int(l.Cout),
                            int(l.kh), int(l.kw), int(l.stride), int(l.stride), 1, 1, int(l.pad),
                            int(l.pad), int(l.pad), int(l.pad), int(l.group));
        return zvt::conv_first_mismatch(y, 0, r) < 0;
    }
};

double seconds_per_call(const std::function<void()>& f) {
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const double t0 = zvb::cpu_seconds();
        f();
        best = std::min(best, zvb::cpu_seconds() - t0);
    }
    return best;
}

void rate_counters(benchmark::State& state, double flops) {
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] = benchmark::Counter(
        flops * state.iterations() * 1e-9 / fma_peak(), benchmark::Counter::kIsRate);
}

// A layer through the engine (its own road) or forced onto the general path.
void run_layer(benchmark::State& state, const Layer& l, bool general, bool bandwidth) {
    Buffers b(l);
    auto run = [&] { return general ? b.general() : b.engine(); };
    if (run() != 0 || !b.correct()) {
        state.SkipWithError("the convolution failed or differs from the reference");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(b.y.data());
    }
    rate_counters(state, 2.0 * l.macs());
    if (bandwidth) {
        const size_t bytes = (b.x.size() + b.y.size()) * sizeof(float);
        const double copy = double(bytes) / zvb::copy_rate(bytes);
        state.counters["x_copy"] = seconds_per_call(run) / copy;
    }
}

// A table kernel on one unpadded image, beside the general path on the same layer.
void run_kernel(benchmark::State& state, const Layer& l, zvela::DenseConvKernel kernel) {
    Buffers b(l);
    auto direct = [&] { kernel(&b.X, &b.Y, &b.Wt, &b.B); };
    direct();
    if (!b.correct()) {
        state.SkipWithError("the kernel differs from the reference");
        return;
    }
    for (auto _ : state) {
        direct();
        benchmark::DoNotOptimize(b.y.data());
    }
    rate_counters(state, 2.0 * l.macs());
    // Both best-of times back to back: the machine's load shifts between benchmarks.
    state.counters["x_general"] = seconds_per_call([&] { b.general(); }) / seconds_per_call(direct);
}

// One tile of the column product: its rows against its columns of a K-row block, checked bit
// for bit against the fused multiply-add chain first.
void run_gemm_tile(benchmark::State& state, const zvela::ConvGemmTile& t) {
    const int32_t K = 576, rows = t.rows, cols = 4 * t.vectors;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> a(size_t(rows) * K), b(size_t(K) * cols), c(size_t(rows) * cols);
    for (float& e : a) e = d(rng);
    for (float& e : b) e = d(rng);
    const zvela::ConvGemmArgs g{a.data(), K, b.data(), cols, c.data(), cols, K};
    t.run(g, 0, 0);
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) {
            float want = 0.0f;
            for (int32_t k = 0; k < K; ++k)
                want = std::fma(a[size_t(i) * K + k], b[size_t(k) * cols + j], want);
            if (c[size_t(i) * cols + j] != want) {
                state.SkipWithError("the tile differs from the fused chain");
                return;
            }
        }
    for (auto _ : state) {
        t.run(g, 0, 0);
        benchmark::DoNotOptimize(c.data());
    }
    rate_counters(state, 2.0 * rows * cols * K);
}

const bool registered = [] {
    struct Row {
        Layer l;
        bool bandwidth;
    };
    static const std::vector<Row> rows = {
        {{"3x3s1_56x56_64to64", 64, 56, 56, 64, 3, 3, 1, 1, 1}, false},
        {{"3x3s2_56x56_64to64", 64, 56, 56, 64, 3, 3, 2, 1, 1}, false},
        {{"1x1_56x56_64to256", 64, 56, 56, 256, 1, 1, 1, 0, 1}, false},
        {{"speech_1x200x80_3x3s2_to32", 1, 200, 80, 32, 3, 3, 2, 1, 1}, false},
        {{"dw3x3s1_112x112x32", 32, 112, 112, 32, 3, 3, 1, 1, 32}, true},
    };
    for (const Row& r : rows) {
        benchmark::RegisterBenchmark(("conv/engine/" + r.l.name).c_str(), [&r](
                                                                              benchmark::State& s) {
            run_layer(s, r.l, false, r.bandwidth);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            ("conv/general/" + r.l.name).c_str(),
            [&r](benchmark::State& s) { run_layer(s, r.l, true, r.bandwidth); })
            ->Unit(benchmark::kMicrosecond);
    }
    // Every table entry on a 56 x 56 image of 32 channels (depthwise: 32 channels, one each).
    struct Family {
        const char* name;
        const zvela::DenseConvKernelEntry* (*entries)(size_t*);
        bool depthwise;
    };
    static const Family families[] = {{"direct", &zvela::conv_kernel_entries, false},
                                      {"depthwise", &zvela::dwconv_kernel_entries, true}};
    static std::vector<Layer> kernel_layers;
    kernel_layers.reserve(32);
    for (const Family& f : families) {
        size_t n = 0;
        const zvela::DenseConvKernelEntry* e = f.entries(&n);
        for (size_t i = 0; i < n; ++i) {
            kernel_layers.push_back({std::string("conv/") + f.name + "/" + e[i].name, 32, 56, 56,
                                     32, uint32_t(e[i].kh), uint32_t(e[i].kw),
                                     uint32_t(e[i].stride), 0, f.depthwise ? 32u : 1u});
            const Layer& l = kernel_layers.back();
            benchmark::RegisterBenchmark(l.name.c_str(), [&l,
                                                          k = e[i].kernel](benchmark::State& s) {
                run_kernel(s, l, k);
            })->Unit(benchmark::kMicrosecond);
        }
    }
    zvb::register_family("conv/gemm_tile/", zvela::kConvGemmTiles, zvela::kConvGemmTileCount,
                         run_gemm_tile);
    return true;
}();

}  // namespace
