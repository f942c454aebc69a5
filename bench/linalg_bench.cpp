// The tensor product layer on the speech shapes (a few frames times a weight matrix), beside the
// zblas GEMM on the same shapes, and the column lowering on convolution shapes. Products report
// GFLOP/s (2 M N K) and their fraction of this core's four-lane FMA peak; im2col alone reports
// GB/s of columns written and its fraction of a plain copy of the same bytes. Each cblas row tile
// runs alone (M = its rows, so no other tile of its kernel fits) on 256 x 256 operands.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../tests/support/ref_linalg.h"
#include "bench_family.h"
#include "bench_limits.h"
#include "ops/arm/cblas_gemm.h"
#include "ops/arm/im2col.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"
#include "ops/arm/linalg_gemm.h"

namespace {

double fma_peak() {
    static const double peak = zvb::fma_peak_gflops();
    return peak;
}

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
        flops * state.iterations() * 1e-9 / fma_peak(), benchmark::Counter::kIsRate);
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

// One row tile of the cblas kernels through its entry, checked first: the float tiles against
// double within the reduction's bound, the int8 tiles exactly.
void run_row_tile(benchmark::State& state, const zvela::CblasRowTile& t) {
    const int M = t.rows, N = 256, K = 256;
    const bool nt =
        t.kernel == zvela::CblasKernel::kSgemmNt || t.kernel == zvela::CblasKernel::kInt8Nt;
    const bool f32 =
        t.kernel == zvela::CblasKernel::kSgemmNt || t.kernel == zvela::CblasKernel::kSgemmNn;
    const int ldb = nt ? K : N;
    std::function<int()> run;
    std::function<bool()> correct;
    auto af = zvt::ref::random_values<float>(size_t(M) * K, 5);
    auto bf = zvt::ref::random_values<float>(size_t(N) * K, 6);
    std::vector<float> cf(size_t(M) * N);
    std::vector<int8_t> a8(af.size()), b8(bf.size());
    for (size_t i = 0; i < af.size(); ++i) a8[i] = int8_t(af[i] * 127);
    for (size_t i = 0; i < bf.size(); ++i) b8[i] = int8_t(bf[i] * 127);
    std::vector<int32_t> c32(size_t(M) * N);
    if (f32) {
        run = [&] {
            return zvela::cblas_sgemm(0, nt, M, N, K, af.data(), K, bf.data(), ldb, cf.data(), N,
                                      1.0f, 0.0f);
        };
        correct = [&] {
            const auto exact = zvt::ref::gemm_f64(af.data(), false, bf.data(), nt, M, N, K);
            for (size_t e = 0; e < cf.size(); ++e)
                if (std::fabs(cf[e] - exact[e]) > 1e-4 * K) return false;
            return true;
        };
    } else {
        run = [&] {
            return zvela::cblas_sgemm_int8(0, nt, M, N, K, 1, a8.data(), K, b8.data(), ldb, 0,
                                           c32.data(), N);
        };
        correct = [&] {
            return c32 == zvt::ref::gemm_i8(a8.data(), false, b8.data(), nt, M, N, K);
        };
    }
    if (run() != 0 || !correct()) {
        state.SkipWithError("the row tile refused or differs from the reference");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(cf.data());
        benchmark::DoNotOptimize(c32.data());
    }
    flop_counters(state, 2.0 * M * N * K);
}

const bool row_tiles_registered = [] {
    zvb::register_family("cblas_row_tile/", zvela::kCblasRowTiles, zvela::kCblasRowTileCount,
                         run_row_tile);
    return true;
}();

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
