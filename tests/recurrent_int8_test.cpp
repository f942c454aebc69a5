// The int8 GRU classes and the int8 LSTM: bit-exact against a scalar model of their steps over
// layouts, lengths and initial states, the scales they publish, the shape query, the refusals,
// and the two int8 LSTM classes that no op-type name reaches.
#include "ops/arm/recurrent_int8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/ref_recurrent_int8.h"
#include "support/tensor_record.h"

namespace {

using zvt::make_tensor;
using zvt::NodeModel;
using zvt::RecurrentIntOutputs;
using zvt::RecurrentIntProblem;

class RecurrentInt8Test : public zvt::LibraryTest {};

// Bytes of scratch the kernels need, exactly: tests below take one byte away and expect a refusal.
// When the layout is sequence-major and all lengths equal S, n is the whole batch, otherwise 1.
// For a GRU with S = 4, N = 3, H = 8, G is 24, so the need is 1152 + 288 + 24 = 1464 bytes;
// batch-first it is 1152 + 96 + 8 = 1256.
int64_t workspace_need(const RecurrentIntProblem& p) {
    bool uniform = p.rec.layout == 0;
    // An empty length list leaves uniform as it was, so absent lengths count as all equal to S.
    for (int64_t L : p.lens) uniform = uniform && L == int64_t(p.S);
    const int64_t n = uniform ? p.N : 1, G = int64_t(p.gates()) * p.H();
    return int64_t(p.S) * p.N * G * 4 + (p.lstm ? 0 : n * G * 4) + n * p.H();
}

// Serves both X, with last = I, and Y, with last = H, because the two share their leading
// dimensions. Layout 0 puts the sequence first, the other layout the batch.
std::vector<uint32_t> x_dims(const RecurrentIntProblem& p, uint32_t last) {
    return p.rec.layout == 0 ? std::vector<uint32_t>{p.S, p.N, last}
                             : std::vector<uint32_t>{p.N, p.S, last};
}

// An absent optional input is still passed, as a tensor of shape {0}. Leaving it out would shift
// the weights that follow to other input positions.
template <class T>
zvt::TensorData optional_input(const std::vector<T>& v, std::vector<uint32_t> dims, uint32_t type) {
    return v.empty() ? make_tensor<T>({0}, type, {}) : make_tensor(std::move(dims), type, v);
}

// The op type's input list: X, then sequence_lens and initial_h as the class takes them, then
// the weights as constants.
NodeModel int8_node(const std::string& op, const RecurrentIntProblem& p) {
    // Everything below is derived from p as it stands at the call, including the workspace size.
    // Lengths or states that the op does not take must therefore be cleared from p beforehand;
    // later changes to p do not reach the node.
    const uint32_t N = p.N, H = p.H(), G = p.gates() * H;
    NodeModel m;
    m.op = op;
    m.attrs = zvt::record_bytes(p.rec);
    m.inputs = {make_tensor(x_dims(p, p.I), ZVELA_INT8, p.X)};
    if (op != "GRUInt" && op != "LSTMInt")
        m.inputs.push_back(optional_input(p.lens, {N}, ZVELA_INT64));
    if (op == "GRUInt_Is8_Is64_If32")
        m.inputs.push_back(optional_input(p.h0, {1, N, H}, ZVELA_FLOAT32));
    // Position of the first weight: 1 for GRUInt and LSTMInt, 2 when lengths are taken, 3 when an
    // initial state is taken as well. The four constants are counted from here.
    const size_t w = m.inputs.size();
    m.inputs.push_back(make_tensor({G, p.I}, ZVELA_INT8, p.W));
    m.inputs.push_back(make_tensor({G, H}, ZVELA_INT8, p.R));
    m.inputs.push_back(make_tensor({G}, ZVELA_INT32, p.Wb));
    m.inputs.push_back(make_tensor({G}, ZVELA_INT32, p.Rb));
    m.const_inputs = {w, w + 1, w + 2, w + 3};
    // Y is quantised and follows the layout, while the final states are float and keep the shape
    // {1, N, H} in both layouts.
    m.outputs = {{x_dims(p, H), ZVELA_INT8}, {{1, N, H}, ZVELA_FLOAT32}};
    if (p.lstm) m.outputs.push_back({{1, N, H}, ZVELA_FLOAT32});
    m.workspace = workspace_need(p);
    return m;
}

// Compares a run with the scalar model, floats included, without tolerance. The p given here must
// be the one the node was built from. A failed ASSERT leaves this helper but not the calling test,
// so the remaining cases still run.
void expect_bits(const zvt::RunResult& r, const RecurrentIntProblem& p, const std::string& what) {
    ASSERT_EQ(r.status, 0) << what << " at " << r.stage;
    const RecurrentIntOutputs want = zvt::recurrent_int_faithful(p);
    EXPECT_EQ(r.outputs[0].as<int8_t>(), want.Y) << what;
    EXPECT_EQ(r.outputs[1].as<float>(), want.Y_h) << what;
    if (p.lstm) {
        EXPECT_EQ(r.outputs[2].as<float>(), want.Y_c) << what;
    }
    EXPECT_EQ(r.outputs[0].scale, p.rec.y_scale) << what;
}

struct Case {
    const char* what;
    uint32_t S, N, I;
    uint16_t H;
    uint8_t layout;
    std::vector<int64_t> lens;
    bool states;
};

// The fourth case passes lengths explicitly although all equal S, so it counts as uniform in
// workspace_need just as absent lengths do. Lengths such as {6, 2} break that and bring n down to
// 1, even in layout 0. Lengths of 0 cover an item with no steps at all.
const Case kCases[] = {
    {"one item", 5, 1, 37, 11, 0, {}, false},
    {"batch, sequence-major", 4, 3, 20, 8, 0, {}, true},
    {"batch-first", 4, 3, 20, 8, 1, {}, true},
    {"lengths all S", 3, 3, 8, 5, 0, {3, 3, 3}, true},
    {"lengths S and 2", 6, 2, 33, 9, 0, {6, 2}, true},
    {"lengths S and 0", 5, 2, 16, 4, 0, {5, 0}, true},
    {"lengths S and 2, batch-first", 6, 2, 33, 9, 1, {6, 2}, true},
    {"lengths S and 0, batch-first, no states", 5, 2, 16, 4, 1, {5, 0}, false},
    {"mixed lengths, wide", 7, 3, 64, 32, 0, {4, 7, 1}, true},
};

// Lengths replace whatever the generator left in p. States are drawn from a seed of their own, and
// without them the initial state stays out of the problem.
RecurrentIntProblem problem_of(bool lstm, const Case& c, uint32_t seed) {
    RecurrentIntProblem p = zvt::recurrent_int_random(lstm, c.S, c.N, c.I, c.H, c.layout, seed);
    p.lens = c.lens;
    if (c.states) zvt::recurrent_int_random_states(p, seed + 100);
    return p;
}

// Each class over what its inputs can express: lengths from the two that take them, initial
// states from the one that takes them.
TEST_F(RecurrentInt8Test, GruClassesMatchTheLayerStepsBitForBit) {
    uint32_t seed = 1;
    for (const Case& c : kCases)
        for (const char* op : {"GRUInt", "GRUInt_Is8_Is64", "GRUInt_Is8_Is64_If32"}) {
            RecurrentIntProblem p = problem_of(false, c, seed++);
            const std::string key = op;
            // The scalar model reads the same p, so a field the class cannot take has to go before
            // both sides run. Otherwise the reference would use lengths or states that the node
            // was never given.
            if (key == "GRUInt") p.lens.clear();
            if (key != "GRUInt_Is8_Is64_If32") p.h0.clear();
            expect_bits(int8_node(key, p).run(), p, key + ": " + c.what);
        }
}

TEST_F(RecurrentInt8Test, LstmIntMatchesTheLayerStepsBitForBit) {
    uint32_t seed = 50;
    for (const Case& c : kCases) {
        RecurrentIntProblem p = problem_of(true, c, seed++);
        // LSTMInt takes X and the weights alone, so lengths and both initial states are dropped
        // for the reference too.
        p.lens.clear();
        p.h0.clear();
        p.c0.clear();
        expect_bits(int8_node("LSTMInt", p).run(), p, c.what);
    }
}

// The lengths and initial states of the int8 LSTM reach its kernel only (no registered class
// takes them): the same cases on the kernel itself.
TEST(RecurrentInt8Kernel, LstmLengthsAndStatesMatchTheLayerSteps) {
    uint32_t seed = 80;
    for (const Case& c : kCases) {
        const RecurrentIntProblem p = problem_of(true, c, seed++);
        const uint32_t N = p.N, H = p.H(), G = 4 * H, rows = p.S * p.N;
        // The tensor records need writable pointers, so the kernel works on this copy. The
        // reference is computed from p, which the kernel cannot touch.
        RecurrentIntProblem q = p;
        std::vector<int8_t> y(size_t(rows) * H, 99);  // stale arena bytes
        std::vector<float> yh(size_t(N) * H), yc(size_t(N) * H);
        // Sized to the exact need, so an access past it would leave the buffer, and shrinking the
        // record by one later falls below the limit.
        std::vector<uint8_t> ws(size_t(workspace_need(p)));
        zvela::Tensor X = zvt::record(x_dims(p, p.I), ZVELA_INT8, 1, 0, 0, q.X.data());
        zvela::Tensor W = zvt::record({G, p.I}, ZVELA_INT8, 1, 0, 0, q.W.data());
        zvela::Tensor R = zvt::record({G, H}, ZVELA_INT8, 1, 0, 0, q.R.data());
        zvela::Tensor Wb = zvt::record({G}, ZVELA_INT32, 1, 0, 0, q.Wb.data());
        zvela::Tensor Rb = zvt::record({G}, ZVELA_INT32, 1, 0, 0, q.Rb.data());
        // An absent optional operand is a zeroed record whose address is still passed, not a null
        // pointer.
        zvela::Tensor none{};
        zvela::Tensor lens =
            p.lens.empty() ? none : zvt::record({N}, ZVELA_INT64, 1, 0, 0, q.lens.data());
        zvela::Tensor h0 =
            p.h0.empty() ? none : zvt::record({1, N, H}, ZVELA_FLOAT32, 1, 0, 0, q.h0.data());
        zvela::Tensor c0 =
            p.c0.empty() ? none : zvt::record({1, N, H}, ZVELA_FLOAT32, 1, 0, 0, q.c0.data());
        zvela::Tensor Y = zvt::record(x_dims(p, H), ZVELA_INT8, 1, 0, 0, y.data());
        zvela::Tensor Yh = zvt::record({1, N, H}, ZVELA_FLOAT32, 1, 0, 0, yh.data());
        zvela::Tensor Yc = zvt::record({1, N, H}, ZVELA_FLOAT32, 1, 0, 0, yc.data());
        zvela::Tensor Ws = zvt::record({uint32_t(ws.size())}, ZVELA_INT8, 1, 0, 0, ws.data());
        const zvt::Bytes attr = zvt::record_bytes(p.rec);
        // The argument order differs from the node's input order: the initial states come before
        // the weights and the lengths after the biases.
        ASSERT_EQ(zvela::lstm_int8_arm(&X, &h0, &c0, &W, &R, &Wb, &Rb, &lens, &Y, &Yh, &Yc,
                                       attr.data(), &Ws),
                  0)
            << c.what;
        const RecurrentIntOutputs want = zvt::recurrent_int_faithful(p);
        EXPECT_EQ(y, want.Y) << c.what;
        EXPECT_EQ(yh, want.Y_h) << c.what;
        EXPECT_EQ(yc, want.Y_c) << c.what;
        // One byte short of the need is refused before anything is written.
        Ws.shape.dims[0] -= 1;
        // The first call left real results in y, so the marker value must be put back before the
        // refused call. Assigning the same number of elements keeps the storage in place, and the
        // pointer held by Y stays valid.
        y.assign(y.size(), 99);
        EXPECT_EQ(zvela::lstm_int8_arm(&X, &h0, &c0, &W, &R, &Wb, &Rb, &lens, &Y, &Yh, &Yc,
                                       attr.data(), &Ws),
                  ZVELA_BAD_ARGUMENT)
            << c.what;
        EXPECT_EQ(y, std::vector<int8_t>(y.size(), 99)) << c.what;
    }
}

// A shorter run after a full one: the rows past each length are zero, not the earlier values.
TEST_F(RecurrentInt8Test, ShorterRunZeroesRowsPastEachLength) {
    for (uint8_t layout : {0, 1}) {
        RecurrentIntProblem p = zvt::recurrent_int_random(false, 5, 3, 12, 6, layout, 31);
        p.lens = {5, 5, 5};
        // The workspace is sized here for three full lengths. In layout 0 that is the larger,
        // uniform need, so the shorter lengths set later fit in it as well.
        const NodeModel m = int8_node("GRUInt_Is8_Is64", p);
        zvt::Session s;
        std::string stage;
        ASSERT_EQ(s.open(m.model(), m.fed(), stage), 0) << stage;
        // Fills all five rows of each item, so that the second run has earlier values to
        // overwrite.
        ASSERT_EQ(zForward(s.exec), 0);
        // Covers a partly used item, one with no steps and one that stops a single step early.
        p.lens = {2, 0, 4};
        const zvt::TensorData shorter = make_tensor({3}, ZVELA_INT64, p.lens);
        const zTensor lens = zvt::to_ztensor(shorter);
        // Input 1 is the length list for this class, directly after X.
        ASSERT_EQ(zSetInput(s.exec, 1, &lens), 0);
        ASSERT_EQ(zForward(s.exec), 0);
        zTensor y{};
        ASSERT_EQ(zGetOutput(s.exec, 0, &y), 0);
        const RecurrentIntOutputs want = zvt::recurrent_int_faithful(p);
        const int8_t* got = static_cast<const int8_t*>(y.data);
        // Takes the full S * N * H = 90 elements, so the rows past each length are part of the
        // comparison.
        EXPECT_EQ(std::vector<int8_t>(got, got + want.Y.size()), want.Y) << int(layout);
    }
}

// The float initial state is the first step's h_prev as given, while the recurrent product sees
// it quantised: a state between two codes tells the two apart.
TEST_F(RecurrentInt8Test, GruInitialStateIsUsedUnquantisedInTheCell) {
    RecurrentIntProblem p = zvt::recurrent_int_random(false, 1, 1, 4, 2, 0, 5);
    // One code is now worth 0.001 and int8 covers about -0.128 to 0.127. A state of 0.1234 falls
    // between codes 123 and 124, and -0.4321 lies outside the range.
    p.rec.y_scale = 1000.0f;
    // With both weight matrices zero, X and the recurrent product add nothing and the gates depend
    // on the biases alone.
    p.W.assign(p.W.size(), 0);
    p.R.assign(p.R.size(), 0);
    p.Wb.assign(6, 0);
    p.Rb.assign(6, 0);
    // With H = 2 the six biases form three rows of two, and entries 2 and 3 are the second row.
    p.Wb[2] = 1 << 20;  // z near 1: the state carries over
    p.Wb[3] = 1 << 20;
    p.h0 = {0.1234f, -0.4321f};
    const zvt::RunResult r = int8_node("GRUInt_Is8_Is64_If32", p).run();
    ASSERT_EQ(r.status, 0) << r.stage;
    // 123.4 rounds to 123 and -432.1 saturates to -128. A state quantised beforehand would give
    // the same two codes, so it is the float Y_h, compared in expect_bits, that tells the cases
    // apart.
    EXPECT_EQ(r.outputs[0].as<int8_t>(), (std::vector<int8_t>{123, -128}));
    expect_bits(r, p, "carried state");
}

TEST_F(RecurrentInt8Test, ShapeQueryGivesTypesAndStateShapes) {
    for (bool lstm : {false, true})
        for (uint8_t layout : {0, 1}) {
            RecurrentIntProblem p = zvt::recurrent_int_random(lstm, 4, 3, 10, 6, layout, 9);
            zvt::recurrent_int_random_states(p, 10);
            const std::vector<std::string> ops =
                lstm
                    ? std::vector<std::string>{"LSTMInt"}
                    : std::vector<std::string>{"GRUInt", "GRUInt_Is8_Is64", "GRUInt_Is8_Is64_If32"};
            for (const std::string& op : ops) {
                const zvt::TypedShapeResult r = int8_node(op, p).shapes();
                ASSERT_EQ(r.status, 0) << op;
                ASSERT_EQ(r.outputs.size(), lstm ? 3u : 2u) << op;
                EXPECT_EQ(r.outputs[0].dims, x_dims(p, 6)) << op;
                EXPECT_EQ(r.outputs[0].dtype, uint32_t(ZVELA_INT8)) << op;
                for (size_t k = 1; k < r.outputs.size(); ++k) {
                    EXPECT_EQ(r.outputs[k].dims, (std::vector<uint32_t>{1, 3, 6})) << op;
                    EXPECT_EQ(r.outputs[k].dtype, uint32_t(ZVELA_FLOAT32)) << op;
                }
            }
        }
}

TEST_F(RecurrentInt8Test, RefusesMalformedNodes) {
    zvt::AbortReturns keep_running;
    for (bool lstm : {false, true}) {
        const std::string op = lstm ? "LSTMInt" : "GRUInt_Is8_Is64";
        RecurrentIntProblem base = zvt::recurrent_int_random(lstm, 4, 2, 8, 5, 0, 3);
        // Valid lengths for S = 4 and N = 2, so that each change below is the sole reason for a
        // refusal.
        if (!lstm) base.lens = {4, 2};
        struct Bad {
            const char* what;
            NodeModel m;
            int status;
        };
        std::vector<Bad> cases;
        // Each case gets a new p and a node already built from it. A change to p.rec has no effect
        // until the callback writes the record into m.attrs again.
        const auto add = [&](const char* what, int status, auto change) {
            RecurrentIntProblem p = base;
            NodeModel m = int8_node(op, p);
            change(p, m);
            cases.push_back({what, std::move(m), status});
        };
        add("float X", -1, [](RecurrentIntProblem&, NodeModel& m) {
            m.inputs[0] = zvt::f32({4, 2, 8}, std::vector<float>(64, 0));
        });
        add("layout 2", ZVELA_BAD_ARGUMENT, [](RecurrentIntProblem& p, NodeModel& m) {
            p.rec.layout = 2;
            m.attrs = zvt::record_bytes(p.rec);
        });
        add("no Y_h", ZVELA_WRONG_INPUT_COUNT,
            [&](RecurrentIntProblem&, NodeModel& m) { m.outputs.resize(1); });
        add("no Rb", ZVELA_WRONG_INPUT_COUNT, [&](RecurrentIntProblem&, NodeModel& m) {
            // Lists all inputs but the last for the node. The Rb tensor itself stays in the model,
            // so what is missing is the node's reference to it.
            m.node_inputs.clear();
            for (size_t k = 0; k + 1 < m.inputs.size(); ++k) m.node_inputs.push_back(k);
        });
        add("hidden size against W", ZVELA_SHAPE_DISAGREES,
            [](RecurrentIntProblem& p, NodeModel& m) {
                // W was built for a hidden size of 5, so it has 15 rows for the GRU or 20 for the
                // LSTM, where 6 would call for 18 or 24.
                p.rec.hidden_size = 6;
                m.attrs = zvt::record_bytes(p.rec);
            });
        add("workspace short", ZVELA_BAD_ARGUMENT,
            [](RecurrentIntProblem&, NodeModel& m) { m.workspace -= 1; });
        add("record too short", ZVELA_BAD_ARGUMENT, [](RecurrentIntProblem& p, NodeModel& m) {
            m.attrs = zvt::record_bytes_cut(p.rec, 4);
        });
        if (lstm)
            add("no Y_c", ZVELA_WRONG_INPUT_COUNT,
                [](RecurrentIntProblem&, NodeModel& m) { m.outputs.resize(2); });
        // Input 1 holds lengths for the GRU class, but for LSTMInt it is W, so these two cases
        // make sense for the GRU alone.
        if (!lstm) {
            add("negative length", ZVELA_BAD_ARGUMENT, [](RecurrentIntProblem&, NodeModel& m) {
                m.inputs[1] = make_tensor({2}, ZVELA_INT64, std::vector<int64_t>{-1, 4});
            });
            add("length past S", ZVELA_BAD_ARGUMENT, [](RecurrentIntProblem&, NodeModel& m) {
                // The first length equals S and is valid; 5 is one past it, which also shows that
                // later entries are checked.
                m.inputs[1] = make_tensor({2}, ZVELA_INT64, std::vector<int64_t>{4, 5});
            });
        }
        for (const Bad& c : cases) {
            const zvt::RunResult r = c.m.run();
            EXPECT_EQ(r.status, c.status) << op << ": " << c.what << " at " << r.stage;
        }
    }
}

// The int8 LSTM classes with lengths and initial states exist, but no op-type name reaches them:
// a model naming them is refused when its executor is made.
TEST_F(RecurrentInt8Test, UnregisteredLstmClassesAreRefusedAtExecutorCreation) {
    zvt::AbortReturns keep_running;
    const RecurrentIntProblem p = zvt::recurrent_int_random(true, 2, 1, 4, 3, 0, 7);
    for (const char* op : {"LSTMInt_Is8_Is64", "LSTMInt_Is8_Is64_If32_If32"}) {
        // Built under the registered name, because int8_node chooses the inputs by name, and then
        // renamed. The node is otherwise well formed, so the refusal is due to the name.
        NodeModel m = int8_node("LSTMInt", p);
        m.op = op;
        zvt::LogCapture log;
        const zvt::RunResult r = m.run();
        EXPECT_EQ(r.stage, "executor") << op;
        EXPECT_NE(r.status, 0) << op;
        EXPECT_NE(log.text().find(std::string("init model not support op : ") + op),
                  std::string::npos)
            << log.text();
    }
}

}  // namespace
