// Replays every model of the fuzz-regressions folder through the exported interface the way the
// fuzzer drove it. Each model must end as the .outcome file beside it records (the step that
// refuses it and that step's status, or a clean run with the digest of its outputs), so a fix
// that is undone fails here on every build; any out-of-bounds access or undefined behaviour also
// fails the sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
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

// "<step> <status>", or "ran 0 <digest of the outputs>" for a model that runs to the end.
std::string outcome_text(const zvt::DriveOutcome& o) {
    if (!o.step.empty()) return o.step + " " + std::to_string(o.status);
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(o.digest));
    return "ran 0 " + std::string(digest);
}

std::string recorded_outcome(fs::path model) {
    std::ifstream in(model.replace_extension(".outcome"));
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(FuzzRegression, EveryModelEndsAsRecorded) {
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
        const zvt::DriveOutcome o =
            zvt::drive_model(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                             zvt::DriveLimits{uint64_t{1} << 26, 0});
        EXPECT_EQ(outcome_text(o), recorded_outcome(file)) << file.filename();
    }
    zUninitialize();
    std::signal(SIGABRT, previous);
}

}  // namespace
