// The float GRU through the exported interface, against the double reference: directions,
// layouts, per-item lengths, initial states, streaming frames, the refusals and the runtime shape
// query.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/recurrent_expect.h"
#include "support/ref_gru.h"
#include "support/ref_linalg.h"

namespace {

using zvt::NodeModel;
using zvt::TensorData;
using zvt::ref::GruCase;

#pragma pack(push, 1)
struct GruRecord {
    uint8_t direction;
    uint8_t layout;
    uint16_t hidden_size;
};
#pragma pack(pop)

class GruTest : public zvt::LibraryTest {};

enum class Lens { kAbsent, kUniform, kMixed, kWithZero };

GruCase make_case(int direction, int layout, Lens lens, bool h0, uint32_t seed = 11) {
    GruCase c;
    c.S = 5;
    c.N = 3;
    c.I = 7;
    c.H = 5;
    c.direction = direction;
    c.layout = layout;
    const int D = c.D(), G = 3 * c.H;
    c.X = zvt::ref::random_values<float>(size_t(c.S) * c.N * c.I, seed, -1.0, 1.0);
    c.W = zvt::ref::random_values<float>(size_t(D) * G * c.I, seed + 1, -0.5, 0.5);
    c.R = zvt::ref::random_values<float>(size_t(D) * G * c.H, seed + 2, -0.5, 0.5);
    // A recurrent bias large enough that applying the reset gate before it would show.
    c.B = zvt::ref::random_values<float>(size_t(D) * 2 * G, seed + 3, -1.5, 1.5);
    if (lens == Lens::kUniform) c.lens = {5, 5, 5};
    if (lens == Lens::kMixed) c.lens = {3, 5, 1};
    if (lens == Lens::kWithZero) c.lens = {0, 5, 2};
    if (h0) c.h0 = zvt::ref::random_values<float>(size_t(D) * c.N * c.H, seed + 4);
    return c;
}

std::vector<uint32_t> y_dims(const GruCase& c) {
    const uint32_t S = c.S, N = c.N, H = c.H, D = c.D();
    return c.layout == 0 ? std::vector<uint32_t>{S, D, N, H} : std::vector<uint32_t>{N, D, S, H};
}

int64_t workspace_need(const GruCase& c) { return (int64_t(c.S) + 1) * c.N * 3 * c.H * 4; }

// Weights as model constants; X, sequence_lens and initial_h fed. Inputs after the last one the
// case uses are left off the node; an absent one before it is a rank-0 placeholder.
NodeModel gru_node(const GruCase& c) {
    const uint32_t S = c.S, N = c.N, I = c.I, H = c.H, D = c.D();
    NodeModel m;
    m.op = "GRU";
    m.attrs = zvt::record_bytes(GruRecord{uint8_t(c.direction), uint8_t(c.layout), uint16_t(H)});
    m.inputs = {
        zvt::f32(c.layout == 0 ? std::vector<uint32_t>{S, N, I} : std::vector<uint32_t>{N, S, I},
                 c.X),
        zvt::f32({D, 3 * H, I}, c.W), zvt::f32({D, 3 * H, H}, c.R), zvt::f32({D, 6 * H}, c.B)};
    m.const_inputs = {1, 2, 3};
    if (!c.lens.empty())
        m.inputs.push_back(zvt::make_tensor({N}, ZVELA_INT64, c.lens));
    else if (!c.h0.empty()) {
        m.inputs.push_back(zvt::make_tensor({}, ZVELA_INT64, std::vector<int64_t>{0}));
        m.const_inputs.push_back(4);
    }
    if (!c.h0.empty()) m.inputs.push_back(zvt::f32({D, N, H}, c.h0));
    m.outputs = {{y_dims(c), ZVELA_FLOAT32}, {{D, N, H}, ZVELA_FLOAT32}};
    m.workspace = workspace_need(c);
    return m;
}

double tolerance(const GruCase& c) { return zvt::recurrent_tolerance(c.S, c.I, c.H); }

TEST_F(GruTest, MatchesReferenceOverDirectionsLayoutsLengthsAndStates) {
    for (int direction : {0, 1, 2})
        for (int layout : {0, 1})
            for (Lens lens : {Lens::kAbsent, Lens::kUniform, Lens::kMixed, Lens::kWithZero})
                for (bool h0 : {false, true}) {
                    const GruCase c = make_case(direction, layout, lens, h0);
                    const std::string what = "direction " + std::to_string(direction) + " layout " +
                                             std::to_string(layout) + " lens " +
                                             std::to_string(int(lens)) + " h0 " +
                                             std::to_string(h0);
                    const zvt::RunResult r = gru_node(c).run();
                    ASSERT_EQ(r.status, 0) << what << " failed at " << r.stage;
                    ASSERT_EQ(r.outputs.size(), 2u);
                    const zvt::ref::GruResult want = zvt::ref::gru_f64(c);
                    zvt::expect_near_or_zero(r.outputs[0].as<float>(), want.Y, tolerance(c),
                                             what + " Y");
                    zvt::expect_near_or_zero(r.outputs[1].as<float>(), want.Y_h, tolerance(c),
                                             what + " Y_h");
                }
}

// A run with shorter lengths after one with full lengths: the rows the second run does not
// compute must not keep the first run's values.
TEST_F(GruTest, ShorterRunZeroesRowsPastEachLength) {
    for (int layout : {0, 1}) {
        GruCase c = make_case(2, layout, Lens::kUniform, true);
        const NodeModel m = gru_node(c);
        zvt::Session s;
        std::string stage;
        ASSERT_EQ(s.open(m.model(), m.fed(), stage), 0) << stage;
        ASSERT_EQ(zForward(s.exec), 0);
        c.lens = {2, 0, 4};
        const TensorData shorter = zvt::make_tensor({3}, ZVELA_INT64, c.lens);
        const zTensor lens = zvt::to_ztensor(shorter);
        ASSERT_EQ(zSetInput(s.exec, 1, &lens), 0);
        ASSERT_EQ(zForward(s.exec), 0);
        zTensor y{};
        ASSERT_EQ(zGetOutput(s.exec, 0, &y), 0);
        const zvt::ref::GruResult want = zvt::ref::gru_f64(c);
        const float* p = static_cast<const float*>(y.data);
        zvt::expect_near_or_zero(std::vector<float>(p, p + want.Y.size()), want.Y, tolerance(c),
                                 "layout " + std::to_string(layout));
    }
}

// One forward over 16 frames equals 16 one-frame forwards on one executor feeding Y_h back as
// initial_h: the same products and cells in the same order, so the same bits.
TEST_F(GruTest, StreamedFramesGiveTheSequenceBits) {
    constexpr int kFrames = 16;
    GruCase whole = make_case(0, 0, Lens::kAbsent, true, 23);
    whole.S = kFrames;
    whole.N = 1;
    whole.X = zvt::ref::random_values<float>(size_t(kFrames) * whole.I, 24, -1.0, 1.0);
    whole.h0.resize(whole.H);
    const zvt::RunResult once = gru_node(whole).run();
    ASSERT_EQ(once.status, 0) << once.stage;

    GruCase frame = whole;
    frame.S = 1;
    frame.X.assign(whole.X.begin(), whole.X.begin() + whole.I);
    const NodeModel m = gru_node(frame);
    zvt::Session s;
    std::string stage;
    ASSERT_EQ(s.open(m.model(), m.fed(), stage), 0) << stage;
    std::vector<float> y;
    zTensor out[2];
    for (int t = 0; t < kFrames; ++t) {
        const std::vector<float> x(whole.X.begin() + size_t(t) * whole.I,
                                   whole.X.begin() + size_t(t + 1) * whole.I);
        const TensorData xd = zvt::f32({1, 1, uint32_t(whole.I)}, x);
        const zTensor zx = zvt::to_ztensor(xd);
        ASSERT_EQ(zSetInput(s.exec, 0, &zx), 0);
        ASSERT_EQ(zForward(s.exec), 0) << "frame " << t;
        for (int i = 0; i < 2; ++i) ASSERT_EQ(zGetOutput(s.exec, i, &out[i]), 0);
        const float* p = static_cast<const float*>(out[0].data);
        y.insert(y.end(), p, p + whole.H);
        // Fed inputs after X: sequence_lens placeholder is a constant, so initial_h is input 1.
        ASSERT_EQ(zSetInput(s.exec, 1, &out[1]), 0);
    }
    EXPECT_EQ(y, once.outputs[0].as<float>());
    const float* h = static_cast<const float*>(out[1].data);
    EXPECT_EQ(std::vector<float>(h, h + whole.H), once.outputs[1].as<float>());
}

TEST_F(GruTest, RefusesBadNodesAndInputs) {
    zvt::AbortReturns abort_returns;
    const GruCase base = make_case(0, 0, Lens::kMixed, true);
    struct Case {
        const char* what;
        NodeModel m;
        int status;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* what, int status, auto change) {
        NodeModel m = gru_node(base);
        change(m);
        cases.push_back({what, std::move(m), status});
    };
    add("no Y_h", ZVELA_WRONG_INPUT_COUNT, [](NodeModel& m) { m.outputs.resize(1); });
    add("no R", ZVELA_WRONG_INPUT_COUNT, [](NodeModel& m) { m.node_inputs = {0, 1}; });
    add("negative length", ZVELA_BAD_ARGUMENT, [](NodeModel& m) {
        m.inputs[4] = zvt::make_tensor({3}, ZVELA_INT64, std::vector<int64_t>{2, -1, 3});
    });
    add("length past S", ZVELA_BAD_ARGUMENT, [](NodeModel& m) {
        m.inputs[4] = zvt::make_tensor({3}, ZVELA_INT64, std::vector<int64_t>{2, 6, 3});
    });
    add("int32 lengths", ZVELA_UNSUPPORTED_KEY_OR_TYPE, [](NodeModel& m) {
        m.inputs[4] = zvt::make_tensor({3}, ZVELA_INT32, std::vector<int32_t>{2, 1, 3});
    });
    // Mixed lengths run item by item: the gate matrix and one recurrent row.
    add("workspace one float short", ZVELA_BAD_ARGUMENT, [&](NodeModel& m) {
        m.workspace = int64_t(base.S) * base.N * 3 * base.H * 4 + 3 * base.H * 4 - 4;
    });
    add("hidden_size not R's", ZVELA_SHAPE_DISAGREES, [&](NodeModel& m) {
        m.attrs = zvt::record_bytes(GruRecord{0, 0, uint16_t(base.H + 1)});
    });
    add("initial_h for one item", ZVELA_SHAPE_DISAGREES, [&](NodeModel& m) {
        m.inputs[5] = zvt::f32({1, 1, uint32_t(base.H)}, std::vector<float>(base.H, 0.5f));
    });
    add("B of the LSTM's size", ZVELA_SHAPE_DISAGREES, [&](NodeModel& m) {
        m.inputs[3] = zvt::f32({1, 8 * uint32_t(base.H)}, std::vector<float>(8 * base.H, 0));
    });
    add("Y too small", ZVELA_SHAPE_DISAGREES, [&](NodeModel& m) { m.outputs[0].dims[0] = 4; });
    add("short record", ZVELA_BAD_ARGUMENT, [](NodeModel& m) {
        m.attrs = zvt::record_bytes_cut(GruRecord{0, 0, 5}, 1);
    });
    for (const Case& c : cases) EXPECT_EQ(c.m.run().status, c.status) << c.what;

    // The exact need of each path runs.
    NodeModel mixed = gru_node(base);
    mixed.workspace = int64_t(base.S) * base.N * 3 * base.H * 4 + 3 * base.H * 4;
    EXPECT_EQ(mixed.run().status, 0);
    NodeModel uniform = gru_node(make_case(0, 0, Lens::kAbsent, false));
    uniform.workspace -= 4;
    EXPECT_EQ(uniform.run().status, ZVELA_BAD_ARGUMENT);
}

TEST_F(GruTest, DirectionCountThatDoesNotFitIsFatal) {
    zvt::AbortReturns abort_returns;
    NodeModel both_on_one = gru_node(make_case(0, 0, Lens::kAbsent, false));
    both_on_one.attrs = zvt::record_bytes(GruRecord{2, 0, 5});
    NodeModel forward_on_two = gru_node(make_case(2, 0, Lens::kAbsent, false));
    forward_on_two.attrs = zvt::record_bytes(GruRecord{1, 0, 5});
    const struct {
        const NodeModel* m;
        const char* line;
    } cases[] = {{&both_on_one, "direction is not 2 1"}, {&forward_on_two, "direction is not 1 2"}};
    for (const auto& c : cases) {
        zvt::LogCapture log;
        EXPECT_NE(c.m->run().status, 0) << c.line;
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
}

TEST_F(GruTest, ShapeQueryGivesTheShapesAndTypesForwardWrites) {
    for (int direction : {0, 2})
        for (int layout : {0, 1}) {
            const GruCase c = make_case(direction, layout, Lens::kMixed, true);
            const zvt::TypedShapeResult r = gru_node(c).shapes();
            ASSERT_EQ(r.status, 0);
            ASSERT_EQ(r.outputs.size(), 2u);
            EXPECT_EQ(r.outputs[0].dims, y_dims(c));
            EXPECT_EQ(r.outputs[1].dims, (std::vector<uint32_t>{uint32_t(c.D()), 3, 5}));
            for (const auto& o : r.outputs) EXPECT_EQ(o.dtype, uint32_t(ZVELA_FLOAT32));
        }
    NodeModel wrong = gru_node(make_case(0, 0, Lens::kAbsent, false));
    wrong.attrs = zvt::record_bytes(GruRecord{0, 0, 4});
    EXPECT_EQ(wrong.shapes().status, ZVELA_SHAPE_DISAGREES);
}

}  // namespace
