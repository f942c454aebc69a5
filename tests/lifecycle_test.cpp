// Life cycle, the "not init" guard, the registry and the function table, through the C interface.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "registry.h"
#include "support/node_model.h"
#include "support/test_ops.h"

namespace {

using zvt::Bytes;

// x [4] -> op -> y [4].
zvt::NodeModel four(const char* op) { return zvt::unary_node(op, zvt::f32({4}, {1, 2, 3, 4})); }

// The bytes are a complete one-node model, so a refusal of them in the tests below cannot be put
// down to a damaged model. Creating an executor from them comes after register_test_op() has run.
Bytes copy_model() { return four("TestCopy").model(); }

// Needs the library uninitialised on entry. The init count is shared by the whole process, so a
// test that calls zInitialize() has to balance it with zUninitialize(), or the status codes
// expected here change.
TEST(Lifecycle, GuardedEntriesAnswerNotInitOutsideAnInitialisedPeriod) {
    // A non-null junk pointer, never dereferenced. It lets the check two calls further down prove
    // that a refused zCreateOption() still writes null to its output instead of leaving the old
    // value.
    zOption* opt = reinterpret_cast<zOption*>(0x1);
    EXPECT_EQ(zCreateOption(nullptr), ZVELA_NULL_OPTION);  // checked before the guard
    EXPECT_EQ(zCreateOption(&opt), ZVELA_NOT_INIT);
    EXPECT_EQ(opt, nullptr);
    EXPECT_EQ(zModelFini(nullptr), ZVELA_NOT_INIT);
    EXPECT_EQ(zForward(nullptr), ZVELA_NOT_INIT);
    EXPECT_EQ(zReleaseExecutor(nullptr), ZVELA_NOT_INIT);
    zModel* m = nullptr;
    const Bytes bytes = copy_model();
    EXPECT_EQ(zModelInitWithOption(&m, bytes.data(), bytes.size(), nullptr), ZVELA_NOT_INIT);
    EXPECT_EQ(zModelInit(&m, bytes.data(), bytes.size(), 0), ZVELA_NOT_INIT);
    EXPECT_EQ(zCreateExecutor(nullptr, nullptr), ZVELA_NOT_INIT);
    EXPECT_EQ(zSetOption(nullptr, "op_index", "1"), ZVELA_NOT_INIT);
    EXPECT_EQ(zGetOption(nullptr, "op_index", nullptr, 0), ZVELA_NOT_INIT);
    // Unguarded entries still check their arguments.
    EXPECT_EQ(zReleaseOption(nullptr), ZVELA_NULL_OPTION);
    // A null executor gives ZVELA_NULL_EXECUTOR even before initialisation, so this entry answers
    // from its argument alone, whereas zForward(nullptr) above answers from the guard.
    EXPECT_EQ(zSetInput(nullptr, 0, nullptr), ZVELA_NULL_EXECUTOR);

    // The same null arguments now get past the guard and show what each entry says by itself:
    // zModelFini() accepts null and returns 0, while the two executor entries report a null
    // executor.
    ASSERT_EQ(zInitialize(), 0);
    EXPECT_EQ(zModelFini(nullptr), 0);
    EXPECT_EQ(zForward(nullptr), ZVELA_NULL_EXECUTOR);
    EXPECT_EQ(zReleaseExecutor(nullptr), ZVELA_NULL_EXECUTOR);
    EXPECT_EQ(zUninitialize(), 0);
    EXPECT_EQ(zModelFini(nullptr), ZVELA_NOT_INIT);
}

// Walks the count through 1, 2, 1, 0, 1, 0. The registry must survive the step from 2 to 1 and be
// emptied by the step from 1 to 0.
TEST(Lifecycle, CountedInitialisationKeepsTheRegistryUntilTheLastUninitialize) {
    ASSERT_EQ(zInitialize(), 0);
    ASSERT_EQ(zInitialize(), 0);
    // Taken before register_test_op() runs, so it measures what zInitialize() itself put in the
    // registry and can be compared again after the second start.
    const size_t filled = zvela::operator_registry().size();
    EXPECT_GT(filled, 0u);
    EXPECT_EQ(zUninitialize(), 0);
    EXPECT_EQ(zvela::operator_registry().size(), filled);

    // An executor made now outlives the teardown and is released after re-initialising.
    zvt::register_test_op();
    zModel* m = nullptr;
    zExecInst* e = nullptr;
    const Bytes bytes = copy_model();
    ASSERT_EQ(zModelInitWithOption(&m, bytes.data(), bytes.size(), nullptr), 0);
    ASSERT_EQ(zCreateExecutor(m, &e), 0);
    EXPECT_EQ(zUninitialize(), 0);
    EXPECT_TRUE(zvela::operator_registry().empty());
    // The refused release must leave the executor alive, because the same pointer is released for
    // real after the next zInitialize(). If this call freed it, that later release would be a
    // double free.
    EXPECT_EQ(zReleaseExecutor(e), ZVELA_NOT_INIT);

    ASSERT_EQ(zInitialize(), 0);
    EXPECT_EQ(zvela::operator_registry().size(), filled);  // registered again
    // The executor goes before the model it was created from.
    EXPECT_EQ(zReleaseExecutor(e), 0);
    EXPECT_EQ(zModelFini(m), 0);
    EXPECT_EQ(zUninitialize(), 0);
}

// EXPECT_EXIT runs the statement in a child process, so the SIGABRT ends only the child, and the
// text is matched against the child's stderr. The count must be zero here for the call to be the
// fatal one.
TEST(LifecycleDeathTest, UninitializeBelowZeroIsFatal) {
    EXPECT_EXIT(zUninitialize(), testing::KilledBySignal(SIGABRT), "zUninitialize error");
}

// Returns instead of ending the process. std::abort() would still terminate after a handler
// returns, so the tests that install this one depend on the library raising the signal in a way
// that gives control back.
extern "C" void ignore_abort(int) {}

TEST(Lifecycle, UninitializeBelowZeroWithASurvivingHandlerLeavesTheCountAlone) {
    auto previous = std::signal(SIGABRT, ignore_abort);
    EXPECT_NE(zUninitialize(), 0);
    // The earlier handler is put back before the remaining checks, so that a later abort in this
    // process is not swallowed.
    std::signal(SIGABRT, previous);
    // The count did not go negative: one initialise makes the library usable again.
    ASSERT_EQ(zInitialize(), 0);
    zOption* o = nullptr;
    // Had the count dropped to -1, the single zInitialize() above would only have brought it to 0,
    // and this call would answer ZVELA_NOT_INIT.
    EXPECT_EQ(zCreateOption(&o), 0);
    EXPECT_EQ(zReleaseOption(o), 0);
    EXPECT_EQ(zUninitialize(), 0);
    EXPECT_EQ(zCreateOption(&o), ZVELA_NOT_INIT);
}

TEST(Registry, HoldsOnlyKnownKeysInExactCase) {
    ASSERT_EQ(zInitialize(), 0);
    const auto& keys = zvela::operator_keys();
    EXPECT_EQ(keys.size(), 164u);
    // Checks one direction only: what is registered must be published. The opposite direction,
    // published but not registered, is left to HoldsExactlyThePublishedKeys.
    for (const auto& entry : zvela::operator_registry())
        EXPECT_NE(std::find(keys.begin(), keys.end(), entry.first), keys.end()) << entry.first;
    EXPECT_EQ(zvela::operator_registry().count("Add"), 1u);
    EXPECT_EQ(zvela::operator_registry().count("add"), 0u);
    // The creator makes the class named by the key.
    zvela::zOperatorAPI* op = zvela::operator_registry().at("Sub")->Create();
    EXPECT_STREQ(op->name(), "Sub");
    // Create() hands the object to the caller, who must delete it.
    delete op;
    EXPECT_EQ(zUninitialize(), 0);
}

// "add" differs from the registered key "Add" only in case, so this also shows that the lookup
// made for a model does not fold case.
TEST(RegistryDeathTest, UnknownOpTypeIsFatalAtExecutorCreation) {
    EXPECT_EXIT(four("add").run(), testing::KilledBySignal(SIGABRT),
                "init model not support op : add");
}

// With the handler returning, the fatal path of the test above carries on, and the failure has to
// come back as an ordinary status.
TEST(Registry, UnknownOpTypeWithASurvivingHandlerLeavesNoExecutor) {
    auto previous = std::signal(SIGABRT, ignore_abort);
    const zvt::RunResult r = four("NoSuchOp").run();
    std::signal(SIGABRT, previous);
    EXPECT_EQ(r.stage, "executor");
    EXPECT_EQ(r.status, ZVELA_BAD_ARGUMENT);
}

TEST(FunctionTable, SlotsHoldTheEntriesInOrder) {
    const zVelaApi* api = zVelaGetApi();  // no guard: works before zInitialize
    // Reads the struct as a plain array of pointers, so that position is tested and not just
    // member names. The size check that follows fails the build if a member is added or removed.
    void* const* slot = reinterpret_cast<void* const*>(api);
    static_assert(sizeof(zVelaApi) == 36 * sizeof(void*), "36 slots");
    // The index in this list is the slot number. Callers reach the functions by offset, so moving
    // an entry would make them call a different function. Slots 29, 30 and 33 must really be null;
    // the null at 19 is only a placeholder.
    const void* expected[36] = {(void*)zInitialize,
                                (void*)zUninitialize,
                                (void*)zCreateOption,
                                (void*)zSetOption,
                                (void*)zReleaseOption,
                                (void*)zModelInit,
                                (void*)zModelInitWithOption,
                                (void*)zModelFini,
                                (void*)zGetInputCount,
                                (void*)zGetInputName,
                                (void*)zGetOutputCount,
                                (void*)zGetOutputName,
                                (void*)zGetInputDataType,
                                (void*)zGetOutputDataType,
                                (void*)zGetInputShape,
                                (void*)zGetOutputShape,
                                (void*)zGetRecursiveInputOutputCount,
                                (void*)zGetRecursiveInputName,
                                (void*)zGetRecursiveOutputName,
                                nullptr /* 19: checked below */,
                                (void*)zCreateExecutor,
                                (void*)zCreateExecutorWithOption,
                                (void*)zReleaseExecutor,
                                (void*)zIOBindInput,
                                (void*)zIOBindOutput,
                                (void*)zSetInput,
                                (void*)zSetInputByName,
                                (void*)zGetOutput,
                                (void*)zGetOutputByName,
                                nullptr,
                                nullptr,
                                (void*)zForward,
                                (void*)zUpdateShape,
                                nullptr,
                                (void*)zGetRuntimeOutputShape,
                                (void*)zSetWorkSpacePtr};
    for (int i = 0; i < 36; ++i) {
        if (i == 19) continue;
        EXPECT_EQ(slot[i], expected[i]) << "slot " << i;
    }
    // Asserted rather than expected, because the next line calls through the pointer.
    ASSERT_NE(api->Unsupported, nullptr);
    EXPECT_EQ(api->Unsupported(), ZVELA_NOT_SUPPORTED);
    EXPECT_EQ(zVelaGetApi(), api);
}

// Runs without zInitialize(), so these answers must not come from the "not init" guard.
TEST(ReservedEntries, DoNothing) {
    EXPECT_EQ(zGetRecursiveInputOutputCount(), 0);
    EXPECT_EQ(zGetRecursiveInputName(), nullptr);
    EXPECT_EQ(zGetRecursiveOutputName(), nullptr);
    EXPECT_EQ(zUpdateShape(), 0);
    for (auto f : {zSetWorkSpacePtr, zIOBindInput, zIOBindOutput, zGetInputPtr, zGetOutputPtr})
        EXPECT_EQ(f(), ZVELA_NOT_SUPPORTED);
}

}  // namespace

