// Executor: construction, inputs, forward, outputs and the runtime output-shape query.
#include <csignal>
#include <cstdint>

#include "c_api/zexecutor.h"
#include "support/node_model.h"
#include "support/test_ops.h"

namespace {

using zvt::Bytes;
using zvt::TestOpControl;

// When a handler returns, raise() returns to its caller as well, so code after a raised SIGABRT
// goes on running. std::abort() would still end the process after such a handler, so the tests
// that install this one hold only while the library's fatal path raises the signal.
extern "C" void survive_abort(int) {}

class Executor : public zvt::LibraryTest {
  protected:
    void SetUp() override {
        zvt::LibraryTest::SetUp();
        zvt::register_test_op();
        TestOpControl::reset();
    }
    // The executor goes before the model because its constant tensors point into the model's data.
    // The null checks cover tests that never got an executor or have already released it.
    void TearDown() override {
        if (exec) zReleaseExecutor(exec);
        if (model) zModelFini(model);
        zvt::LibraryTest::TearDown();
    }
    // ASSERT_EQ in a helper returns only from the helper, so after a failed open the test body
    // still continues, with exec possibly null. Most callers pass a temporary, whose bytes are
    // gone once the calling statement ends, while model and exec stay in use.
    void open(const Bytes& b) {
        ASSERT_EQ(zModelInitWithOption(&model, b.data(), b.size(), nullptr), 0);
        ASSERT_EQ(zCreateExecutor(model, &exec), 0);
    }
    // x [2,3,4] -> TestCopy -> mid -> TestCopy -> y, plus a second output equal to the input.
    static Bytes chain() {
        zvt::ModelBuilder b;
        b.input("x", {2, 3, 4});
        b.tensor("mid", {2, 3, 4});
        b.tensor("y", {2, 3, 4});
        b.node("TestCopy", {"x"}, {"mid"});
        b.node("TestCopy", {"mid"}, {"y"});
        // The order of these calls fixes the output indexes the tests use: y is 0 and x is 1.
        b.output("y").output("x");
        return b.finish();
    }
    zModel* model = nullptr;
    zExecInst* exec = nullptr;
};

TEST_F(Executor, LaysOutTensorsAndInitialisesEveryOperator) {
    // The trailing {1} marks the second input as a constant, so the three tensors are an input
    // that has to be set, a constant and an output.
    open(zvt::NodeModel{
        "TestCopy",
        {},
        {zvt::f32({4}, {0, 0, 0, 0}), zvt::f32({4}, {1, 2, 3, 4})},
        {{{4}, ZVELA_FLOAT32}},
        {1}}.model());
    EXPECT_EQ(TestOpControl::init_calls, 1);
    ASSERT_EQ(exec->tensors.size(), 3u);
    EXPECT_EQ(exec->tensors[0].data, nullptr);  // input: unbound until set
    EXPECT_EQ(exec->tensors[1].is_const, 1);
    EXPECT_EQ(static_cast<const float*>(exec->tensors[1].data)[3], 4.0f);  // in place in the model
    // The input is unbound and the constant lives in the model, so the output is the only tensor
    // needing arena room and sits at its start.
    EXPECT_EQ(exec->tensors[2].data, exec->arena.get());
    ASSERT_EQ(exec->io.size(), 3u);
    EXPECT_EQ(exec->io[1], &exec->tensors[1]);
    EXPECT_EQ(exec->descs.size(), 3u);  // one per distinct tensor name
}

TEST_F(Executor, SetInputChecksTypeRankAndShape) {
    open(chain());
    std::vector<float> data(24, 1.0f);
    zTensor t{};
    t.data = data.data();
    t.dtype = ZVELA_FLOAT32;
    t.shape = ShapeBlock{3, {2, 3, 4}};

    struct Case {
        ShapeBlock shape;
        uint16_t dtype;
        int rc;
    };
    // The accepted {1, 3, 4} covers 12 of the 24 floats in data, so copying it stays inside the
    // buffer. {2, 3, 5} would need 30, so it has to be refused before anything is read.
    const Case cases[] = {
        {ShapeBlock{2, {2, 3}}, ZVELA_FLOAT32, ZVELA_INPUT_MISMATCH},     // rank
        {ShapeBlock{3, {2, 3, 5}}, ZVELA_FLOAT32, ZVELA_INPUT_MISMATCH},  // one axis too large
        {ShapeBlock{3, {2, 3, 4}}, ZVELA_INT8, ZVELA_INPUT_MISMATCH},     // element type
        {ShapeBlock{3, {1, 3, 4}}, ZVELA_FLOAT32, 0},                     // smaller is accepted
    };
    for (const Case& c : cases) {
        // Each case alters its own copy, which leaves t valid for the checks after the loop.
        zTensor u = t;
        u.shape = c.shape;
        u.dtype = c.dtype;
        EXPECT_EQ(zSetInput(exec, 0, &u), c.rc);
    }
    EXPECT_EQ(zSetInput(exec, -1, &t), ZVELA_INDEX_OUT_OF_RANGE);
    // The chain has a single model input, so 1 is the first index past the end.
    EXPECT_EQ(zSetInput(exec, 1, &t), ZVELA_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(zSetInput(exec, 0, nullptr), ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(zSetInputByName(exec, "nope", &t), ZVELA_INPUT_NOT_FOUND);
    zTensor no_data = t;
    no_data.data = nullptr;
    EXPECT_EQ(zSetInput(exec, 0, &no_data), ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(zSetInputByName(exec, "x", &t), 0);
    // The copy is 16-byte aligned and owned by the executor.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(exec->inputs[0]->data) % 16, 0u);
    EXPECT_NE(exec->inputs[0]->data, data.data());
}

TEST_F(Executor, ForwardRunsEveryNodeAndOutputsPointIntoTheArena) {
    open(chain());
    // No handler is installed here, so this failure has to come back as a status. The runtime
    // shape query treats the same omission as fatal.
    EXPECT_EQ(zForward(exec), ZVELA_INPUT_NOT_FOUND);  // input never set
    EXPECT_EQ(TestOpControl::forward_calls, 0);

    std::vector<float> first(24), second(24);
    // The second data set is the negative of the first, so an output equal to second can't be left
    // over from the first pass.
    for (int i = 0; i < 24; ++i) first[i] = static_cast<float>(i), second[i] = -1.0f * i;
    zTensor t{};
    t.dtype = ZVELA_FLOAT32;
    t.shape = ShapeBlock{3, {2, 3, 4}};
    t.scale = 0.5f;
    t.data = first.data();
    ASSERT_EQ(zSetInput(exec, 0, &t), 0);
    ASSERT_EQ(zForward(exec), 0);
    t.data = second.data();  // setting again replaces the copy; the next pass uses it
    ASSERT_EQ(zSetInput(exec, 0, &t), 0);
    ASSERT_EQ(zForward(exec), 0);
    // Two passes over two nodes make four calls; the refused pass before them added none.
    EXPECT_EQ(TestOpControl::forward_calls, 4);

    zTensor y{};
    ASSERT_EQ(zGetOutputByName(exec, "y", &y), 0);
    EXPECT_GE(static_cast<uint8_t*>(y.data), exec->arena.get());
    EXPECT_EQ(std::vector<float>(static_cast<float*>(y.data), static_cast<float*>(y.data) + 24),
              second);
    EXPECT_EQ(y.dtype, ZVELA_FLOAT32);
    // An output that is also a model input reports the caller's shape and scale.
    zTensor x{};
    ASSERT_EQ(zGetOutput(exec, 1, &x), 0);
    EXPECT_EQ(x.scale, 0.5f);
    EXPECT_EQ(x.data, exec->inputs[0]->data);
    EXPECT_EQ(zGetOutput(exec, -1, &x), ZVELA_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(zGetOutput(exec, 2, &x), ZVELA_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(zGetOutput(exec, 0, nullptr), ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(zGetOutputByName(exec, "nope", &x), ZVELA_OUTPUT_NOT_FOUND);
    EXPECT_EQ(zGetOutput(nullptr, 0, &x), ZVELA_NULL_EXECUTOR);
}

TEST_F(Executor, ReleaseCallsReleaseOnEveryOperator) {
    open(chain());
    ASSERT_EQ(zReleaseExecutor(exec), 0);
    // zReleaseExecutor gets the pointer by value and can't clear it, so without this line TearDown
    // would release the executor a second time.
    exec = nullptr;
    EXPECT_EQ(TestOpControl::release_calls, 2);
}

using ExecutorDeathTest = Executor;

// EXPECT_EXIT runs its statement in a child process. The signal ends only the child, and the
// parent's exec remains for TearDown to release.
TEST_F(ExecutorDeathTest, FailingForwardIsFatal) {
    open(chain());
    const auto in = zvt::f32({2, 3, 4}, std::vector<float>(24, 0.0f));
    const zTensor t = zvt::to_ztensor(in);
    ASSERT_EQ(zSetInput(exec, 0, &t), 0);
    TestOpControl::fail_forward = 77;
    EXPECT_EXIT(zForward(exec), testing::KilledBySignal(SIGABRT),
                "forward error code :77, op index :0, op name: TestCopy");
}

TEST_F(Executor, FailingForwardWithASurvivingHandlerStopsThePass) {
    open(chain());
    const auto in = zvt::f32({2, 3, 4}, std::vector<float>(24, 0.0f));
    const zTensor t = zvt::to_ztensor(in);
    ASSERT_EQ(zSetInput(exec, 0, &t), 0);
    TestOpControl::fail_forward = 77;
    // When the host survives the signal, the pass stops there and answers the status.
    auto previous = std::signal(SIGABRT, survive_abort);
    EXPECT_EQ(zForward(exec), 77);
    std::signal(SIGABRT, previous);
    // Had the pass gone on to the second node, this count would be 2.
    EXPECT_EQ(TestOpControl::forward_calls, 1);
}

TEST_F(ExecutorDeathTest, FailingInitIsFatal) {
    const Bytes b = chain();
    ASSERT_EQ(zModelInitWithOption(&model, b.data(), b.size(), nullptr), 0);
    // Set after the model is loaded and before the executor is created, because zCreateExecutor is
    // what initialises the operators.
    TestOpControl::fail_init = 5;
    EXPECT_EXIT(zCreateExecutor(model, &exec), testing::KilledBySignal(SIGABRT),
                "operator 0 init return error 5");
}

TEST_F(Executor, FailingInitWithASurvivingHandlerLeavesNoExecutor) {
    const Bytes b = chain();
    ASSERT_EQ(zModelInitWithOption(&model, b.data(), b.size(), nullptr), 0);
    TestOpControl::fail_init = 5;
    auto previous = std::signal(SIGABRT, survive_abort);
    EXPECT_EQ(zCreateExecutor(model, &exec), ZVELA_BAD_ARGUMENT);
    std::signal(SIGABRT, previous);
    // A non-null pointer here would make TearDown release an executor whose creation failed.
    EXPECT_EQ(exec, nullptr);
}

TEST_F(ExecutorDeathTest, MissingTensorNamesAreFatal) {
    zvt::ModelBuilder b;
    b.input("x", {4});
    b.tensor("y", {4});
    // "ghost" is declared neither as an input nor as a tensor. Loading still succeeds, and the
    // missing name only shows when the executor is created.
    b.node("TestCopy", {"x", "ghost"}, {"y"});
    b.output("y");
    const Bytes bytes = b.finish();
    ASSERT_EQ(zModelInitWithOption(&model, bytes.data(), bytes.size(), nullptr), 0);
    EXPECT_EXIT(zCreateExecutor(model, &exec), testing::KilledBySignal(SIGABRT),
                "operator TestCopy input tensor ghost not found");
}

TEST_F(Executor, RuntimeShapeQueryRunsOnceAndFollowsTheChain) {
    open(chain());
    ShapeBlock s{};
    EXPECT_EQ(zGetRuntimeOutputShape(nullptr, 0, &s), ZVELA_NULL_EXECUTOR);
    EXPECT_EQ(zGetRuntimeOutputShape(exec, 0, nullptr), ZVELA_BAD_ARGUMENT);
    // Querying before the inputs are set raises SIGABRT, which would end the whole test program
    // without this handler. The previous handler is restored straight afterwards so later failures
    // are not masked.
    auto previous = std::signal(SIGABRT, survive_abort);
    EXPECT_EQ(zGetRuntimeOutputShape(exec, 0, &s), ZVELA_INPUT_NOT_FOUND);  // inputs not set
    std::signal(SIGABRT, previous);

    // Smaller than the declared {2, 3, 4} on two axes, so a result taken from the model's recorded
    // shape would be noticed.
    const auto in = zvt::f32({1, 3, 2}, std::vector<float>(6, 0.0f));
    zTensor t = zvt::to_ztensor(in);
    ASSERT_EQ(zSetInput(exec, 0, &t), 0);
    ASSERT_EQ(zGetRuntimeOutputShape(exec, 0, &s), 0);
    EXPECT_EQ(zvt::dims_of(s),
              (std::vector<uint32_t>{1, 3, 2}));  // the caller's shape, twice copied
    // Output 1 is the input x itself, so it reports the caller's shape with no node in between.
    ASSERT_EQ(zGetRuntimeOutputShape(exec, 1, &s), 0);
    EXPECT_EQ(zvt::dims_of(s), (std::vector<uint32_t>{1, 3, 2}));
    EXPECT_EQ(TestOpControl::infer_calls, 2);  // one pass, answered from the cache
    EXPECT_EQ(zGetRuntimeOutputShape(exec, 2, &s), ZVELA_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(zGetRuntimeOutputShape(exec, -1, &s), ZVELA_INDEX_OUT_OF_RANGE);

    // A new input shape invalidates the cache; the same shape keeps it.
    ASSERT_EQ(zSetInput(exec, 0, &t), 0);
    ASSERT_EQ(zGetRuntimeOutputShape(exec, 0, &s), 0);
    EXPECT_EQ(TestOpControl::infer_calls, 2);
    // t still points at the six floats of in. 2 * 1 * 3 is also 6, so the new shape reads no
    // further than the old one.
    t.shape = ShapeBlock{3, {2, 1, 3}};
    ASSERT_EQ(zSetInput(exec, 0, &t), 0);
    ASSERT_EQ(zGetRuntimeOutputShape(exec, 0, &s), 0);
    EXPECT_EQ(zvt::dims_of(s), (std::vector<uint32_t>{2, 1, 3}));
    // The new shape costs one more pass over the two nodes: 2 + 2 = 4.
    EXPECT_EQ(TestOpControl::infer_calls, 4);
}

TEST_F(ExecutorDeathTest, RuntimeShapeQueryBeforeInputsAreSetIsFatal) {
    open(chain());
    ShapeBlock s{};
    EXPECT_EXIT(zGetRuntimeOutputShape(exec, 0, &s), testing::KilledBySignal(SIGABRT),
                "input is not set fully");
}

TEST_F(Executor, RuntimeShapeQueryReportsFailuresWithoutStopping) {
    open(chain());
    const auto in = zvt::f32({2, 3, 4}, std::vector<float>(24, 0.0f));
    const zTensor t = zvt::to_ztensor(in);
    ASSERT_EQ(zSetInput(exec, 0, &t), 0);
    ShapeBlock s{};
    TestOpControl::fail_infer = ZVELA_BAD_INFER_INPUT;
    // With no handler installed, a SIGABRT would end the test here, so an inference failure has to
    // be returned as a plain status. The query further down must then succeed, which shows that
    // the failure is not kept as a cached answer.
    EXPECT_EQ(zGetRuntimeOutputShape(exec, 0, &s), ZVELA_BAD_INFER_INPUT);
    TestOpControl::fail_infer = 0;
    // An output left without a type takes the model's recorded type.
    TestOpControl::leave_type_unset = 1;
    EXPECT_EQ(zGetRuntimeOutputShape(exec, 0, &s), 0);
    EXPECT_EQ(exec->descs[1].dtype, static_cast<uint32_t>(ZVELA_FLOAT32));
}

TEST_F(Executor, ModelWithoutOutputsHasNoRuntimeShapes) {
    zvt::ModelBuilder b;
    b.input("x", {4});
    b.tensor("y", {4});
    b.node("TestCopy", {"x"}, {"y"});
    open(b.finish());
    const auto in = zvt::f32({4}, {1, 2, 3, 4});
    const zTensor t = zvt::to_ztensor(in);
    // Setting the input first rules out the unset-input failure, leaving the lack of outputs as
    // the reason for the status. Index 0 then gives "not found" rather than "out of range".
    ASSERT_EQ(zSetInput(exec, 0, &t), 0);
    ShapeBlock s{};
    EXPECT_EQ(zGetRuntimeOutputShape(exec, 0, &s), ZVELA_OUTPUT_NOT_FOUND);
}

TEST_F(Executor, WideTypesAreCopiedByTheirStorageWidth) {
    // Three uint16 values take 6 bytes. A copy of one byte per element would stop after 3 and lose
    // 65535 altogether.
    const zvt::RunResult r =
        zvt::unary_node("TestCopy", zvt::make_tensor<uint16_t>({3}, ZVELA_UINT16, {7, 8, 65535}))
            .run();
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<uint16_t>(), (std::vector<uint16_t>{7, 8, 65535}));
}

}  // namespace
