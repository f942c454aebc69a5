// Conv on plain float tensors: a table of convolutions through the C interface against a naive
// double convolution (every road: 1-D, depthwise, grouped, dilated, the 1x1 product, table
// kernels and the general path), the 1x1 product with and without the packed weight and in NHWC,
// the shape query, the workspace checks, the refusals and the object's life cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "ops/arm/conv_arm.h"
#include "ops/arm/conv_dense_kernels.h"
#include "ops/arm/conv_gemm.h"
#include "ops/arm/conv_nopack.h"
#include "ops/arm/linalg_gemm.h"
#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/guard_page.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/random_data.h"
#include "support/ref_conv.h"

namespace {

using Dims = std::vector<uint32_t>;

using ConvRecord = zvt::ConvAttrs;

// One convolution. A rank-3 case (rank3) is a 2-D one of height 1 whose length axis carries kw,
// sw, dw and the pads pl (begin) and pr (end).
struct Geo {
    // The name doubles as a lookup key: named() finds a row by exact text, so renaming a row in
    // the table means changing the tests that ask for it.
    const char* name;
    // Rows are filled by position, so the order here has to match the table's columns. The pads
    // run top, left, bottom, right, the same order record() writes them for a 2-D case.
    uint32_t N, C, H, W, Cout, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr, group;
    bool bias;
    // Passed to the operator as gemm_activation and to the reference comparison. The table uses 0
    // for a plain output, 1 for ReLU and 2 for leaky.
    uint8_t act;
    // Defaulted so that a 2-D row can leave it out; a 1-D row sets it and must keep H, kh, sh and
    // dh at 1 with pt and pb at 0, because the element counts still multiply by H and kh.
    bool rank3 = false;

