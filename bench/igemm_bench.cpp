// The int8 GEMM in GOP/s (2 M N K per product), against this core's four-lane FMA peak.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../tests/support/ref_igemm.h"
#include "bench_limits.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm_int8.h"
#include "ops/arm/kernel_zblas/gemm/zblas_pack_int8.h"

namespace {

double fma_peak() {
    static const double peak = zvb::fma_peak_gflops();
    return peak;
}

// The product on pre-packed operands, checked once against the reference.
void BM_IgemmPacked(benchmark::State& state) {
    const int M = static_cast<int>(state.range(0)), N = static_cast<int>(state.range(1)),
              K = static_cast<int>(state.range(2));
    const auto A = zvt::random_ints<int8_t>(static_cast<size_t>(M) * K, -128, 127, 1);
    const auto B = zvt::random_ints<int8_t>(static_cast<size_t>(K) * N, -128, 127, 2);
    std::vector<int8_t> Ap(A.size()), Bp(B.size()), C(static_cast<size_t>(M) * N);
    zvela::zblas_pack_int8_rows(M, K, K, A.data(), Ap.data(), 1);
    zvela::zblas_pack_int8_cols(K, N, N, B.data(), Bp.data(), 1);
    for (auto _ : state) {
        zvela::zblas_gemm_int8(M, N, K, Ap.data(), K, Bp.data(), K, C.data(), N, 3, 0, nullptr, 0,
                               0, 1.0f, 0.0f, 1.0f, 0.001f, 0.125f);
        benchmark::DoNotOptimize(C.data());
    }
    std::vector<int8_t> want(C.size());
    zvt::ref_igemm(M, N, K, A.data(), B.data(), want.data(), 3, nullptr, 0, 0, 0, 0.001f);
    if (want != C) state.SkipWithError("int8 product differs from the reference");
    const double ops = 2.0 * M * N * K;
    state.counters["GOP/s"] =
        benchmark::Counter(ops * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] = benchmark::Counter(ops * state.iterations() * 1e-9 / fma_peak(),
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_IgemmPacked)->Args({256, 256, 256})->Args({512, 512, 512})->Args({16, 4096, 1024});

}  // namespace
