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

#include "support/drive_model.h"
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
        // The per-run input cap the fuzzer used; every arena size runs here.
        const std::string step =
            zvt::drive_model(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                             zvt::DriveLimits{uint64_t{1} << 26, 0});
        std::printf("%s: %s\n", file.filename().c_str(), step.empty() ? "ran" : step.c_str());
    }
    zUninitialize();
    std::signal(SIGABRT, previous);
}

}  // namespace
