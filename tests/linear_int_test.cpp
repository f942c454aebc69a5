// LinearInt end to end: the requantisation of every mode, the float output, the shape collapse,
// the optional bias, the record's transposition flags, the workspace check and the shape query.
#include "ops/arm/linear_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/ref_iq.h"

namespace {

using zvt::Dims;
using zvt::LinearIntAttrs;
using zvt::make_tensor;
using zvt::NodeModel;
using zvt::TensorData;

struct Layer {
    Dims a_dims;
    uint32_t N, K;
    float a_scale, w_scale, y_scale;
    uint8_t mode;
    bool bias = true;
    int64_t workspace = -1;  // -1: exactly what the accumulators need
    bool y_scale_const = true;
    uint32_t trans_b = 1;
};

std::vector<int8_t> ramp(size_t n, int mul, int add) {
    std::vector<int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int8_t>((i * mul + add) % 256 - 128);
    return v;
}

uint32_t rows_of(const Dims& d) {
    uint32_t m = 1;
    for (size_t k = 0; k + 1 < d.size(); ++k) m *= d[k];
    return m;
}

TensorData scale_of(float s) { return zvt::f32({1}, {s}); }

NodeModel layer_node(const Layer& l, const std::vector<int8_t>& A, const std::vector<int8_t>& W,
                     const std::vector<int32_t>& bias) {
    const uint32_t M = rows_of(l.a_dims);
    const bool float_out = !(l.y_scale > 0);
    const TensorData zp = make_tensor<int32_t>({1}, ZVELA_INT32, {0});
    NodeModel m{
        "LinearInt",
        zvt::record_bytes(LinearIntAttrs{{}, 0, l.trans_b, l.mode, {}}),
        {make_tensor(l.a_dims, ZVELA_INT8, A), scale_of(l.a_scale), zp,
         make_tensor({l.N, l.K}, ZVELA_INT8, W), scale_of(l.w_scale), zp, scale_of(l.y_scale), zp},
        {{{M, l.N}, float_out ? uint32_t{ZVELA_FLOAT32} : uint32_t{ZVELA_INT8}}}};
    if (l.bias) m.inputs.push_back(make_tensor({l.N}, ZVELA_INT32, bias));
    m.const_inputs = {1, 2, 3, 4, 5, 7, 8};
    if (l.y_scale_const) m.const_inputs.push_back(6);
    m.workspace = l.workspace >= 0 ? l.workspace : int64_t{M} * l.N * 4;
    return m;
}

// Every mode's kind (5 as 3, 6 as 4, 1, 2 and above 6 as 3 through the kind table: F15) and the
// float output, over shapes with tails of the eight-lane requantisation.
TEST(LinearIntTest, AgreesWithReferenceInEveryMode) {
    const Layer shapes[] = {{{5, 16}, 11, 16, 0.5f, 0.25f, 1.0f / 8, 0},
                            {{2, 3, 8}, 4, 8, 4.0f, 8.0f, 2.0f, 0},
                            {{8}, 9, 8, 1.0f, 1.0f, 0.3f, 0},
                            {{3, 40}, 17, 40, 0.7f, 0.6f, 0.011f, 0, false}};
    for (Layer l : shapes) {
        const uint32_t M = rows_of(l.a_dims);
        const auto A = ramp(uint64_t{M} * l.K, 37, 5), W = ramp(uint64_t{l.N} * l.K, 53, 9);
        std::vector<int32_t> bias(l.N);
        for (uint32_t n = 0; n < l.N; ++n) bias[n] = static_cast<int32_t>(n * 97) - 400;
        const auto acc =
            zvt::linear_int_acc(A, W, l.bias ? bias : std::vector<int32_t>{}, M, l.N, l.K);
        const float acc_scale = l.a_scale * l.w_scale;
        for (uint8_t mode = 0; mode <= 7; ++mode) {
            l.mode = mode;
            const int read = mode == 5 ? 3 : (mode == 6 ? 4 : mode);
            std::vector<int8_t> want;
            for (int32_t v : acc)
                want.push_back(
                    zvt::linear_int_requant(v, zvt::iq_kind(read), l.y_scale, acc_scale));
            const zvt::RunResult r = layer_node(l, A, W, bias).run();
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs.at(0).as<int8_t>(), want) << "mode " << int(mode) << " M " << M;
        }
        // A non-positive output scale gives float32 (Acc + bias) / acc_scale, whatever the mode.
        for (float ys : {0.0f, -2.0f}) {
            l.y_scale = ys;
            l.mode = 3;
            std::vector<float> want;
            for (int32_t v : acc) want.push_back(static_cast<float>(v) / acc_scale);
            const zvt::RunResult r = layer_node(l, A, W, bias).run();
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs.at(0).as<float>(), want) << "y_scale " << ys;
        }
    }
}

