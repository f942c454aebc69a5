// The int8 GEMM against the float GEMM on the same shapes in the same run (GOP/s, 2 M N K per
// product, and the int8 / float ratio), each also against this core's four-lane FMA peak; and
// MatMul through the executor against the bare GEMM on the speech shapes; and each int8 tile
// kernel alone on its packed panels (K = 512), checked against the reference first; and each GEMM
// output stage on 64 x 1024 accumulators against a copy of the bytes it reads and writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "bench_family.h"
#include "bench_limits.h"
#include "ops/arm/gemm_output_stage.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm_int8.h"
#include "support/model_builder.h"
#include "support/ref_igemm.h"
#include "tensor_helpers.h"
#include "zvela_asr.h"

namespace {

using zvela::Tensor;

// Measured on the first call and kept, so all rows share one divisor. The first call comes from
// report, after the loop and its clock reading.
double fma_peak() {
    static const double peak = zvb::fma_peak_gflops();
    return peak;
}

// Rates of the last run per (type, shape), so the int8 line can quote the float one.
std::map<std::string, double>& rates() {
    // Keys are a type prefix and the shape, such as "f32 256x256x256". Only gemm writes here, and
    // a repeated run overwrites the earlier rate.
    static std::map<std::string, double> r;
    return r;
}

std::string shape_key(int64_t M, int64_t N, int64_t K) {
    return std::to_string(M) + "x" + std::to_string(N) + "x" + std::to_string(K);
}

// Wraps memory it does not own: the caller keeps data alive for as long as the tensor is used.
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
    // The tensors below point into these vectors, so their sizes are fixed in the constructor and
    // a Product must not be copied and then outlive its source.
    std::vector<uint8_t> a, b, packed_b, c, ws;
    Tensor A, B, PB, C, W, no_bias;
    Product(uint16_t type, uint32_t M, uint32_t N, uint32_t K) {
        const size_t e = zvela::dtype_size(type);
        a.resize(size_t(M) * K * e);
        b.resize(size_t(K) * N * e);
        // Float operands are whole numbers from -100 to 100 times 0.01, so they lie within -1 to
        // 1. The int8 operands use the full range, -128 included, which exercises the largest
        // products.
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
        // The output scale must equal the 0.001f that gemm hands to the reference, or the byte
        // comparison there fails.
        C = matrix(type, M, N, c.data(), 0.001f);
        // PB takes over B's type and shape but points to the packed copy. B keeps the plain bytes,
        // which the reference and the model builder read later.
        PB = B;
        PB.data = packed_b.data();
        // The last argument chooses the packed layout: panels for a true matrix product, another
        // form when either side is a single row or column. It depends on M as well as on the
        // weight, so a packed B belongs to this product's shape.
        zvela::zdnn_gemm_pack_matrix(&PB, &B, 0, zvela::zdnn_kRightOperand, M != 1 && N != 1);
        PB.layout = zvela::kLayoutPackedMatrix;
        uint64_t bytes = 0;
        // The size is asked for once and the buffer reused by every run, so the timed loop
        // allocates nothing for it here.
        zvela::zblas_gemm_get_workspace_desc(&A, 0, &B, 0, &bytes);
        ws.resize(bytes);
        W = matrix(zvela::kInt8, static_cast<uint32_t>(bytes), 1, ws.data());
        W.shape = zvela::make_shape({static_cast<uint32_t>(bytes)});
        // No data and a zero shape stand for the absent bias. Its type still follows the product:
        // float for float, int32 for int8.
        no_bias = matrix(type == zvela::kFloat32 ? zvela::kFloat32 : zvela::kInt32, 0, 0, nullptr);
    }
    // Returns 0 on success and overwrites c, so repeated runs do not accumulate.
    int run() { return zvela::zblas_gemm(&A, 0, &PB, 0, &C, 3, 0, &no_bias, 0, 0, &W, 1.0f, 0.0f); }
};

// The operations of all iterations go in and kIsRate divides by time. The factor 1e-9 brings them
// to the unit of the peak, which leaves a plain fraction.
void report(benchmark::State& state, double ops_per_run, const std::string& key) {
    const double ops = ops_per_run * static_cast<double>(state.iterations());
    state.counters["GOP/s"] = benchmark::Counter(ops, benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] =
        benchmark::Counter(ops * 1e-9 / fma_peak(), benchmark::Counter::kIsRate);
    (void)key;
}