    // Output height with the dilated kernel slid over the padded input. For H 5, kernel 3, stride
    // 2 and pads 0 and 1 it is (5 + 0 + 1 - 3) / 2 + 1 = 2, rounding the division down.
    int oh() const { return zvt::ref_conv_extent(int(H), int(kh), int(sh), int(dh), pt, pb); }
    int ow() const { return zvt::ref_conv_extent(int(W), int(kw), int(sw), int(dw), pl, pr); }
    Dims x_dims() const { return rank3 ? Dims{N, C, W} : Dims{N, C, H, W}; }
    // The second weight dimension is the input channels of one group, so C has to divide by group:
    // 12 channels in 3 groups give a weight of 4 channels per output.
    Dims w_dims() const {
        return rank3 ? Dims{Cout, C / group, kw} : Dims{Cout, C / group, kh, kw};
    }
    Dims y_dims() const {
        return rank3 ? Dims{N, Cout, uint32_t(ow())}
                     : Dims{N, Cout, uint32_t(oh()), uint32_t(ow())};
    }
    ConvRecord record() const {
        ConvRecord r{};
        // The length axis moves to slot 0 of each field. The case "1-D pads 1 2, dilation 2"
        // becomes dilations {2, 1, 1}, kernel {3, 1, 1}, pads {1, 2, 0, 0, 0, 0} and strides {2,
        // 1, 1}. In 2-D both begin pads come before both end pads.
        if (rank3) {
            r = ConvRecord{{dw, 1, 1}, {kw, 1, 1}, {pl, pr, 0, 0, 0, 0}, {sw, 1, 1}, group};
        } else {
            r = ConvRecord{{dh, dw, 1}, {kh, kw, 1}, {pt, pl, pb, pr, 0, 0}, {sh, sw, 1}, group};
        }
        r.gemm_activation = act;
        return r;
    }
    // Scratch of every road this convolution could take.
    uint64_t general_bytes() const { return 4ull * C * kh * kw * uint64_t(oh()) * ow(); }
    // Room for one padded copy of the input image. With C 4, a 6x7 plane and pads 1 2 3 4 the
    // plane grows to 10x13, so 4 * 4 * 130 = 2080 bytes.
    uint64_t border_bytes() const { return 4ull * C * (H + pt + pb) * (W + pl + pr); }
    // Room for a weight-sized and an input-image-sized block of floats plus 64 bytes. For "1x1
    // product, ReLU" this is 64 + 4 * (130 + 819) = 3860 bytes.
    uint64_t product_bytes() const {
        return 64 + 4ull * (uint64_t(Cout) * C + uint64_t(C) * H * W);
    }
    // An upper bound for tests that don't care which road is taken. Tests of the exact limit use
    // road_bytes() instead, since a buffer of this size can hide a road asking for too much.
    uint64_t any_road_bytes() const {
        return std::max({general_bytes(), border_bytes(), product_bytes()});
    }
    size_t x_count() const { return size_t(N) * C * H * W; }
    size_t w_count() const { return size_t(Cout) * (C / group) * kh * kw; }
    size_t y_count() const { return size_t(N) * Cout * oh() * ow(); }
};

// The weight and bias are shared by the whole batch, while x holds the N images back to back. An
// empty b means the case has no bias.
struct Data {
    std::vector<float> x, w, b;
};

// Uses up to three consecutive seeds, one for each array, so a caller that wants unrelated data
// for its next case has to step its seed by 3.
Data data_for(const Geo& g, uint32_t seed) {
    return {zvt::random_values(g.x_count(), -1.0f, 1.0f, seed),
            zvt::random_values(g.w_count(), -1.0f, 1.0f, seed + 1),
            g.bias ? zvt::random_values(g.Cout, -1.0f, 1.0f, seed + 2) : std::vector<float>{}};
}

// Convolves image n alone, starting n * C * H * W floats into x. The result is the sum before
// activation; matches_reference() passes the activation to the comparison separately.
zvt::RefConv reference(const Geo& g, const Data& d, uint32_t n) {
    return zvt::ref_conv2d(d.x.data() + size_t(n) * g.C * g.H * g.W, int(g.C), int(g.H), int(g.W),
                           d.w.data(), g.bias ? d.b.data() : nullptr, int(g.Cout), int(g.kh),
                           int(g.kw), int(g.sh), int(g.sw), int(g.dh), int(g.dw), int(g.pt),
                           int(g.pl), int(g.pb), int(g.pr), int(g.group));
}

::testing::AssertionResult matches_reference(const Geo& g, const Data& d,
                                             const std::vector<float>& y) {
    for (uint32_t n = 0; n < g.N; ++n) {
        const zvt::RefConv want = reference(g, d, n);
        // The output images are packed without gaps, so image n starts at n times the element
        // count of one reference image.
        const size_t offset = size_t(n) * want.value.size();
        const long bad = zvt::conv_first_mismatch(y, offset, want, g.act);
        // An index at or past the end of the image reports a wrong output length rather than a
        // wrong value, so it is handled first; indexing y or want.value with it would read out of
        // bounds. A negative result means no mismatch.
        if (bad >= long(want.value.size()))
            return ::testing::AssertionFailure() << "output of " << y.size() << " values";
        if (bad >= 0)
            return ::testing::AssertionFailure()
                   << "image " << n << " element " << bad << ": " << y[offset + size_t(bad)]
                   << ", want " << zvt::ref_activate(want.value[size_t(bad)], g.act) << " within "
                   << zvt::conv_tolerance(want, size_t(bad));
    }
    return ::testing::AssertionSuccess();
}

zvt::NodeModel conv_node(const Geo& g, const Data& d, const ConvRecord& rec) {
    zvt::NodeModel m;
    m.op = "Conv";
    m.attrs = zvt::record_bytes(rec);
    m.inputs = {zvt::f32(g.x_dims(), d.x), zvt::f32(g.w_dims(), d.w)};
    if (g.bias) m.inputs.push_back(zvt::f32({g.Cout}, d.b));
    // Weight and bias are model constants and X is the runtime input. The list is the same for a
    // node without a bias, which simply has no input 2.
    m.const_inputs = {1, 2};
    m.outputs = {{g.y_dims(), ZVELA_FLOAT32}};
    // Large enough for whichever road is chosen, so a failure in a test that leaves this alone is
    // not about scratch size. ExecutorSeesTheRefusals lowers it on purpose.
    m.workspace = int64_t(g.any_road_bytes());
    return m;
}

// clang-format off
const Geo kCases[] = {
    // name                          N   C   H   W Cout kh kw sh sw dh dw pt pl pb pr grp bias act
    {"3x3 pads 1, batch 2",          2, 16,  8,  8,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,  1, true,  0},
    {"3x3 unpadded, odd Cout",       1, 16,  8,  8,  5, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0,  1, false, 0},
    {"3x3 stride 2, pads 0 0 1 1",   1,  3,  5,  5,  8, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1,  1, true,  0},
    {"3x3 pads 1 2 3 4, ReLU",       1,  4,  6,  7,  3, 3, 3, 1, 1, 1, 1, 1, 2, 3, 4,  1, true,  1},
    {"3x3 stride 1, leaky",          1,  3,  6,  5,  3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,  1, true,  2},
    {"dilation 2, batch 2",          2,  5,  9, 10,  4, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2,  1, true,  0},
    {"dilation 2x1, stride 2",       1,  3, 11,  8,  2, 3, 3, 2, 2, 2, 1, 0, 1, 1, 0,  1, false, 1},
    {"group 2",                      1,  8,  7,  6,  6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,  2, true,  0},
    {"group = Cout != Cin",          2,  8,  6,  6,  2, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,  2, true,  0},
    {"grouped 1x1, leaky",           2, 12,  5,  5,  6, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,  3, true,  2},
    {"depthwise 3x3 stride 2",       1, 32, 16, 16, 32, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 32, true,  0},
    // One input channel per group but two outputs each: grouped, not depthwise.
    {"group = Cin, Cout 2 x Cin",    1,  4,  7,  7,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,  4, true,  0},
    {"depthwise dilated",            1, 32, 16, 16, 32, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 32, false, 0},
    {"depthwise 5x5, ReLU",          2,  7,  9, 11,  7, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2,  7, true,  1},
    {"depthwise 7x7 stride 2",       1,  4, 15, 15,  4, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3,  4, true,  0},
    {"3x2 kernel",                   1,  3,  7,  6,  4, 3, 2, 1, 1, 1, 1, 0, 0, 0, 0,  1, true,  0},
    // kh 3, kw 2, sh 11 packs into the key of 3x3 stride 1.
    {"3x2 stride 11x1",              1,  3, 25,  6,  4, 3, 2,11, 1, 1, 1, 0, 0, 0, 0,  1, true,  0},
    {"1x8",                          1,  5,  3, 20, 13, 1, 8, 1, 1, 1, 1, 0, 0, 0, 0,  1, true,  0},
    {"1x1 stride 2, odd width",      1,  6,  7,  9,  5, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0,  1, true,  0},
    {"1x1 end pads",                 2,  6,  4,  5,  3, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1,  1, true,  0},
    {"1x1 product, ReLU",            2, 13,  7,  9, 10, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,  1, true,  1},
    {"5x5 stride 2, leaky",          1,  3, 12, 13,  4, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2,  1, true,  2},
    {"7x7 stride 1",                 1,  2, 10, 11,  3, 7, 7, 1, 1, 1, 1, 3, 3, 3, 3,  1, false, 0},
    {"1-D groups 2",                 1,  4,  1, 10,  6, 1, 3, 1, 1, 1, 1, 0, 0, 0, 0,  2, false, 0, true},
    {"1-D pads 1 2, dilation 2",     2,  3,  1, 12,  5, 1, 3, 1, 2, 1, 2, 0, 1, 0, 2,  1, true,  1, true},
};
// clang-format on

const Geo& named(const char* name) {
    for (const Geo& g : kCases)
        if (std::strcmp(g.name, name) == 0) return g;
    // Records a test failure but still has to return a reference, so the first row stands in and
    // the caller runs on with valid data instead of a dangling reference.
    ADD_FAILURE() << "no case " << name;
    return kCases[0];
}

TEST(Conv, CasesMatchNaiveConvolution) {
    uint32_t seed = 1;
    for (const Geo& g : kCases) {
        const Data d = data_for(g, seed);
        // data_for() consumes seed, seed + 1 and seed + 2, so a step of 3 keeps the weights of one
        // case from being the inputs of the next.
        seed += 3;
        const zvt::RunResult r = conv_node(g, d, g.record()).run();
        // Fatal, because a failed run may have no outputs[0] to compare. The stage in the message
        // tells where the run stopped.
        ASSERT_EQ(r.status, 0) << g.name << " failed at " << r.stage;
        EXPECT_TRUE(matches_reference(g, d, r.outputs[0].as<float>())) << g.name;
    }
}

// The packed weight feeds the same zblas product as the plain one: same bits, for the panel
// form and for the one-row and one-column forms (one output channel, a 1x1 plane).
TEST(Conv, PackedWeightMatchesPlainWeightBitForBit) {
    const Geo shapes[] = {
        {"13 -> 10 on 7x9", 2, 13, 7, 9, 10, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, true, 0},
        {"one output channel", 1, 4, 5, 5, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, true, 0},
        {"1x1 plane", 3, 6, 1, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, false, 0},
    };
    uint32_t seed = 100;
    // Taken by value since the inner loop overwrites act; the shapes array is const.
    for (Geo g : shapes)
        for (uint8_t act : {0, 1, 2}) {
            g.act = act;
            const Data d = data_for(g, seed++);
            ConvRecord rec = g.record();
            const zvt::RunResult packed = conv_node(g, d, rec).run();
            // The one difference between the two runs. Data, shapes and activation stay the same,
            // so any differing bit comes from how the weight was supplied.
            rec.no_prepack = 1;
            const zvt::RunResult plain = conv_node(g, d, rec).run();
            ASSERT_EQ(packed.status, 0) << g.name;
            ASSERT_EQ(plain.status, 0) << g.name;
            // Compares without a tolerance. The reference check that follows is still needed,
            // because two runs that are wrong in the same way would pass here.
            EXPECT_EQ(packed.outputs[0].data, plain.outputs[0].data) << g.name << " act " << +act;
            EXPECT_TRUE(matches_reference(g, d, packed.outputs[0].as<float>()))
                << g.name << " act " << +act;
        }
}

// NHWC 1x1: X [N, H, W, C] and Y [N, H, W, Cout], the same convolution in the other layout.
TEST(Conv, OneByOneOnNhwc) {
    for (uint8_t act : {0, 1, 2}) {
        const Geo g{"nhwc", 2, 6, 3, 5, 7, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, true, act};
        const Data d = data_for(g, 200 + act);
        // With a 1x1 kernel, stride 1 and no pads the output plane has the size of the input
        // plane, so the same S serves both transpositions.
        const uint32_t S = g.H * g.W;
        std::vector<float> x_nhwc(g.x_count());
        // Moves the channel index from outside the plane to inside it. With C 6 and S 15, the
        // element n 1, c 2, s 4 goes from (1 * 6 + 2) * 15 + 4 = 124 to (1 * 15 + 4) * 6 + 2 =
        // 116.
        for (uint32_t n = 0; n < g.N; ++n)
            for (uint32_t c = 0; c < g.C; ++c)
                for (uint32_t s = 0; s < S; ++s)
                    x_nhwc[(n * S + s) * g.C + c] = d.x[(n * g.C + c) * S + s];
        // Built by hand because conv_node() writes channel-first dims and sets no layout. X and Y
        // both carry layout 1, while the weight keeps its usual [Cout, C, 1, 1] shape.
        zvt::ModelBuilder b;
        b.input("x", {g.N, g.H, g.W, g.C}).layout = 1;
        b.constant("w", g.w_dims(), ZVELA_FLOAT32, d.w);
        b.constant("b", {g.Cout}, ZVELA_FLOAT32, d.b);
        b.tensor("y", {g.N, g.H, g.W, g.Cout}).layout = 1;
        b.node("Conv", {"x", "w", "b"}, {"y"}, zvt::record_bytes(g.record()));
        b.output("y");
        b.workspace_size(int64_t(g.any_road_bytes()));
        const zvt::RunResult r =
            zvt::run_model(b.finish(), {zvt::f32({g.N, g.H, g.W, g.C}, x_nhwc)});
        ASSERT_EQ(r.status, 0) << r.stage;
        const std::vector<float> y_nhwc = r.outputs[0].as<float>();
        std::vector<float> y(g.y_count());
        // Brings the output back to channel-first order so that the ordinary reference can judge
        // it; the stride inside a pixel is now Cout, not C.
        for (uint32_t n = 0; n < g.N; ++n)
            for (uint32_t c = 0; c < g.Cout; ++c)
                for (uint32_t s = 0; s < S; ++s)
                    y[(n * g.Cout + c) * S + s] = y_nhwc[(n * S + s) * g.Cout + c];
        EXPECT_TRUE(matches_reference(g, d, y)) << "act " << +act;
    }
}

// One query and its expected result. Shorter initialiser lists leave the remaining slots zero, so
// a 1-D row gives one value per axis and two pads. Row "1-D" works out as (10 + 1 + 1 - 5) / 2 + 1
// = 4, where 5 is the span of a 3-wide kernel at dilation 2.
struct ShapeCase {
    const char* name;
    Dims x, w;
    uint32_t pads[6];
    uint32_t strides[3];
    uint32_t dilations[3];
    uint32_t kernel[3];
    uint32_t group;
    int n_in;
    int status;
    Dims y;  // what the output record holds afterwards (empty: untouched)
};

// Tests that create the operator themselves keep the library initialised.
class ConvOp : public zvt::LibraryTest {};

// Row "kernel_shape off" shows that the query takes the kernel from the weight: the record says
// 5x1, yet the 3x3 weight decides the 3x3 result. In the refusals by shape or stride the output
// record ends up with X's dims and the float type, whereas a wrong input count leaves it
// unchanged.
TEST_F(ConvOp, ShapeQuery) {
    // clang-format off
    const ShapeCase cases[] = {
        {"3x3",              {1, 3, 5, 5}, {8, 3, 3, 3}, {0, 0, 0, 0}, {1, 1}, {1, 1}, {3, 3}, 1, 2, 0, {1, 8, 3, 3}},
        {"stride 2, pads 1", {1, 3, 5, 5}, {8, 3, 3, 3}, {1, 1, 1, 1}, {2, 2}, {1, 1}, {3, 3}, 1, 2, 0, {1, 8, 3, 3}},
        {"pads 0 0 1 1",     {1, 3, 5, 5}, {8, 3, 3, 3}, {0, 0, 1, 1}, {2, 2}, {1, 1}, {3, 3}, 1, 2, 0, {1, 8, 2, 2}},
        {"with a bias",      {1, 3, 5, 5}, {8, 3, 3, 3}, {1, 1, 1, 1}, {1, 1}, {1, 1}, {3, 3}, 1, 3, 0, {1, 8, 5, 5}},
        {"1-D",              {1, 4, 10},   {2, 4, 3},    {1, 1},       {2},    {2},    {3},    1, 2, 0, {1, 2, 4}},
        {"kernel_shape off", {1, 3, 5, 5}, {8, 3, 3, 3}, {0, 0, 0, 0}, {1, 1}, {1, 1}, {5, 1}, 1, 2, 0, {1, 8, 3, 3}},
        {"group 2",          {1, 6, 4, 4}, {4, 3, 1, 1}, {0, 0, 0, 0}, {1, 1}, {1, 1}, {1, 1}, 2, 2, 0, {1, 4, 4, 4}},
        {"group mismatch",   {1, 6, 4, 4}, {4, 2, 1, 1}, {0, 0, 0, 0}, {1, 1}, {1, 1}, {1, 1}, 2, 2, 10025, {1, 6, 4, 4}},
        {"dilated too wide", {1, 1, 4, 4}, {1, 1, 3, 3}, {0, 0, 0, 0}, {1, 1}, {2, 2}, {3, 3}, 1, 2, 10023, {1, 1, 4, 4}},
        {"stride 0",         {1, 3, 5, 5}, {8, 3, 3, 3}, {0, 0, 0, 0}, {0, 1}, {1, 1}, {3, 3}, 1, 2, 10008, {1, 3, 5, 5}},
        {"rank 2",           {3, 5},       {8, 3},       {0, 0, 0, 0}, {1, 1}, {1, 1}, {3, 3}, 1, 2, 10022, {3, 5}},
        {"rank 6",           {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 1, 2, 10022, {1, 1, 1, 1, 1, 1}},
        {"four inputs",      {1, 3, 5, 5}, {8, 3, 3, 3}, {0, 0, 0, 0}, {1, 1}, {1, 1}, {3, 3}, 1, 4, 10021, {}},
    };
    // clang-format on
    for (const ShapeCase& c : cases) {
        ConvRecord rec{};
        std::copy(std::begin(c.pads), std::end(c.pads), rec.pads);
        std::copy(std::begin(c.strides), std::end(c.strides), rec.strides);
        std::copy(std::begin(c.dilations), std::end(c.dilations), rec.dilations);
        std::copy(std::begin(c.kernel), std::end(c.kernel), rec.kernel_shape);
        rec.group = c.group;
        zvt::OpHarness h("Conv", zvt::record_bytes(rec));
        ASSERT_EQ(h.init(c.n_in, 1), 0) << c.name;
        zvela::TensorDesc x = zvt::desc(c.x), w = zvt::desc(c.w), b = zvt::desc({c.w[0]});
        // Dims of 9 9 9 and type 0 match no expected result, so an output record that was never
        // written can be told from one that was.
        zvela::TensorDesc y = zvt::desc({9, 9, 9}, 0);
        // Filled up to four inputs and then cut to the count of the row. The bias appears twice
        // just to give the four-input row a valid fourth pointer.
        std::vector<zvela::TensorDesc*> in = {&x, &w, &b, &b};
        in.resize(size_t(c.n_in));
        EXPECT_EQ(h.infer(in, {&y}), c.status) << c.name;
        const Dims got(y.shape.dims, y.shape.dims + y.shape.rank);
        const Dims want = c.y.empty() ? Dims{9, 9, 9} : c.y;
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(y.dtype, c.y.empty() ? 0u : uint32_t(ZVELA_FLOAT32)) << c.name;
    }
}

// The runtime shape query of a biased node (three inputs) reaches the convolution rule.
TEST(Conv, ShapeQueryOfABiasedNode) {
    // The pads differ at the two ends, so swapped begins and ends or a dropped end pad would
    // matter: the expected plane is 2x2, from (5 + 0 + 1 - 3) / 2 + 1.
    const Geo g = named("3x3 stride 2, pads 0 0 1 1");
    const zvt::TypedShapeResult s = conv_node(g, data_for(g, 7), g.record()).shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dims, g.y_dims());
    EXPECT_EQ(s.outputs[0].dtype, uint32_t(ZVELA_FLOAT32));
}

// Direct engine calls on guarded buffers: every input ends at a page that faults, so a read or
// write one element past any of them stops the test.
struct Guarded {
    // These arrays own the memory that the four tensors below point into, so a tensor must not be
    // used after its Guarded object is gone.
    zvt::GuardedArray<float> x, w, b, y;
    zvela::Tensor X{}, W{}, B{}, Y{};
    Guarded(const Geo& g, const Data& d)
        : x(g.x_count()), w(g.w_count()), b(g.bias ? g.Cout : 0), y(g.y_count()) {
        x.assign(d.x.data());
        w.assign(d.w.data());
        if (g.bias) b.assign(d.b.data());
        // A recognisable fill: a refused call must leave each element at 7, and a successful one
        // must overwrite it to match the reference.
        std::fill(y.data(), y.data() + y.size(), 7.0f);
        X = zvt::tensor_over(x.data(), g.x_dims(), ZVELA_FLOAT32);
        W = zvt::tensor_over(w.data(), g.w_dims(), ZVELA_FLOAT32);
        // Built even when there is no bias, over an empty array. A caller with an unbiased case
        // passes a null bias pointer instead of this tensor.
        B = zvt::tensor_over(b.data(), {g.Cout}, ZVELA_FLOAT32);
        Y = zvt::tensor_over(y.data(), g.y_dims(), ZVELA_FLOAT32);
    }
    std::vector<float> out() { return std::vector<float>(y.data(), y.data() + y.size()); }
};

// The record bytes are a temporary that ends with this statement, so the result must hold its
// values itself and not point back into them.
zvela::ConvAttr attr_of(const ConvRecord& rec) {
    return zvela::read_conv_attr(zvt::record_bytes(rec).data());
}

// The scratch the road of this convolution needs, as the engine documents it per road.
uint64_t road_bytes(const Geo& g) {
    zvela::Tensor x{};
    // Only the rank of X is filled in, because it decides whether the key is packed from one
    // spatial axis or from two, as KernelKeyAndKind shows.
    x.shape.rank = g.rank3 ? 3 : 4;
    const zvela::ConvAttr a = attr_of(g.record());
    const int32_t key = int32_t(zvela::conv_kernel_key(&x, &a));
    if (g.rank3) return g.general_bytes();
    // A strided, padded or grouped 1x1 does not qualify and goes on to the choices below. Dilation
    // is not tested, since a kernel of one element has nothing to spread.
    const bool product = g.kh == 1 && g.kw == 1 && g.sh == 1 && g.sw == 1 && g.group == 1 &&
                         g.pt + g.pl + g.pb + g.pr == 0;
    if (product) return g.product_bytes();
    // Needs one input and one output channel per group. Excluding group 1 keeps a convolution of a
    // single channel to a single channel among the ordinary ones.
    const bool depthwise = g.group == g.C && g.group == g.Cout && g.group != 1;
    // Dilation rules out the ordinary kernel table but not the depthwise one, where the key
    // carries the dilations and the lookup decides.
    const bool direct = g.group == 1 && g.dh == 1 && g.dw == 1;
    zvela::DenseConvKernel k = depthwise ? zvela::dwconv_kernel_table(key)
                               : direct  ? zvela::conv_kernel_table(key)
                                         : nullptr;
    // A table kernel works on the image directly when there are no pads and needs scratch just for
    // the bordered copy otherwise. Without a table entry the general path's size applies.
    if (k) return g.pt + g.pl + g.pb + g.pr ? g.border_bytes() : 0;
    return g.general_bytes();
}

TEST(Conv, WorkspaceExactlyAsLargeAsTheRoadNeeds) {
    // The unpadded ones read X in place on a table road: a load past the last used column of the
    // last plane faults.
    const char* names[] = {"3x3 pads 1, batch 2",      "3x3 pads 1 2 3 4, ReLU",
                           "dilation 2, batch 2",      "group = Cout != Cin",
                           "depthwise 3x3 stride 2",   "1x1 product, ReLU",
                           "1-D pads 1 2, dilation 2", "1x8",
                           "1x1 stride 2, odd width",  "3x3 unpadded, odd Cout"};
    uint32_t seed = 300;
    for (const char* name : names) {
        const Geo& g = named(name);
        // The step happens before the call, so the first case already uses seed 303.
        const Data d = data_for(g, seed += 3);
        const ConvRecord rec = g.record();
        const zvela::ConvAttr a = attr_of(rec);
        const uint64_t need = road_bytes(g);
        {
            Guarded t(g, d);
            // Holds exactly the computed bytes, so an access past the end faults instead of
            // landing in spare room. The size can be zero for an unpadded table kernel.
            zvt::GuardedBuffer ws(need);
            zvela::Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(need));
            ASSERT_EQ(
                zvela::conv_nopack_forward(&t.X, &t.W, g.bias ? &t.B : nullptr, &t.Y, &view, &a), 0)
                << g.name;
            EXPECT_TRUE(matches_reference(g, d, t.out())) << g.name;
        }
        // With no scratch needed there is no shorter buffer to try, and need - 1 would wrap around
        // in unsigned arithmetic.
        if (need > 0) {
            // One byte short: refused before anything is written, the byte past it untouched.
            Guarded t(g, d);
            // The buffer really has need bytes while the view below admits to one fewer. The last
            // byte can therefore be inspected without a fault, and the 0xA5 fill shows any write.
            zvt::GuardedBuffer ws(need, 0xA5);
            zvela::Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(need - 1));
            EXPECT_EQ(
                zvela::conv_nopack_forward(&t.X, &t.W, g.bias ? &t.B : nullptr, &t.Y, &view, &a),
                10008)
                << g.name;
            const std::vector<uint8_t> bytes = ws.bytes();
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t v) {
                return v == 0xA5;
            })) << g.name;
            const std::vector<float> y = t.out();
            EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 7.0f; }))
                << g.name;
        }
    }
}

