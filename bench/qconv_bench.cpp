// The plain-layout int8 convolution, single thread, on the layers of the vision and speech
// models: GOP/s (2 x multiply-adds), the fraction of this core's four-lane float FMA peak, and
// x_float: how many times faster than the float dense engine on the same layer, timed back to
// back in the same run. Every depthwise table kernel also runs on its own on a 56 x 56 image of
// 32 channels. Each result is checked once against the naive int32 reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bench_limits.h"
#include "ops/arm/conv_arm.h"
#include "ops/arm/conv_nopack.h"
#include "ops/arm/qlinear_conv_nopack.h"
#include "ops/arm/qlinear_dwconv_int8.h"
#include "support/ref_qconv.h"
#include "tensor_helpers.h"

namespace {

struct Layer {
    std::string name;
    uint32_t C, H, W, Cout, k, stride, pad, group;
    zvt::QConvShape shape() const {
        const int k_ = int(k), s = int(stride), p = int(pad);
        return {1, int(C), int(H), int(W), int(Cout), k_, k_, s, s, 1, 1, p, p, p, p, int(group)};
    }
    double macs() const {
        const zvt::QConvShape s = shape();
        return double(Cout) * s.oh() * s.ow() * (C / group) * k * k;
    }
};

zvela::Tensor record(void* data, uint16_t dtype, std::initializer_list<uint32_t> dims) {
    zvela::Tensor t{};
    t.dtype = dtype;
    t.shape = zvela::make_shape(dims);
    t.pack = 1;
    t.data = data;
    return t;
}

// One layer's int8 and float tensors, records and workspaces.
struct Buffers {
    Layer l;
    zvt::QConvShape s;
    std::vector<int8_t> x, w, y;
    std::vector<int32_t> b;
    std::vector<float> xf, wf, bf, yf;
    std::vector<uint8_t> ws, wsf;
    zvela::Tensor X{}, Wt{}, B{}, Y{}, view{}, XF{}, WF{}, BF{}, YF{}, viewf{};
    zvela::ConvAttr a{};

