// QLinearConvF32: the im2col path (columns built or skipped, groups, batches, 1-D) bit-exact
// against the naive int32 convolution converted by 1 / (x.scale x w.scale), with and without
// bias; the workspace and argument refusals; and the operator's inputs, scale fields and shape
// inference through the exported interface.
#include "ops/arm/qlinear_conv_f32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ops/arm/conv_arm.h"
#include "support/attrs.h"
#include "support/guard_page.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_qconv.h"

namespace {

using Dims = std::vector<uint32_t>;
using zvt::QConvShape;
using zvt::random_ints;

constexpr float kXs = 16.0f, kWs = 8.0f;

struct Case {
    const char* name;
    QConvShape s;
    int rank = 4;  // 3: a 1-D convolution along W (H = 1, kh = 1)
};

// N, C, H, W, Cout, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr, group
const Case kCases[] = {
    {"3x3 pads 1, batch 2", {2, 5, 6, 7, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"5x3 stride 2, pads 1 2 3 0", {1, 3, 9, 8, 5, 5, 3, 2, 2, 1, 1, 1, 2, 3, 0, 1}},
    {"3x3 dilation 2, group 2", {1, 4, 8, 9, 6, 3, 3, 1, 1, 2, 2, 2, 1, 2, 1, 2}},
    // The image is its own column matrix, group by group.
    {"1x1, group 2, batch 2", {2, 8, 5, 6, 6, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2}},
    // End pads grow the output past the image: the columns are built.
    {"1x1, end pads 1 2", {1, 4, 5, 5, 3, 1, 1, 1, 1, 1, 1, 0, 0, 1, 2, 1}},
    {"1-D k3 s2 pads 1 0", {2, 4, 1, 11, 5, 1, 3, 1, 2, 1, 1, 0, 1, 0, 0, 1}, 3},
};

zvt::ConvAttrs record_of(const QConvShape& s, int rank) {
    zvt::ConvAttrs r{};
    for (int i = 0; i < 3; ++i) r.dilations[i] = r.strides[i] = r.kernel_shape[i] = 1;
    if (rank == 4) {
        r.kernel_shape[0] = s.kh, r.kernel_shape[1] = s.kw;
        r.strides[0] = s.sh, r.strides[1] = s.sw;
        r.dilations[0] = s.dh, r.dilations[1] = s.dw;
        r.pads[0] = s.pt, r.pads[1] = s.pl, r.pads[2] = s.pb, r.pads[3] = s.pr;
    } else {
        r.kernel_shape[0] = s.kw, r.strides[0] = s.sw, r.dilations[0] = s.dw;
        r.pads[0] = s.pl, r.pads[1] = s.pr;
    }
    r.group = s.group;
    return r;
}

zvela::ConvAttr attr_of(const zvt::ConvAttrs& r) {
    zvela::ConvAttr a{};
    std::memcpy(&a, &r, sizeof(a) < sizeof(r) ? sizeof(a) : sizeof(r));
    return a;
}

struct Conv {
    const Case& c;
    std::vector<int8_t> x, w;
    std::vector<int32_t> bias;
    zvt::GuardedArray<float> y;
    zvela::Tensor X{}, Wt{}, B{}, Y{};

    Conv(const Case& cs, uint32_t seed)
        : c(cs), y(size_t(cs.s.N) * cs.s.Cout * cs.s.oh() * cs.s.ow()) {
        const QConvShape& s = c.s;
        x = random_ints<int8_t>(size_t(s.N) * s.C * s.H * s.W, -128, 127, seed);
        w = random_ints<int8_t>(size_t(s.Cout) * (s.C / s.group) * s.kh * s.kw, -128, 127,
                                seed + 1);
        bias = random_ints<int32_t>(size_t(s.Cout), -40000, 40000, seed + 2);
        std::fill(y.data(), y.data() + y.size(), 7.0f);
        const uint32_t N = s.N, C = s.C, H = s.H, W = s.W, Co = s.Cout, oh = s.oh(), ow = s.ow();
        const uint32_t cg = s.C / s.group, kh = s.kh, kw = s.kw;
        if (c.rank == 3) {
            X = zvt::tensor_over(x.data(), {N, C, W}, ZVELA_INT8);
            Wt = zvt::tensor_over(w.data(), {Co, cg, kw}, ZVELA_INT8);
            Y = zvt::tensor_over(y.data(), {N, Co, ow}, ZVELA_FLOAT32);
        } else {
            X = zvt::tensor_over(x.data(), {N, C, H, W}, ZVELA_INT8);
            Wt = zvt::tensor_over(w.data(), {Co, cg, kh, kw}, ZVELA_INT8);
            Y = zvt::tensor_over(y.data(), {N, Co, oh, ow}, ZVELA_FLOAT32);
        }
        B = zvt::tensor_over(bias.data(), {Co}, ZVELA_INT32);
        X.scale = kXs, Wt.scale = kWs, Y.scale = 1.0f;
    }
    std::vector<float> want(bool with_bias) const {
        const std::vector<int32_t> acc =
            zvt::ref_qconv_acc(c.s, x.data(), w.data(), with_bias ? bias.data() : nullptr);
        const float m = 1.0f / (kXs * kWs);
        std::vector<float> out;
        for (int32_t v : acc) out.push_back(float(v) * m);
        return out;
    }
    std::vector<float> out() { return {y.data(), y.data() + y.size()}; }
    bool untouched() {
        return std::all_of(y.data(), y.data() + y.size(), [](float v) { return v == 7.0f; });
    }
    uint64_t need() const {
        uint64_t bytes = 0;
        const zvela::ConvAttr a = attr_of(record_of(c.s, c.rank));
        EXPECT_EQ(zvela::qlinear_conv_f32out_im2col_workspace(&X, &Wt, &Y, &a, &bytes), 0);
        return bytes;
    }
    int run(bool with_bias, uint64_t bytes) {
        const zvela::ConvAttr a = attr_of(record_of(c.s, c.rank));
        // The workspace ends at a guard page.
        zvt::GuardedBuffer ws((bytes + 3) / 4 * 4, 0xA5);
        const zvela::Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(bytes));
        return zvela::qlinear_conv_f32out_arm(&X, &Wt, with_bias ? &B : nullptr, &Y, &view, &a);
    }
};

TEST(QLinearConvF32, Im2colPathMatchesNaiveInt32Convolution) {
    uint32_t seed = 1;
    for (const Case& c : kCases)
        for (bool with_bias : {true, false}) {
            Conv r(c, seed += 3);
            const QConvShape& s = c.s;
            // group x K x outS column bytes, counted also when skipped, then the int32 sums.
            const uint64_t outS = uint64_t(s.oh()) * s.ow();
            EXPECT_EQ(r.need(), uint64_t(s.C) * s.kh * s.kw * outS + 4 * s.Cout * outS) << c.name;
            ASSERT_EQ(r.run(with_bias, r.need()), 0) << c.name;
            EXPECT_EQ(r.out(), r.want(with_bias)) << c.name << " bias " << with_bias;
        }
}

TEST(QLinearConvF32, RefusalsLeaveTheOutput) {
    struct Bad {
        const char* what;
        int status;
        void (*spoil)(Conv&);
        bool short_workspace = false;
    };
    const Bad bads[] = {
        {"workspace one byte short", ZVELA_BAD_ARGUMENT, [](Conv&) {}, true},
        {"float bias", ZVELA_UNSUPPORTED_KEY_OR_TYPE, [](Conv& r) { r.B.dtype = ZVELA_FLOAT32; }},
        {"short bias", ZVELA_SHAPE_DISAGREES, [](Conv& r) { r.B.shape.dims[0] = 1; }},
        {"int8 output", ZVELA_UNSUPPORTED_KEY_OR_TYPE, [](Conv& r) { r.Y.dtype = ZVELA_INT8; }},
        {"float input", ZVELA_UNSUPPORTED_KEY_OR_TYPE, [](Conv& r) { r.X.dtype = ZVELA_FLOAT32; }},
        {"channel-aligned input", ZVELA_UNSUPPORTED_KEY_OR_TYPE, [](Conv& r) { r.X.aligned = 1; }},
    };
    for (const Bad& b : bads) {
        Conv r(kCases[0], 50);
        const uint64_t need = r.need();
        b.spoil(r);
        EXPECT_EQ(r.run(true, b.short_workspace ? need - 1 : need), b.status) << b.what;
        EXPECT_TRUE(r.untouched()) << b.what;
    }
}

// The operator through the exported interface.
class QLinearConvF32Op : public zvt::LibraryTest {};

struct OpModel {
    const Case& c = kCases[0];
    Conv r{c, 77};

