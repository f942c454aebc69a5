// Softmax, LogSoftmax, LayerNorm and ReduceMean over speech-model shapes, per element, each beside
// the copy rate of the same bytes measured in this process (and Softmax beside exp_ps alone).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "../tests/support/ref_norm.h"
#include "bench_limits.h"
#include "ops/arm/neon_mathfun.h"
#include "ops/arm/normalization.h"
#include "ops/arm/reduce.h"
#include "ops/arm/softmax.h"
#include "tensor_helpers.h"

namespace {

// Elements per second of a memcpy of n float32 values, measured once per size.
double copy_elems_per_s(size_t n) {
    // Google Benchmark may enter a benchmark function several times while it settles the iteration
    // count, so the rate is kept per n and the copy is timed once for each size.
    static std::map<size_t, double> rates;
    auto it = rates.find(n);
    // copy_rate works in bytes per second; a float32 takes 4, so n * 4 goes in and the result is
    // divided by 4.
    if (it == rates.end()) it = rates.emplace(n, zvb::copy_rate(n * 4) / 4).first;
    return it->second;
}

void report(benchmark::State& state, size_t n, double limit_elems_per_s, const char* limit) {
    state.SetItemsProcessed(state.iterations() * int64_t(n));
    // n over the copy rate is the seconds one copy takes. The flag multiplies that by the
    // iterations and divides by the elapsed time, so 1 means as fast as the copy and 0.5 means
    // twice its time.
    state.counters["vs_copy"] = benchmark::Counter(double(n) / copy_elems_per_s(n),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    // A null name leaves the second counter out, and limit_elems_per_s is then never used as a
    // divisor, so callers may pass 0 for it.
    if (limit)
        state.counters[limit] = benchmark::Counter(double(n) / limit_elems_per_s,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// exp_ps alone over n values, elements per second (best of a few passes).
double exp_elems_per_s(size_t n) {
    static std::map<size_t, double> rates;
    auto it = rates.find(n);
    if (it != rates.end()) return it->second;
    // BM_Softmax draws its inputs from -10 to 10, so an input minus its row's maximum falls in
    // this same span, -20 to 0.
    const auto x = zvt::random_values(n, -20, 0);
    std::vector<float> y(n);
    double best = 0;
    for (int rep = 0; rep < 5; ++rep) {
        // Each repetition covers about 4 million values whatever n is: 801 passes for n = 5000, 13
        // for n = 320000.
        const int passes = int(4e6 / double(n)) + 1;
        const auto t0 = std::chrono::steady_clock::now();
        for (int p = 0; p < passes; ++p) {
            // Only whole groups of four are computed; the row counts used here give multiples of
            // 5000, which leave no tail.
            for (size_t k = 0; k + 4 <= n; k += 4)
                vst1q_f32(y.data() + k, zvela::exp_ps(vld1q_f32(x.data() + k)));
            benchmark::DoNotOptimize(y.data());
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, double(n) * passes / s);
    }
    return rates.emplace(n, best).first->second;
}

void BM_Softmax(benchmark::State& state, bool log) {
    const size_t t = size_t(state.range(0)), c = 5000, n = t * c;
    const auto x = zvt::random_values(n, -10, 10);
    std::vector<float> y(n);
    const auto want = zvt::ref_softmax(x, c, log);
    for (size_t r = 0; r < t; ++r)
        (log ? zvela::logsoftmax_row : zvela::softmax_row)(x.data() + r * c, y.data() + r * c, c);
    // The results are checked before the timed loop, so a wrong kernel reports an error instead of
    // a speed.
    for (size_t i = 0; i < n; ++i)
        if (!zvt::near_ulps(y[i], want[i], log ? 40 : want[i] * 21, 8))
            return state.SkipWithError("result differs from the reference");
    for (auto _ : state) {
        for (size_t r = 0; r < t; ++r)
            (log ? zvela::logsoftmax_row : zvela::softmax_row)(x.data() + r * c, y.data() + r * c,
                                                               c);
        benchmark::DoNotOptimize(y.data());
    }
    // The exp_ps measurement runs after the timed loop has ended, so its cost stays out of the
    // result.
    report(state, n, exp_elems_per_s(n), "vs_exp");
}

void BM_LayerNorm(benchmark::State& state) {
    const size_t t = size_t(state.range(0)), w = size_t(state.range(1)), n = t * w;
    const auto x = zvt::random_values(n, -3, 3);
    // One scale and one bias value per column, shared by all t rows.
    const auto s = zvt::random_values(w, 0.5f, 1.5f, 2), b = zvt::random_values(w, -1, 1, 3);
    std::vector<float> y(n);
    for (auto _ : state) {
        for (size_t r = 0; r < t; ++r)
            zvela::layernorm_row(x.data() + r * w, s.data(), b.data(), y.data() + r * w, w, 1e-5f);
        benchmark::DoNotOptimize(y.data());
    }
    report(state, n, 0, nullptr);
}

void BM_ReduceMeanLastAxis(benchmark::State& state) {
    const uint32_t t = uint32_t(state.range(0)), w = 512;
    auto x = zvt::random_values(size_t(t) * w, -3, 3);
    std::vector<float> y(t);
    zvela::Tensor in{}, out{};
    in.dtype = out.dtype = zvela::kFloat32;
    in.shape = zvela::make_shape({t, w});
    out.shape = zvela::make_shape({t});
    in.data = x.data();
    out.data = y.data();
    zvela::ReduceAttr attr{};
    // Axis -1 is the last one, so [t, 512] reduces to one mean per row, matching the output shape
    // [t].
    attr.axes[0] = -1;
    attr.count = 1;
    for (auto _ : state) {
        zvela::reduce_arm(zvela::ReduceKind::Mean, &in, &out, nullptr, 0, attr);
        benchmark::DoNotOptimize(y.data());
    }
    // The rate counts elements read, not means written: t = 16 counts 8192 elements for 16
    // outputs.
    report(state, x.size(), 0, nullptr);
}

BENCHMARK_CAPTURE(BM_Softmax, classes5000, false)->Arg(1)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(BM_Softmax, log_classes5000, true)->Arg(1)->Arg(16)->Arg(64);
// Runs all six pairs of row count and row width.
BENCHMARK(BM_LayerNorm)->ArgsProduct({{1, 16, 64}, {256, 1024}});
BENCHMARK(BM_ReduceMeanLastAxis)->Arg(1)->Arg(16)->Arg(64);

}  // namespace