TEST(LinearIntTest, StatedRequantisations) {
    // Mode 0, a 4, w 8, y 2: s = round(1 - 5) = -4, so Y = (acc + 8) >> 4.
    Layer l{{1, 1}, 3, 1, 4.0f, 8.0f, 2.0f, 0};
    zvt::RunResult r = layer_node(l, {1}, {8, 24, -40}, {0, 0, 0}).run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<int8_t>(), (std::vector<int8_t>{1, 2, -2}));
    // Mode 3, accumulator scale 32, y 1: 48 / 32 = 1.5 gives 2 and 80 / 32 = 2.5 gives 2.
    l = {{1, 1}, 2, 1, 4.0f, 8.0f, 1.0f, 3};
    r = layer_node(l, {1}, {40, 70}, {8, 10}).run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<int8_t>(), (std::vector<int8_t>{2, 2}));
}

TEST(LinearIntTest, ShapesTypesAndRecords) {
    const Layer l{{2, 3, 8}, 4, 8, 4.0f, 8.0f, 2.0f, 0};
    const auto A = ramp(48, 3, 1), W = ramp(32, 5, 2);
    // The query applies the record's flags to inputs 0 and 3, [2, 3, 8] x [4, 8]^T.
    zvt::TypedShapeResult s = layer_node(l, A, W, {1, 2, 3, 4}).shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dims, (Dims{2, 3, 4}));
    EXPECT_EQ(s.outputs[0].dtype, uint32_t{ZVELA_INT8});
    // A stored output scale of 0 makes the output float32.
    Layer f = l;
    f.y_scale = 0;
    s = layer_node(f, A, W, {1, 2, 3, 4}).shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dtype, uint32_t{ZVELA_FLOAT32});
    // transB 0 changes only the query; the forward pass still computes A x W^T.
    Layer nt = l;
    nt.trans_b = 0;
    const auto want = layer_node(l, A, W, {1, 2, 3, 4}).run();
    const auto got = layer_node(nt, A, W, {1, 2, 3, 4}).run();
    ASSERT_EQ(got.status, 0);
    EXPECT_EQ(got.outputs[0].data, want.outputs[0].data);
    // Eight inputs: no bias.
    Layer nb = l;
    nb.bias = false;
    const auto r = layer_node(nb, A, W, {}).run();
    ASSERT_EQ(r.status, 0);
    std::vector<int8_t> ref;
    for (int32_t v : zvt::linear_int_acc(A, W, {}, 6, 4, 8))
        ref.push_back(zvt::linear_int_requant(v, 0, 2.0f, 32.0f));
    EXPECT_EQ(r.outputs[0].as<int8_t>(), ref);
}

TEST(LinearIntTest, Refusals) {
    zvt::AbortReturns keep_running;
    zvt::LogCapture log;
    const Layer l{{4, 8}, 5, 8, 1.0f, 1.0f, 1.0f, 3};
    const auto A = ramp(32, 3, 1), W = ramp(40, 5, 2);
    const std::vector<int32_t> bias(5, 1);
    // The accumulators must fit the workspace (F31).
    Layer small = l;
    small.workspace = 4 * 5 * 4 - 1;
    EXPECT_EQ(layer_node(small, A, W, bias).run().status, ZVELA_BAD_ARGUMENT);
    EXPECT_NE(log.text().find("workspace"), std::string::npos);
    // W's K must match A's; the bias must hold N int32 values; A and W must be int8.
    NodeModel k = layer_node(l, A, W, bias);
    k.inputs[3].dims = {4, 10};
    EXPECT_EQ(k.run().status, ZVELA_SHAPE_DISAGREES);
    NodeModel b = layer_node(l, A, W, bias);
    b.inputs[8] = make_tensor<int32_t>({3}, ZVELA_INT32, {1, 2, 3});
    EXPECT_EQ(b.run().status, ZVELA_SHAPE_DISAGREES);
    NodeModel t = layer_node(l, A, W, bias);
    t.inputs[3].dtype = ZVELA_UINT8;
    EXPECT_EQ(t.run().status, ZVELA_UNSUPPORTED_KEY_OR_TYPE);
    // An int8 output cannot hold the float results of a fed non-positive scale.
    Layer fed = l;
    fed.y_scale_const = false;
    NodeModel y = layer_node(fed, A, W, bias);
    y.inputs[6] = scale_of(-1.0f);
    EXPECT_EQ(y.run().status, ZVELA_SHAPE_DISAGREES);
    // Fewer than seven inputs.
    NodeModel few = layer_node(l, A, W, bias);
    few.node_inputs = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(few.run().status, ZVELA_WRONG_INPUT_COUNT);
}

}  // namespace
