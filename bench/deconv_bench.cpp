// The transposed convolution, single thread: the decoder upsampling layer (4x4 stride 2, 64 -> 32
// channels at 28 x 28) on its direct kernel and on the column path, and every kernel of the
// direct family on a 32 -> 32 layer at 28 x 28 beside the column path on the same layer. GFLOP/s
// (2 x the multiply-adds of the scatter), the fraction of this core's four-lane FMA peak, and
// x_columns: how many times faster the direct kernel is than the column path. The int8 transposed
// convolution likewise on its two kernel-equals-stride roads (a speech decoder's 2x1 stride-2x1
// upsampling, 256 -> 128 channels over 64 frames, and the one-channel 8x1 stride-8x1 one) beside
// its column path: GOP/s (2 x multiply-adds), x_fma_peak and x_columns.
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
#include "ops/arm/qlinear_deconv.h"
#include "support/ref_deconv.h"
#include "support/ref_igemm.h"
#include "tensor_helpers.h"

namespace {

// Calibration runs once, on the first call, and each later row divides by that same figure. Both
// callers ask for it after their timed loop has ended, so the calibration never falls inside a
// measurement.
double fma_peak() {
    static const double peak = zvb::fma_peak_gflops();
    return peak;
}

// A square kernel with one stride and one pad for both axes and all four sides. The tables below
// fill it by position, so the order of the fields matters.
struct Layer {
    std::string name;
    uint32_t C, H, W, Cout, k, stride, pad;
    // For H = 28, k = 4, stride 2 the height is 27 * 2 + 4 = 58 without pads and 56 with a pad of
    // 1 on each side.
    int oh() const { return zvt::ref_deconv_extent(int(H), int(k), int(stride), 1, pad, pad, 0); }
    int ow() const { return zvt::ref_deconv_extent(int(W), int(k), int(stride), 1, pad, pad, 0); }
    // Each input element is scattered to k * k places in each output channel: 64 * 32 * 28 * 28 *
    // 16 = 25,690,112 for the 4x4 layer. Products that land in the cropped pads count too, so both
    // pad variants report the same work.
    double macs() const { return double(C) * Cout * H * W * k * k; }
};

// Owns the operands, the output and the workspace of one layer. The tensors hold raw pointers into
// the vectors, so no vector may be resized after the constructor, and a copied object would still
// point into the source's storage.
struct Buffers {
    Layer l;
    std::vector<float> x, w, b, y;
    std::vector<uint8_t> ws;
    zvela::Tensor X{}, Wt{}, B{}, Y{}, view{};
    zvela::DeconvAttr a{};

    // The fixed seed gives the direct and the column benchmark of a layer identical operands. One
    // generator serves the three fills in turn, so changing their order or sizes changes the data.
    explicit Buffers(const Layer& layer) : l(layer) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        auto fill = [&](std::vector<float>& v, size_t n) {
            v.resize(n);
            for (float& e : v) e = d(rng);
        };
        fill(x, size_t(l.C) * l.H * l.W);
        // The weight puts the input channels first, then the output channels, the reverse of an
        // ordinary convolution; the shape in Wt must agree.
        fill(w, size_t(l.C) * l.Cout * l.k * l.k);
        fill(b, l.Cout);
        // Sized before Y is recorded, because the record keeps the address that y has at that
        // moment.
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
        // All three entries start at 1 and only the first two strides are then replaced, which
        // leaves the unused third axis neutral.
        for (int i = 0; i < 3; ++i) a.dilations[i] = a.strides[i] = 1;
        a.kernel_shape[0] = a.kernel_shape[1] = l.k;
        a.strides[0] = a.strides[1] = l.stride;
        for (int i = 0; i < 4; ++i) a.pads[i] = l.pad;
        a.group = 1;
        // Room for the column path, so neither path takes a heap block.
        ws.resize(zvela::deconv_workspace_size(&Y.shape, &X.shape, l.k, l.k) + 1);
        // Must follow the resize: the view carries the address and byte count of ws as they are
        // now.
        view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
    }
    int direct() { return zvela::deconv_forward(&X, &Wt, &B, &Y, &view, &a); }
    int columns() { return zvela::deconv_forward_columns(&X, &Wt, &B, &Y, &view, &a); }
    // Recomputes the layer from the plain vectors and compares it with whatever y holds, so it
    // means something only after a run that returned 0. A negative index says no element differed.
    bool correct() const {
        const zvt::RefConv r =
            zvt::ref_deconv2d(x.data(), int(l.C), int(l.H), int(l.W), w.data(), b.data(),
                              int(l.Cout), int(l.k), int(l.k), int(l.stride), int(l.stride), 1, 1,
                              int(l.pad), int(l.pad), int(l.pad), int(l.pad), 0, 0, 1);
        return zvt::conv_first_mismatch(y, 0, r) < 0;
    }
};

