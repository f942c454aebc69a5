// Operators run through the exported interface, each held against a memory copy of the bytes it
// writes: the "copy_frac" column is the operator's byte rate over the copy rate of the same bytes
// measured in the same process (1 means as fast as a copy of its output, 0.5 twice the time).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_limits.h"
#include "ops/arm/transpose2d.h"
#include "support/model_builder.h"
#include "zvela_asr.h"

namespace {

using zvt::Bytes;
using Dims = std::vector<uint32_t>;

// Times the loop and reports the byte rate over the copy rate of the same `bytes` per iteration,
// the copy measured right after the loop. The loop is timed in thread CPU time and the copy as
// its best of several passes, so time lost to other processes on a shared machine counts in
// neither.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <class F>
void timed_loop(benchmark::State& state, size_t bytes, F&& body) {
    const double t0 = thread_seconds();
    for (auto _ : state) body();
    const double s = thread_seconds() - t0;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    if (s > 0)
        state.counters["copy_frac"] = static_cast<double>(bytes) *
                                      static_cast<double>(state.iterations()) / s /
                                      zvb::copy_rate(bytes);
}

uint64_t count_of(const Dims& d) {
    return std::accumulate(d.begin(), d.end(), uint64_t(1), std::multiplies<uint64_t>());
}

struct Input {
    Dims dims;
    uint32_t dtype = ZVELA_FLOAT32;
    Bytes data;
};

Input random_f32(const Dims& dims, uint32_t seed) {
    Input in{dims, ZVELA_FLOAT32, Bytes(count_of(dims) * 4)};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    for (size_t i = 0; i < in.data.size(); i += 4) {
        const float v = u(rng);
        std::memcpy(&in.data[i], &v, 4);
    }
    return in;
}

// A model loaded into an executor, with its inputs set once.
class Session {
  public:
    Session(Bytes model, std::vector<Input> inputs)
        : model_(std::move(model)), inputs_(std::move(inputs)) {
        // Initialised once for the whole run: each initialisation logs a line.
        static const int initialised = zInitialize();
        ok_ = initialised == 0 &&
              zModelInitWithOption(&m_, model_.data(), model_.size(), nullptr) == 0 &&
              zCreateExecutor(m_, &e_) == 0;
        for (int k = 0; ok_ && k < static_cast<int>(inputs_.size()); ++k) ok_ = set_input(k) == 0;
    }
    ~Session() {
        if (e_) zReleaseExecutor(e_);
        if (m_) zModelFini(m_);
    }
    bool ok() const { return ok_; }
    int set_input(int k) {
        zTensor t{};
        t.data = inputs_[k].data.data();
        t.dtype = inputs_[k].dtype;
        t.shape.rank = static_cast<uint32_t>(inputs_[k].dims.size());
        for (size_t i = 0; i < inputs_[k].dims.size(); ++i) t.shape.dims[i] = inputs_[k].dims[i];
        return zSetInput(e_, k, &t);
    }
    int forward() { return zForward(e_); }

