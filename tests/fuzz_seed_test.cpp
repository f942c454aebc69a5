// The fuzz target's seed corpus and dictionary: every registered operator type has a seed model
// that runs end to end with zero inputs, and every op-type key a dictionary entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "registry.h"
#include "support/fatal_guard.h"
#include "support/runner.h"
#include "support/seed_models.h"

namespace {

std::vector<std::string> registered_keys() {
    std::vector<std::string> keys;
    // Keys without an operator unit are dropped here, so they need no seed. The dictionary test
    // walks the unfiltered list and expects an entry for those too.
    for (const std::string& key : zvela::operator_keys())
        if (zvela::find_operator_unit(key)) keys.push_back(key);
    return keys;
}

// Runs a model the way the fuzz target does, with zero inputs at the declared shapes; returns the
// step that failed with its status, or "" when every step passed.
std::string run_with_zero_inputs(const zvt::Bytes& bytes) {
    zModel* model = nullptr;
    int rc = zModelInit(&model, bytes.data(), bytes.size(), 0);
    if (rc != 0) return "load " + std::to_string(rc);
    zExecInst* exec = nullptr;
    rc = zCreateExecutor(model, &exec);
    if (rc != 0) {
        // No executor exists on this path, so the model is the only thing to free.
        zModelFini(model);
        return "create " + std::to_string(rc);
    }
    std::string failed;
    std::vector<zvt::TensorData> inputs;
    // Each loop stops at the first failure and the later stages are skipped, but control still
    // reaches the release calls at the end. Returning from inside a loop would leak both handles.
    for (int32_t i = 0; i < zGetInputCount(model) && failed.empty(); ++i) {
        inputs.push_back(
            zvt::zeros(zvt::dims_of(zGetInputShape(model, i)), zGetInputDataType(model, i)));
        // t is made from the newest element and used before the next push_back, so the vector may
        // move its elements without harm.
        const zTensor t = zvt::to_ztensor(inputs.back());
        if ((rc = zSetInput(exec, i, &t)) != 0) failed = "set input " + std::to_string(rc);
    }
    // The shape query treats unset inputs as fatal, so it has to follow the loop that sets them.
    for (int32_t i = 0; i < zGetOutputCount(model) && failed.empty(); ++i) {
        ShapeBlock s{};
        if ((rc = zGetRuntimeOutputShape(exec, i, &s)) != 0) failed = "shape " + std::to_string(rc);
    }
    if (failed.empty() && (rc = zForward(exec)) != 0) failed = "forward " + std::to_string(rc);
    for (int32_t i = 0; i < zGetOutputCount(model) && failed.empty(); ++i) {
        zTensor t{};
        if ((rc = zGetOutput(exec, i, &t)) != 0) failed = "output " + std::to_string(rc);
    }
    // Executor first, since it refers to data inside the model.
    zReleaseExecutor(exec);
    zModelFini(model);
    return failed;
}

class FuzzSeedTest : public zvt::LibraryTest {};

TEST_F(FuzzSeedTest, EveryRegisteredOperatorHasOneSeedLine) {
    const std::vector<std::string> seeded = zvt::seeded_op_types();
    const std::set<std::string> unique(seeded.begin(), seeded.end());
    // The set drops repeats, so a smaller size means some operator type was listed twice. The two
    // loops below then compare the lists in both directions.
    EXPECT_EQ(unique.size(), seeded.size()) << "an op type has two seed lines";
    const std::vector<std::string> keys = registered_keys();
    for (const std::string& key : keys)
        EXPECT_EQ(unique.count(key), 1u) << key << " is registered but has no seed line";
    for (const std::string& op : seeded)
        EXPECT_NE(std::find(keys.begin(), keys.end(), op), keys.end())
            << op << " has a seed line but is not registered";
}

TEST_F(FuzzSeedTest, EverySeedRunsWithZeroInputs) {
    zvt::AbortReturns fatal_returns;
    for (const zvt::SeedModel& m : zvt::seed_models()) {
        // A seed may be meant to fail in forward: a forward_status of 5 expects "forward 5", and 0
        // expects the empty string of a full run.
        const std::string want =
            m.forward_status ? "forward " + std::to_string(m.forward_status) : "";
        EXPECT_EQ(run_with_zero_inputs(m.bytes), want) << m.name;
    }
}

TEST(FuzzDictionary, NamesEveryOperatorKey) {
    std::ifstream in(ZVELA_FUZZ_DICTIONARY);
    ASSERT_TRUE(in) << ZVELA_FUZZ_DICTIONARY;
    std::set<std::string> entries;
    for (std::string line; std::getline(in, line);) {
        // Takes the text between the first and last quote, so op="Add" has them at 3 and 7 and
        // gives Add. A line with a single quote has close equal to open and is skipped.
        const size_t open = line.find('"'), close = line.rfind('"');
        if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
        entries.insert(line.substr(open + 1, close - open - 1));
    }
    for (const std::string& key : zvela::operator_keys())
        EXPECT_EQ(entries.count(key), 1u) << key << " is missing from the dictionary";
}

}  // namespace