// Gives the rate as a number at once, since the library resolves its own rate counters only after
// the benchmark function returns. For 256 cubed, 33,554,432 operations, 100 iterations in 0.1 s
// make 33.6 GOP/s.
double rate_of(benchmark::State& state, double ops_per_run, double seconds) {
    return ops_per_run * static_cast<double>(state.iterations()) / seconds * 1e-9;
}

// Times the product, stores its rate under type and shape, and for int8 then checks the bytes and
// looks up the float rate of the same shape.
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
    // After the loop c still holds the last product, so the check costs no timed work. It starts
    // from the plain a and b, and therefore covers the packing of both operands too.
    if (type == zvela::kInt8) {
        // Correct bits before any figure counts.
        std::vector<int8_t> want(p.c.size());
        zvt::ref_igemm(M, N, K, reinterpret_cast<const int8_t*>(p.a.data()),
                       reinterpret_cast<const int8_t*>(p.b.data()), want.data(), 3, nullptr, 0, 0,
                       0, 0.001f);
        if (std::memcmp(want.data(), p.c.data(), want.size()) != 0)
            state.SkipWithError("int8 product differs from the reference");
        // The float row is there only if it ran earlier in this process. With a filter that leaves
        // it out, x_float is simply not reported; the test for a positive rate avoids a division
        // by zero.
        const auto f = rates().find("f32 " + key);
        if (f != rates().end() && f->second > 0)
            state.counters["x_float"] = rates()["i8 " + key] / f->second;
    }
}

void BM_GemmF32(benchmark::State& state) { gemm(state, zvela::kFloat32); }
void BM_GemmInt8(benchmark::State& state) { gemm(state, zvela::kInt8); }

// Arguments are M, N, K. One list serves both types because the ratio is found by matching shapes.
#define ZV_GEMM_SHAPES(b) \
    b->Args({256, 256, 256})->Args({512, 512, 512})->Args({256, 1024, 512})->Args({16, 4096, 1024})
// The float benchmark is registered first so that its rates are already stored when the int8 rows
// look for them.
ZV_GEMM_SHAPES(BENCHMARK(BM_GemmF32));
ZV_GEMM_SHAPES(BENCHMARK(BM_GemmInt8));