// Every published key has its class in the registry and nothing else is there; each creator
// makes the class its key names. A missing class would make a model naming it fail at executor
// creation.
TEST(Registry, HoldsExactlyThePublishedKeys) {
    ASSERT_EQ(zInitialize(), 0);
    const auto& keys = zvela::operator_keys();
    const auto& registry = zvela::operator_registry();
    // Collects the absent keys into one string, so a single failure lists them all.
    std::string missing;
    for (const std::string& key : keys)
        if (registry.count(key) == 0) missing += " " + key;
    EXPECT_TRUE(missing.empty()) << "published keys without an operator class:" << missing;
    // With no key missing, equal sizes rule out an extra entry, as long as the published list
    // holds no duplicates.
    EXPECT_EQ(registry.size(), keys.size());
    std::vector<std::string> named;
    for (const std::string& key : keys) {
        auto it = registry.find(key);
        // A missing key has been reported above already; skipping it avoids dereferencing end().
        if (it == registry.end()) continue;
        std::unique_ptr<zvela::zOperatorAPI> op(it->second->Create());
        named.push_back(op->name());
    }
    // The same keys in the published order.
    std::vector<std::string> present;
    // Applies the same skip as the loop above, so the two lists line up index by index and a
    // difference means a creator whose object reports another name.
    for (const std::string& key : keys)
        if (registry.count(key)) present.push_back(key);
    EXPECT_EQ(named, present);
    EXPECT_EQ(zUninitialize(), 0);
}
