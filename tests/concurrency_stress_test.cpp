// One loaded model run on eight threads at once, each thread with its own executor: every output
// of every pass must be bit-identical to a single-threaded run. Meanwhile other threads load
// their own copy of the model, set options and create executors with them, and the trace
// collector gathers the operator timings of all threads. Built to run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ops/arm/pool2d.h"
#include "ops/arm/reduce.h"
#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/dims.h"
#include "support/example_model.h"
#include "support/model_builder.h"
#include "support/runner.h"
#include "trace.h"
#include "zvela_asr.h"

namespace {

using zvt::Bytes;
using zvt::count_of;
using zvt::Dims;
using zvt::TensorData;

constexpr int kWorkers = 8;
constexpr int kLoaders = 2;

// Passes per worker and models loaded per loader thread.
int worker_passes() { return 300; }
int loader_rounds() { return worker_passes() / 10; }

#pragma pack(push, 1)
struct SoftmaxRecord {
    int32_t axis;
};
struct LayerNormRecord {
    int8_t axis;
    uint8_t unused[3];
    float epsilon;
};
struct ResizeRecord {
    uint32_t coordinate_mode;
    float cubic_a;
    uint32_t mode;  // 0 nearest, 1 linear, 2 cubic
    uint32_t nearest_mode;
};
struct QuantizeLinearRecord {
    uint8_t bits;
    uint8_t mode;
};
struct RequantizeLinearRecord {
    uint32_t unused;
    uint32_t mode;
};
#pragma pack(pop)

// Magnitudes in [0.25, 4) with random signs: no input element is zero.
std::vector<float> nonzero_values(uint64_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> mag(0.25f, 4.0f);
    std::bernoulli_distribution neg(0.5);
    std::vector<float> v(n);
    for (float& x : v) x = neg(rng) ? -mag(rng) : mag(rng);
    return v;
}

TensorData random_f32(const Dims& dims, uint32_t seed) {
    return zvt::f32(dims, nonzero_values(count_of(dims), seed));
}

struct StressModel {
    const char* name;
    Bytes bytes;
    std::vector<Dims> input_dims;  // float32 inputs, fed in order
};

// The example's features and the two layers' (h, c) states.
const std::vector<Dims> kExampleInputs = {
    {1, 16, 80}, {1, 1, 128}, {1, 1, 512}, {1, 1, 128}, {1, 1, 512}};

// Broadcast arithmetic, a comparison (1.0 or 0.0 in float32) and a select by a stored mask.
StressModel elementwise_model() {
    zvt::ModelBuilder m;
    m.input("x", {2, 3, 8, 8});
    m.input("y", {1, 3, 1, 8});
    m.constant("c", {8}, ZVELA_FLOAT32, nonzero_values(8, 11));
    std::vector<uint8_t> mask(24);
    for (size_t k = 0; k < mask.size(); ++k) mask[k] = k % 3 != 0;
    m.constant("mask", {1, 3, 1, 8}, ZVELA_BOOL, mask);
    const char* const same[] = {"sum", "prod", "big", "act", "gt", "gated", "out"};
    for (const char* t : same) m.tensor(t, {2, 3, 8, 8});
    m.node("Add", {"x", "y"}, {"sum"});
    m.node("Mul", {"sum", "x"}, {"prod"});
    m.node("Max", {"prod", "c"}, {"big"});
    m.node("Tanh", {"big"}, {"act"});
    m.node("Greater", {"x", "y"}, {"gt"});
    m.node("Mul", {"gt", "act"}, {"gated"});
    m.node("Where", {"mask", "gated", "sum"}, {"out"});
    m.output("out");
    m.workspace_size(1 << 16);
    return {"elementwise and broadcast", m.finish(), {{2, 3, 8, 8}, {1, 3, 1, 8}}};
}

// Transpose, Concat along the moved axis, then Gather of a few rows.
StressModel movement_model() {
    zvt::ModelBuilder m;
    m.input("x", {2, 3, 4, 5});
    m.constant("idx", {3}, ZVELA_INT32, std::vector<int32_t>{2, 0, 3});
    m.tensor("t", {2, 4, 5, 3});
    m.tensor("cat", {2, 4, 5, 6});
    m.tensor("out", {2, 3, 5, 6});
    m.node("Transpose", {"x"}, {"t"}, zvt::record_bytes(zvt::TransposeAttrs{4, {0, 2, 3, 1}}));
    m.node("Concat", {"t", "t"}, {"cat"}, zvt::record_bytes(zvt::AxisAttrs{3}));
    m.node("Gather", {"cat", "idx"}, {"out"}, zvt::record_bytes(zvt::AxisAttrs{1}));
    m.output("out");
    m.workspace_size(1 << 16);
    return {"data movement", m.finish(), {{2, 3, 4, 5}}};
}

zvela::ReduceAttr reduce_record(std::vector<int32_t> axes, uint32_t keepdims) {
    zvela::ReduceAttr r{};
    for (size_t k = 0; k < axes.size(); ++k) r.axes[k] = axes[k];
    r.keepdims = keepdims;
    r.count = static_cast<int32_t>(axes.size());
    return r;
}

// Softmax then a mean over a middle axis; LayerNorm then a sum over the last axis.
StressModel reduce_norm_model() {
    zvt::ModelBuilder m;
    m.input("x", {4, 6, 32});
    m.constant("gamma", {32}, ZVELA_FLOAT32, nonzero_values(32, 12));
    m.constant("beta", {32}, ZVELA_FLOAT32, nonzero_values(32, 13));
    m.tensor("soft", {4, 6, 32});
    m.tensor("mean", {4, 1, 32});
    m.tensor("norm", {4, 6, 32});
    m.tensor("sum", {4, 6});
    m.node("Softmax", {"x"}, {"soft"}, zvt::record_bytes(SoftmaxRecord{-1}));
    m.node("ReduceMean", {"soft"}, {"mean"}, zvt::record_bytes(reduce_record({1}, 1)));
    m.node("LayerNorm", {"x", "gamma", "beta"}, {"norm"},
           zvt::record_bytes(LayerNormRecord{-1, {}, 1e-5f}));
    m.node("ReduceSum", {"norm"}, {"sum"}, zvt::record_bytes(reduce_record({2}, 0)));
    m.output("mean");
    m.output("sum");
    m.workspace_size(1 << 16);
    return {"reduce, norm and softmax", m.finish(), {{4, 6, 32}}};
}

// MatMul by a constant weight, then Gemm with a transposed weight and a bias.
StressModel matmul_model() {
    zvt::ModelBuilder m;
    m.input("a", {34, 33});
    m.constant("b", {33, 19}, ZVELA_FLOAT32, nonzero_values(33 * 19, 14));
    m.constant("w", {23, 19}, ZVELA_FLOAT32, nonzero_values(23 * 19, 15));
    m.constant("bias", {23}, ZVELA_FLOAT32, nonzero_values(23, 16));
    m.tensor("ab", {34, 19});
    m.tensor("out", {34, 23});
    m.node("MatMul", {"a", "b"}, {"ab"});
    m.node("Gemm", {"ab", "w", "bias"}, {"out"}, zvt::record_bytes(zvt::GemmAttrs{{0, 0}, 0, 1}));
    m.output("out");
    m.workspace_size(1 << 16);
    return {"MatMul and Gemm", m.finish(), {{34, 33}}};
}

zvela::PoolAttr pool_record(uint32_t k, uint32_t s, int32_t pad) {
    zvela::PoolAttr a{};
    a.kernel_shape[0] = a.kernel_shape[1] = k;
    a.strides[0] = a.strides[1] = s;
    for (int32_t& p : a.pads) p = pad;
    return a;
}

StressModel pooling_model() {
    zvt::ModelBuilder m;
    m.input("x", {1, 4, 15, 15});
    m.tensor("max", {1, 4, 8, 8});
    m.tensor("avg", {1, 4, 4, 4});
    m.tensor("out", {1, 4, 1, 1});
    m.node("MaxPool", {"x"}, {"max"}, zvt::record_bytes(pool_record(3, 2, 1)));
    m.node("AveragePool", {"max"}, {"avg"}, zvt::record_bytes(pool_record(2, 2, 0)));
    m.node("GlobalAveragePool", {"avg"}, {"out"});
    m.output("avg");
    m.output("out");
    m.workspace_size(1 << 16);
    return {"pooling", m.finish(), {{1, 4, 15, 15}}};
}

// Nearest, linear and cubic resampling of one input to sizes given by the recorded outputs.
StressModel resize_model() {
    zvt::ModelBuilder m;
    m.input("x", {1, 3, 7, 9});
    m.constant("none", {0}, ZVELA_FLOAT32, std::vector<float>{});
    const struct {
        const char* out;
        Dims dims;
        ResizeRecord record;
    } nodes[] = {
        {"nearest", {1, 3, 5, 20}, {0, -0.75f, 0, 0}},
        {"linear", {1, 3, 14, 18}, {1, -0.75f, 1, 0}},
        {"cubic", {1, 3, 10, 12}, {0, -0.5f, 2, 0}},
    };
    for (const auto& n : nodes) {
        m.tensor(n.out, n.dims);
        m.node("Resize", {"x", "none", "none"}, {n.out}, zvt::record_bytes(n.record));
        m.output(n.out);
    }
    m.workspace_size(1 << 16);
    return {"resize", m.finish(), {{1, 3, 7, 9}}};
}

// Float to int8 codes, back to float, and the codes requantised to half the scale (scales are
// multipliers: code = x * s).
StressModel quantise_model() {
    zvt::ModelBuilder m;
    m.input("x", {96});
    m.constant("s", {1}, ZVELA_FLOAT32, std::vector<float>{24.0f});
    m.constant("s_out", {1}, ZVELA_FLOAT32, std::vector<float>{12.0f});
    m.tensor("q", {96}, ZVELA_INT8);
    m.tensor("deq", {96});
    m.tensor("req", {96}, ZVELA_INT8);
    m.node("QuantizeLinear", {"x", "s"}, {"q"}, zvt::record_bytes(QuantizeLinearRecord{8, 0}));
    m.node("DequantizeLinear", {"q", "s"}, {"deq"});
    m.node("RequantizeLinear", {"q", "s", "s_out"}, {"req"},
           zvt::record_bytes(RequantizeLinearRecord{0, 0}));
    m.output("deq");
    m.output("req");
    m.workspace_size(1 << 16);
    return {"quantise", m.finish(), {{96}}};
}

std::vector<StressModel> stress_models() {
    return {{"example", zvt::example_model(), kExampleInputs},
            elementwise_model(),
            movement_model(),
            reduce_norm_model(),
            matmul_model(),
            pooling_model(),
            resize_model(),
            quantise_model()};
}

using Outputs = std::vector<TensorData>;

// Two input sets per model, alternated between passes, so a pass that read another executor's
// data or kept a stale result shows.
std::vector<std::vector<TensorData>> input_sets(const StressModel& sm) {
    std::vector<std::vector<TensorData>> sets(2);
    for (size_t s = 0; s < sets.size(); ++s)
        for (size_t k = 0; k < sm.input_dims.size(); ++k)
            sets[s].push_back(random_f32(sm.input_dims[k], uint32_t(100 * s + k + 1)));
    return sets;
}

int set_inputs(zExecInst* e, const std::vector<TensorData>& inputs) {
    for (size_t k = 0; k < inputs.size(); ++k) {
        const zTensor t = zvt::to_ztensor(inputs[k]);
        if (const int rc = zSetInput(e, int32_t(k), &t)) return rc;
    }
    return 0;
}

// Every output of the last pass, copied: element type, scale, shape and the bytes.
int read_outputs(zExecInst* e, int n_out, Outputs& out) {
    out.resize(size_t(n_out));
    for (int k = 0; k < n_out; ++k) {
        zTensor t{};
        if (const int rc = zGetOutput(e, k, &t)) return rc;
        TensorData& d = out[size_t(k)];
        d.dims = zvt::dims_of(t.shape);
        d.dtype = t.dtype;
        d.scale = t.scale;
        const uint64_t bytes = count_of(d.dims) * zvt::dtype_width(t.dtype);
        const auto* p = static_cast<const uint8_t*>(t.data);
        d.data.assign(p, p + bytes);
    }
    return 0;
}

// One fresh executor per input set, run on this thread: what every threaded run must match.
int single_thread_outputs(zModel* model, const std::vector<std::vector<TensorData>>& sets,
                          int n_out, std::vector<Outputs>& want) {
    want.assign(sets.size(), Outputs{});
    for (size_t s = 0; s < sets.size(); ++s) {
        zExecInst* e = nullptr;
        if (const int rc = zCreateExecutor(model, &e)) return rc;
        int rc = set_inputs(e, sets[s]);
        if (rc == 0) rc = zForward(e);
        if (rc == 0) rc = read_outputs(e, n_out, want[s]);
        zReleaseExecutor(e);
        if (rc) return rc;
    }
    return 0;
}

bool same_bits(const Outputs& a, const Outputs& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].dims != b[k].dims || a[k].dtype != b[k].dtype ||
            std::memcmp(&a[k].scale, &b[k].scale, sizeof(float)) != 0 || a[k].data != b[k].data)
            return false;
    return true;
}