// Records, shapes and layouts the engine cannot serve: a status and Y left as it was.
TEST(Conv, Refusals) {
    // The starting point is a valid convolution with X 2x16x8x8, W 8x16x3x3 and Y 2x8x8x8, so each
    // row breaks it through its own edit alone.
    const Geo g = named("3x3 pads 1, batch 2");
    const Data d = data_for(g, 400);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; what they change
        // comes in through the two arguments.
        void (*edit)(Guarded&, ConvRecord&);
        int status;
    };
    const Case cases[] = {
        {"stride 0", [](Guarded&, ConvRecord& r) { r.strides[1] = 0; }, 10008},
        {"group 0", [](Guarded&, ConvRecord& r) { r.group = 0; }, 10008},
        {"rank 5",
         [](Guarded& t, ConvRecord&) {
             // The new shapes need no more elements than the buffers hold: X uses 1024 of 2048, W
             // the same 1152 and Y 512 of 1024.
             t.X.shape = zvt::shape_of({1, 16, 2, 8, 4});
             t.W.shape = zvt::shape_of({8, 16, 3, 3, 1});
             t.Y.shape = zvt::shape_of({1, 8, 2, 8, 4});
         },
         10014},
        {"channel-aligned input", [](Guarded& t, ConvRecord&) { t.X.aligned = 1; }, 10001},
        {"layout 6", [](Guarded& t, ConvRecord&) { t.X.layout = 6; }, 10001},
        {"NHWC 3x3", [](Guarded& t, ConvRecord&) { t.X.layout = 1; }, 10001},
        {"int8 input", [](Guarded& t, ConvRecord&) { t.X.dtype = ZVELA_INT8; }, 10001},
        {"output shape", [](Guarded& t, ConvRecord&) { t.Y.shape.dims[3] = 7; }, 10024},
        {"kernel_shape vs weight", [](Guarded&, ConvRecord& r) { r.kernel_shape[1] = 2; }, 10024},
        {"short bias", [](Guarded& t, ConvRecord&) { t.B.shape.dims[0] = 7; }, 10024},
        {"weight channels", [](Guarded& t, ConvRecord&) { t.W.shape.dims[1] = 8; }, 10025},
    };
    for (const Case& c : cases) {
        // Rebuilt for each row, because an edit changes the tensors in place and would otherwise
        // carry over into the next row.
        Guarded t(g, d);
        ConvRecord rec = g.record();
        // Has to run before attr_of(), which takes its values from the record; a later edit of rec
        // would not reach the call.
        c.edit(t, rec);
        const zvela::ConvAttr a = attr_of(rec);
        // Sized for the unedited convolution on any road, so that a short workspace is not the
        // cause of the refusal.
        std::vector<uint8_t> ws(g.any_road_bytes());
        EXPECT_EQ(zvela::conv_arm(&t.X, &t.W, &t.B, &t.Y, ws.data(), int64_t(ws.size()), &a),
                  c.status)
            << c.name;
        const std::vector<float> y = t.out();
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 7.0f; })) << c.name;
    }
}

