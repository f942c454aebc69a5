// The int8 GEMM against the float GEMM on the same shapes in the same run (GOP/s, 2 M N K per
// product, and the int8 / float ratio), each also against this core's four-lane FMA peak; and
// MatMul through the executor against the bare GEMM on the speech shapes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "bench_limits.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"
#include "support/model_builder.h"
#include "support/ref_igemm.h"
#include "tensor_helpers.h"
#include "zvela_asr.h"

namespace {

using zvela::Tensor;

// Rates of the last run per (type, shape), so the int8 line can quote the float one.
std::map<std::string, double>& rates() {
    static std::map<std::string, double> r;
    return r;
}

std::string shape_key(int64_t M, int64_t N, int64_t K) {
    return std::to_string(M) + "x" + std::to_string(N) + "x" + std::to_string(K);
}

Tensor matrix(uint16_t dtype, uint32_t rows, uint32_t cols, void* data, float scale = 1.0f) {
    Tensor t{};
    t.dtype = dtype;
    t.shape = zvela::make_shape({rows, cols});
    t.data = data;
    t.scale = scale;
    return t;
}

// Operands of one product, the weight B pre-packed as a model's constant would be, A packed
// inside the product on every run (as the operators do).
struct Product {
    std::vector<uint8_t> a, b, packed_b, c, ws;
    Tensor A, B, PB, C, W, no_bias;
    Product(uint16_t type, uint32_t M, uint32_t N, uint32_t K) {
        const size_t e = zvela::dtype_size(type);
        a.resize(size_t(M) * K * e);
        b.resize(size_t(K) * N * e);
        if (type == zvela::kFloat32) {
            const auto ai = zvt::random_ints<int>(size_t(M) * K, -100, 100, 1);
            const auto bi = zvt::random_ints<int>(size_t(K) * N, -100, 100, 2);
            for (size_t i = 0; i < ai.size(); ++i)
                reinterpret_cast<float*>(a.data())[i] = ai[i] * 0.01f;
            for (size_t i = 0; i < bi.size(); ++i)
                reinterpret_cast<float*>(b.data())[i] = bi[i] * 0.01f;
        } else {
            const auto ai = zvt::random_ints<int8_t>(size_t(M) * K, -128, 127, 1);
            const auto bi = zvt::random_ints<int8_t>(size_t(K) * N, -128, 127, 2);
            std::memcpy(a.data(), ai.data(), ai.size());
            std::memcpy(b.data(), bi.data(), bi.size());
        }
        packed_b.resize(b.size() + 64);
        c.resize(size_t(M) * N * e);
        A = matrix(type, M, K, a.data(), 1.0f);
        B = matrix(type, K, N, b.data(), 1.0f);
        C = matrix(type, M, N, c.data(), 0.001f);
        PB = B;
        PB.data = packed_b.data();
        zvela::zdnn_gemm_pack_matrix(&PB, &B, 0, zvela::zdnn_kRightOperand, M != 1 && N != 1);
        PB.layout = zvela::kLayoutPackedMatrix;
        uint64_t bytes = 0;
        zvela::zblas_gemm_get_workspace_desc(&A, 0, &B, 0, &bytes);
        ws.resize(bytes);
        W = matrix(zvela::kInt8, static_cast<uint32_t>(bytes), 1, ws.data());
        W.shape = zvela::make_shape({static_cast<uint32_t>(bytes)});
        no_bias = matrix(type == zvela::kFloat32 ? zvela::kFloat32 : zvela::kInt32, 0, 0, nullptr);
    }
    int run() { return zvela::zblas_gemm(&A, 0, &PB, 0, &C, 3, 0, &no_bias, 0, 0, &W, 1.0f, 0.0f); }
};

void report(benchmark::State& state, double ops_per_run, const std::string& key) {
    const double ops = ops_per_run * static_cast<double>(state.iterations());
    state.counters["GOP/s"] = benchmark::Counter(ops, benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] =
        benchmark::Counter(ops * 1e-9 / zvb::fma_peak(), benchmark::Counter::kIsRate);
    (void)key;
}

double rate_of(benchmark::State& state, double ops_per_run, double seconds) {
    return ops_per_run * static_cast<double>(state.iterations()) / seconds * 1e-9;
}

void gemm(benchmark::State& state, uint16_t type) {
    const int64_t M = state.range(0), N = state.range(1), K = state.range(2);
    Product p(type, M, N, K);
    const double t0 = zvb::cpu_seconds();
    for (auto _ : state) {
        if (p.run() != 0) state.SkipWithError("product refused");
        benchmark::DoNotOptimize(p.c.data());
    }
    const double s = (zvb::cpu_seconds() - t0);
    const double ops = 2.0 * M * N * K;
    const std::string key = shape_key(M, N, K);
    rates()[(type == zvela::kInt8 ? "i8 " : "f32 ") + key] = rate_of(state, ops, s);
    report(state, ops, key);
    if (type == zvela::kInt8) {
        // Correct bits before any figure counts.
        std::vector<int8_t> want(p.c.size());
        zvt::ref_igemm(M, N, K, reinterpret_cast<const int8_t*>(p.a.data()),
                       reinterpret_cast<const int8_t*>(p.b.data()), want.data(), 3, nullptr, 0, 0,
                       0, 0.001f);
        if (std::memcmp(want.data(), p.c.data(), want.size()) != 0)
            state.SkipWithError("int8 product differs from the reference");
        const auto f = rates().find("f32 " + key);
        if (f != rates().end() && f->second > 0)
            state.counters["x_float"] = rates()["i8 " + key] / f->second;
    }
}

void BM_GemmF32(benchmark::State& state) { gemm(state, zvela::kFloat32); }
void BM_GemmInt8(benchmark::State& state) { gemm(state, zvela::kInt8); }

#define ZV_GEMM_SHAPES(b) \
    b->Args({256, 256, 256})->Args({512, 512, 512})->Args({256, 1024, 512})->Args({16, 4096, 1024})
ZV_GEMM_SHAPES(BENCHMARK(BM_GemmF32));
ZV_GEMM_SHAPES(BENCHMARK(BM_GemmInt8));

// MatMul of A [M, K] (model input) with a constant [K, N] weight through zForward, against the
// bare product of the same operands.
void BM_MatMulExecutor(benchmark::State& state) {
    const uint32_t M = static_cast<uint32_t>(state.range(0)), K = 1024, N = 4096;
    const uint16_t type = static_cast<uint16_t>(state.range(1));
    Product p(type, M, N, K);
    zvt::ModelBuilder mb;
    mb.input("a", {M, K}, type);
    mb.constant("b", {K, N}, type, zvt::Bytes(p.b.begin(), p.b.end()));
    mb.tensor("y", {M, N}, type);
    mb.node("MatMul", {"a", "b"}, {"y"}, {});
    mb.output("y");
    const zvt::Bytes model = mb.finish();
    zInitialize();
    zModel* zm = nullptr;
    zExecInst* ex = nullptr;
    if (zModelInitWithOption(&zm, model.data(), model.size(), nullptr) != 0 ||
        zCreateExecutor(zm, &ex) != 0) {
        state.SkipWithError("model refused");
        return;
    }
    zTensor in{};
    in.data = p.a.data();
    in.dtype = type;
    in.shape = zvela::make_shape({M, K});
    zSetInput(ex, 0, &in);
    const double ops = 2.0 * M * N * K;
    // The bare product first, timed the same way.
    double bare_s = 0;
    {
        const int reps = M == 1 ? 200 : 20;
        p.run();
        const double t0 = zvb::cpu_seconds();
        for (int r = 0; r < reps; ++r) p.run();
        bare_s = (zvb::cpu_seconds() - t0) / reps;
    }
    const double t0 = zvb::cpu_seconds();
    for (auto _ : state) {
        if (zForward(ex) != 0) state.SkipWithError("forward failed");
    }
    const double s = (zvb::cpu_seconds() - t0);
    state.counters["GOP/s"] = benchmark::Counter(ops * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
    state.counters["x_bare_gemm"] = bare_s * static_cast<double>(state.iterations()) / s;
    zReleaseExecutor(ex);
    zModelFini(zm);
    zUninitialize();
}

BENCHMARK(BM_MatMulExecutor)
    ->Args({1, zvela::kFloat32})
    ->Args({16, zvela::kFloat32})
    ->Args({1, zvela::kInt8})
    ->Args({16, zvela::kInt8});

}  // namespace