// Runs one executor over `passes` passes, alternating the input sets; answers the first failure
// as text (empty when every pass matched).
std::string run_passes(zExecInst* e, int n_out, const std::vector<std::vector<TensorData>>& sets,
                       const std::vector<Outputs>& want, int passes) {
    Outputs got;
    for (int p = 0; p < passes; ++p) {
        const size_t s = size_t(p) % sets.size();
        if (set_inputs(e, sets[s]) != 0) return "zSetInput failed at pass " + std::to_string(p);
        if (zForward(e) != 0) return "zForward failed at pass " + std::to_string(p);
        if (read_outputs(e, n_out, got) != 0)
            return "zGetOutput failed at pass " + std::to_string(p);
        if (!same_bits(got, want[s])) return "outputs differ at pass " + std::to_string(p);
    }
    return {};
}

class ConcurrencyStress : public zvt::LibraryTest {
  protected:
    void TearDown() override {
        set_profiling(false);
        zvela::get_trace_collector().clear();
        zvt::LibraryTest::TearDown();
    }
    static void set_profiling(bool on) {
        zOption* o = nullptr;
        ASSERT_EQ(zCreateOption(&o), 0);
        EXPECT_EQ(zSetOption(o, "enable_profile", on ? "true" : "false"), 0);
        zReleaseOption(o);
    }
};

