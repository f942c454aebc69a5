// float32 GEMM throughput against this core's limits, measured in the same process.
//
// Columns: GFLOPS is 2 M N K per second of the product alone (operands packed beforehand;
// packing has its own rows); peak is that rate as a fraction of the calibrated four-lane FMA peak.
// The one-row rows report GB/s of weight traffic and, as copy, that rate as a fraction of a memcpy
// of the same bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_limits.h"
#include "ops/arm/kernel_zblas/gemm/f32/sgemm_kernel.h"
#include "ops/arm/kernel_zblas/gemm/sgemm_pack.h"
#include "support/random_data.h"
#include "support/ref_gemm.h"

namespace {

// The shared machines' load changes from one benchmark to the next, so each benchmark calibrates
// the peak again right before its timed loop and divides by that.
long g_peak_iters = 1 << 19;  // a few iterations only in a smoke run
double local_peak_gflops() { return zvb::fma_peak_gflops(g_peak_iters); }

const char* build_name() {
#if defined(__aarch64__)
    return "aarch64 (32 vector registers)";
#elif defined(__AVX512VL__)
    return "x86-64 native with AVX-512VL (32 xmm registers under EVEX)";
#else
    return "x86-64-v3 host preset (16 xmm registers)";
#endif
}

// Operands of one product, packed as the front door packs them, plus 64 bytes of slack.
struct Operands {
    int32_t M, N, K;
    std::vector<float> A, B, a, b, C, bias;
    const float* ap = nullptr;
    const float* bp = nullptr;
    int32_t flag = 1;