    zvt::NodeModel node(bool with_bias) const {
        const QConvShape& s = c.s;
        auto i8 = [](Dims d, std::vector<int8_t> v) {
            return zvt::make_tensor(std::move(d), ZVELA_INT8, v);
        };
        const uint32_t N = s.N, C = s.C, H = s.H, W = s.W, Co = s.Cout;
        // Scale inputs with a second value and zero points with content: neither is read.
        zvt::NodeModel m{"QLinearConvF32",
                         zvt::record_bytes(record_of(s, 4)),
                         {i8({N, C, H, W}, r.x), zvt::f32({2}, {kXs, 99.0f}), i8({1}, {7}),
                          i8({Co, C, 3, 3}, r.w), zvt::f32({2}, {kWs, 0.5f}), i8({1}, {-3})},
                         {{{N, Co, uint32_t(s.oh()), uint32_t(s.ow())}, ZVELA_FLOAT32, 0.25f}}};
        if (with_bias) m.inputs.push_back(zvt::make_tensor({Co}, ZVELA_INT32, r.bias));
        m.const_inputs = {1, 2, 3, 4, 5, 6};
        m.workspace = int64_t(r.need());
        return m;
    }
};

TEST_F(QLinearConvF32Op, SixOrSevenInputsAndYScaleOne) {
    const OpModel m;
    for (bool with_bias : {false, true}) {
        const zvt::RunResult r = m.node(with_bias).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<float>(), m.r.want(with_bias)) << "bias " << with_bias;
        // y holds real values: its scale field reads 1.0 after the run, whatever was recorded.
        EXPECT_EQ(r.outputs[0].scale, 1.0f);
    }
}