// The trace events of node timings among the collected events.
size_t count_named(const std::vector<zvela::TraceEvent>& events,
                   const std::set<std::string>& names) {
    size_t n = 0;
    for (const zvela::TraceEvent& e : events) n += names.count(e.name);
    return n;
}

TEST_F(ConcurrencyStress, EveryThreadMatchesASingleThreadedRun) {
    const int passes = worker_passes(), rounds = loader_rounds();
    for (const StressModel& sm : stress_models()) {
        SCOPED_TRACE(sm.name);
        zModel* model = nullptr;
        ASSERT_EQ(zModelInit(&model, sm.bytes.data(), sm.bytes.size(), 0), 0);
        const int n_out = zGetOutputCount(model);
        ASSERT_GT(n_out, 0);
        const auto sets = input_sets(sm);

        // The single-threaded run, one fresh executor per input set, with profiling on to learn
        // the names of this model's node timings.
        set_profiling(true);
        zvela::get_trace_collector().clear();
        std::vector<Outputs> want;
        ASSERT_EQ(single_thread_outputs(model, sets, n_out, want), 0);
        std::set<std::string> node_names;
        for (const zvela::TraceEvent& ev : zvela::get_trace_collector().events())
            node_names.insert(ev.name);
        const size_t nodes_per_pass = zvela::get_trace_collector().events().size() / sets.size();
        ASSERT_GT(nodes_per_pass, 0u);
        ASSERT_EQ(node_names.size(), nodes_per_pass);
        for (const Outputs& w : want)
            for (const TensorData& t : w) {
                ASSERT_FALSE(t.data.empty());
                bool any = false;
                for (uint8_t b : t.data) any |= b != 0;
                EXPECT_TRUE(any) << "an all-zero output shows nothing";
            }
        zvela::get_trace_collector().clear();

        std::atomic<int> ready{0};
        auto start_together = [&] {
            ready.fetch_add(1);
            while (ready.load() < kWorkers + kLoaders) std::this_thread::yield();
        };
        std::vector<std::string> failures(kWorkers + kLoaders);
        std::vector<std::thread> threads;
        for (int w = 0; w < kWorkers; ++w)
            threads.emplace_back([&, w] {
                start_together();
                zExecInst* e = nullptr;
                if (zCreateExecutor(model, &e) != 0) {
                    failures[size_t(w)] = "zCreateExecutor failed";
                    return;
                }
                // Half the workers start on the other input set.
                std::vector<std::vector<TensorData>> mine = sets;
                std::vector<Outputs> mine_want = want;
                if (w % 2) {
                    std::swap(mine[0], mine[1]);
                    std::swap(mine_want[0], mine_want[1]);
                }
                failures[size_t(w)] = run_passes(e, n_out, mine, mine_want, passes);
                zReleaseExecutor(e);
            });
        // Loaders bring their own initialisation, option and copy of the model while the workers
        // run, and each runs its executor once.
        for (int l = 0; l < kLoaders; ++l)
            threads.emplace_back([&, l] {
                start_together();
                std::string& fail = failures[size_t(kWorkers + l)];
                for (int r = 0; r < rounds && fail.empty(); ++r) {
                    if (zInitialize() != 0) {
                        fail = "zInitialize failed";
                        break;
                    }
                    zOption* o = nullptr;
                    zModel* own = nullptr;
                    zExecInst* e = nullptr;
                    char buf[32] = {};
                    const std::string dir = "cache" + std::to_string(l) + "_" + std::to_string(r);
                    if (zCreateOption(&o) != 0 || zSetOption(o, "cache_dir", dir.c_str()) != 0 ||
                        zSetOption(o, "op_index", "3") != 0 ||
                        zGetOption(o, "cache_dir", buf, sizeof buf) != 0 || dir != buf)
                        fail = "option use failed";
                    else if (zModelInitWithOption(&own, sm.bytes.data(), sm.bytes.size(), o) != 0 ||
                             zCreateExecutorWithOption(own, &e, o) != 0)
                        fail = "loading failed";
                    else
                        fail = run_passes(e, n_out, sets, want, 1);
                    if (e) zReleaseExecutor(e);
                    if (own) zModelFini(own);
                    if (o) zReleaseOption(o);
                    zUninitialize();
                }
            });
        for (std::thread& t : threads) t.join();
        for (size_t k = 0; k < failures.size(); ++k)
            EXPECT_EQ(failures[k], "") << (k < kWorkers ? "worker " : "loader ") << k;

        // Every node timing of every thread reached the collector.
        const size_t forwards = size_t(kWorkers) * passes + size_t(kLoaders) * rounds;
        EXPECT_EQ(count_named(zvela::get_trace_collector().events(), node_names),
                  forwards * nodes_per_pass);
        set_profiling(false);
        zvela::get_trace_collector().clear();
        zModelFini(model);
    }
}

