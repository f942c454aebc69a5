// The integer operators' kernels. The elementwise ones run over 2^20 int8 elements and report
// "copy_frac": their rate over a memory copy of the same bytes moved (half of what they read and
// write, since a copy both reads and writes), measured in the same process; 1 means as fast as
// that copy, 0.5 twice its time. LinearInt [16, 512] x [512, 500] reports GFLOP/s (2 M N K) and
// "x_float_matmul", the float MatMul kernel's time on the same shape over its own.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_limits.h"
#include "ops/arm/iq_binary.h"
#include "ops/arm/iq_lut.h"
#include "ops/arm/linear_int.h"
#include "ops/arm/matmul.h"
#include "tensor_helpers.h"

namespace {

constexpr int64_t kElements = int64_t{1} << 20;

std::vector<int8_t> codes(size_t n, int seed) {
    std::vector<int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int8_t>((i * 37 + seed * 11) % 256 - 128);
    return v;
}

// Times the loop in thread CPU time and holds it against a copy of `moved` / 2 bytes.
template <class F>
void against_copy(benchmark::State& state, size_t moved, F&& body) {
    const double t0 = zvb::cpu_seconds();
    for (auto _ : state) body();
    const double s = zvb::cpu_seconds() - t0;
    state.SetItemsProcessed(state.iterations() * kElements);
    if (s > 0)
        state.counters["copy_frac"] = static_cast<double>(moved / 2) *
                                      static_cast<double>(state.iterations()) / s /
                                      zvb::copy_rate(moved / 2);
}

// range(0): index into kIqCombines (equal shapes run iqAdd's own kernel for the add).
void BM_IqBinary(benchmark::State& state) {
    const zvela::IqCombine& c = zvela::kIqCombines[state.range(0)];
    state.SetLabel(c.name);
    const auto a = codes(kElements, 1), b = codes(kElements, 2);
    std::vector<int8_t> y(kElements);
    const zvela::ShapeBlock s = zvela::make_shape({uint32_t(kElements)});
    against_copy(state, 3 * kElements, [&] {
        if (c.op == zvela::IqCombineOp::kAdd)
            zvela::iq_add_same_shape(a.data(), b.data(), kElements, y.data(), 0, 0.5f, 0.25f, 1.0f);
        else
            zvela::iq_broadcast_binary(a.data(), &s, b.data(), &s, y.data(), c.op, 3, 0.5f, 0.25f);
        benchmark::DoNotOptimize(y.data());
    });
}
BENCHMARK(BM_IqBinary)->DenseRange(0, zvela::kIqCombineCount - 1);

// A row broadcast: [1024, 1024] against [1024].
void BM_IqSubRowBroadcast(benchmark::State& state) {
    const auto a = codes(kElements, 1), b = codes(1024, 2);
    std::vector<int8_t> y(kElements);
    const zvela::ShapeBlock sa = zvela::make_shape({1024, 1024}), sb = zvela::make_shape({1024});
    against_copy(state, 2 * kElements, [&] {
        zvela::iq_broadcast_binary(a.data(), &sa, b.data(), &sb, y.data(), zvela::IqCombineOp::kSub,
                                   0, 0.5f, 0.25f);
        benchmark::DoNotOptimize(y.data());
    });
}
BENCHMARK(BM_IqSubRowBroadcast);

// range(0): index into kIqMulLoops.
void BM_IqMul(benchmark::State& state) {
    const zvela::IqMulLoop& loop = zvela::kIqMulLoops[state.range(0)];
    state.SetLabel(loop.name);
    const auto a = codes(kElements, 1), b = codes(kElements, 2);
    std::vector<int8_t> y(kElements);
    against_copy(state, 3 * kElements, [&] {
        loop.same(a.data(), b.data(), kElements, y.data(), 0.01f);
        benchmark::DoNotOptimize(y.data());
    });
}
BENCHMARK(BM_IqMul)->DenseRange(0, zvela::kIqMulLoopCount - 1);

// range(0): 0 the sigmoid table, 1 the tanh table, 2 the sigmoid float path; each run derives
// its byte map and maps every element.
void BM_IqActivation(benchmark::State& state) {
    const int which = int(state.range(0));
    state.SetLabel(which == 0   ? "iqSigmoid table"
                   : which == 1 ? "iqTanh table"
                                : "iqSigmoid float");
    const auto x = codes(kElements, 3);
    std::vector<uint8_t> y(kElements);
    const zvela::IqActivationAttr attr{256.0f, 16.0f, 5};
    against_copy(state, 2 * kElements, [&] {
        zvela::IqByteMap map;
        if (which < 2)
            zvela::iq_lut_byte_map(which, attr, map);
        else
            zvela::iq_sigmoid_float_byte_map(16.0f, 127.0f, zvela::kInt8, false, map);
        zvela::iq_apply_byte_map(reinterpret_cast<const uint8_t*>(x.data()), y.data(), kElements,
                                 map);
        benchmark::DoNotOptimize(y.data());
    });
}
BENCHMARK(BM_IqActivation)->DenseRange(0, 2);

zvela::Tensor matrix(void* data, uint16_t dtype, uint32_t rows, uint32_t cols, float scale) {
    zvela::Tensor t{};
    t.dtype = dtype;
    t.shape = zvela::make_shape({rows, cols});
    t.pack = 1;
    t.scale = scale;
    t.data = data;
    return t;
}

// Seconds per run of the float MatMul kernel on A [M, K] x B [K, N].
double float_matmul_seconds(uint32_t M, uint32_t N, uint32_t K) {
    std::vector<float> a(size_t(M) * K, 0.5f), b(size_t(K) * N, 0.25f), y(size_t(M) * N);
    zvela::Tensor A = matrix(a.data(), zvela::kFloat32, M, K, 1),
                  B = matrix(b.data(), zvela::kFloat32, K, N, 1),
                  Y = matrix(y.data(), zvela::kFloat32, M, N, 1);
    zvela::MatMulPlan plan{};
    zvela::matmul_plan(&A, &B, &plan);
    std::vector<uint8_t> ws(plan.ws_bytes + 64);
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const int runs = 20;
        const double t0 = zvb::cpu_seconds();
        for (int r = 0; r < runs; ++r) zvela::matmul_arm(&A, &B, &Y, ws.data(), ws.size());
        const double s = (zvb::cpu_seconds() - t0) / runs;
        if (s < best) best = s;
    }
    return best;
}