// Through the executor: the refusal comes back from zForward; a record one byte short is refused
// at executor creation.
TEST(Conv, ExecutorSeesTheRefusals) {
    // A named object so that it lives to the end of the test; an unnamed temporary would be
    // destroyed before the first run.
    zvt::AbortReturns keep_going;
    const Geo g = named("3x3 pads 1, batch 2");
    const Data d = data_for(g, 500);
    ConvRecord rec = g.record();
    rec.strides[0] = 0;
    EXPECT_EQ(conv_node(g, d, rec).run().status, 10008);
    zvt::NodeModel m = conv_node(g, d, g.record());
    m.attrs = zvt::record_bytes_cut(g.record(), 1);
    EXPECT_EQ(m.run().status, 10008);
    // Starts again from a good node, so that the cut record of the previous check cannot cause the
    // refusal expected from the short workspace.
    m = conv_node(g, d, g.record());
    m.workspace = int64_t(road_bytes(g)) - 1;
    EXPECT_EQ(m.run().status, 10008);
}

// init twice, forward, release twice: the packed weight is made once and freed once (the
// sanitizer build reports a leak or a double free), and forward stays right after release.
TEST_F(ConvOp, InitAndReleaseOfThePackedWeight) {
    const Geo g = named("1x1 product, ReLU");
    const Data d = data_for(g, 600);
    std::vector<float> y(g.y_count());
    zvela::Tensor X = zvt::tensor_over(const_cast<float*>(d.x.data()), g.x_dims(), ZVELA_FLOAT32);
    zvela::Tensor W = zvt::tensor_over(const_cast<float*>(d.w.data()), g.w_dims(), ZVELA_FLOAT32);
    zvela::Tensor B = zvt::tensor_over(const_cast<float*>(d.b.data()), {g.Cout}, ZVELA_FLOAT32);
    zvela::Tensor Y = zvt::tensor_over(y.data(), g.y_dims(), ZVELA_FLOAT32);
    // Inputs first, then the output, matching the counts 3 and 1 in the node description and the 4
    // passed to each call.
    zvela::Tensor* io[] = {&X, &W, &B, &Y};
    // Kept in a variable because the node description stores a pointer to these bytes and is used
    // until the last forward.
    const zvt::Bytes attrs = zvt::record_bytes(g.record());
    const zvela::NodeDesc node{attrs.data(), uint32_t(attrs.size()), 3, 1};
    std::vector<uint8_t> ws(g.any_road_bytes());
    {
        // The inner block destroys the operator while the tensors, attributes and workspace still
        // exist, and before the fixture is torn down.
        std::unique_ptr<zvela::zOperatorAPI> op(zvela::operator_registry().at("Conv")->Create());
        ASSERT_EQ(op->init(&node, io, 4, nullptr), 0);
        ASSERT_EQ(op->init(&node, io, 4, nullptr), 0);
        for (int pass = 0; pass < 2; ++pass) {
            // Clears the result of the previous pass, so the second forward cannot pass on values
            // left behind by the first.
            std::fill(y.begin(), y.end(), 0.0f);
            ASSERT_EQ(op->forward(&node, io, 4, ws.data(), int64_t(ws.size())), 0);
            EXPECT_TRUE(matches_reference(g, d, y)) << "pass " << pass;
            // Inside the loop on purpose: pass 1 runs forward after the packed weight is gone and
            // must work from W itself, and the release that follows is the second one.
            op->release();
        }
    }
}