// The profiling switch flipped through an option while other threads time their nodes: the first
// switch-on reserves the collector's storage as scopes end elsewhere.
TEST_F(ConcurrencyStress, ProfilingSwitchedWhileThreadsRun) {
    const StressModel sm{"example", zvt::example_model(), kExampleInputs};
    zModel* model = nullptr;
    ASSERT_EQ(zModelInit(&model, sm.bytes.data(), sm.bytes.size(), 0), 0);
    const int n_out = zGetOutputCount(model);
    const auto sets = input_sets(sm);
    std::vector<Outputs> want;
    ASSERT_EQ(single_thread_outputs(model, sets, n_out, want), 0);
    set_profiling(false);
    zvela::get_trace_collector().reset();

    std::atomic<bool> stop{false};
    std::vector<std::string> failures(kWorkers);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w)
        threads.emplace_back([&, w] {
            zExecInst* e = nullptr;
            if (zCreateExecutor(model, &e) != 0) {
                failures[size_t(w)] = "zCreateExecutor failed";
                return;
            }
            while (!stop.load() && failures[size_t(w)].empty())
                failures[size_t(w)] = run_passes(e, n_out, sets, want, 2);
            zReleaseExecutor(e);
        });
    int switch_failures = 0;
    zOption* o = nullptr;
    ASSERT_EQ(zCreateOption(&o), 0);
    for (int k = 0; k < 2 * loader_rounds(); ++k) {
        switch_failures += zSetOption(o, "enable_profile", k % 2 ? "false" : "true") != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true);
    for (std::thread& t : threads) t.join();
    zReleaseOption(o);
    EXPECT_EQ(switch_failures, 0);
    for (size_t k = 0; k < failures.size(); ++k) EXPECT_EQ(failures[k], "") << "worker " << k;
    const auto& collector = zvela::get_trace_collector();
    EXPECT_GE(collector.capacity(), zvela::TraceCollector::kReserve);
    for (const zvela::TraceEvent& ev : collector.events()) {
        EXPECT_LE(ev.start, ev.end);
        EXPECT_FALSE(ev.name.empty());
    }
    zModelFini(model);
}

}  // namespace