void BM_LinearInt(benchmark::State& state) {
    const uint32_t M = 16, K = 512, N = 500;
    const auto a = codes(size_t(M) * K, 1), w = codes(size_t(N) * K, 2);
    std::vector<int32_t> bias(N, 7);
    std::vector<int8_t> y(size_t(M) * N);
    std::vector<uint8_t> ws(zvela::linear_int_workspace_bytes(M, N));
    zvela::Tensor A = matrix(const_cast<int8_t*>(a.data()), zvela::kInt8, M, K, 0.5f);
    zvela::Tensor W = matrix(const_cast<int8_t*>(w.data()), zvela::kInt8, N, K, 0.25f);
    zvela::Tensor Y = matrix(y.data(), zvela::kInt8, M, N, 1);
    zvela::Tensor S{};
    S.dtype = zvela::kInt8;
    S.shape = zvela::make_shape({uint32_t(ws.size())});
    S.data = ws.data();
    const double t0 = zvb::cpu_seconds();
    for (auto _ : state) {
        zvela::linear_int_arm(&A, &W, bias.data(), 3, &S, 1.0f / 64, &Y);
        benchmark::DoNotOptimize(y.data());
    }
    const double s = (zvb::cpu_seconds() - t0) / static_cast<double>(state.iterations());
    const double flops = 2.0 * M * N * K;
    state.counters["GFLOP/s"] =
        benchmark::Counter(flops * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
    if (s > 0) state.counters["x_float_matmul"] = float_matmul_seconds(M, N, K) / s;
}
BENCHMARK(BM_LinearInt);

}  // namespace
