// MMCVDeformConv2d through the C interface: zero offsets equal a plain convolution, fractional
// offsets and two deformable groups against a naive bilinear reference, the border rules, the
// column scratch from the workspace, the refusals and the conv-rule shape query.
#include <gtest/gtest.h>

#include <random>

#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/random_data.h"
#include "support/ref_deform.h"

namespace {

using Dims = std::vector<uint32_t>;
using zvt::DeformGeometry;

#pragma pack(push, 1)
// Member order and widths form the attribute layout: the two-byte group count comes first, then
// six single bytes. The refusal test relies on this when it overwrites byte 0 to change the group
// count.
struct DeformRecord {
    uint16_t deform_groups;
    uint8_t dilation_h, dilation_w, pad_h, pad_w, stride_h, stride_w;
};
#pragma pack(pop)

// One float per input channel, kernel tap and output position. The batch size is not a factor, so
// one sample's worth of scratch has to serve the whole batch. The cast comes first so that the
// product is formed in 64 bits.
uint64_t column_bytes(const DeformGeometry& g) {
    return uint64_t(g.C) * g.kh * g.kw * g.out_h() * g.out_w() * 4;
}

// The data vectors must already match the geometry, because the tensor shapes are derived from it
// here. Offsets need two planes, row and column, per group and kernel tap: two groups with a 3x3
// kernel take 2 * 2 * 9 = 36. The weight spans all C channels whatever the group count, as groups
// divide the offsets and not the convolution.
zvt::NodeModel deform_node(const DeformGeometry& g, const std::vector<float>& x,
                           const std::vector<float>& offset, const std::vector<float>& weight) {
    zvt::NodeModel m;
    m.op = "MMCVDeformConv2d";
    m.attrs = zvt::record_bytes(DeformRecord{uint16_t(g.G), uint8_t(g.dil_h), uint8_t(g.dil_w),
                                             uint8_t(g.pad_h), uint8_t(g.pad_w),
                                             uint8_t(g.stride_h), uint8_t(g.stride_w)});
    m.inputs = {zvt::f32({g.N, g.C, g.H, g.W}, x),
                zvt::f32({g.N, 2 * g.G * g.kh * g.kw, g.out_h(), g.out_w()}, offset),
                zvt::f32({g.Cout, g.C, g.kh, g.kw}, weight)};
    // Index 2 is the weight; the data and the offsets stay runtime inputs.
    m.const_inputs = {2};
    m.outputs = {{{g.N, g.Cout, g.out_h(), g.out_w()}, ZVELA_FLOAT32}};
    m.workspace = int64_t(column_bytes(g));
    return m;
}

// The tolerance is absolute near zero and relative for large values: 1e-4 for a wanted 0, 1e-3 for
// a wanted 9. The size check comes first because the loop indexes both vectors. A failed assertion
// leaves this helper but not the calling test.
void expect_near(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::fabs(want[i]))) << what << " at " << i;
}

// Values run N, C, H, W, Cout, kh, kw, G, then the optional members. C is a multiple of G in each
// row, since a count that does not divide the channels is refused. The last row goes beyond two
// groups and uses three.
const DeformGeometry kGeometries[] = {
    {2, 3, 5, 6, 4, 3, 3, 1},
    {1, 4, 6, 5, 2, 3, 2, 2, 2, 1, 1, 0, 1, 2},
    {2, 2, 4, 4, 3, 1, 1, 2},
    {1, 6, 7, 7, 2, 3, 3, 3, 1, 2, 2, 1, 2, 1},
};

TEST(DeformConv, ZeroOffsetsGivePlainConvolution) {
    // Advancing the seed on each draw gives the input and the weight different values that still
    // repeat from run to run.
    uint32_t seed = 1;
    for (const DeformGeometry& g : kGeometries) {
        const uint32_t planes = 2 * g.G * g.kh * g.kw;
        const std::vector<float> x =
            zvt::random_values(size_t(g.N) * g.C * g.H * g.W, -1, 1, seed++);
        const std::vector<float> w =
            zvt::random_values(size_t(g.Cout) * g.C * g.kh * g.kw, -1, 1, seed++);
        const std::vector<float> zero(size_t(g.N) * planes * g.out_h() * g.out_w(), 0.0f);
        const zvt::RunResult r = deform_node(g, x, zero, w).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        expect_near(r.outputs[0].as<float>(), zvt::ref_deform_conv(g, x, zero, w), "zero offsets");
    }
}

TEST(DeformConv, FractionalOffsetsMatchBilinearReference) {
    // Starts past the seeds 1 to 8 used by the zero-offset test, so the two tests draw from
    // different seeds.
    uint32_t seed = 50;
    for (const DeformGeometry& g : kGeometries) {
        const uint32_t planes = 2 * g.G * g.kh * g.kw;
        const std::vector<float> x =
            zvt::random_values(size_t(g.N) * g.C * g.H * g.W, -1, 1, seed++);
        const std::vector<float> w =
            zvt::random_values(size_t(g.Cout) * g.C * g.kh * g.kw, -1, 1, seed++);
        // Large enough to push taps off the input on every side.
        const std::vector<float> off =
            zvt::random_values(size_t(g.N) * planes * g.out_h() * g.out_w(), -2.5f, 2.5f, seed++);
        const zvt::RunResult r = deform_node(g, x, off, w).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        expect_near(r.outputs[0].as<float>(), zvt::ref_deform_conv(g, x, off, w), "offsets");
    }
}