// The general path's product gives linalg_gemm's bits (its tiles only decide speed).
TEST(Conv, ColumnProductMatchesLinalgGemm) {
    struct Shape {
        int32_t M, N, K;
    };
    // Sizes mix small, odd and larger ones, so edges left over by a tile are exercised too. The
    // shape with K 0 is a product with no terms.
    const Shape shapes[] = {{1, 1, 1},  {3, 5, 7},    {4, 12, 9}, {9, 27, 13},
                            {8, 24, 1}, {17, 53, 31}, {5, 13, 0}, {12, 100, 72}};
    uint32_t seed = 700;
    for (const Shape& s : shapes) {
        // One extra element keeps the vector from being empty when K is 0, so data() still gives a
        // usable pointer.
        std::vector<float> a = zvt::random_values(size_t(s.M) * s.K + 1, -1.0f, 1.0f, seed++);
        std::vector<float> b = zvt::random_values(size_t(s.K) * s.N + 1, -1.0f, 1.0f, seed++);
        std::vector<float> mine(size_t(s.M) * s.N, 9.0f), theirs(mine.size(), 9.0f);
        zvela::conv_gemm_f32(a.data(), s.K, b.data(), s.N, mine.data(), s.N, s.M, s.N, s.K);
        zvela::Tensor A = zvt::tensor_over(a.data(), {uint32_t(s.M), uint32_t(s.K)}, ZVELA_FLOAT32);
        zvela::Tensor B = zvt::tensor_over(b.data(), {uint32_t(s.K), uint32_t(s.N)}, ZVELA_FLOAT32);
        zvela::Tensor C =
            zvt::tensor_over(theirs.data(), {uint32_t(s.M), uint32_t(s.N)}, ZVELA_FLOAT32);
        // The product is written without adding what C held, so the fill of 9 must disappear from
        // both results, also when K is 0.
        ASSERT_EQ(zvela::linalg_gemm(&A, 0, &B, 0, &C, 100, nullptr, 1.0f, 0.0f), 0);
        // Compares the bytes, which also tells a negative zero from a positive one; a float
        // comparison would treat them as equal.
        EXPECT_EQ(0, std::memcmp(mine.data(), theirs.data(), mine.size() * sizeof(float)))
            << s.M << "x" << s.N << "x" << s.K;
    }
}

