// The dense convolution engine, single thread, on the layers of the speech and vision models:
// GFLOP/s (2 x multiply-adds) and the fraction of this core's four-lane FMA peak; the depthwise
// layer, which is bandwidth-bound, also as time against a copy of its input and output bytes
// (x_copy). Every direct and depthwise table kernel runs on a shape its entry serves beside the
// general im2col path on the same shape (x_general: how many times faster the kernel is). Each
// tile of the general path's column product runs alone on a block of K = 576 (3 x 3 x 64). The
// Winograd kernels of the channel-packed engine run on the channel-packed, already padded image of
// the layers their size rules serve, beside the dense general path on the same layer; the whole
// channel-packed engine runs the same layers on element-pack-4 tensors, each row named by the
// route it takes, beside the dense engine on the layer (x_dense: how many times faster) and its
// general path (x_general); a 1x1 layer of more than 63 channels runs it on element-pack-1
// tensors (the pack-1 sgemm), and layers of the other pack-1 routes run beside the general path.
// Each register tile of the pack-1 sgemm runs alone on a reduction of 576 indices. Every kernel of
// the channel-packed depthwise table runs on the bordered image of a layer it serves, as time
// against a copy of its input and output bytes (x_copy) and beside the dense depthwise kernel on
// the same image (x_dense).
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
#include "ops/arm/kernel_ncnn/conv_float_dw.h"
#include "ops/arm/kernel_ncnn/conv_float_routes.h"
#include "ops/arm/kernel_ncnn/conv_sgemm_pack1.h"
#include "ops/arm/kernel_ncnn/conv_winograd_pack4.h"
#include "support/pack4_layout.h"
#include "support/pack4_weights.h"
#include "support/pack_winograd.h"
#include "support/ref_conv.h"
#include "support/ref_sgemm_pack1.h"
#include "support/ref_winograd.h"
#include "support/tensor_record.h"
#include "tensor_helpers.h"

namespace {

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

void rate_counters(benchmark::State& state, double flops) {
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] = benchmark::Counter(
        flops * state.iterations() * 1e-9 / zvb::fma_peak(), benchmark::Counter::kIsRate);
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
        state.counters["x_copy"] = zvb::seconds_per_call(run) / copy;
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
    state.counters["x_general"] =
        zvb::seconds_per_call([&] { b.general(); }) / zvb::seconds_per_call(direct);
}

// The layer on channel-aligned tensors (element pack 4 unless the row says 1 for the input, the
// output or both) with the weight its route reads.
struct PackedBuffers {
    Buffers dense;
    zvt::PackConvModel m;
    zvt::AlignedTensor X, Y;
    zvt::StoredWeight sw;
    zvela::Tensor Wt{};
    std::vector<float> bias;
    zvela::Tensor B{};
    std::vector<uint8_t> ws;

    explicit PackedBuffers(const Layer& l, uint32_t x_pack = 4, uint32_t y_pack = 4)
        : dense(l), m{1, l.C, l.H, l.W, l.Cout} {
        m.x_pack = x_pack;
        m.y_pack = y_pack;
        for (int i = 0; i < 3; ++i)
            m.rec.dilations[i] = m.rec.kernel_shape[i] = m.rec.strides[i] = 1;
        m.rec.kernel_shape[0] = l.kh, m.rec.kernel_shape[1] = l.kw;
        m.rec.strides[0] = m.rec.strides[1] = l.stride;
        for (int i = 0; i < 4; ++i) m.rec.pads[i] = l.pad;
        m.rec.group = l.group;
        X = zvt::nchw_to_aligned(dense.x.data(), x_pack, 1, l.C, l.H, l.W);
        Y = zvt::aligned_tensor(y_pack, 1, m.y_groups(), m.oh(), m.ow());
        sw = m.weight(dense.w);
        Wt = zvt::record(sw.dims, zvela::kFloat32, 1, 0, 0, sw.data.data());
        bias = zvt::packed_bias(dense.b, l.Cout, l.group, y_pack);
        B = zvt::record({uint32_t(bias.size())}, zvela::kFloat32, 1, 0, 0, bias.data());
        ws.resize(m.workspace());
    }
    const char* route() const { return zvela::pack_conv_route(m.route()).name; }
    int run() {
        const zvela::ConvAttr a = m.attr();
        return zvela::conv_arm(&X.t, &Wt, &B, &Y.t, ws.data(), int64_t(ws.size()), &a);
    }
    bool correct() {
        // Into the dense engine's own output block, which its record points at.
        const std::vector<float> y = zvt::aligned_to_nchw(Y.t, dense.l.Cout);
        std::copy(y.begin(), y.end(), dense.y.begin());
        return dense.correct();
    }
};