// Checks the chosen path once, times it, then derives the counters. The column path goes through
// the same check, so neither row reports a speed for wrong output.
void run_layer(benchmark::State& state, const Layer& l, bool columns) {
    Buffers b(l);
    auto run = [&] { return columns ? b.columns() : b.direct(); };
    // This untimed run also warms the caches and touches the workspace. The reference is computed
    // only if the run returned 0.
    if (run() != 0 || !b.correct()) {
        state.SkipWithError("the transposed convolution failed or differs from the reference");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(b.y.data());
    }
    // The counters take the work of all iterations and kIsRate divides it by the elapsed time. One
    // pass of the 4x4 layer is 2 * 25,690,112 = 0.0514 GFLOP, so 1 ms per pass shows as 51.4
    // GFLOP/s.
    const double flops = 2.0 * l.macs();
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] = benchmark::Counter(
        flops * state.iterations() * 1e-9 / fma_peak(), benchmark::Counter::kIsRate);
    // Column time over direct time, so above 1 the direct kernel wins. These extra calls run after
    // the timed loop and do not enter its rate; the column rows skip them, since their ratio would
    // be 1 by definition.
    if (!columns)
        // Both best-of times back to back: the machine's load shifts between benchmarks.
        state.counters["x_columns"] = zvb::seconds_per_call([&] { b.columns(); }) /
                                      zvb::seconds_per_call([&] { b.direct(); });
}

// The family's layer: 32 -> 32 channels at 28 x 28, no pads, the entry's kernel and stride.
Layer family_layer(const zvela::DeconvKernelEntry& e) {
    // Taking k and stride from the table entry gives each kernel a layer of its own geometry: k =
    // 2 at stride 2 turns 28 into 27 * 2 + 2 = 56.
    return {e.name, 32, 28, 28, 32, uint32_t(e.k), uint32_t(e.stride), 0};
}

// One int8 layer of kernel kh x 1 at stride kh x 1 over an H x 1 input.
struct QLayer {
    std::string name;
    uint32_t C, H, Cout, k;
    // Width is 1, so only the height and the k weights along it count: 256 * 128 * 64 * 2 =
    // 4,194,304 for the first layer in the table below, and 1 * 64 * 128 * 8 = 65,536 for the
    // second.
    double macs() const { return double(C) * Cout * H * k; }
};

// The int8 counterpart of Buffers, under the same rule: the tensors point into the vectors, which
// must keep their size once the constructor is done.
struct QBuffers {
    QLayer l;
    std::vector<int8_t> x, w, y;
    std::vector<int32_t> b;
    std::vector<uint8_t> ws;
    zvela::Tensor X{}, Wt{}, B{}, Y{}, view{};
    zvela::DeconvAttr a{};