  private:
    Bytes model_;
    std::vector<Input> inputs_;
    zModel* m_ = nullptr;
    zExecInst* e_ = nullptr;
    bool ok_ = false;
};

// Times forward passes of a model whose inputs were set once.
void run_forward(benchmark::State& state, Bytes model, std::vector<Input> inputs,
                 size_t out_bytes) {
    Session s(std::move(model), std::move(inputs));
    if (!s.ok() || s.forward() != 0) return state.SkipWithError("model does not run");
    timed_loop(state, out_bytes, [&] { benchmark::DoNotOptimize(s.forward()); });
}

Bytes one_node(const std::string& op, const std::vector<Input>& inputs, const Dims& out,
               const Bytes& attrs = {}, uint32_t out_type = ZVELA_FLOAT32,
               const std::vector<std::pair<std::string, Input>>& consts = {}) {
    zvt::ModelBuilder b;
    std::vector<std::string> names;
    for (size_t k = 0; k < inputs.size(); ++k) {
        names.push_back("in" + std::to_string(k));
        b.input(names.back(), inputs[k].dims, inputs[k].dtype);
    }
    for (const auto& [name, c] : consts) {
        names.push_back(name);
        b.constant(name, c.dims, c.dtype, c.data);
    }
    b.tensor("out", out, out_type);
    b.node(op, names, {"out"}, attrs);
    b.output("out");
    return b.finish();
}

void BM_Add(benchmark::State& state) {
    const Dims d = {256, 4096};
    std::vector<Input> in = {random_f32(d, 1), random_f32(d, 2)};
    run_forward(state, one_node("Add", in, d), in, count_of(d) * 4);
}

void BM_MulRowBroadcast(benchmark::State& state) {
    const Dims d = {1024, 1024};
    std::vector<Input> in = {random_f32(d, 1), random_f32({1024}, 2)};
    run_forward(state, one_node("Mul", in, d), in, count_of(d) * 4);
}

Bytes perm_record(std::initializer_list<int32_t> perm) {
    zvt::AttrWriter w;
    w.i32(static_cast<int32_t>(perm.size()));
    for (int i = 0; i < 7; ++i) w.i32(i < static_cast<int>(perm.size()) ? perm.begin()[i] : 0);
    w.u32(0);
    return w.bytes();
}

// The plain matrix transpose, and the same bytes as a batch of one through the 3-D swap.
void BM_Transpose2d(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<Input> in = {random_f32({n, n}, 1)};
    run_forward(state, one_node("Transpose", in, {n, n}, perm_record({1, 0})), in,
                size_t(n) * n * 4);
}
void BM_TransposeBatched(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<Input> in = {random_f32({1, n, n}, 1)};
    run_forward(state, one_node("Transpose", in, {1, n, n}, perm_record({0, 2, 1})), in,
                size_t(n) * n * 4);
}

// The blocked 2-D kernels by element width, called directly.
struct Kernel2d {
    const char* name;
    void (*fn)(void*, const void*, int32_t, int32_t);
    size_t width;
};
constexpr Kernel2d kKernels2d[] = {
    {"i8", zvela::transpose2d_i8, 1},
    {"i16", zvela::transpose2d_i16, 2},
    {"f32", zvela::transpose2d_f32, 4},
    {"i64", zvela::transpose2d_i64, 8},
};
void BM_Transpose2dKernel(benchmark::State& state, const Kernel2d& k) {
    const int32_t rows = static_cast<int32_t>(state.range(0));
    const int32_t cols = static_cast<int32_t>(state.range(1));
    const size_t bytes = size_t(rows) * cols * k.width;
    std::vector<uint8_t> src(bytes), dst(bytes);
    std::iota(src.begin(), src.end(), uint8_t(0));
    timed_loop(state, bytes, [&] {
        k.fn(dst.data(), src.data(), rows, cols);
        benchmark::DoNotOptimize(dst.data());
    });
}
const int kRegistered = [] {
    for (const Kernel2d& k : kKernels2d)
        benchmark::RegisterBenchmark((std::string("BM_Transpose2dKernel/") + k.name).c_str(),
                                     BM_Transpose2dKernel, k)
            ->Args({1024, 1024})
            ->Args({1000, 1003})
            ->UseRealTime();
    return 0;
}();

// Two inputs joined along the inner axis: every output row takes a run from each.
void BM_Concat(benchmark::State& state) {
    const Dims d = {1024, 512};
    std::vector<Input> in = {random_f32(d, 1), random_f32(d, 2)};
    run_forward(state, one_node("Concat", in, {1024, 1024}, zvt::AttrWriter().i32(1)), in,
                size_t(1024) * 1024 * 4);
}

// Rows picked by random indices from a constant table.
void BM_Gather(benchmark::State& state) {
    const Dims table = {4096, 256};
    std::vector<int64_t> idx(1024);
    std::mt19937 rng(5);
    for (int64_t& v : idx) v = rng() % table[0];
    Input indices{{1024}, ZVELA_INT64, Bytes(idx.size() * 8)};
    std::memcpy(indices.data.data(), idx.data(), indices.data.size());
    std::vector<Input> in = {random_f32(table, 1)};
    run_forward(state,
                one_node("Gather", in, {1024, 256}, zvt::AttrWriter().i32(0), ZVELA_FLOAT32,
                         {{"indices", indices}}),
                in, size_t(1024) * 256 * 4);
}

void BM_Tanh(benchmark::State& state) {
    const Dims d = {1u << 20};
    std::vector<Input> in = {random_f32(d, 1)};
    run_forward(state, one_node("Tanh", in, d), in, count_of(d) * 4);
}

// A chain of small nodes: the time per node is the executor's per-node overhead plus a few
// dozen elements of work.
Bytes small_chain(int nodes, const Dims& d) {
    const char* ops[] = {"Add", "Mul", "Relu", "Tanh", "Sub"};
    zvt::ModelBuilder b;
    b.input("x", d);
    b.constant("c", d, ZVELA_FLOAT32, random_f32(d, 9).data);
    std::string prev = "x";
    for (int k = 0; k < nodes; ++k) {
        const std::string op = ops[k % 5], y = "t" + std::to_string(k);
        b.tensor(y, d);
        if (op == "Relu" || op == "Tanh")
            b.node(op, {prev}, {y});
        else
            b.node(op, {prev, "c"}, {y});
        prev = y;
    }
    b.output(prev);
    return b.finish();
}
void BM_SmallModelPerNode(benchmark::State& state) {
    constexpr int kNodes = 20;
    const Dims d = {16};
    Session s(small_chain(kNodes, d), {random_f32(d, 1)});
    if (!s.ok() || s.forward() != 0) return state.SkipWithError("model does not run");
    timed_loop(state, size_t(kNodes) * count_of(d) * 4,
               [&] { benchmark::DoNotOptimize(s.forward()); });
    state.counters["s_per_node"] = benchmark::Counter(
        kNodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A streaming host sets its input every frame: forward alone against set-input plus forward, on
// 2^22 elements, for one Relu node (0), one Tanh node (1) and a four-node chain (4).
Bytes stream_model(int kind, const Dims& d) {
    if (kind == 0) return one_node("Relu", {Input{d, ZVELA_FLOAT32, {}}}, d);
    if (kind == 1) return one_node("Tanh", {Input{d, ZVELA_FLOAT32, {}}}, d);
    return small_chain(kind, d);
}
void BM_StreamForward(benchmark::State& state) {
    const Dims d = {1u << 22};
    Session s(stream_model(static_cast<int>(state.range(0)), d), {random_f32(d, 1)});
    if (!s.ok() || s.forward() != 0) return state.SkipWithError("model does not run");
    timed_loop(state, count_of(d) * 4, [&] { benchmark::DoNotOptimize(s.forward()); });
}
void BM_StreamSetInputForward(benchmark::State& state) {
    const Dims d = {1u << 22};
    Session s(stream_model(static_cast<int>(state.range(0)), d), {random_f32(d, 1)});
    if (!s.ok() || s.forward() != 0) return state.SkipWithError("model does not run");
    timed_loop(state, count_of(d) * 4, [&] {
        benchmark::DoNotOptimize(s.set_input(0));
        benchmark::DoNotOptimize(s.forward());
    });
}

BENCHMARK(BM_Add)->UseRealTime();
BENCHMARK(BM_MulRowBroadcast)->UseRealTime();
BENCHMARK(BM_Transpose2d)->Arg(1024)->Arg(1000)->UseRealTime();
BENCHMARK(BM_TransposeBatched)->Arg(1024)->UseRealTime();
BENCHMARK(BM_Concat)->UseRealTime();
BENCHMARK(BM_Gather)->UseRealTime();
BENCHMARK(BM_Tanh)->UseRealTime();
BENCHMARK(BM_SmallModelPerNode)->UseRealTime();
BENCHMARK(BM_StreamForward)->Arg(0)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_StreamSetInputForward)->Arg(0)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