// One 1x1 tap over a 3x2 input, moved by a single row offset.
TEST(DeformConv, BorderSamples) {
    // A 1x1 kernel over the 3x2 input gives six output positions, each reading the cell at its own
    // place plus the offset.
    const DeformGeometry g{1, 1, 3, 2, 1, 1, 1, 1};
    const std::vector<float> x = {1, 2, 3, 4, 5, 6};
    struct Case {
        float dh;
        std::vector<float> want;  // output at the six positions when every offset is dh
    };
    const Case cases[] = {
        {-0.5f, {0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}},  // the top row half from the padding
        {-1.0f, {0, 0, 1, 2, 3, 4}},                    // one cell above is outside
        {1.0f, {3, 4, 5, 6, 0, 0}},                     // h = H gives 0
    };
    for (const Case& k : cases) {
        // Two planes of six values: plane 1, the column offsets, stays zero. With -0.5 the first
        // cell of row 1 samples between rows 0 and 1 and gets (1 + 3) / 2 = 2, while row 0 mixes 1
        // with an outside 0 and gets 0.5.
        std::vector<float> off(12, 0.0f);
        for (int p = 0; p < 6; ++p) off[p] = k.dh;  // plane 0 holds the row offsets
        const zvt::RunResult r = deform_node(g, x, off, {1.0f}).run();
        ASSERT_EQ(r.status, 0);
        // Halves and small integers are exact in binary, so no tolerance is needed.
        EXPECT_EQ(r.outputs[0].as<float>(), k.want) << k.dh;
    }
}

// Group 1 of two takes the second set of offset planes: moving only those shifts only the
// upper channels.
TEST(DeformConv, TwoGroupsUseTheirOwnOffsets) {
    const DeformGeometry g{1, 2, 2, 3, 2, 1, 1, 2};
    const std::vector<float> x = {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60};
    const std::vector<float> w = {1, 0, 0, 1};  // output c reads input c
    // Four planes of six positions, ordered group 0 row, group 0 column, group 1 row, group 1
    // column.
    std::vector<float> off(4 * 6, 0.0f);
    for (int p = 0; p < 6; ++p) off[3 * 6 + p] = 1.0f;  // group 1 column offsets
    const zvt::RunResult r = deform_node(g, x, off, w).run();
    ASSERT_EQ(r.status, 0);
    // Channel 0 comes through unchanged. In channel 1 the row 10 20 30 reads one column to the
    // right and becomes 20 30 0, the last sample falling outside.
    EXPECT_EQ(r.outputs[0].as<float>(),
              (std::vector<float>{1, 2, 3, 4, 5, 6, 20, 30, 0, 50, 60, 0}));
}

TEST(DeformConv, Refusals) {
    const DeformGeometry g{1, 4, 4, 4, 2, 3, 3, 2};
    const std::vector<float> x(64, 1.0f), w(2 * 4 * 9, 1.0f);
    const std::vector<float> off(2 * 2 * 9 * 4, 0.0f);
    zvt::AbortReturns keep_going;
    {
        zvt::NodeModel m = deform_node(g, x, off, w);
        // The geometry needs 4 * 3 * 3 * 2 * 2 * 4 = 576 bytes, so 572 is one float short.
        m.workspace = int64_t(column_bytes(g)) - 4;
        EXPECT_EQ(m.run().status, 10008) << "short workspace";
    }
    // Zero groups, and three groups that do not divide the four channels. The 36 offset planes fit
    // neither count, yet the status is 10008 and not the 10024 of an offset mismatch.
    for (uint16_t groups : {uint16_t(0), uint16_t(3)}) {
        zvt::NodeModel m = deform_node(g, x, off, w);
        // Changes the low byte of the group count; the high byte is already 0.
        m.attrs[0] = uint8_t(groups);
        EXPECT_EQ(m.run().status, 10008) << groups << " groups";
    }
    {
        zvt::NodeModel m = deform_node(g, x, off, w);
        // Two channels would be C / G, the layout of an ordinary grouped convolution. It is
        // refused because the weight must cover all four input channels.
        m.inputs[2] = zvt::f32({2, 2, 3, 3}, std::vector<float>(36, 1.0f));
        EXPECT_EQ(m.run().status, 10025) << "weight over two channels";
    }
    {
        zvt::NodeModel m = deform_node(g, x, off, w);
        // 18 planes are 2 * 1 * 9, half of the 36 that two groups need.
        m.inputs[1] = zvt::f32({1, 18, 2, 2}, std::vector<float>(72, 0.0f));
        EXPECT_EQ(m.run().status, 10024) << "offsets for one group";
    }
    {
        zvt::NodeModel m = deform_node(g, x, off, w);
        m.attrs = zvt::record_bytes_cut(DeformRecord{2, 1, 1, 0, 0, 1, 1}, 1);
        EXPECT_EQ(m.run().status, 10008) << "short record";
    }
}

// The vectors are zero-filled and only supply tensors of the right size, as the expected shape
// follows from the geometry alone.
TEST(DeformConv, ShapeQueryFollowsTheConvolutionRule) {
    for (const DeformGeometry& g : kGeometries) {
        const uint32_t planes = 2 * g.G * g.kh * g.kw;
        const zvt::TypedShapeResult s =
            deform_node(g, std::vector<float>(size_t(g.N) * g.C * g.H * g.W),
                        std::vector<float>(size_t(g.N) * planes * g.out_h() * g.out_w()),
                        std::vector<float>(size_t(g.Cout) * g.C * g.kh * g.kw))
                .shapes();
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(s.outputs[0].dims, (Dims{g.N, g.Cout, g.out_h(), g.out_w()}));
        EXPECT_EQ(s.outputs[0].dtype, uint32_t(ZVELA_FLOAT32));
    }
}

}  // namespace
