// libFuzzer target: one model buffer through the exported interface the way a host drives it.
// Load, create an executor, zero inputs at the declared shapes, runtime output-shape query,
// forward, read every output byte the descriptor claims, release everything. Any step may refuse
// the buffer with a status; none may crash, read out of bounds or hit undefined behaviour.
//
// The library's fatal path logs and raises SIGABRT; SIGABRT is ignored here, so a fatal path that
// returns must still stop its operation cleanly. A real abort() still ends the process (glibc
// restores the default action before re-raising).
//
// Set ZVELA_FUZZ_LOG=1 to see the library's log lines when replaying a single file.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dtype.h"
#include "zvela_asr.h"
#include "zvela_model_generated.h"

namespace {

// Blocks larger than these (the inputs counted together) are not worth allocating per execution:
// a host loading such a model gets what it asked for, the fuzzer skips it.
constexpr uint64_t kMaxInputBytes = uint64_t{1} << 24;
constexpr int64_t kMaxArenaBytes = int64_t{1} << 26;

uint64_t element_count(const ShapeBlock& s) {
    uint64_t n = 1;
    for (uint32_t i = 0; i < s.rank && i < 7; ++i) n *= s.dims[i];
    return n;
}

void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    // Installed on the first input, after libFuzzer has set its own handlers.
    std::signal(SIGABRT, SIG_IGN);
    const char* log = std::getenv("ZVELA_FUZZ_LOG");
    if (!log || log[0] != '1') {
        // Messages are still formatted (a bad format string would throw), only not written.
        auto quiet = std::make_shared<spdlog::logger>(
            "fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
        quiet->set_level(spdlog::level::trace);
        spdlog::set_default_logger(quiet);
        spdlog::set_level(spdlog::level::trace);
    }
    zInitialize();
}

void run(const uint8_t* data, size_t size) {
    zModel* model = nullptr;
    if (zModelInit(&model, data, size, 0) != 0) return;
    // The buffer passed the load check, so its root table is safe to read.
    const auto* root = zvela::fb::GetModel(data);
    if (root->arena_size() > kMaxArenaBytes || root->workspace_size() > kMaxArenaBytes) {
        zModelFini(model);
        return;
    }
    zExecInst* exec = nullptr;
    if (zCreateExecutor(model, &exec) != 0) {
        zModelFini(model);
        return;
    }
    std::vector<std::vector<uint8_t>> inputs;
    uint64_t input_bytes = 0;
    bool refused = false;
    const int32_t in_count = zGetInputCount(model);
    for (int32_t i = 0; i < in_count && !refused; ++i) {
        zTensor t{};
        t.shape = zGetInputShape(model, i);
        t.dtype = static_cast<uint16_t>(zGetInputDataType(model, i));
        t.scale = 1.0f;
        const uint64_t width = std::max<uint64_t>(zvela::dtype_width(t.dtype), 1);
        const uint64_t count = element_count(t.shape);
        if (count > kMaxInputBytes / width || count * width > kMaxInputBytes - input_bytes) {
            refused = true;
            break;
        }
        input_bytes += count * width;
        inputs.emplace_back(count * width + 1, 0);
        t.data = inputs.back().data();
        refused = zSetInput(exec, i, &t) != 0;
    }
    const int32_t out_count = zGetOutputCount(model);
    for (int32_t i = 0; i < out_count && !refused; ++i) {
        ShapeBlock s{};
        refused = zGetRuntimeOutputShape(exec, i, &s) != 0;
    }
    if (!refused) refused = zForward(exec) != 0;
    for (int32_t i = 0; i < out_count && !refused; ++i) {
        zTensor t{};
        if (zGetOutput(exec, i, &t) != 0) break;
        // Touch every byte the descriptor claims, as a host copying the output would.
        const uint64_t claimed = element_count(t.shape) * zvela::dtype_width(t.dtype);
        const auto* p = static_cast<const volatile uint8_t*>(t.data);
        uint8_t sink = 0;
        for (uint64_t b = 0; p != nullptr && b < claimed; ++b) sink ^= p[b];
        (void)sink;
    }
    zReleaseExecutor(exec);
    zModelFini(model);
}

}  // namespace

// A model may ask for more memory than the machine has; the library then answers a status, so a
// failed allocation returns null here instead of ending the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    run(data, size);
    return 0;
}
