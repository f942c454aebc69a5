// The float LSTM through the exported interface, against the double reference: directions,
// layouts, per-item lengths, initial states, the refusals and the runtime shape query.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ops/arm/recurrent_act.h"
#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/recurrent_expect.h"
#include "support/ref_linalg.h"
#include "support/ref_lstm.h"

namespace {

using zvt::NodeModel;
using zvt::TensorData;
using zvt::ref::LstmCase;

#pragma pack(push, 1)
// The attribute bytes of the node: eight in total, with hidden_size at offset 4. The two unused
// bytes fill the gap explicitly, so they are set to zero in each record built below.
struct LstmRecord {
    uint8_t direction;
    uint8_t layout;
    uint8_t unused[2];
    uint32_t hidden_size;
};
#pragma pack(pop)

class LstmTest : public zvt::LibraryTest {};

// kAbsent gives the node no lengths, kUniform sets each to S, and kWithZero includes an item that
// runs no steps. The enumerator's number appears in failure messages, so reordering changes what
// those mean.
enum class Lens { kAbsent, kUniform, kMixed, kWithZero };
enum class States { kNone, kHidden, kBoth };

// Builds a case from a fixed seed, so a failure repeats. Each tensor gets its own seed offset to
// keep their contents independent. G = 4 * H is the row count of W and R per direction, 20 here,
// and B holds twice that, 40. Vectors for options not chosen stay empty, which is how lstm_node
// recognises them.
LstmCase make_case(int direction, int layout, Lens lens, States states, uint32_t seed = 7) {
    LstmCase c;
    c.S = 5;
    c.N = 3;
    c.I = 7;
    c.H = 5;
    c.direction = direction;
    c.layout = layout;
    const int D = c.D(), G = 4 * c.H;
    c.X = zvt::ref::random_values<float>(size_t(c.S) * c.N * c.I, seed, -1.0, 1.0);
    c.W = zvt::ref::random_values<float>(size_t(D) * G * c.I, seed + 1, -0.5, 0.5);
    c.R = zvt::ref::random_values<float>(size_t(D) * G * c.H, seed + 2, -0.5, 0.5);
    c.B = zvt::ref::random_values<float>(size_t(D) * 2 * G, seed + 3, -0.5, 0.5);
    if (lens == Lens::kUniform) c.lens = {5, 5, 5};
    if (lens == Lens::kMixed) c.lens = {3, 5, 1};
    if (lens == Lens::kWithZero) c.lens = {0, 5, 2};
    const size_t state = size_t(D) * c.N * c.H;
    // kHidden fills h0 alone, which makes a node with an initial hidden state and no initial cell
    // state.
    if (states != States::kNone) c.h0 = zvt::ref::random_values<float>(state, seed + 4);
    if (states == States::kBoth) c.c0 = zvt::ref::random_values<float>(state, seed + 5);
    return c;
}

// Layout swaps the step and item axes of Y only: one direction gives [5, 1, 3, 5] for layout 0 and
// [3, 1, 5, 5] otherwise. The final states are [D, N, H] either way.
std::vector<uint32_t> y_dims(const LstmCase& c) {
    const uint32_t S = c.S, N = c.N, H = c.H, D = c.D();
    return c.layout == 0 ? std::vector<uint32_t>{S, D, N, H} : std::vector<uint32_t>{N, D, S, H};
}

// Weights as model constants; X, sequence_lens and the states fed. Inputs after the last one the
// case uses are left off the node; an absent one before it is a rank-0 placeholder.
NodeModel lstm_node(const LstmCase& c) {
    const uint32_t S = c.S, N = c.N, I = c.I, H = c.H, D = c.D();
    NodeModel m;
    m.op = "LSTM";
    m.attrs = zvt::record_bytes(
        LstmRecord{uint8_t(c.direction), uint8_t(c.layout), {0, 0}, uint32_t(c.H)});
    // Input positions matter to the tests that edit a node: X, W, R and B are 0 to 3, the lengths
    // 4, then h0 at 5 and c0 at 6.
    m.inputs = {
        zvt::f32(c.layout == 0 ? std::vector<uint32_t>{S, N, I} : std::vector<uint32_t>{N, S, I},
                 c.X),
        zvt::f32({D, 4 * H, I}, c.W), zvt::f32({D, 4 * H, H}, c.R), zvt::f32({D, 8 * H}, c.B)};
    m.const_inputs = {1, 2, 3};
    const bool states = !c.h0.empty() || !c.c0.empty();
    if (!c.lens.empty())
        m.inputs.push_back(zvt::make_tensor({N}, ZVELA_INT64, c.lens));
    else if (states) {
        // The placeholder holds position 4 so that h0 still lands on 5. It is marked constant,
        // which keeps it out of the inputs a caller has to feed.
        m.inputs.push_back(zvt::make_tensor({}, ZVELA_INT64, std::vector<int64_t>{0}));
        m.const_inputs.push_back(4);
    }
    if (!c.h0.empty()) m.inputs.push_back(zvt::f32({D, N, H}, c.h0));
    // A c0 without h0 would slide into position 5 and be taken for h0, so a case with c0 must also
    // have h0. make_case keeps to this.
    if (!c.c0.empty()) m.inputs.push_back(zvt::f32({D, N, H}, c.c0));
    m.outputs = {
        {y_dims(c), ZVELA_FLOAT32}, {{D, N, H}, ZVELA_FLOAT32}, {{D, N, H}, ZVELA_FLOAT32}};
    // Room for 4 * H floats per step and item, 5 * 3 * 20 * 4 = 1200 bytes. The size does not grow
    // with D, so a bidirectional node gets the same.
    m.workspace = int64_t(S) * N * 4 * H * 4;
    return m;
}

double tolerance(const LstmCase& c) { return zvt::recurrent_tolerance(c.S, c.I, c.H); }

// A failed ASSERT leaves only this helper, so the calling loop goes on to its next combination;
// what identifies the one that failed.
void expect_run_matches(const zvt::RunResult& r, const LstmCase& c, const std::string& what) {
    ASSERT_EQ(r.status, 0) << what << " failed at " << r.stage;
    ASSERT_EQ(r.outputs.size(), 3u);
    const zvt::ref::LstmResult want = zvt::ref::lstm_f64(c);
    const double tol = tolerance(c);
    zvt::expect_near_or_zero(r.outputs[0].as<float>(), want.Y, tol, what + " Y");
    zvt::expect_near_or_zero(r.outputs[1].as<float>(), want.Y_h, tol, what + " Y_h");
    zvt::expect_near_or_zero(r.outputs[2].as<float>(), want.Y_c, tol, what + " Y_c");
}

TEST_F(LstmTest, MatchesReferenceOverDirectionsLayoutsLengthsAndStates) {
    for (int direction : {0, 1, 2})
        for (int layout : {0, 1})
            for (Lens lens : {Lens::kAbsent, Lens::kUniform, Lens::kMixed, Lens::kWithZero})
                for (States states : {States::kNone, States::kHidden, States::kBoth}) {
                    const LstmCase c = make_case(direction, layout, lens, states);
                    const std::string what = "direction " + std::to_string(direction) + " layout " +
                                             std::to_string(layout) + " lens " +
                                             std::to_string(int(lens)) + " states " +
                                             std::to_string(int(states));
                    expect_run_matches(lstm_node(c).run(), c, what);
                }
}

// A run with shorter lengths after one with full lengths: the rows the second run does not
// compute must not keep the first run's values.
TEST_F(LstmTest, ShorterRunZeroesRowsPastEachLength) {
    for (int direction : {0, 2})
        for (int layout : {0, 1}) {
            // The first run uses lengths of 5 throughout, so it computes every row of Y and leaves
            // values that the second run has to clear.
            LstmCase c = make_case(direction, layout, Lens::kUniform, States::kBoth);
            const NodeModel m = lstm_node(c);
            zvt::Session s;
            std::string stage;
            ASSERT_EQ(s.open(m.model(), m.fed(), stage), 0) << stage;
            ASSERT_EQ(zForward(s.exec), 0);
            // The session stays open while c changes, so c now describes the second run and serves
            // as its reference. Item 0 must be zero from step 2 on, item 1 throughout, and item 2
            // at step 4.
            c.lens = {2, 0, 4};
            const TensorData shorter = zvt::make_tensor({3}, ZVELA_INT64, c.lens);
            const zTensor lens = zvt::to_ztensor(shorter);
            // Index 1 counts fed inputs, not node inputs: W, R and B are constants, so the lengths
            // come straight after X.
            ASSERT_EQ(zSetInput(s.exec, 1, &lens), 0);
            ASSERT_EQ(zForward(s.exec), 0);
            zTensor y{};
            ASSERT_EQ(zGetOutput(s.exec, 0, &y), 0);
            const zvt::ref::LstmResult want = zvt::ref::lstm_f64(c);
            const float* p = static_cast<const float*>(y.data);
            zvt::expect_near_or_zero(
                std::vector<float>(p, p + want.Y.size()), want.Y, tolerance(c),
                "direction " + std::to_string(direction) + " layout " + std::to_string(layout));
        }
}

TEST_F(LstmTest, RefusesBadNodesAndInputs) {
    zvt::AbortReturns abort_returns;
    // This base has lengths and both states, so positions 4 and 5 exist for the changes below.
    const LstmCase base = make_case(0, 0, Lens::kMixed, States::kBoth);
    struct Case {
        const char* what;
        NodeModel m;
        int status;
    };
    std::vector<Case> cases;
    // Starts from a fresh valid node each time and applies a single change, so the expected status
    // can be traced to that change alone.
    const auto add = [&](const char* what, int status, auto change) {
        NodeModel m = lstm_node(base);
        change(m);
        cases.push_back({what, std::move(m), status});
    };
    add("no Y_c", ZVELA_WRONG_INPUT_COUNT, [](NodeModel& m) { m.outputs.resize(2); });
    add("only Y", ZVELA_WRONG_INPUT_COUNT, [](NodeModel& m) { m.outputs.resize(1); });
    add("no R", ZVELA_WRONG_INPUT_COUNT, [](NodeModel& m) { m.node_inputs = {0, 1}; });
    add("negative length", ZVELA_BAD_ARGUMENT, [](NodeModel& m) {
        m.inputs[4] = zvt::make_tensor({3}, ZVELA_INT64, std::vector<int64_t>{2, -1, 3});
    });
    // S is 5, so 6 is the first length out of range.
    add("length past S", ZVELA_BAD_ARGUMENT, [](NodeModel& m) {
        m.inputs[4] = zvt::make_tensor({3}, ZVELA_INT64, std::vector<int64_t>{2, 6, 3});
    });
    // The lengths themselves are valid; only their type is wrong.
    add("int32 lengths", ZVELA_UNSUPPORTED_KEY_OR_TYPE, [](NodeModel& m) {
        m.inputs[4] = zvt::make_tensor({3}, ZVELA_INT32, std::vector<int32_t>{2, 1, 3});
    });
    // 1196 bytes instead of 1200 shows that the check is exact.
    add("workspace one float short", ZVELA_BAD_ARGUMENT, [](NodeModel& m) { m.workspace -= 4; });
    // The record says 6 while R is still shaped for 5.
    add("hidden_size not R's", ZVELA_SHAPE_DISAGREES, [&](NodeModel& m) {
        m.attrs = zvt::record_bytes(LstmRecord{0, 0, {0, 0}, uint32_t(base.H + 1)});
    });
    add("initial_h for one item", ZVELA_SHAPE_DISAGREES, [&](NodeModel& m) {
        m.inputs[5] = zvt::f32({1, 1, uint32_t(base.H)}, std::vector<float>(base.H, 0.5f));
    });
    add("Y too small", ZVELA_SHAPE_DISAGREES, [&](NodeModel& m) { m.outputs[0].dims[0] = 4; });
    add("short record", ZVELA_BAD_ARGUMENT, [](NodeModel& m) {
        m.attrs = zvt::record_bytes_cut(LstmRecord{0, 0, {0, 0}, 5}, 1);
    });
    for (const Case& c : cases) EXPECT_EQ(c.m.run().status, c.status) << c.what;
}

TEST_F(LstmTest, DirectionCountThatDoesNotFitIsFatal) {
    zvt::AbortReturns abort_returns;
    LstmCase two = make_case(2, 0, Lens::kAbsent, States::kNone);
    LstmCase one = make_case(0, 0, Lens::kAbsent, States::kNone);
    NodeModel both_on_one = lstm_node(one);
    both_on_one.attrs = zvt::record_bytes(LstmRecord{2, 0, {0, 0}, uint32_t(one.H)});
    NodeModel forward_on_two = lstm_node(two);
    forward_on_two.attrs = zvt::record_bytes(LstmRecord{0, 0, {0, 0}, uint32_t(two.H)});
    // Each record contradicts the direction count of its weights. In the expected line the first
    // number is the count the record's direction needs and the second is the count the weights
    // have.
    const struct {
        const NodeModel* m;
        const char* line;
    } cases[] = {{&both_on_one, "direction is not 2 1"}, {&forward_on_two, "direction is not 1 2"}};
    for (const auto& c : cases) {
        // A new capture per case keeps one node's message from satisfying the search for the
        // other's.
        zvt::LogCapture log;
        EXPECT_NE(c.m->run().status, 0) << c.line;
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
}

TEST_F(LstmTest, ShapeQueryGivesTheShapesAndTypesForwardWrites) {
    for (int direction : {0, 2})
        for (int layout : {0, 1}) {
            const LstmCase c = make_case(direction, layout, Lens::kMixed, States::kBoth);
            const uint32_t D = c.D(), N = c.N, H = c.H;
            const zvt::TypedShapeResult r = lstm_node(c).shapes();
            ASSERT_EQ(r.status, 0);
            ASSERT_EQ(r.outputs.size(), 3u);
            const std::vector<uint32_t> state{D, N, H};
            EXPECT_EQ(r.outputs[0].dims, y_dims(c));
            EXPECT_EQ(r.outputs[1].dims, state);
            EXPECT_EQ(r.outputs[2].dims, state);
            for (const auto& o : r.outputs) EXPECT_EQ(o.dtype, uint32_t(ZVELA_FLOAT32));
        }
    NodeModel wrong = lstm_node(make_case(0, 0, Lens::kAbsent, States::kNone));
    // hidden_size 4 against weights built for 5: the shape query must reject the mismatch itself,
    // without a forward run.
    wrong.attrs = zvt::record_bytes(LstmRecord{0, 0, {0, 0}, 4});
    EXPECT_EQ(wrong.shapes().status, ZVELA_SHAPE_DISAGREES);
}

// The cell activations do not clamp: the overflowing exponential gives the exact limits.
TEST(RecurrentActivation, ReachesExactLimitsAndFollowsTheFunctions) {
    // e^100 is about 2.7e43, beyond the float maximum of about 3.4e38, so it becomes infinity and
    // dividing by it gives exactly 0. For the opposite sign, e^-100 vanishes when added to 1.
    const struct {
        float v, sigmoid, tanh;
    } limits[] = {{100.0f, 1.0f, 1.0f}, {-100.0f, 0.0f, -1.0f}, {0.0f, 0.5f, 0.0f}};
    for (const auto& l : limits) {
        EXPECT_EQ(zvela::sigmoid_scalar(l.v), l.sigmoid) << l.v;
        EXPECT_EQ(zvela::tanh_scalar(l.v), l.tanh) << l.v;
    }
    // A few float roundings from the exact functions over the range the gates use; tanh near 0
    // loses relative precision in 2 / (1 + e) - 1, so it is held to an absolute bound.
    for (float v = -12.0f; v <= 12.0f; v += 0.0625f) {
        // The bound scales with the value because sigmoid(-12) is about 6e-6, where an absolute
        // 4e-7 would let through errors of several percent. The step of 1/16 is exact in float, so
        // the loop does reach 12.
        EXPECT_NEAR(zvela::sigmoid_scalar(v), zvt::ref::sigmoid_f64(v),
                    4e-7 * zvt::ref::sigmoid_f64(v))
            << v;
        // At v = 0.0625 the result comes from subtracting 1 from about 1.0624, where floats lie
        // 1.2e-7 apart. That is about 2e-6 of the result, too coarse for a relative bound like the
        // one above.
        EXPECT_NEAR(zvela::tanh_scalar(v), std::tanh(double(v)), 3e-7) << v;
    }
}

}  // namespace