void run_packed(benchmark::State& state, const Layer& l, uint32_t x_pack = 4, uint32_t y_pack = 4) {
    PackedBuffers b(l, x_pack, y_pack);
    if (b.run() != 0 || !b.correct()) {
        state.SkipWithError("the route is not in this build or differs from the reference");
        return;
    }
    for (auto _ : state) {
        b.run();
        benchmark::DoNotOptimize(b.Y.buf.data());
    }
    rate_counters(state, 2.0 * l.macs());
    state.counters["x_dense"] =
        zvb::seconds_per_call([&] { b.dense.engine(); }) / zvb::seconds_per_call([&] { b.run(); });
    state.counters["x_general"] =
        zvb::seconds_per_call([&] { b.dense.general(); }) / zvb::seconds_per_call([&] { b.run(); });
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

// One register tile of the pack-1 sgemm on a reduction of 576 indices, checked bit for bit
// against the ordered chain first.
void run_pack1_tile(benchmark::State& state, const zvela::SgemmPack1Tile& t) {
    const int32_t nn = 576, L = t.channels, T = t.columns;
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> m(size_t(nn) * T), w(size_t(L) * nn), block(w.size()), bias(L);
    std::vector<float> out(size_t(L) * T);
    for (float& e : m) e = d(rng);
    for (float& e : w) e = d(rng);
    for (float& e : bias) e = d(rng);
    for (int32_t r = 0; r < L; ++r)
        for (int32_t n = 0; n < nn; ++n) block[size_t(n) * L + r] = w[size_t(r) * nn + n];
    const zvela::SgemmPack1TileArgs a{m.data(), block.data(), bias.data(), out.data(), T, nn};
    t.run(a);
    if (out != zvt::ref_sgemm_pack1(m, w, bias.data(), T, L, nn)) {
        state.SkipWithError("the tile differs from the ordered chain");
        return;
    }
    for (auto _ : state) {
        t.run(a);
        benchmark::DoNotOptimize(out.data());
    }
    rate_counters(state, 2.0 * L * T * nn);
}

// A Winograd kernel on a layer's padded image in channel-packed form (input and output in the
// kernel's element packs).
void run_winograd(benchmark::State& state, const Layer& l, const zvela::WinogradKernelEntry& e) {
    Buffers b(l);
    const int C = int(l.C), Co = int(l.Cout), Hp = int(l.H + 2 * l.pad), Wp = int(l.W + 2 * l.pad);
    const int oh = l.oh(), ow = l.ow();
    std::vector<float> padded(size_t(C) * Hp * Wp, 0.0f);
    for (int c = 0; c < C; ++c)
        for (int y = 0; y < int(l.H); ++y)
            std::copy_n(&b.x[(size_t(c) * l.H + y) * l.W], l.W,
                        &padded[(size_t(c) * Hp + y + l.pad) * Wp + l.pad]);
    zvt::AlignedTensor X = zvt::nchw_to_aligned(padded.data(), uint32_t(e.in_pack), 1, uint32_t(C),
                                                uint32_t(Hp), uint32_t(Wp));
    const uint32_t out_c = e.out_pack == 4 ? uint32_t(Co) / 4 : uint32_t(Co);
    zvt::AlignedTensor Y =
        zvt::aligned_tensor(uint32_t(e.out_pack), 1, out_c, uint32_t(oh), uint32_t(ow));
    const zvt::WinogradWeight w = zvt::winograd_packer(e.name)(b.w.data(), Co, C, 1);
    zvela::Tensor Wt{}, B{};
    Wt.dtype = B.dtype = zvela::kFloat32;
    Wt.elem_size = B.elem_size = 4;
    Wt.shape = zvela::make_shape({w.dims[1], w.dims[2], w.dims[3]});
    Wt.data = const_cast<float*>(w.data.data());
    B.shape = zvela::make_shape({l.Cout});
    B.data = b.b.data();
    std::vector<uint8_t> scratch(e.scratch_bytes(e.in_pack == 4 ? C / 4 : C, out_c, oh, ow));
    auto kernel = [&] { return e.kernel(&X.t, &Y.t, &Wt, &B, scratch.data(), scratch.size()); };
    if (kernel() != 0) {
        state.SkipWithError("the kernel refused the layer");
        return;
    }
    // The output against the double convolution, within the Winograd rounding bound.
    const zvt::RefConv r = zvt::ref_conv2d(padded.data(), C, Hp, Wp, b.w.data(), b.b.data(), Co, 3,
                                           3, 1, 1, 1, 1, 0, 0, 0, 0, 1);
    const std::vector<double> mag =
        zvt::winograd_magnitude(e.tile == 6 ? zvt::winograd63() : zvt::winograd43(), padded.data(),
                                C, Hp, Wp, b.w.data(), b.b.data(), Co);
    const std::vector<float> y = zvt::aligned_to_nchw(Y.t, uint32_t(Co));
    for (size_t at = 0; at < y.size(); ++at)
        if (!(std::fabs(y[at] - r.value[at]) <= zvt::winograd_tolerance(C, mag[at]))) {
            state.SkipWithError("the kernel differs from the reference");
            return;
        }
    for (auto _ : state) {
        kernel();
        benchmark::DoNotOptimize(Y.buf.data());
    }
    rate_counters(state, 2.0 * l.macs());
    state.counters["x_general"] =
        zvb::seconds_per_call([&] { b.general(); }) / zvb::seconds_per_call(kernel);
}

// The dense depthwise kernel for a k x k window at a stride, or null.
zvela::DenseConvKernel dense_dw_kernel(int32_t k, int32_t stride) {
    size_t n = 0;
    const zvela::DenseConvKernelEntry* e = zvela::dwconv_kernel_entries(&n);
    for (size_t i = 0; i < n; ++i)
        if (e[i].kh == k && e[i].kw == k && e[i].stride == stride) return e[i].kernel;
    return nullptr;
}

// A channel-packed depthwise kernel on a bordered image `l` (pad 0: the kernel sees the image the
// engine has bordered), beside the dense depthwise kernel on the same image.
void run_dw_pack(benchmark::State& state, const Layer& l, const zvela::DwPackKernelInfo& k) {
    Buffers dense(l);
    const uint32_t pack = uint32_t(k.pack), cb = pack == 4 ? l.C / 4 : l.C;
    const zvela::DwWindow win{int32_t(l.kh),     int32_t(l.kw),    1, 1,
                              int32_t(l.stride), int32_t(l.stride)};
    zvt::AlignedTensor X = zvt::nchw_to_aligned(dense.x.data(), pack, 1, l.C, l.H, l.W);
    zvt::AlignedTensor Y = zvt::aligned_tensor(pack, 1, cb, uint32_t(l.oh()), uint32_t(l.ow()));
    zvt::DwWeight dw = zvt::pack_dw_weight(dense.w.data(), l.C, pack, win);
    zvela::Tensor W = zvt::record(dw.dims, zvela::kFloat32, dw.pack, 0, 0, dw.data.data());
    W.elem_size = dw.elem_size;
    zvela::Tensor B = zvt::record({l.C}, zvela::kFloat32, 1, 0, 0, dense.b.data());
    auto kernel = [&] { k.run(&X.t, &Y.t, &W, &B, win); };
    kernel();
    const std::vector<float> y = zvt::aligned_to_nchw(Y.t, l.C);
    std::copy(y.begin(), y.end(), dense.y.begin());
    if (!dense.correct()) {
        state.SkipWithError("the kernel differs from the reference");
        return;
    }
    for (auto _ : state) {
        kernel();
        benchmark::DoNotOptimize(Y.buf.data());
    }
    rate_counters(state, 2.0 * l.macs());
    const double t = zvb::seconds_per_call(kernel);
    const size_t bytes = (X.span_floats() + Y.span_floats()) * sizeof(float);
    state.counters["x_copy"] = t / (double(bytes) / zvb::copy_rate(bytes));
    if (const zvela::DenseConvKernel d = dense_dw_kernel(int32_t(l.kh), int32_t(l.stride)))
        state.counters["x_dense"] =
            zvb::seconds_per_call([&] { d(&dense.X, &dense.Y, &dense.Wt, &dense.B); }) / t;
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
    // The channel-packed engine on its layers, named by the route each takes, beside the dense
    // engine on the same layer.
    static const std::vector<Layer> packed = {
        {"3x3s1_56x56_64to64", 64, 56, 56, 64, 3, 3, 1, 1, 1},
        {"3x3s1_14x14_256to256", 256, 14, 14, 256, 3, 3, 1, 1, 1},
        {"1x1_56x56_64to256", 64, 56, 56, 256, 1, 1, 1, 0, 1},
        {"3x3s2_56x56_64to128", 64, 56, 56, 128, 3, 3, 2, 1, 1},
        {"5x5s1_28x28_32to32", 32, 28, 28, 32, 5, 5, 1, 2, 1},
        {"5x5s2_28x28_32to32", 32, 28, 28, 32, 5, 5, 2, 2, 1},
        {"3x3s2_28x28_16to16", 16, 28, 28, 16, 3, 3, 2, 1, 1},
        {"3x1s2_28x28_32to32", 32, 28, 28, 32, 3, 1, 2, 0, 1},
        {"7x7s1_28x28_8to8", 8, 28, 28, 8, 7, 7, 1, 3, 1},
    };
    // Element pack 1: the 1x1 layer of more than 63 channels takes the pack-1 sgemm core.
    static const std::vector<Layer> packed1 = {
        {"1x1_28x28_128to128", 128, 28, 28, 128, 1, 1, 1, 0, 1},
    };
    for (const auto& [layers, pack] : {std::make_pair(&packed, 4u), std::make_pair(&packed1, 1u)})
        for (const Layer& l : *layers) {
            const std::string route = PackedBuffers(l, pack, pack).route();
            benchmark::RegisterBenchmark(
                ("conv/packed/" + route + "/" + l.name).c_str(),
                [&l, p = pack](benchmark::State& s) { run_packed(s, l, p, p); })
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                ("conv/packed_dense/" + l.name).c_str(),
                [&l](benchmark::State& s) { run_layer(s, l, false, false); })
                ->Unit(benchmark::kMicrosecond);
        }
    zvb::register_family("conv/sgemm_pack1_tile/", zvela::kSgemmPack1Tiles,
                         zvela::kSgemmPack1TileCount, run_pack1_tile);
    // Layers that enter or leave element pack 4 through pack 1, or stay in pack 1: the speech
    // model's first layer, a 7x7 stride-2 image stem, a keyword-spotting first layer, pack-1
    // direct and general shapes, and the F(6,3) tiles on 32 channels at 60 x 60; each beside the
    // dense general path.
    struct PackOneRow {
        Layer l;
        uint32_t x_pack, y_pack;
    };
    static const std::vector<PackOneRow> pack_one = {
        {{"speech_1x200x80_3x3s2_to32", 1, 200, 80, 32, 3, 3, 2, 1, 1}, 1, 4},
        {{"7x7s2_112x112_3to16", 3, 112, 112, 16, 7, 7, 2, 3, 1}, 1, 4},
        {{"kws_10x4s2_49x10_1to64", 1, 49, 10, 64, 10, 4, 2, 0, 1}, 1, 4},
        {{"1x1_28x28_16to32", 16, 28, 28, 32, 1, 1, 1, 0, 1}, 1, 4},
        {{"1x1s2_28x28_16to32", 16, 28, 28, 32, 1, 1, 2, 0, 1}, 1, 4},
        {{"3x3s1_121x40_8to8", 8, 40, 119, 8, 3, 3, 1, 1, 1}, 1, 1},
        {{"3x3s2_56x56_8to16", 8, 56, 56, 16, 3, 3, 2, 1, 1}, 1, 1},
        {{"5x5s1_28x28_4to4", 4, 28, 28, 4, 5, 5, 1, 2, 1}, 1, 1},
        {{"3x3s2_28x28_32to3", 32, 28, 28, 3, 3, 3, 2, 1, 1}, 4, 1},
        {{"3x3s1_60x60_32to32", 32, 60, 60, 32, 3, 3, 1, 1, 1}, 1, 1},
        {{"3x3s1_56x56_3to32", 3, 56, 56, 32, 3, 3, 1, 1, 1}, 1, 4},
        {{"1x1_56x56_32to48", 32, 56, 56, 48, 1, 1, 1, 0, 1}, 1, 1},
    };
    for (const PackOneRow& r : pack_one) {
        const std::string route = PackedBuffers(r.l, r.x_pack, r.y_pack).route();
        benchmark::RegisterBenchmark(
            ("conv/packed/" + route + "/" + r.l.name).c_str(),
            [&r](benchmark::State& s) { run_packed(s, r.l, r.x_pack, r.y_pack); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("conv/general/" + r.l.name).c_str(),
                                     [&r](benchmark::State& s) { run_layer(s, r.l, true, false); })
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
    // Each Winograd kernel on the layers its size rule serves (padded 58 x 58: F(6,3); 16 x 16:
    // F(4,3) by the small-size rule).
    static const Layer winograd_layers[] = {
        {"3x3s1_56x56_64to64", 64, 56, 56, 64, 3, 3, 1, 1, 1},
        {"3x3s1_14x14_256to256", 256, 14, 14, 256, 3, 3, 1, 1, 1},
        {"3x3s1_60x60_32to32", 32, 60, 60, 32, 3, 3, 1, 1, 1},
    };
    size_t nw = 0;
    const zvela::WinogradKernelEntry* we = zvela::winograd_kernel_entries(&nw);
    for (size_t i = 0; i < nw; ++i)
        for (const Layer& l : winograd_layers) {
            if (!we[i].serves(l.W + 2 * l.pad, l.H + 2 * l.pad)) continue;
            benchmark::RegisterBenchmark(
                (std::string("conv/winograd/") + we[i].name + "/" + l.name).c_str(),
                [&l, &e = we[i]](benchmark::State& s) { run_winograd(s, l, e); })
                ->Unit(benchmark::kMicrosecond);
        }
    // Every channel-packed depthwise kernel on the bordered image of a layer it serves: 3x3 s1
    // at 112 x 112 x 32, 3x3 s2 at 56 x 56 x 128, 5x5 s1 at 28 x 28 x 64, 5x5 s2 at 56 x 56 x 32,
    // the general loops on a 7x7 window at 28 x 28 x 32.
    static const Layer dw_layers[] = {
        {"3x3s1_112x112x32", 32, 114, 114, 32, 3, 3, 1, 0, 32},
        {"3x3s2_56x56x128", 128, 58, 58, 128, 3, 3, 2, 0, 128},
        {"5x5s1_28x28x64", 64, 32, 32, 64, 5, 5, 1, 0, 64},
        {"5x5s2_56x56x32", 32, 60, 60, 32, 5, 5, 2, 0, 32},
        {"7x7s1_28x28x32", 32, 34, 34, 32, 7, 7, 1, 0, 32},
    };
    size_t ndw = 0;
    const zvela::DwPackKernelInfo* dk = zvela::dw_pack_kernels(&ndw);
    for (size_t i = 0; i < ndw; ++i)
        for (const Layer& l : dw_layers) {
            const bool serves =
                dk[i].k ? dk[i].k == int32_t(l.kh) && dk[i].stride == int32_t(l.stride) : l.kh == 7;
            if (!serves) continue;
            benchmark::RegisterBenchmark(
                (std::string("conv/dw_packed/") + dk[i].name + "/" + l.name).c_str(),
                [&l, &k = dk[i]](benchmark::State& s) { run_dw_pack(s, l, k); })
                ->Unit(benchmark::kMicrosecond);
        }
    return true;
}();

}  // namespace