// MatMul of A [M, K] (model input) with a constant [K, N] weight through zForward, against the
// bare product of the same operands.
void BM_MatMulExecutor(benchmark::State& state) {
    // The first argument is the row count and the second the element type. The weight is fixed at
    // 1024 x 4096, which is 16 MiB in float and 4 MiB in int8.
    const uint32_t M = static_cast<uint32_t>(state.range(0)), K = 1024, N = 4096;
    const uint16_t type = static_cast<uint16_t>(state.range(1));
    Product p(type, M, N, K);
    zvt::ModelBuilder mb;
    mb.input("a", {M, K}, type);
    // The model gets the plain weight, not the packed one, so any packing on the executor's side
    // is its own.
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
    // The input points to the same bytes that the bare product reads, so both sides multiply
    // identical operands.
    zTensor in{};
    in.data = p.a.data();
    in.dtype = type;
    in.shape = zvela::make_shape({M, K});
    zSetInput(ex, 0, &in);
    const double ops = 2.0 * M * N * K;
    // The bare product first, timed the same way.
    double bare_s = 0;
    {
        // One row costs 8,388,608 operations and sixteen cost 134,217,728, so 200 and 20
        // repetitions keep the two measurements at a similar length. The single run before the
        // clock starts warms the caches.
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
    // Bare time per call over executor time per call: 1 ms bare against 100 passes in 0.125 s
    // gives 0.8, so the distance below 1 is the executor's overhead.
    state.counters["x_bare_gemm"] = bare_s * static_cast<double>(state.iterations()) / s;
    // Teardown reverses the setup: the executor goes before the model it was created from, and the
    // library last.
    zReleaseExecutor(ex);
    zModelFini(zm);
    zUninitialize();
}

// Measures the register kernel without the driver around it. The operands are exactly one panel
// each, so there is no blocking, no edge handling and no packing in the timed loop.
void run_int8_tile(benchmark::State& state, const zvela::IgemmTile& t) {
    const int K = 512;
    const auto a = zvt::random_ints<int8_t>(size_t(t.rows) * K, -128, 127, 3);
    const auto b = zvt::random_ints<int8_t>(size_t(K) * t.cols, -128, 127, 4);
    // One panel each: A's lines are its rows, B's its columns.
    const auto ap =
        zvt::ref_pack_lines(t.rows, K, [&](int i, int k) { return a[size_t(i) * K + k]; });
    // b is stored row by row, so line j steps through it by t.cols: with 8 columns, column 2 at
    // depth 3 is element 26.
    const auto bp =
        zvt::ref_pack_lines(t.cols, K, [&](int j, int k) { return b[size_t(k) * t.cols + j]; });
    std::vector<int8_t> c(size_t(t.rows) * t.cols), want(c.size());
    // Shared by the tile and the reference, whose outputs agree only under the same scale.
    const float p = 0.001f;
    auto run = [&] {
        return t.fn(K, ap.data(), bp.data(), 0, c.data(), t.cols, 3, nullptr, 0, 0, p);
    };
    run();
    zvt::ref_igemm(t.rows, t.cols, K, a.data(), b.data(), want.data(), 3, nullptr, 0, 0, 0, p);
    if (c != want) {
        state.SkipWithError("the tile differs from the reference");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(c.data());
    }
    report(state, 2.0 * t.rows * t.cols * K, "");
}

// Runs before main to add one benchmark per table entry; the bool has no other use.
const bool int8_tiles_registered = [] {
    zvb::register_family("int8_tile/", zvela::kIgemmTiles, zvela::kIgemmTileCount, run_int8_tile);
    return true;
}();

// Both shapes hold 65,536 accumulators, so rows of different stages compare directly. A stage with
// a bias gets 64 rows of 1024, where the bias applies again and again; one without gets a single
// long row.
void run_output_stage(benchmark::State& state, const zvela::GemmOutputStage& g) {
    const int32_t rows = g.bias_type ? 64 : 1, cols = g.bias_type ? 1024 : 64 * 1024;
    const size_t n = size_t(rows) * cols;
    // Drawn as integers and converted for the float stages, so both kinds process the same values.
    const auto acc_i = zvt::random_ints<int32_t>(n, -3000, 3000, 5);
    std::vector<float> acc_f(acc_i.begin(), acc_i.end());
    const auto bias_i = zvt::random_ints<int32_t>(size_t(cols), -200, 200, 6);
    std::vector<float> bias_f(bias_i.begin(), bias_i.end());
    const bool f = g.acc_type == zvela::kFloat32;
    std::vector<uint8_t> out(n * zvela::dtype_width(g.out_type));
    // Shift scales for the integer stages; the float stage takes no QuantType but 100.
    const zvela::GemmOutputArgs a{f ? static_cast<const void*>(acc_f.data()) : acc_i.data(),
                                  f ? static_cast<const void*>(bias_f.data()) : bias_i.data(),
                                  out.data(),
                                  rows,
                                  cols,
                                  uint8_t(f ? 100 : 0),
                                  g.bias_layout == zvela::kAnyBiasLayout ? 0 : g.bias_layout,
                                  5.0f,
                                  3.0f,
                                  2.0f};
    // One untimed call finds out whether the stage accepts these arguments; the loop can then
    // ignore the return value.
    if (g.run(a) != 0) {
        state.SkipWithError("the stage refused");
        return;
    }
    for (auto _ : state) {
        g.run(a);
        benchmark::DoNotOptimize(out.data());
    }
    // Four bytes read per accumulator plus the bytes written: an int8 output gives 262,144 +
    // 65,536 = 327,680. The small bias is left out.
    const double bytes = double(n) * 4 + double(out.size());
    state.counters["Gelem/s"] =
        benchmark::Counter(double(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    // Bytes over the copy rate is the time of a copy. The rate flag divides that by the stage's
    // time per pass and kInvert turns it over, so 2 means the stage takes twice as long as
    // copying.
    state.counters["x_copy"] = benchmark::Counter(
        bytes / zvb::copy_rate(size_t(bytes)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const bool output_stages_registered = [] {
    zvb::register_family("output_stage/", zvela::kGemmOutputStages, zvela::kGemmOutputStageCount,
                         run_output_stage);
    return true;
}();

BENCHMARK(BM_MatMulExecutor)
    ->Args({1, zvela::kFloat32})
    ->Args({16, zvela::kFloat32})
    ->Args({1, zvela::kInt8})
    ->Args({16, zvela::kInt8});

}  // namespace