TEST_F(QLinearConvF32Op, ShapeInferenceTakesTheRealInputCounts) {
    const OpModel m;
    for (bool with_bias : {false, true}) {
        const zvt::TypedShapeResult r = m.node(with_bias).shapes();
        ASSERT_EQ(r.status, 0) << "bias " << with_bias;
        EXPECT_EQ(r.outputs.at(0).dims, (Dims{2, 6, 6, 7}));
        EXPECT_EQ(r.outputs.at(0).dtype, uint32_t(ZVELA_FLOAT32));
    }
    zvt::ConvAttrs rec = record_of(m.c.s, 4);
    zvela::TensorDesc x = zvt::desc({2, 5, 6, 7}, ZVELA_INT8), w = zvt::desc({6, 5, 3, 3}),
                      s = zvt::desc({1});
    zvela::TensorDesc y{};
    {
        zvt::OpHarness h("QLinearConvF32", zvt::record_bytes(rec));
        ASSERT_EQ(h.init(6, 1), 0);
        EXPECT_EQ(h.infer({&x, &w}, {&y}), ZVELA_WRONG_INPUT_COUNT);
    }
    rec.strides[1] = 0;
    zvt::OpHarness h("QLinearConvF32", zvt::record_bytes(rec));
    ASSERT_EQ(h.init(7, 1), 0);
    EXPECT_EQ(h.infer({&x, &s, &s, &w, &s, &s, &s}, {&y}), ZVELA_BAD_ARGUMENT);
}

}  // namespace