    explicit QBuffers(const QLayer& layer) : l(layer) {
        x = zvt::random_ints<int8_t>(size_t(l.C) * l.H, -128, 127, 3);
        w = zvt::random_ints<int8_t>(size_t(l.C) * l.Cout * l.k, -128, 127, 4);
        b = zvt::random_ints<int32_t>(l.Cout, -3000, 3000, 5);
        // With the stride equal to the kernel the scattered blocks abut without overlapping, so
        // the height is (H - 1) * k + k = H * k: 64 frames become 128 for k = 2.
        y.assign(size_t(l.Cout) * l.H * l.k, 0);
        auto record = [](void* data, std::initializer_list<uint32_t> dims, uint16_t dtype,
                         float scale) {
            zvela::Tensor t{};
            t.dtype = dtype;
            t.shape = zvela::make_shape(dims);
            t.pack = 1;
            t.data = data;
            t.scale = scale;
            return t;
        };
        X = record(x.data(), {1, l.C, l.H, 1}, zvela::kInt8, 16.0f);
        Wt = record(w.data(), {l.C, l.Cout, l.k, 1}, zvela::kInt8, 16.0f);
        B = record(b.data(), {l.Cout}, zvela::kInt32, 1.0f);
        Y = record(y.data(), {1, l.Cout, l.H * l.k, 1}, zvela::kInt8, 1.0f / 64.0f);
        // All axes start at 1 and only the height takes k as kernel and stride, which is the
        // condition for the roads measured here. The pads stay zero from the initializer.
        for (int i = 0; i < 3; ++i) a.dilations[i] = a.strides[i] = a.kernel_shape[i] = 1;
        a.kernel_shape[0] = a.strides[0] = l.k;
        a.group = 1;
        a.round_mode = 3;
        // Room for the column path, the larger need.
        ws.resize(size_t(4 * y.size() + 4 * l.Cout +
                         zvela::qlinear_deconv_get_workspace_size(&Y.shape, &X.shape, l.k, 1)));
        view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
    }
    // The library picks the road itself, so this call alone does not prove that a special one ran;
    // on_special_road answers that for the same tensors and attributes.
    int special() { return zvela::qlinear_deconv_forward(&X, &Wt, &B, &Y, &view, &a); }
    int columns() { return zvela::qlinear_deconv_forward_columns(&X, &Wt, &B, &Y, &view, &a); }
    // Asks the planner without running anything. The road is read only when planning returned 0,
    // so a refused layer counts as not special.
    bool on_special_road() const {
        zvela::QDeconvRoad road{};
        uint64_t need = 0;
        return zvela::qlinear_deconv_plan(&X, &Wt, &B, &Y, &a, &road, &need) == 0 &&
               road != zvela::QDeconvRoad::kColumns;
    }
};

// The column path serves as the reference here. Its output is copied into want before the other
// road runs, because both write to the same y.
void run_qlayer(benchmark::State& state, const QLayer& l, bool columns) {
    QBuffers b(l);
    auto run = [&] { return columns ? b.columns() : b.special(); };
    if (!b.on_special_road() || b.columns() != 0) {
        state.SkipWithError("the layer is not on a special road, or the column path failed");
        return;
    }
    // The two roads give the same bytes (exact int32 sums, one output stage).
    const std::vector<int8_t> want = b.y;
    // For a special row this compares the two roads byte for byte; for a column row it compares
    // two runs of the same path.
    if (run() != 0 || b.y != want) {
        state.SkipWithError("the roads differ");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(b.y.data());
    }
    // The peak is that of float FMA in four lanes, while int8 arithmetic can fit more operations
    // in a vector, so x_fma_peak is a common yardstick here and not an upper bound of 1.
    const double ops = 2.0 * l.macs();
    state.counters["GOP/s"] =
        benchmark::Counter(ops * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] = benchmark::Counter(ops * state.iterations() * 1e-9 / fma_peak(),
                                                      benchmark::Counter::kIsRate);
    if (!columns)
        state.counters["x_columns"] = zvb::seconds_per_call([&] { b.columns(); }) /
                                      zvb::seconds_per_call([&] { b.special(); });
}

// The lambda runs during static initialization, before main, and the bool exists only to trigger
// it. The layer tables are static because the registered callbacks capture their elements by
// reference and run long after this lambda has returned.
const bool registered = [] {
    static const std::vector<QLayer> qlayers = {{"k2s2_64x1_256to128", 256, 64, 128, 2},
                                                {"k8s8_128x1_1to64", 1, 128, 64, 8}};
    for (const QLayer& l : qlayers) {
        benchmark::RegisterBenchmark(("qdeconv/special/" + l.name).c_str(),
                                     [&l](benchmark::State& s) { run_qlayer(s, l, false); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("qdeconv/columns/" + l.name).c_str(),
                                     [&l](benchmark::State& s) { run_qlayer(s, l, true); })
            ->Unit(benchmark::kMicrosecond);
    }
    // The two layers differ only in the pad, which changes the output from 56 x 56 to 58 x 58 and
    // with it the handling of the borders.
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
    // The call stores the table's length in n. Both families below are registered from this one
    // table, so each direct row has a column row for the same kernel.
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
