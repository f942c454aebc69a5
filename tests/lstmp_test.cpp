// The projected int8 LSTM end to end: bit-exact against a scalar model of its steps over batch,
// lengths and initial states, the two rounding rules of the projected state, chunked streaming,
// the shape query and the refusals of malformed nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/ref_lstmp.h"

namespace {

using zvt::LstmpOutputs;
using zvt::LstmpProblem;
using zvt::make_tensor;
using zvt::NodeModel;
using zvt::TensorData;

// Workspace a run needs: the int32 gate rows, then per item in flight its state, hidden output
// and projection accumulators.
int64_t workspace_need(const LstmpProblem& p) {
    bool uniform = true;
    for (int64_t L : p.lens) uniform = uniform && L == int64_t(p.S);
    const int64_t items = uniform ? p.N : 1;
    return int64_t(p.N) * p.S * 4 * p.H() * 4 + items * (5 * int64_t(p.Pn()) + p.H());
}

template <class T>
TensorData optional_input(const std::vector<T>& v, std::vector<uint32_t> dims, uint32_t type) {
    return v.empty() ? make_tensor<T>({0}, type, {}) : make_tensor(std::move(dims), type, v);
}

NodeModel lstmp_node(const LstmpProblem& p) {
    const uint32_t N = p.N, S = p.S, H = p.H(), Pn = p.Pn();
    NodeModel m;
    m.op = "LSTMPInt_Is8_Is64_If32_If32";
    m.attrs = zvt::record_bytes(p.rec);
    m.inputs = {make_tensor({N, S, p.I}, ZVELA_INT8, p.X),
                optional_input(p.lens, {N}, ZVELA_INT64),
                optional_input(p.h0, {1, N, Pn}, ZVELA_FLOAT32),
                optional_input(p.c0, {1, N, H}, ZVELA_FLOAT32),
                make_tensor({4 * H, p.I}, ZVELA_INT8, p.W),
                make_tensor({4 * H}, ZVELA_INT32, p.B),
                make_tensor({4 * H, Pn}, ZVELA_INT8, p.R),
                make_tensor({Pn, H}, ZVELA_INT8, p.P)};
    m.const_inputs = {4, 5, 6, 7};
    m.outputs = {{{N, S, Pn}, ZVELA_INT8}, {{1, N, Pn}, ZVELA_FLOAT32}, {{1, N, H}, ZVELA_FLOAT32}};
    m.workspace = workspace_need(p);
    return m;
}

LstmpOutputs run_layer(const NodeModel& m) {
    const zvt::RunResult r = m.run();
    EXPECT_EQ(r.status, 0) << r.stage;
    if (r.outputs.size() != 3) return {};
    return {r.outputs[0].as<int8_t>(), r.outputs[1].as<float>(), r.outputs[2].as<float>()};
}

struct Case {
    const char* what;
    uint32_t N, S, I;
    uint16_t H, Pn;
    std::vector<int64_t> lens;
    bool states;
};

LstmpProblem problem_of(const Case& c, uint32_t seed) {
    LstmpProblem p = zvt::lstmp_random(c.N, c.S, c.I, c.H, c.Pn, seed);
    p.lens = c.lens;
    if (c.states) zvt::lstmp_random_states(p, seed + 100);
    return p;
}

const Case kCases[] = {
    {"one item, no states", 1, 5, 37, 11, 7, {}, false},
    {"batch, states", 3, 4, 20, 8, 5, {}, true},
    {"lengths all S", 3, 3, 8, 5, 4, {3, 3, 3}, true},
    {"equal lengths below S", 2, 4, 12, 6, 5, {2, 2}, true},
    {"lengths S and 2", 2, 6, 33, 9, 6, {6, 2}, true},
    {"lengths S and 0", 2, 5, 16, 4, 3, {5, 0}, true},
    {"lengths S and 0, no states", 2, 5, 16, 4, 3, {5, 0}, false},
    {"mixed lengths, wide", 3, 7, 64, 32, 16, {4, 7, 1}, true},
};

TEST(LstmpTest, MatchesTheLayerStepsBitForBit) {
    uint32_t seed = 1;
    for (const Case& c : kCases) {
        const LstmpProblem p = problem_of(c, seed++);
        const NodeModel m = lstmp_node(p);
        const zvt::RunResult r = m.run();
        ASSERT_EQ(r.status, 0) << c.what << " " << r.stage;
        const LstmpOutputs want = zvt::lstmp_faithful(p);
        EXPECT_EQ(r.outputs[0].as<int8_t>(), want.Y) << c.what;
        EXPECT_EQ(r.outputs[1].as<float>(), want.Y_h) << c.what;
        EXPECT_EQ(r.outputs[2].as<float>(), want.Y_c) << c.what;
        EXPECT_EQ(r.outputs[0].scale, p.rec.y_scale) << c.what;

        // What the lengths promise, independently of the model above.
        const LstmpOutputs got{r.outputs[0].as<int8_t>(), r.outputs[1].as<float>(),
                               r.outputs[2].as<float>()};
        for (uint32_t b = 0; b < p.N && !p.lens.empty(); ++b) {
            const uint32_t L = uint32_t(p.lens[b]), Pn = p.Pn(), H = p.H();
            for (size_t k = (size_t(b) * p.S + L) * Pn; k < size_t(b + 1) * p.S * Pn; ++k)
                ASSERT_EQ(got.Y[k], 0) << c.what << " item " << b;
            if (L != 0) continue;
            for (uint32_t u = 0; u < H; ++u)
                EXPECT_EQ(got.Y_c[b * H + u], p.c0.empty() ? 0.0f : p.c0[b * H + u]) << c.what;
            for (uint32_t j = 0; j < Pn; ++j)
                EXPECT_EQ(got.Y_h[b * Pn + j], p.h0.empty() ? 0.0f : p.h0[b * Pn + j]) << c.what;
        }
    }
}

TEST(LstmpTest, StaysNearTheRealValuedLayer) {
    // Double arithmetic between the same int8 quantisation points: a code may flip at a tie and
    // carry a little into the next steps, nothing more.
    uint32_t seed = 40;
    for (const Case& c : kCases) {
        const LstmpProblem p = problem_of(c, seed++);
        const LstmpOutputs got = run_layer(lstmp_node(p));
        const LstmpOutputs want = zvt::lstmp_naive_f64(p);
        ASSERT_EQ(got.Y.size(), want.Y.size()) << c.what;
        for (size_t k = 0; k < got.Y.size(); ++k)
            ASSERT_LE(std::abs(got.Y[k] - want.Y[k]), 2) << c.what << " at " << k;
        for (size_t k = 0; k < got.Y_c.size(); ++k)
            ASSERT_NEAR(got.Y_c[k], want.Y_c[k], 0.05) << c.what << " at " << k;
        for (size_t k = 0; k < got.Y_h.size(); ++k)
            ASSERT_NEAR(got.Y_h[k], want.Y_h[k], 2.0 / p.rec.y_scale) << c.what << " at " << k;
    }
}

// Two cells, two projected values, gates driven to saturation by their biases: the first
// projected value is exactly 2.5 at step 0 and the second one passes the int8 range.
TEST(LstmpTest, ProjectedTieRoundsEvenInYAndAwayInTheState) {
    LstmpProblem p;
    p.N = 1, p.S = 2, p.I = 1;
    p.rec.hidden_size = 2;
    p.rec.proj_size = 2;
    p.rec.cell_out_scale = 4.0f;
    p.rec.p_scale = 0.5f;  // hf = hp / 2
    p.rec.state_scale = 1.0f;
    p.rec.r_scale = 1.0f;
    p.rec.input_scale = 1.0f;
    p.rec.w_scale = 1.0f;
    p.rec.y_scale = 1.0f;
    p.X = {0, 0};
    p.W.assign(8, 0);
    p.B.assign(8, 20);  // i, f, o at 1 and g at 1
    p.B[5] = 0;         // the second cell's candidate is driven by the state alone
    p.R.assign(16, 0);
    p.R[5 * 2 + 0] = 1;  // ... namely by the first projected state code
    p.P = {2, -1, 75, 50};
    p.c0 = {10.0f, 1.0f};
    // Step 0: hc = [4, round(4 tanh 1) = 3], hp = [5, 450], hf = [2.5, 225].
    const LstmpOutputs got = run_layer(lstmp_node(p));
    ASSERT_EQ(got.Y.size(), 4u);
    EXPECT_EQ(got.Y[0], 2);
    EXPECT_EQ(got.Y[1], 127);
    // Step 1 sees the state code 3 (not 2) through the candidate of the second cell.
    EXPECT_NEAR(got.Y_c[1], 1.0 + std::tanh(3.0), 1e-5);
    EXPECT_EQ(got.Y_c[0], 12.0f);
    EXPECT_EQ(got.Y_h, (std::vector<float>{2.0f, 250.0f}));
    const LstmpOutputs want = zvt::lstmp_faithful(p);
    EXPECT_EQ(got.Y, want.Y);
    EXPECT_EQ(got.Y_c, want.Y_c);
}

// One forward over 16 frames against 16 forwards of one frame on one executor, the state outputs
// handed back as the next frame's initial states.
TEST(LstmpTest, ChunkedFramesGiveTheSequenceBits) {
    constexpr uint32_t kFrames = 16;
    LstmpProblem whole = zvt::lstmp_random(2, kFrames, 24, 20, 12, 77);
    zvt::lstmp_random_states(whole, 78);
    const LstmpOutputs once = run_layer(lstmp_node(whole));

    LstmpProblem frame = whole;
    frame.S = 1;
    frame.X.assign(size_t(whole.N) * whole.I, 0);
    zvt::Session s;
    std::string stage;
    ASSERT_EQ(s.open(lstmp_node(frame).model(), lstmp_node(frame).fed(), stage), 0) << stage;
    std::vector<int8_t> y(once.Y.size());
    std::vector<float> h, c;
    for (uint32_t t = 0; t < kFrames; ++t) {
        for (uint32_t b = 0; b < whole.N; ++b)
            for (uint32_t k = 0; k < whole.I; ++k)
                frame.X[size_t(b) * whole.I + k] = whole.X[(size_t(b) * kFrames + t) * whole.I + k];
        const TensorData x = make_tensor({whole.N, 1, whole.I}, ZVELA_INT8, frame.X);
        const zTensor zx = zvt::to_ztensor(x);
        ASSERT_EQ(zSetInput(s.exec, 0, &zx), 0);
        ASSERT_EQ(zForward(s.exec), 0) << "frame " << t;
        zTensor out[3];
        for (int i = 0; i < 3; ++i) ASSERT_EQ(zGetOutput(s.exec, i, &out[i]), 0);
        for (uint32_t b = 0; b < whole.N; ++b)
            for (uint32_t j = 0; j < whole.Pn(); ++j)
                y[(size_t(b) * kFrames + t) * whole.Pn() + j] =
                    static_cast<const int8_t*>(out[0].data)[b * whole.Pn() + j];
        // The outputs are read before being set as inputs: the host hands the blocks back.
        ASSERT_EQ(zSetInput(s.exec, 2, &out[1]), 0);
        ASSERT_EQ(zSetInput(s.exec, 3, &out[2]), 0);
        const float* ph = static_cast<const float*>(out[1].data);
        const float* pc = static_cast<const float*>(out[2].data);
        h.assign(ph, ph + whole.N * whole.Pn());
        c.assign(pc, pc + whole.N * whole.H());
    }
    EXPECT_EQ(y, once.Y);
    EXPECT_EQ(h, once.Y_h);
    EXPECT_EQ(c, once.Y_c);
}

TEST(LstmpTest, ShapeQueryGivesTypesAndStateShapes) {
    const LstmpProblem p = zvt::lstmp_random(3, 4, 10, 6, 5, 9);
    const zvt::TypedShapeResult r = lstmp_node(p).shapes();
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.outputs.size(), 3u);
    EXPECT_EQ(r.outputs[0].dims, (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(r.outputs[0].dtype, uint32_t(ZVELA_INT8));
    EXPECT_EQ(r.outputs[1].dims, (std::vector<uint32_t>{1, 3, 5}));
    EXPECT_EQ(r.outputs[1].dtype, uint32_t(ZVELA_FLOAT32));
    EXPECT_EQ(r.outputs[2].dims, (std::vector<uint32_t>{1, 3, 6}));
    EXPECT_EQ(r.outputs[2].dtype, uint32_t(ZVELA_FLOAT32));
}

TEST(LstmpTest, RefusesMalformedNodes) {
    zvt::AbortReturns keep_running;
    const LstmpProblem base = zvt::lstmp_random(2, 4, 8, 5, 3, 3);
    struct Bad {
        const char* what;
        NodeModel m;
        int status;
    };
    auto with_lens = [&](std::vector<int64_t> lens) {
        LstmpProblem p = base;
        p.lens = std::move(lens);
        return lstmp_node(p);
    };
    NodeModel no_p = lstmp_node(base);
    no_p.node_inputs = {0, 1, 2, 3, 4, 5, 6};
    NodeModel no_states = lstmp_node(base);
    no_states.outputs.resize(1);
    NodeModel no_cell = lstmp_node(base);
    no_cell.outputs.resize(2);
    NodeModel short_ws = lstmp_node(base);
    short_ws.workspace -= 1;
    NodeModel short_ws_lens = with_lens({4, 2});
    short_ws_lens.workspace -= 1;
    NodeModel wrong_hidden = lstmp_node(base);
    {
        zvt::LstmpRecord rec = base.rec;
        rec.hidden_size = 6;
        wrong_hidden.attrs = zvt::record_bytes(rec);
    }
    NodeModel short_h0 = lstmp_node(base);
    short_h0.inputs[2] = zvt::f32({1, 2, 2}, {0, 0, 0, 0});
    NodeModel short_record = lstmp_node(base);
    short_record.attrs = zvt::record_bytes_cut(base.rec, 4);
    const Bad cases[] = {
        {"seven inputs", no_p, ZVELA_WRONG_INPUT_COUNT},
        {"no Y_h, Y_c", no_states, ZVELA_WRONG_INPUT_COUNT},
        {"no Y_c", no_cell, ZVELA_WRONG_INPUT_COUNT},
        {"negative length", with_lens({-1, 4}), ZVELA_BAD_ARGUMENT},
        {"length past S", with_lens({4, 5}), ZVELA_BAD_ARGUMENT},
        {"length past 32 bits", with_lens({4, (int64_t(1) << 32) + 1}), ZVELA_BAD_ARGUMENT},
        {"workspace short", short_ws, ZVELA_BAD_ARGUMENT},
        {"workspace short, per item", short_ws_lens, ZVELA_BAD_ARGUMENT},
        {"hidden size against W", wrong_hidden, ZVELA_SHAPE_DISAGREES},
        {"initial_h too small", short_h0, ZVELA_INPUT_MISMATCH},
        {"record too short", short_record, ZVELA_BAD_ARGUMENT},
    };
    for (const Bad& c : cases) {
        const zvt::RunResult r = c.m.run();
        EXPECT_EQ(r.status, c.status) << c.what << " at " << r.stage;
    }
    // The exact need runs.
    EXPECT_EQ(with_lens({4, 2}).run().status, 0);
}

}  // namespace