    Operands(int32_t m, int32_t n, int32_t k) : M(m), N(n), K(k) {
        A = zvt::random_values(size_t(M) * K, -1.0f, 1.0f, 1);
        B = zvt::random_values(size_t(K) * N, -1.0f, 1.0f, 2);
        bias = zvt::random_values(size_t(M > N ? M : N), -1.0f, 1.0f, 3);
        C.assign(size_t(M) * N, 0.0f);
        flag = (M != 1 && N != 1) ? zvela::kGemmPanelLayout : zvela::kVectorMatrixLayout;
        a.assign(A.size() + 16, 0.0f);
        b.assign(B.size() + 16, 0.0f);
        pack_a();
        pack_b();
        ap = M == 1 ? A.data() : a.data();
        bp = N == 1 ? B.data() : b.data();
    }
    void pack_a() { zvela::pack_f32_row_panels(M, K, K, A.data(), a.data(), flag); }
    void pack_b() { zvela::pack_f32_col_panels(K, N, N, B.data(), b.data(), flag); }
    int32_t run() {
        return zvela::zdnn_sgemm_kernel_8x8(M, N, K, ap, K, bp, K, C.data(), N, bias.data(),
                                            zvela::kBiasPerColumn, zvela::kGemmActRelu, 1.0f, 0.0f,
                                            zvela::kGemmLeakySlope);
    }
    // The result against the order-faithful reference, bit for bit (once, before timing).
    bool check() {
        run();
        std::vector<float> want(C.size(), 0.0f);
        zvt::GemmEpilogue e;
        e.bias = bias.data();
        e.bias_layout = zvela::kBiasPerColumn;
        e.act = zvela::kGemmActRelu;
        zvt::ref_sgemm_ordered(M, N, K, A.data(), B.data(), want.data(), N, e);
        return std::memcmp(want.data(), C.data(), C.size() * sizeof(float)) == 0;
    }
};

void set_flop_counters(benchmark::State& state, double flops, double peak_gflops) {
    state.counters["GFLOPS"] =
        benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak"] = benchmark::Counter(flops * 1e-9 / peak_gflops,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void bm_product(benchmark::State& state, int32_t M, int32_t N, int32_t K, bool check) {
    Operands op(M, N, K);
    if (check && !op.check()) {
        state.SkipWithError("result differs from the ordered reference");
        return;
    }
    const double peak = local_peak_gflops();
    for (auto _ : state) {
        op.run();
        benchmark::DoNotOptimize(op.C.data());
        benchmark::ClobberMemory();
    }
    set_flop_counters(state, 2.0 * M * N * K, peak);
}

void bm_pack(benchmark::State& state, int32_t M, int32_t N, int32_t K) {
    Operands op(M, N, K);
    for (auto _ : state) {
        if (M != 1) op.pack_a();
        if (N != 1) op.pack_b();
        benchmark::DoNotOptimize(op.a.data());
        benchmark::DoNotOptimize(op.b.data());
        benchmark::ClobberMemory();
    }
    const double bytes = 4.0 * ((M != 1 ? double(M) * K : 0) + (N != 1 ? double(K) * N : 0));
    state.counters["GB/s"] =
        benchmark::Counter(bytes * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// One tile on panels that stay in the level-1 cache: the register kernel's own rate.
void bm_tile(benchmark::State& state, const zvela::SgemmTile* t, int32_t K) {
    const std::vector<float> a = zvt::random_values(size_t(t->rows) * K + 16, -1.0f, 1.0f, 5),
                             b = zvt::random_values(size_t(t->cols) * K + 16, -1.0f, 1.0f, 6);
    std::vector<float> c(size_t(t->rows) * t->cols);
    const double peak = local_peak_gflops();
    for (auto _ : state) {
        t->fn(K, a.data(), b.data(), c.data(), t->cols * 4, zvela::kStageWhole, 100, nullptr, 0, 0,
              1.0f, 0.0f, 1.0f, 0.125f);
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    set_flop_counters(state, 2.0 * t->rows * t->cols * K, peak);
}

// One-row product: bytes of weights streamed per second, against a memcpy of the same bytes.
void bm_gevm(benchmark::State& state, int32_t K, int32_t N, double copy_bytes_per_s) {
    Operands op(1, N, K);
    if (!op.check()) {
        state.SkipWithError("result differs from the ordered reference");
        return;
    }
    for (auto _ : state) {
        op.run();
        benchmark::DoNotOptimize(op.C.data());
        benchmark::ClobberMemory();
    }
    const double bytes = 4.0 * double(K) * N;
    state.counters["GB/s"] =
        benchmark::Counter(bytes * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["copy"] =
        benchmark::Counter(bytes / copy_bytes_per_s, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["copyGB/s"] = copy_bytes_per_s * 1e-9;
}

// One one-row block kernel on a panel that stays in the level-1 cache, in bytes of weights per
// second beside a copy of the same bytes.
void bm_gevm_tile(benchmark::State& state, const zvela::SgevmTile* t, int32_t K) {
    const std::vector<float> v = random_values(size_t(K), 7),
                             x = random_values(size_t(t->cols) * K, 8);
    std::vector<float> c(size_t(t->cols));
    const double bytes = 4.0 * double(K) * t->cols;
    const double copy = zvb::copy_rate(size_t(bytes));
    for (auto _ : state) {
        t->fn(K, v.data(), x.data(), c.data(), t->cols, zvela::kStageWhole, 100, nullptr, 0, 0,
              1.0f, 0.0f, 1.0f, 0.125f);
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    state.counters["GB/s"] =
        benchmark::Counter(bytes * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["copy"] =
        benchmark::Counter(bytes / copy, benchmark::Counter::kIsIterationInvariantRate);
}

std::string shape_name(const char* kind, int32_t M, int32_t N, int32_t K) {
    return std::string(kind) + "/M" + std::to_string(M) + "_N" + std::to_string(N) + "_K" +
           std::to_string(K);
}

struct Shape {
    int32_t M, N, K;
};

void register_all(bool smoke) {
    std::vector<std::pair<const char*, Shape>> shapes;
    if (smoke) {
        shapes = {{"square", {9, 9, 9}}, {"speech", {1, 17, 5}}, {"speech", {4, 1, 7}}};
    } else {
        for (int32_t s : {64, 128, 256, 512, 1024}) shapes.push_back({"square", {s, s, s}});
        for (int32_t M : {1, 4, 16, 64})
            for (int32_t K : {256, 512, 1024})
                for (int32_t N : {512, 1024, 4096}) shapes.push_back({"speech", {M, N, K}});
        shapes.push_back({"conv", {64, 3136, 576}});
        shapes.push_back({"conv", {512, 49, 4608}});
        for (int32_t s = 129; s <= 135; ++s) shapes.push_back({"edge", {s, s, s}});
    }
    for (const auto& [kind, s] : shapes) {
        benchmark::RegisterBenchmark(shape_name(kind, s.M, s.N, s.K).c_str(), bm_product, s.M, s.N,
                                     s.K, true)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const auto& [kind, s] : shapes) {
        if (std::string(kind) == "speech" && s.M != 16)
            continue;  // packing once per K x N suffices
        benchmark::RegisterBenchmark(shape_name("pack", s.M, s.N, s.K).c_str(), bm_pack, s.M, s.N,
                                     s.K)
            ->Unit(benchmark::kMicrosecond);
    }
    const int32_t tile_k = smoke ? 16 : 256;
    for (int i = 0; i < zvela::kSgemmTileCount; ++i) {
        const zvela::SgemmTile* t = &zvela::kSgemmTiles[i];
        benchmark::RegisterBenchmark((std::string("tile/") + t->name).c_str(), bm_tile, t, tile_k);
    }
    for (int i = 0; i < zvela::kSgevmTileCount; ++i) {
        const zvela::SgevmTile* t = &zvela::kSgevmTiles[i];
        benchmark::RegisterBenchmark((std::string("gevm_tile/") + t->name).c_str(), bm_gevm_tile, t,
                                     tile_k);
    }
    // Weights of 1024 x 4096 (16 MiB) and, past the last-level cache, 4096 x 4096 (64 MiB).
    std::vector<Shape> gevm = smoke ? std::vector<Shape>{{1, 64, 64}}
                                    : std::vector<Shape>{{1, 4096, 1024}, {1, 4096, 4096}};
    for (const Shape& s : gevm) {
        const double copy = zvb::copy_rate(size_t(4) * s.K * s.N);
        benchmark::RegisterBenchmark(shape_name("gevm", 1, s.N, s.K).c_str(), bm_gevm, s.K, s.N,
                                     copy)
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else
            args.push_back(argv[i]);
    }
    if (smoke) g_peak_iters = 1 << 8;
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    std::printf("build: %s\n", build_name());
    std::printf(
        "four-lane FMA peak at start: %.2f GFLOP/s; 'peak' columns are the fraction of the peak "
        "calibrated right before each row, 'copy' the fraction of a memcpy of the same bytes\n",
        local_peak_gflops());
    register_all(smoke);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
