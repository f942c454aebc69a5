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

#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "support/drive_model.h"

namespace {

// Blocks larger than these (the inputs counted together) are not worth allocating per execution:
// a host loading such a model gets what it asked for, the fuzzer skips it.
constexpr zvt::DriveLimits kLimits{uint64_t{1} << 24, int64_t{1} << 26};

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

}  // namespace

// A model may ask for more memory than the machine has; the library then answers a status, so a
// failed allocation returns null here instead of ending the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    zvt::drive_model(data, size, kLimits);
    return 0;
}
