// QLinearConvF32: the im2col path (columns built or skipped, groups, batches, 1-D) bit-exact
// against the naive int32 convolution converted by 1 / (x.scale x w.scale), with and without
// bias; the workspace and argument refusals; and the operator's inputs, scale fields and shape
// inference through the exported interface.
#include "ops/arm/qlinear_conv_f32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "channel_layout.h"
#include "ops/arm/conv_arm.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_kernels.h"
#include "support/attrs.h"
#include "support/guard_page.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/pack_qconv.h"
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

// The model's record of a shape, and the operator's copy of it.
zvt::ConvAttrs record_of(const QConvShape& s, int rank) {
    const zvela::ConvAttr a = zvt::qconv_attr(s, rank, 0, 0);
    zvt::ConvAttrs r{};
    std::memcpy(&r, &a, zvela::kConvAttrBytes);
    return r;
}

zvela::ConvAttr attr_of(const QConvShape& s, int rank) { return zvt::qconv_attr(s, rank, 0, 0); }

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
        const zvela::ConvAttr a = attr_of(c.s, c.rank);
        EXPECT_EQ(zvela::qlinear_conv_f32out_workspace(&X, &Wt, &Y, &a, &bytes), 0);
        return bytes;
    }
    int run(bool with_bias, uint64_t bytes) {
        const zvela::ConvAttr a = attr_of(c.s, c.rank);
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

// The channel-packed path: an element-pack-8 input, weights pre-packed for the kernel the
// group-1 list chooses, and accumulators of pack 4 (or 1 when the output channels are not a
// multiple of 4) dequantised into y's packing.
struct PackedCase {
    const char* name;
    QConvShape s;
    uint32_t y_pack;
    uint8_t y_aligned;
    const char* kernel;  // the list's choice
};

// N, C, H, W, Cout, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr, group
const PackedCase kPackedCases[] = {
    {"1x1 s1, batch 2", {2, 16, 5, 6, 8, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}, 4, 0, "conv_int8_gemm"},
    {"1x1 s2, pads 1",
     {1, 8, 7, 7, 4, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1},
     4,
     1,
     "conv_int8_pack8to4_k1s2"},
    {"3x3 pads 1, planes out",
     {1, 16, 6, 5, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     1,
     1,
     "conv_int8_pack8to4_general"},
    {"3x3 s2, 6 outputs",
     {2, 8, 7, 6, 6, 3, 3, 2, 2, 1, 1, 1, 0, 1, 0, 1},
     1,
     1,
     "conv_int8_pack8to1"},
};

struct Packed {
    const PackedCase& c;
    std::vector<int8_t> x, w;
    std::vector<int32_t> bias;
    zvt::PackedI8 px;
    zvt::PackedWeight pw;
    uint64_t ystep = 0;  // stored floats of y's elements per plane
    std::vector<float> y;
    zvela::Tensor B{}, Y{};

    Packed(const PackedCase& pc, uint32_t seed, uint32_t extra_rows = 0) : c(pc) {
        const QConvShape& s = c.s;
        x = random_ints<int8_t>(size_t(s.N) * s.C * s.H * s.W, -128, 127, seed);
        w = random_ints<int8_t>(size_t(s.Cout) * s.C * s.kh * s.kw, -128, 127, seed + 1);
        bias = random_ints<int32_t>(size_t(s.Cout), -40000, 40000, seed + 2);
        px = zvt::pack_nchw_i8(x, s.N, s.C, s.H, s.W, 8);
        px.t.scale = kXs;
        pw = zvt::pack_qconv_weight(w, 1, s.Cout, s.C, s.kh, s.kw, 8, s.Cout % 4 == 0 ? 4 : 1);
        pw.t.scale = kWs;
        const uint32_t oh = uint32_t(s.oh()) + extra_rows, ow = uint32_t(s.ow());
        ystep = c.y_aligned ? zvela::aligned_cstep(ow, oh, 4 * c.y_pack) : uint64_t(oh) * ow;
        y.assign(size_t(s.N) * (s.Cout / c.y_pack) * ystep * c.y_pack, 7.0f);
        Y = zvt::tensor_over(y.data(), {uint32_t(s.N), s.Cout / c.y_pack, oh, ow}, ZVELA_FLOAT32,
                             c.y_aligned, uint8_t(c.y_pack));
        Y.elem_size = uint8_t(4 * c.y_pack);
        Y.scale = 1.0f;
        B = zvt::tensor_over(bias.data(), {uint32_t(s.Cout)}, ZVELA_INT32);
    }
    // y's values as N x Cout x oh x ow after the run (y's H and W as the run left them).
    std::vector<float> planes() const {
        const QConvShape& s = c.s;
        const uint32_t P = Y.shape.dims[2] * Y.shape.dims[3], py = c.y_pack;
        const uint64_t step =
            c.y_aligned ? zvela::aligned_cstep(Y.shape.dims[3], Y.shape.dims[2], 4 * py) : P;
        std::vector<float> out;
        for (int n = 0; n < s.N; ++n)
            for (int o = 0; o < s.Cout; ++o)
                for (uint32_t i = 0; i < P; ++i)
                    out.push_back(
                        y[((size_t(n) * (s.Cout / py) + o / py) * step + i) * py + o % py]);
        return out;
    }
    std::vector<float> want(const int32_t* b, bool one) const {
        std::vector<int32_t> all(c.s.Cout, b ? b[0] : 0);
        if (b && !one) all.assign(b, b + c.s.Cout);
        const std::vector<int32_t> acc =
            zvt::ref_qconv_acc(c.s, x.data(), w.data(), b ? all.data() : nullptr);
        std::vector<float> out;
        for (int32_t v : acc) out.push_back(float(v) * (1.0f / (kXs * kWs)));
        return out;
    }
    uint64_t need() {
        uint64_t bytes = 0;
        const zvela::ConvAttr a = attr_of(c.s, 4);
        EXPECT_EQ(zvela::qlinear_conv_f32out_workspace(&px.t, &pw.t, &Y, &a, &bytes), 0);
        return bytes;
    }
    int run(const zvela::Tensor* b, uint64_t bytes, uint32_t group = 1) {
        zvela::ConvAttr a = attr_of(c.s, 4);
        a.group = group;
        zvt::GuardedBuffer ws((bytes + 15) / 16 * 16, 0xA5);
        const zvela::Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(bytes));
        return zvela::qlinear_conv_f32out_arm(&px.t, &pw.t, b, &Y, &view, &a);
    }
};

TEST(QLinearConvF32, PackedPathMatchesNaiveInt32Convolution) {
    uint32_t seed = 200;
    for (const PackedCase& c : kPackedCases) {
        zvela::Int8ConvShape shape{8,      c.s.C / 8, c.s.Cout % 4 == 0 ? 4 : 1,
                                   0,      0,         0,
                                   0,      0,         c.s.kh,
                                   c.s.kw, c.s.sh,    c.s.sw,
                                   c.s.dh, c.s.dw};
        const zvela::Int8ConvKernel* k = zvela::int8_conv_choose(shape);
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_STREQ(k->name, c.kernel) << c.name;
        // Bias per channel, one bias for every channel, no bias.
        for (int b = 0; b < 3; ++b) {
            Packed r(c, seed += 3, b == 0 ? 2 : 0);
            zvela::Tensor one = r.B;
            one.shape.dims[0] = 1;
            const zvela::Tensor* bias = b == 0 ? &r.B : (b == 1 ? &one : nullptr);
            ASSERT_EQ(r.run(bias, r.need()), 0) << c.name;
            // A y recorded taller than the result is shrunk to it.
            EXPECT_EQ(r.Y.shape.dims[2], uint32_t(c.s.oh())) << c.name;
            EXPECT_EQ(r.planes(), r.want(bias ? r.bias.data() : nullptr, b == 1))
                << c.name << " bias " << b;
        }
    }
}

TEST(QLinearConvF32, PackedPathRefusals) {
    Packed r(kPackedCases[2], 300);
    const uint64_t need = r.need();
    EXPECT_EQ(r.run(&r.B, need - 1), ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(r.run(&r.B, need, 2), ZVELA_NO_INT8_CONV_KERNEL);
    EXPECT_TRUE(std::all_of(r.y.begin(), r.y.end(), [](float v) { return v == 7.0f; }));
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