    explicit Buffers(const Layer& layer) : l(layer), s(layer.shape()) {
        x = zvt::random_ints<int8_t>(size_t(l.C) * l.H * l.W, -128, 127, 3);
        w = zvt::random_ints<int8_t>(size_t(l.Cout) * (l.C / l.group) * l.k * l.k, -128, 127, 4);
        b = zvt::random_ints<int32_t>(l.Cout, -5000, 5000, 5);
        const uint32_t oh = uint32_t(s.oh()), ow = uint32_t(s.ow());
        y.assign(size_t(l.Cout) * oh * ow, 0);
        X = record(x.data(), zvela::kInt8, {1, l.C, l.H, l.W});
        Wt = record(w.data(), zvela::kInt8, {l.Cout, l.C / l.group, l.k, l.k});
        B = record(b.data(), zvela::kInt32, {l.Cout});
        Y = record(y.data(), zvela::kInt8, {1, l.Cout, oh, ow});
        X.scale = 16.0f, Wt.scale = 16.0f, Y.scale = 0.05f;
        for (int i = 0; i < 3; ++i) a.dilations[i] = a.strides[i] = a.kernel_shape[i] = 1;
        a.kernel_shape[0] = a.kernel_shape[1] = l.k;
        a.strides[0] = a.strides[1] = l.stride;
        for (int i = 0; i < 4; ++i) a.pads[i] = l.pad;
        a.group = l.group;
        a.round_mode = 3;
        uint64_t bytes = 0;
        zvela::qlinear_conv_nopack_get_workspace_size(&X, &Wt, &Y, &a, &bytes);
        ws.resize(bytes);
        view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
        // The float layer: the same values as floats.
        xf.assign(x.begin(), x.end());
        wf.assign(w.begin(), w.end());
        bf.assign(b.begin(), b.end());
        yf.assign(y.size(), 0.0f);
        XF = record(xf.data(), zvela::kFloat32, {1, l.C, l.H, l.W});
        WF = record(wf.data(), zvela::kFloat32, {l.Cout, l.C / l.group, l.k, l.k});
        BF = record(bf.data(), zvela::kFloat32, {l.Cout});
        YF = record(yf.data(), zvela::kFloat32, {1, l.Cout, oh, ow});
        const uint64_t general = 4ull * l.C * l.k * l.k * oh * ow;
        const uint64_t border = 4ull * l.C * (l.H + 2 * l.pad) * (l.W + 2 * l.pad);
        const uint64_t product = 64 + 4ull * (uint64_t(l.Cout) * l.C + uint64_t(l.C) * l.H * l.W);
        wsf.resize(std::max({general, border, product}));
        viewf = zvela::conv_workspace_view(wsf.data(), int64_t(wsf.size()));
    }
    int int8() { return zvela::qlinear_conv_nopack_forward(&X, &Wt, &B, &Y, &view, &a); }
    int f32() { return zvela::conv_nopack_forward(&XF, &WF, &BF, &YF, &viewf, &a); }
    bool correct() const {
        return y == zvt::ref_qconv(s, x.data(), w.data(), b.data(), a.round_mode, 0, X.scale,
                                   Wt.scale, Y.scale);
    }
};

void rate_counters(benchmark::State& state, double ops) {
    state.counters["GOP/s"] =
        benchmark::Counter(ops * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] = benchmark::Counter(
        ops * state.iterations() * 1e-9 / zvb::fma_peak(), benchmark::Counter::kIsRate);
}

void run_layer(benchmark::State& state, const Layer& l) {
    Buffers b(l);
    if (b.int8() != 0 || !b.correct() || b.f32() != 0) {
        state.SkipWithError("the convolution failed or differs from the reference");
        return;
    }
    for (auto _ : state) {
        b.int8();
        benchmark::DoNotOptimize(b.y.data());
    }
    rate_counters(state, 2.0 * l.macs());
    state.counters["x_float"] =
        zvb::seconds_per_call([&] { b.f32(); }) / zvb::seconds_per_call([&] { b.int8(); });
}

// One table kernel on an unpadded image.
void run_kernel(benchmark::State& state, const zvela::QdwKernel& k) {
    const int C = 32, Ho = 56, Wo = 56, Hp = (Ho - 1) * k.stride + k.kh,
              Wp = (Wo - 1) * k.stride + k.kw;
    const std::vector<int8_t> x = zvt::random_ints<int8_t>(size_t(C) * Hp * Wp, -128, 127, 1);
    const std::vector<int8_t> w = zvt::random_ints<int8_t>(size_t(C) * k.kh * k.kw, -128, 127, 2);
    std::vector<int8_t> y(size_t(C) * Ho * Wo);
    const zvela::QdwArgs a{x.data(), w.data(), nullptr, y.data(),      Wp, Hp, C,
                           Ho,       Wo,       3,       1.0f / 256.0f, 0};
    k.fn(a);
    const zvt::QConvShape s{1, C, Hp, Wp, C, k.kh, k.kw, k.stride, k.stride, 1, 1, 0, 0, 0, 0, C};
    if (y != zvt::ref_qconv(s, x.data(), w.data(), nullptr, 3, 0, 16.0f, 16.0f, 1.0f)) {
        state.SkipWithError("the kernel differs from the reference");
        return;
    }
    for (auto _ : state) {
        k.fn(a);
        benchmark::DoNotOptimize(y.data());
    }
    rate_counters(state, 2.0 * C * Ho * Wo * k.kh * k.kw);
}

const bool registered = [] {
    static const std::vector<Layer> layers = {
        {"3x3s1_56x56_64to64", 64, 56, 56, 64, 3, 1, 1, 1},
        {"1x1_56x56_64to256", 64, 56, 56, 256, 1, 1, 0, 1},
        {"dw3x3s1_112x112x32", 32, 112, 112, 32, 3, 1, 1, 32},
    };
    for (const Layer& l : layers)
        benchmark::RegisterBenchmark(("qconv/engine/" + l.name).c_str(), [&l](benchmark::State& s) {
            run_layer(s, l);
        })->Unit(benchmark::kMicrosecond);
    for (int i = 0; i < zvela::kQdwKernelCount; ++i) {
        const zvela::QdwKernel& k = zvela::kQdwKernels[i];
        benchmark::RegisterBenchmark((std::string("qconv/depthwise/") + k.name).c_str(),
                                     [&k](benchmark::State& s) { run_kernel(s, k); })
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
