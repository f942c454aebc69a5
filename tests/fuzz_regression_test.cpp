// Replays every model of the fuzz-regressions folder through the exported interface the way the
// fuzzer drove it. A model must be refused with a status at some step or run cleanly; any
// out-of-bounds access or undefined behaviour fails the sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dtype.h"
#include "zvela_asr.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> regression_models() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(ZVELA_FUZZ_REGRESSIONS_DIR))
        if (entry.path().extension() == ".zvm") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

uint64_t element_count(const ShapeBlock& s) {
    uint64_t n = 1;
    for (uint32_t i = 0; i < s.rank && i < 7; ++i) n *= s.dims[i];
    return n;
}

// Runs one buffer end to end; returns the step that refused it, or "" when it ran cleanly.
std::string replay(const std::vector<char>& bytes) {
    // Inputs larger than this are not worth allocating; the fuzzer used the same cap.
    constexpr uint64_t kMaxInputBytes = uint64_t{1} << 26;
    zModel* model = nullptr;
    if (zModelInit(&model, bytes.data(), bytes.size(), 0) != 0) return "load";
    std::string refused;
    zExecInst* exec = nullptr;
    if (zCreateExecutor(model, &exec) != 0) {
        zModelFini(model);
        return "create";
    }
    std::vector<std::vector<uint8_t>> inputs;
    const int32_t in_count = zGetInputCount(model);
    for (int32_t i = 0; i < in_count && refused.empty(); ++i) {
        zTensor t{};
        t.shape = zGetInputShape(model, i);
        t.dtype = static_cast<uint16_t>(zGetInputDataType(model, i));
        const uint64_t width = std::max<uint64_t>(zvela::dtype_width(t.dtype), 1);
        const uint64_t count = element_count(t.shape);
        if (count > kMaxInputBytes / width) {
            refused = "input too large";
            break;
        }
        inputs.emplace_back(count * width + 1, 0);
        t.data = inputs.back().data();
        if (zSetInput(exec, i, &t) != 0) refused = "set input";
    }
    const int32_t out_count = zGetOutputCount(model);
    for (int32_t i = 0; i < out_count && refused.empty(); ++i) {
        ShapeBlock s{};
        if (zGetRuntimeOutputShape(exec, i, &s) != 0) refused = "shape";
    }
    if (refused.empty() && zForward(exec) != 0) refused = "forward";
    for (int32_t i = 0; i < out_count && refused.empty(); ++i) {
        zTensor t{};
        if (zGetOutput(exec, i, &t) != 0) {
            refused = "output";
            break;
        }
        // Touch every byte the descriptor claims, as a host copying the output would.
        const uint64_t bytes_claimed = element_count(t.shape) * zvela::dtype_width(t.dtype);
        const auto* p = static_cast<const volatile uint8_t*>(t.data);
        uint8_t sink = 0;
        for (uint64_t b = 0; p != nullptr && b < bytes_claimed; ++b) sink ^= p[b];
        (void)sink;
    }
    zReleaseExecutor(exec);
    zModelFini(model);
    return refused;
}

TEST(FuzzRegression, EveryModelIsRefusedOrRunsCleanly) {
    const auto files = regression_models();
    ASSERT_FALSE(files.empty()) << "no models in " << ZVELA_FUZZ_REGRESSIONS_DIR;
    // A fatal path raises SIGABRT; with it ignored the operation must still stop cleanly.
    auto previous = std::signal(SIGABRT, SIG_IGN);
    zInitialize();
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << file;
        const std::string step = replay(bytes);
        std::printf("%s: %s\n", file.filename().c_str(), step.empty() ? "ran" : step.c_str());
    }
    zUninitialize();
    std::signal(SIGABRT, previous);
}

}  // namespace