// Every tile of the column product's list on its own: its rows x columns block at an offset
// inside larger matrices, bit for bit the fused multiply-add chain over k, nothing else written.
class ConvGemmTileTest : public ::testing::TestWithParam<zvela::ConvGemmTile> {};

TEST_P(ConvGemmTileTest, BlockIsTheChainAndStaysInside) {
    const zvela::ConvGemmTile& t = GetParam();
    // A vector holds four floats. The block starts at row 1 and column 3, leaving one row free
    // above and below and three columns free on the left and two on the right. A tile of 4 rows
    // and 3 vectors would fill rows 1 to 4 and columns 3 to 14 of a 6x17 matrix.
    const int32_t rows = t.rows, cols = 4 * t.vectors, row0 = 1, col0 = 3;
    const int32_t M = rows + 2, N = cols + 5;
    for (int32_t K : {0, 1, 7, 64}) {
        // Rows of a are K + 1 apart, one more than the product uses, so a tile that steps by K
        // instead of the given stride picks up wrong values. It also keeps the array non-empty
        // when K is 0.
        const std::vector<float> a =
            zvt::random_values(size_t(M) * (K + 1), -1.0f, 1.0f, 40 + uint32_t(K));
        const std::vector<float> b =
            zvt::random_values(size_t(K) * N + 1, -1.0f, 1.0f, 80 + uint32_t(K));
        std::vector<float> c(size_t(M) * N, 9.0f);
        const zvela::ConvGemmArgs g{a.data(), K + 1, b.data(), N, c.data(), N, K};
        t.run(g, row0, col0);
        for (int32_t i = 0; i < M; ++i)
            for (int32_t j = 0; j < N; ++j) {
                const bool inside = i >= row0 && i < row0 + rows && j >= col0 && j < col0 + cols;
                // Outside the block the original fill must survive; inside, the chain starts from
                // zero, so K 0 expects zeros rather than the old 9.
                float want = 9.0f;
                if (inside) {
                    want = 0.0f;
                    // The fused step rounds once per term and the order of k is fixed. A separate
                    // multiply and add, or a different order of summing, could change the last
                    // bits and fail the exact comparison.
                    for (int32_t k = 0; k < K; ++k)
                        want = std::fma(a[size_t(i) * (K + 1) + k], b[size_t(k) * N + j], want);
                }
                ASSERT_EQ(c[size_t(i) * N + j], want)
                    << t.name << " K " << K << " at " << i << ", " << j;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiles, ConvGemmTileTest,
                         ::testing::ValuesIn(zvela::kConvGemmTiles,
                                             zvela::kConvGemmTiles + zvela::kConvGemmTileCount),
                         [](const ::testing::TestParamInfo<zvela::ConvGemmTile>& info) {
                             // Becomes part of the test's name, so each tile name must be unique
                             // and made of letters, digits and underscores, as GoogleTest
                             // requires.
                             return std::string(info.param.name);
                         });

TEST(Conv, KernelKeyAndKind) {
    zvela::Tensor x4{}, x3{}, y{};
    x4.shape = zvt::shape_of({1, 8, 9, 9});
    x3.shape = zvt::shape_of({1, 8, 9});
    ConvRecord rec{{1, 1, 1}, {3, 3, 1}, {0, 0, 1, 1, 0, 0}, {2, 2, 1}, 1};
    zvela::ConvAttr a = attr_of(rec);
    // Each field takes one decimal place: kernel 3 3, strides 2 2, dilations 1 1 read as 332211. A
    // value above 9 carries into its neighbour: 3x2 with stride 11x1 gives 300000 + 20000 + 11000
    // + 100 + 10 + 1 = 331111, the key of 3x3 at stride 1.
    EXPECT_EQ(zvela::conv_kernel_key(&x4, &a), 332211u);
    // For rank 3 the second place of each pair is zero, although the record holds a second kernel,
    // stride and dilation value.
    EXPECT_EQ(zvela::conv_kernel_key(&x3, &a), 302010u);
    EXPECT_EQ(zvela::conv_pads_sum(a.pads), 2u);
    // X has 8 channels throughout. Depthwise needs group to equal both channel counts, so 8 groups
    // with 16 outputs count as grouped. The last row, 2 groups with 2 outputs, is expected to be
    // normal although its group is above 1.
    struct KindCase {
        uint32_t group, cout, dh;
        uint32_t kind;
    } kinds[] = {{8, 8, 1, zvela::kConvDepthwise}, {2, 8, 1, zvela::kConvGrouped},
                 {8, 16, 1, zvela::kConvGrouped},  {1, 8, 2, zvela::kConvDilated},
                 {1, 8, 1, zvela::kConvNormal},    {2, 2, 1, zvela::kConvNormal}};
    for (const KindCase& k : kinds) {
        rec.group = k.group;
        rec.dilations[0] = k.dh;
        // Read again after each edit of the record, since the attribute taken earlier does not
        // follow later changes to rec.
        a = attr_of(rec);
        y.shape = zvt::shape_of({1, k.cout, 4, 4});
        // Starts at a value that is none of the expected kinds, so a call that returns 0 without
        // setting it fails the comparison.
        uint32_t kind = 99;
        EXPECT_EQ(zvela::conv_kind(&x4, &y, &a, &kind), 0);
        EXPECT_EQ(kind, k.kind) << k.group << " " << k.cout << " " << k.dh;
    }
}

}  // namespace
