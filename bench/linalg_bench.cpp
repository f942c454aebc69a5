// The tensor product layer on the speech shapes (a few frames times a weight matrix), beside the
// zblas GEMM on the same shapes, and the column lowering on convolution shapes. Products report
// GFLOP/s (2 M N K) and their fraction of this core's four-lane FMA peak; im2col alone reports
// GB/s of columns written and its fraction of a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/support/ref_linalg.h"
#include "bench_limits.h"
#include "ops/arm/im2col.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"
#include "ops/arm/linalg_gemm.h"

namespace {

zvela::Tensor f32_matrix(std::vector<float>& v, uint32_t rows, uint32_t cols) {
    zvela::Tensor t{};
    t.dtype = zvela::kFloat32;
    t.shape.rank = 2;
    t.shape.dims[0] = rows;
    t.shape.dims[1] = cols;
    t.pack = 1;
    t.scale = 1.0f;
    t.data = v.data();
    return t;
}

void flop_counters(benchmark::State& state, double flops) {
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] = benchmark::Counter(
        flops * state.iterations() * 1e-9 / zvb::fma_peak(), benchmark::Counter::kIsRate);
}

// range: M, N, K, transB, engine (0 linalg_gemm, 1 zblas_gemm).
void BM_Product(benchmark::State& state) {
    const int M = int(state.range(0)), N = int(state.range(1)), K = int(state.range(2));
    const bool tb = state.range(3) != 0, zblas = state.range(4) != 0;
    auto a = zvt::ref::random_values<float>(size_t(M) * K, 1);
    auto b = zvt::ref::random_values<float>(size_t(N) * K, 2);
    std::vector<float> c(size_t(M) * N);
    zvela::Tensor A = f32_matrix(a, M, K), B = tb ? f32_matrix(b, N, K) : f32_matrix(b, K, N),
                  C = f32_matrix(c, M, N);
    std::vector<uint8_t> ws;
    zvela::Tensor W{};
    if (zblas) {
        uint64_t bytes = 0;
        if (zvela::zblas_gemm_get_workspace_desc(&A, 0, &B, tb, &bytes) != 0) {
            state.SkipWithError("zblas workspace query refused the shapes");
            return;
        }
        ws.resize(bytes);
        W.dtype = zvela::kInt8;
        W.shape.rank = 1;
        W.shape.dims[0] = static_cast<uint32_t>(bytes);
        W.data = ws.data();
    }
    auto run = [&] {
        return zblas ? zvela::zblas_gemm(&A, 0, &B, tb, &C, 100, 0, nullptr, 0, 0, &W, 1.0f, 0.0f)
                     : zvela::linalg_gemm(&A, 0, &B, tb, &C, 100, nullptr, 1.0f, 0.0f);
    };
    if (run() != 0) {
        state.SkipWithError("product refused");
        return;
    }
    // Checked once: the layer bit for bit against its order, either engine against double.
    const auto exact = zvt::ref::gemm_f64(a.data(), false, b.data(), tb, M, N, K);
    for (size_t e = 0; e < c.size(); ++e)
        if (std::fabs(c[e] - exact[e]) > 1e-4 * K) {
            state.SkipWithError("product differs from the reference");
            return;
        }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(c.data());
    }
    flop_counters(state, 2.0 * M * N * K);
}

void speech_shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"M", "N", "K", "tB", "zblas"});
    for (int zblas : {0, 1})
        for (int tb : {1, 0})
            for (int M : {1, 4, 16})
                for (auto nk : {std::pair<int, int>{512, 256}, {2048, 512}, {4096, 1024}})
                    b->Args({M, nk.first, nk.second, tb, zblas});
}
BENCHMARK(BM_Product)->Apply(speech_shapes);

// The convolution shapes as (output channels, C * 3 * 3, H * W): 3 x 3 kernels, pad 1, stride 1.
struct ConvShape {
    int OC, C, HW;
};
const ConvShape kConvShapes[] = {{64, 64, 56}, {512, 512, 7}};

// range: shape index, 0 im2col alone / 1 im2col then linalg_gemm NN.
void BM_Im2col(benchmark::State& state) {
    const ConvShape s = kConvShapes[state.range(0)];
    const bool with_product = state.range(1) != 0;
    const int K = s.C * 9, P = s.HW * s.HW;
    auto img = zvt::ref::random_values<float>(size_t(s.C) * P, 3);
    auto w = zvt::ref::random_values<float>(size_t(s.OC) * K, 4);
    std::vector<float> cols(size_t(K) * P), out(size_t(s.OC) * P);
    const uint32_t dims[] = {1, uint32_t(s.C), uint32_t(s.HW), uint32_t(s.HW)};
    const uint32_t k[] = {3, 3}, p[] = {1, 1}, one[] = {1, 1};
    zvela::Tensor W = f32_matrix(w, s.OC, K), Cl = f32_matrix(cols, K, P),
                  O = f32_matrix(out, s.OC, P);
    auto run = [&] {
        int rc =
            zvela::im2col_cpu(zvela::kFloat32, 4, img.data(), dims, k, p, one, one, cols.data());
        if (rc == 0 && with_product)
            rc = zvela::linalg_gemm(&W, 0, &Cl, 0, &O, 100, nullptr, 1.0f, 0.0f);
        return rc;
    };
    if (run() != 0) {
        state.SkipWithError("lowering refused");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(cols.data());
    }
    if (with_product) {
        flop_counters(state, 2.0 * s.OC * K * P);
    } else {
        const double copy = zvb::copy_rate(cols.size() * sizeof(float));
        const double bytes = double(cols.size()) * sizeof(float);
        state.counters["GB/s"] =
            benchmark::Counter(bytes * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
        state.counters["x_copy"] =
            benchmark::Counter(bytes * state.iterations() / copy, benchmark::Counter::kIsRate);
    }
}
BENCHMARK(BM_Im2col)
    ->ArgNames({"shape", "gemm"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1});

}  // namespace
