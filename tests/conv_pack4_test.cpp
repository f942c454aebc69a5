// The channel-packed float convolution with element-pack-4 input: every route of the route
// table against the naive double-precision convolution (through the NCHW <-> channel-aligned
// converters and the weight packers), the route choice at its edges, the workspace and weight
// checks, the refusals, and a model through zForward.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ops/arm/conv_arm.h"
#include "ops/arm/kernel_ncnn/conv_float_pack4.h"
#include "ops/arm/kernel_ncnn/conv_float_routes.h"
#include "support/case_name.h"
#include "support/fatal_guard.h"
#include "support/pack4_layout.h"
#include "support/pack4_weights.h"
#include "support/ref_conv.h"
#include "support/ref_winograd.h"
#include "support/runner.h"
#include "support/tensor_record.h"
#include "zvela_asr.h"

namespace {

using zvela::PackRouteId;

// The same seed gives the same values, which lets run_case make the data and matches rebuild it
// later from the seed alone instead of passing three arrays around.
std::vector<float> uniform(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& e : v) e = d(rng);
    return v;
}

// An integer this small is exact in float, so the tests can compare it with == to see whether an
// output float was ever written.
constexpr float kCanary = -7777.0f;

// One convolution on channel-aligned tensors.
struct Case {
    const char* name;
    // The rows below fill these by position, with the pads as top, left, bottom, right. C and Cout
    // count channels over all groups, not packed blocks, so a per-group weight has C / group
    // inputs.
    uint32_t N, C, H, W, Cout, kh, kw, sh, sw, pt, pl, pb, pr, group, y_pack;
    bool bias;
    // The route the dispatch must pick for this shape. It also decides in matches which error
    // bound applies, so a wrong entry would judge the output by the wrong tolerance.
    PackRouteId route;
    // Stands after the route with a default so that rows without an activation can leave it out;
    // two rows near the end of the table set it to 1 and 2.
    uint8_t act = 0;  // the record's fused activation
    uint32_t x_pack = 4;

    // Turns the row into the support model that the tests ask for the route, the packed weight,
    // the output extents, the workspace size and the ConvAttr, so all of them come from one set of
    // attributes. The third spatial axis is filled with kernel, stride and dilation 1 and pad 0.
    zvt::PackConvModel model() const {
        zvt::PackConvModel m{N, C, H, W, Cout};
        m.x_pack = x_pack;
        m.y_pack = y_pack;
        m.rec = zvt::ConvAttrs{{1, 1, 1}, {kh, kw, 1}, {pt, pl, pb, pr, 0, 0}, {sh, sw, 1}, group};
        m.rec.gemm_activation = act;
        return m;
    }
};

// clang-format off
const Case kCases[] = {
    // name                                N   C   H   W Cout kh kw sh sw pt pl pb pr grp yp bias route
    {"1x1 one output group, size 13",      1,  8,  1, 13,  4, 1, 1, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K1S1Sgemm},
    {"1x1 two groups, size 10",            2,  4,  2,  5,  8, 1, 1, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K1S1Sgemm},
    {"1x1 three groups, padded",           1,  5,  4,  5, 12, 1, 1, 1, 1, 1, 0, 1, 2, 1, 4, true,  zvela::kPack4K1S1Sgemm},
    {"1x1 size 1, no bias",                1, 12,  1,  1, 20, 1, 1, 1, 1, 0, 0, 0, 0, 1, 4, false, zvela::kPack4K1S1Sgemm},
    {"1x1 groups 2",                       1, 16,  6,  7, 24, 1, 1, 1, 1, 0, 0, 0, 0, 2, 4, true,  zvela::kPack4K1S1Sgemm},
    {"1x1 stride 2 odd extents",           1,  8,  7,  9, 12, 1, 1, 2, 2, 0, 1, 1, 0, 1, 4, true,  zvela::kPack4K1S2Sgemm},
    {"3x3 s2 direct, odd width 7",         1,  8, 13, 15,  8, 3, 3, 2, 2, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K3S2},
    {"3x3 s2 direct, width 3",         2,  4,  9,  7, 12, 3, 3, 2, 2, 1, 0, 1, 0, 1, 4, false, zvela::kPack4K3S2},
    {"3x3 s2 sgemm, odd width",            1, 24,  5,  6, 24, 3, 3, 2, 2, 0, 0, 0, 1, 1, 4, true,  zvela::kPack4K3S2Sgemm},
    {"3x3 s2 sgemm, 7 groups",             1, 32, 11, 13, 28, 3, 3, 2, 2, 1, 1, 1, 1, 1, 4, true,  zvela::kPack4K3S2Sgemm},
    {"3x3 s2 direct, width 1",             1,  4,  5,  3,  4, 3, 3, 2, 2, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K3S2},
    {"5x5 s1 width 1",                     1,  4,  6,  5,  4, 5, 5, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K5S1},
    {"5x5 s1 width 2",                     1,  4,  5,  6,  8, 5, 5, 1, 1, 0, 0, 0, 0, 1, 4, false, zvela::kPack4K5S1},
    {"5x5 s1 width 3",                     1,  8,  7,  7,  4, 5, 5, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K5S1},
    {"5x5 s1 width 4",                     1,  4,  5,  8, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K5S1},
    {"5x5 s1 width 5",                     1,  4,  6,  5,  4, 5, 5, 1, 1, 1, 2, 1, 2, 1, 4, true,  zvela::kPack4K5S1},
    {"5x5 s1 width 6",                     2,  4,  5, 10,  4, 5, 5, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K5S1},
    {"5x5 s1 width 7",                     1,  8,  8, 11,  8, 5, 5, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K5S1},
    {"5x5 s1 width 10",                    1,  4,  9, 12,  4, 5, 5, 1, 1, 1, 1, 1, 1, 1, 4, true,  zvela::kPack4K5S1},
    {"5x5 s1 im2col band 36-63",           1, 48,  2,  4, 48, 5, 5, 1, 1, 2, 2, 2, 2, 1, 4, true,  zvela::kPack4K5S1Sgemm},
    {"5x5 s2 direct, width 8",             1,  8, 13, 17,  8, 5, 5, 2, 2, 1, 1, 1, 1, 1, 4, true,  zvela::kPack4K5S2},
    {"5x5 s2 im2col band 49-143",          1, 72,  9,  9, 76, 5, 5, 2, 2, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K5S2Sgemm},
    {"kernel 3x1 strides 2x1, im2col",     1, 16,  9, 16, 20, 3, 1, 2, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4Im2colSgemm},
    {"kernel 3x1 strides 2x1, general",    1,  8,  9, 16,  8, 3, 1, 2, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4General},
    {"2x3 s1 im2col, groups 2",            1, 32,  6,  7, 24, 2, 3, 1, 1, 0, 1, 1, 0, 2, 4, true,  zvela::kPack4Im2colSgemm},
    {"7x7 s1 general",                     1,  4, 10,  9, 12, 7, 7, 1, 1, 3, 3, 3, 3, 1, 4, false, zvela::kPack4General},
    {"3x3 s3 general",                     1,  8, 10, 11,  4, 3, 3, 3, 3, 1, 1, 1, 1, 1, 4, true,  zvela::kPack4General},
    {"F(6,3) 11x8",                        1,  8, 11,  8,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 4, true,  zvela::kPack4K3S1Winograd63},
    {"F(6,3) 13x13, 3 output groups",      1,  8, 13, 13, 12, 3, 3, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K3S1Winograd63},
    {"F(4,3) 14x14",                       1,  8, 14, 14,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 4, true,  zvela::kPack4K3S1Winograd43},
    {"F(6,3) 20x20, one output group",     1,  4, 20, 20,  4, 3, 3, 1, 1, 0, 0, 0, 0, 1, 4, false, zvela::kPack4K3S1Winograd63},
    {"F(6,3) 26x26, batch 2",              2,  8, 26, 26,  8, 3, 3, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K3S1Winograd63},
    {"F(6,3) 32x32, groups 2",             1, 16, 32, 32, 16, 3, 3, 1, 1, 1, 1, 1, 1, 2, 4, true,  zvela::kPack4K3S1Winograd63},
    {"F(6,3) 68x8",                        1,  4, 68,  8,  8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 4, true,  zvela::kPack4K3S1Winograd63},
    {"F(4,3) 20x20 padded 22",             1,  5, 20, 20,  7, 3, 3, 1, 1, 1, 1, 1, 1, 1, 4, true,  zvela::kPack4K3S1Winograd43},
    {"F(6,3) 4->1 Cout 3",                 1,  8, 13, 13,  3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true,  zvela::kPack4to1K3S1Winograd63},
    {"F(6,3) 4->1 Cout 15",                1,  4, 14, 11, 15, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true,  zvela::kPack4to1K3S1Winograd63},
    {"4->1 1x1 Cout 3, size 23",           1,  8,  1, 23,  3, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, true,  zvela::kPack4to1K1S1Sgemm},
    {"4->1 1x1 Cout 6, size 7",            1,  4,  1,  7,  6, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, true,  zvela::kPack4to1K1S1Sgemm},
    {"4->1 1x1 Cout 8",                    2,  8,  5,  5,  8, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, false, zvela::kPack4to1K1S1Sgemm},
    {"4->1 1x1 Cout 12, groups 2",         1, 16,  4,  9, 24, 1, 1, 1, 1, 0, 0, 0, 0, 2, 1, true,  zvela::kPack4to1K1S1Sgemm},
    {"4->1 1x1 Cout 15, padded",           1, 12,  5,  6, 15, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, true,  zvela::kPack4to1K1S1Sgemm},
    {"5x5 s1 ReLU",                        1,  4,  6,  9,  8, 5, 5, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack4K5S1, 1},
    {"4->1 1x1 leaky ReLU",                1,  8,  3,  7, 10, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, true,  zvela::kPack4to1K1S1Sgemm, 2},
    {"4->1 1x1 stride 2",                  1,  8,  9,  8, 15, 1, 1, 2, 2, 0, 0, 0, 1, 1, 1, true,  zvela::kPack4to1K1S2Sgemm},
};
// clang-format on

// The case run through conv_arm on hand-made records: status, output as NCHW.
struct CaseRun {
    // Starts at a value that is not success, so a result that was never filled in cannot pass for
    // a good run.
    int status = -1;
    // NCHW values when status is 0. After a refusal it is the raw output buffer, guard floats
    // included, so that a caller can check every float against kCanary.
    std::vector<float> y;
    // Covers two guards in spite of its name: the workspace bytes past the size handed over, and
    // the output floats past the tensor's span.
    bool ws_tail_intact = true;
};

// Draws input, weight and bias from seed, seed + 1 and seed + 2, packs each the way the route
// expects, and calls conv_arm once. matches must be given the same seed, since it draws the three
// arrays again. ws_delta shifts the workspace size away from the stated need, and rank5 presents
// the same weight data under a five-dimensional shape.
CaseRun run_case(const Case& c, uint32_t seed, int64_t ws_delta = 0, bool rank5 = false) {
    const zvt::PackConvModel m = c.model();
    const auto x = uniform(size_t(c.N) * c.C * c.H * c.W, seed);
    const auto w = uniform(size_t(c.Cout) * (c.C / c.group) * c.kh * c.kw, seed + 1);
    const auto b = uniform(c.Cout, seed + 2);
    zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), c.x_pack, c.N, c.C, c.H, c.W);
    zvt::StoredWeight sw = m.weight(w);
    // When the packer returns no data, each group gets a block of four zeros, so the record still
    // has storage that agrees with its shape: group 2 gives {2, 1, 1, 4} and 8 floats.
    if (sw.data.empty()) sw = {{c.group, 1, 1, 4}, std::vector<float>(4 * c.group)};
    zvela::Tensor W =
        zvt::record(sw.dims, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(sw.data.data()));
    // Rank 5: group blocks [1, d1, d2, d3] on 16-byte planes, the same bytes when d2 d3 floats
    // are a multiple of 4.
    if (rank5) W.shape = zvt::shape_of({sw.dims[0], 1, sw.dims[1], sw.dims[2], sw.dims[3]});
    // The record's length is taken from the packed vector and not from Cout, because the packing
    // depends on the group count and the output pack.
    std::vector<float> bias = zvt::packed_bias(b, c.Cout, c.group, c.y_pack);
    zvela::Tensor B = zvt::record({uint32_t(bias.size())}, ZVELA_FLOAT32, 1, 0, 0, bias.data());
    zvt::AlignedTensor Y =
        zvt::aligned_tensor(c.y_pack, c.N, m.y_groups(), m.oh(), m.ow(), kCanary);
    // The size told to conv_arm. With a need of 1000 bytes and a delta of -1 this is 999, and the
    // guard then starts at byte 999, so a kernel that used its full need anyway would be noticed.
    const int64_t ws_bytes = int64_t(m.workspace()) + ws_delta;
    // 256 extra bytes follow the stated size, and everything is preset to 0xA5 so that a write
    // past the end shows up as a changed byte.
    std::vector<uint8_t> ws(size_t(ws_bytes) + 256, 0xA5);
    const zvela::ConvAttr a = m.attr();
    CaseRun r;
    r.status = zvela::conv_arm(&X.t, &W, c.bias ? &B : nullptr, &Y.t, ws.data(), ws_bytes, &a);
    for (size_t i = size_t(ws_bytes); i < ws.size(); ++i)
        if (ws[i] != 0xA5) r.ws_tail_intact = false;
    // The aligned buffer can be longer than the tensor's own span; those extra floats must still
    // hold the canary whether the run succeeded or not.
    for (size_t i = Y.span_floats(); i < Y.buf.size(); ++i)
        if (Y.buf[i] != kCanary) r.ws_tail_intact = false;
    // Only a successful run has an output worth unpacking. Converting to NCHW after a refusal
    // would drop the floats that do not map to a channel, and the untouched check needs them too.
    if (r.status == 0)
        r.y = zvt::aligned_to_nchw(Y.t, c.Cout);
    else
        r.y = Y.buf;
    return r;
}

// Decides by the weight layout of the route and not by its id, so the pack-4-to-1 Winograd route
// is included. matches relies on a true answer meaning a 3x3 kernel with stride 1.
bool winograd(PackRouteId r) {
    const zvela::PackWeightLayout l = zvela::pack_conv_route(r).layout;
    return l == zvela::kWinograd63 || l == zvela::kWinograd43 || l == zvela::kWinograd63To1;
}

// The Winograd bound of every output of image n: per group, the magnitude of the transform's
// evaluation on the bordered image.
std::vector<double> winograd_bounds(const Case& c, const float* x, const float* w, const float* b) {
    const uint32_t cg = c.C / c.group, og = c.Cout / c.group;
    const int Hp = int(c.H + c.pt + c.pb), Wp = int(c.W + c.pl + c.pr);
    // Only the pack-4 F(4,3) route uses the smaller transform; the other Winograd routes, the
    // 4-to-1 one included, are bounded with the F(6,3) matrices.
    const auto& mx = c.route == zvela::kPack4K3S1Winograd43 ? zvt::winograd43() : zvt::winograd63();
    std::vector<double> bound;
    for (uint32_t g = 0; g < c.group; ++g) {
        // The border is made explicit with zeros because the magnitude function takes an image
        // without pads. For a 13x13 input with pads of 1, Hp and Wp are 15, and pixel (0, 0) of
        // channel 1 lands at (1 * 15 + 0 + 1) * 15 + 0 + 1 = 241.
        std::vector<float> padded(size_t(cg) * Hp * Wp, 0.0f);
        for (uint32_t ch = 0; ch < cg; ++ch)
            for (uint32_t y = 0; y < c.H; ++y)
                for (uint32_t xx = 0; xx < c.W; ++xx)
                    padded[(size_t(ch) * Hp + y + c.pt) * Wp + xx + c.pl] =
                        x[(size_t(g * cg + ch) * c.H + y) * c.W + xx];
        // Each group sees only its own slices. With C 16, Cout 16 and 2 groups, cg and og are both
        // 8, so group 1 reads its weights from float 8 * 8 * 9 = 576 and its bias from entry 8.
        const std::vector<double> m =
            zvt::winograd_magnitude(mx, padded.data(), int(cg), Hp, Wp, w + size_t(g) * og * cg * 9,
                                    c.bias ? b + g * og : nullptr, int(og));
        // Groups are appended in order, which keeps bound[i] beside element i of the reference
        // output; matches indexes both with the same i.
        for (double v : m) bound.push_back(zvt::winograd_tolerance(int(cg), v));
    }
    return bound;
}

::testing::AssertionResult matches(const Case& c, const std::vector<float>& y, uint32_t seed) {
    // These three draws must keep the lengths and seed offsets of run_case, otherwise the
    // reference would be computed from different data than the kernel saw.
    const auto x = uniform(size_t(c.N) * c.C * c.H * c.W, seed);
    const auto w = uniform(size_t(c.Cout) * (c.C / c.group) * c.kh * c.kw, seed + 1);
    const auto b = uniform(c.Cout, seed + 2);
    for (uint32_t n = 0; n < c.N; ++n) {
        const float* xn = x.data() + size_t(n) * c.C * c.H * c.W;
        if (winograd(c.route)) {
            // Kernel 3x3 and stride 1 are written out here, since the branch is taken only for
            // Winograd layouts. The other branch passes the row's own kernel and strides.
            const zvt::RefConv want =
                zvt::ref_conv2d(xn, int(c.C), int(c.H), int(c.W), w.data(),
                                c.bias ? b.data() : nullptr, int(c.Cout), 3, 3, 1, 1, 1, 1,
                                int(c.pt), int(c.pl), int(c.pb), int(c.pr), int(c.group));
            const std::vector<double> bound = winograd_bounds(c, xn, w.data(), b.data());
            const size_t off = size_t(n) * want.value.size();
            // Checked before the loop so that an output with too few values is reported as a
            // failure and not read out of range.
            if (y.size() < off + want.value.size())
                return ::testing::AssertionFailure() << "output of " << y.size() << " values";
            // The comparison is written as not (difference <= bound), so a NaN in the output
            // fails; with difference > bound it would slip through, as every ordered comparison
            // with NaN is false.
            for (size_t i = 0; i < want.value.size(); ++i)
                if (!(std::fabs(y[off + i] - want.value[i]) <= bound[i]))
                    return ::testing::AssertionFailure()
                           << "image " << n << " element " << i << ": " << y[off + i] << ", want "
                           << want.value[i] << " within " << bound[i];
            continue;
        }
        const zvt::RefConv want =
            zvt::ref_conv2d(xn, int(c.C), int(c.H), int(c.W), w.data(), c.bias ? b.data() : nullptr,
                            int(c.Cout), int(c.kh), int(c.kw), int(c.sh), int(c.sw), 1, 1,
                            int(c.pt), int(c.pl), int(c.pb), int(c.pr), int(c.group));
        const size_t off = size_t(n) * want.value.size();
        // Yields one index for three outcomes: negative when everything agrees, an element number
        // for the first mismatch, and a value at or past the image's size when the output is too
        // short. The activation code goes in so that the expected values are activated before the
        // comparison.
        const long bad = zvt::conv_first_mismatch(y, off, want, c.act);
        // Has to come before the test for a plain mismatch, whose message indexes both the output
        // and the reference with this number.
        if (bad >= long(want.value.size()))
            return ::testing::AssertionFailure() << "output of " << y.size() << " values";
        if (bad >= 0)
            return ::testing::AssertionFailure()
                   << "image " << n << " element " << bad << ": " << y[off + size_t(bad)]
                   << ", want " << zvt::ref_activate(want.value[size_t(bad)], c.act);
    }
    return ::testing::AssertionSuccess();
}

class PackRoutes : public ::testing::TestWithParam<Case> {};

// Runs one table row end to end: route choice first, then the values, then the guards.
TEST_P(PackRoutes, MatchNaiveConvolution) {
    const Case& c = GetParam();
    // Stops here on a different route, because the error bound used below is chosen from the route
    // the row names, not from the one that ran.
    ASSERT_EQ(c.model().route(), c.route) << zvela::pack_conv_route(c.model().route()).name;
    const CaseRun r = run_case(c, 11);
    ASSERT_EQ(r.status, 0);
    // The seed must equal the one given to run_case above, as matches regenerates the data from
    // it.
    EXPECT_TRUE(matches(c, r.y, 11));
    EXPECT_TRUE(r.ws_tail_intact);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackRoutes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and requires them to be unique, so two rows must not end up
                             // with the same converted name.
                             return zvt::case_name(i.param.name);
                         });

// A rank-5 weight gives each route the rank-4 group view; the routes that address it by
// channel (4 -> 1 blocks, tap blocks) read the same blocks.
TEST(PackRouteTable, RankFiveWeights) {
    for (const Case& c : kCases) {
        // Limited to the routes that step through the weight by channel, as a wrong step between
        // channels would show in their values.
        if (c.route != zvela::kPack4to1K1S1Sgemm && c.route != zvela::kPack4K5S1 &&
            c.route != zvela::kPack4K3S2)
            continue;
        SCOPED_TRACE(c.name);
        // The last argument keeps the packed data as it is and only rewrites the shape from [g,
        // d1, d2, d3] to [g, 1, d1, d2, d3].
        const CaseRun r = run_case(c, 4, 0, true);
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(matches(c, r.y, 4));
    }
}

// Every route with a kernel in this build and element-pack-4 input has a case above (the
// pack-1 and mixed direct kernels have theirs in their own suite).
TEST(PackRouteTable, EveryBuiltRouteHasACase) {
    // Holds the routes the rows claim. That the dispatch really picks those routes is shown by the
    // PackRoutes suite, so the two tests together give the coverage.
    std::set<int> seen;
    for (const Case& c : kCases) seen.insert(c.route);
    size_t n;
    const zvela::PackRoute* routes = zvela::pack_conv_routes(&n);
    // Three conditions select the routes that need a row: a kernel is present, the input pack is
    // 4, and the route is not kPack4to1General, which is exempt.
    for (size_t i = 0; i < n; ++i)
        if (routes[i].run && routes[i].in_pack == 4 && routes[i].id != zvela::kPack4to1General) {
            EXPECT_TRUE(seen.count(routes[i].id)) << routes[i].name;
        }
}

// The workspace each route states: exactly enough runs and leaves the bytes after it alone; one
// byte short answers 10008 and writes nothing.
TEST(PackRouteTable, WorkspaceExactAndOneByteShort) {
    std::set<int> done;
    for (const Case& c : kCases) {
        // Only the first row of each route is run, so the order of the table decides which shape
        // stands for a route here.
        if (!done.insert(c.route).second) continue;
        SCOPED_TRACE(c.name);
        const CaseRun ok = run_case(c, 3);
        EXPECT_EQ(ok.status, 0);
        EXPECT_TRUE(ok.ws_tail_intact);
        // Created after the successful run, so a critical line found in it can only come from the
        // call with the short workspace.
        zvt::LogCapture log;
        const CaseRun shy = run_case(c, 3, -1);
        EXPECT_EQ(shy.status, ZVELA_BAD_ARGUMENT);
        EXPECT_NE(log.text().find("critical"), std::string::npos);
        EXPECT_TRUE(shy.ws_tail_intact);
        // After the refusal y is the whole raw buffer, so this covers the guard floats as well as
        // the output. ASSERT ends the test at the first bad float instead of printing thousands.
        for (float v : shy.y) ASSERT_EQ(v, kCanary);
    }
}

// Describes a square-kernel convolution with pack 4 on both sides and ch channels in and out. ch
// must be a multiple of 4 for nc to count whole blocks, and h and w already include any border,
// because no pad enters the output size.
zvela::PackConvShape shape44(int32_t kh, int32_t s, int32_t h, int32_t w, int32_t ch) {
    zvela::PackConvShape p{};
    p.in_pack = p.out_pack = 4;
    p.nc = ch / 4;
    p.inch = p.outch = ch;
    p.h = h;
    p.w = w;
    p.kh = p.kw = kh;
    p.sh = p.sw = s;
    p.dh = p.dw = 1;
    // Integer division drops a last step that does not fit: kernel 3, stride 2 on 5x6 gives (5 -
    // 3) / 2 + 1 = 2 rows and (6 - 3) / 2 + 1 = 2 columns.
    p.outh = (h - kh) / s + 1;
    p.outw = (w - kh) / s + 1;
    return p;
}

// Checks the extent predicate and the route choice side by side, so that one cannot change without
// the other. The values sit on both sides of each switch: 10 | 11 to 14 | 15 to 18 | 19, then 21
// and 22 | 23.
TEST(PackRouteChoice, T43Edges) {
    const struct {
        int32_t v;
        bool t43;
    } edges[] = {{10, true},  {11, false}, {14, false}, {15, true},  {18, true},
                 {19, false}, {21, true},  {22, true},  {23, false}, {3, true}};
    for (const auto& e : edges) {
        EXPECT_EQ(zvela::pack_conv_t43(e.v), e.t43) << e.v;
        const PackRouteId want = e.t43 ? zvela::kPack4K3S1Winograd43 : zvela::kPack4K3S1Winograd63;
        EXPECT_EQ(zvela::pack_conv_choose(shape44(3, 1, e.v, e.v, 16)), want) << e.v;
    }
    // Both extents must lie in the set.
    EXPECT_EQ(zvela::pack_conv_choose(shape44(3, 1, 21, 22, 16)), zvela::kPack4K3S1Winograd43);
    // 10 alone would qualify for F(4,3) but 20 does not, so the pair falls back to F(6,3).
    EXPECT_EQ(zvela::pack_conv_choose(shape44(3, 1, 10, 20, 16)), zvela::kPack4K3S1Winograd63);
    // 12 lies inside the gap from 11 to 14, between the two edges tested above.
    EXPECT_EQ(zvela::pack_conv_choose(shape44(3, 1, 12, 12, 16)), zvela::kPack4K3S1Winograd63);
}

TEST(PackRouteChoice, BandEdges) {
    // h and w are the bordered extents, and ch is both the input and the output channel count.
    struct Edge {
        int32_t k, s, h, w, ch;
        PackRouteId want;
    };
    // The bands go by h * w, and each threshold is met by a pair of rows around it. For 3x3 stride
    // 2, 5x6 is size 30, where 24 channels exceed 23 and 20 do not; 4x6 is size 24, below the
    // first band, so even 200 channels stay direct. 16x18 is 288 and 17x17 is 289, the step to the
    // next band, where 24 channels are no longer enough and 96 are.
    const Edge edges[] = {
        // 3x3 s2: size 25-288 above 23, 289-360 above 95, ..., above 1935 above 47.
        {3, 2, 5, 6, 24, zvela::kPack4K3S2Sgemm},
        {3, 2, 5, 6, 20, zvela::kPack4K3S2},
        {3, 2, 4, 6, 200, zvela::kPack4K3S2},
        {3, 2, 5, 5, 24, zvela::kPack4K3S2Sgemm},
        {3, 2, 16, 18, 24, zvela::kPack4K3S2Sgemm},
        {3, 2, 17, 17, 24, zvela::kPack4K3S2},
        {3, 2, 17, 17, 96, zvela::kPack4K3S2Sgemm},
        {3, 2, 19, 19, 64, zvela::kPack4K3S2Sgemm},
        {3, 2, 19, 19, 60, zvela::kPack4K3S2},
        {3, 2, 28, 28, 56, zvela::kPack4K3S2Sgemm},
        {3, 2, 43, 45, 52, zvela::kPack4K3S2},
        {3, 2, 44, 44, 48, zvela::kPack4K3S2Sgemm},
        // 5x5 s1: 36-63 above 47, 64-80 above 191, 256-289 above 199, above 289 never.
        {5, 1, 6, 6, 48, zvela::kPack4K5S1Sgemm},
        {5, 1, 5, 7, 48, zvela::kPack4K5S1},
        {5, 1, 8, 8, 48, zvela::kPack4K5S1},
        {5, 1, 8, 8, 192, zvela::kPack4K5S1Sgemm},
        {5, 1, 17, 17, 200, zvela::kPack4K5S1Sgemm},
        {5, 1, 17, 18, 256, zvela::kPack4K5S1},
        {5, 1, 11, 11, 88, zvela::kPack4K5S1Sgemm},
        {5, 1, 11, 11, 84, zvela::kPack4K5S1},
        // 5x5 s2: 49-143 above 71, 144-783 above 127, above 783 above 143.
        {5, 2, 7, 7, 72, zvela::kPack4K5S2Sgemm},
        {5, 2, 6, 8, 200, zvela::kPack4K5S2},
        {5, 2, 12, 12, 128, zvela::kPack4K5S2Sgemm},
        {5, 2, 28, 28, 132, zvela::kPack4K5S2},
        {5, 2, 28, 28, 144, zvela::kPack4K5S2Sgemm},
    };
    for (const Edge& e : edges)
        EXPECT_EQ(zvela::pack_conv_choose(shape44(e.k, e.s, e.h, e.w, e.ch)), e.want)
            << e.k << "x" << e.k << " s" << e.s << " " << e.h << "x" << e.w << " ch " << e.ch;
    // Other kernels: stride 1 above 11 channels, strides above 1 above 15.
    EXPECT_EQ(zvela::pack_conv_choose(shape44(2, 1, 8, 8, 8)), zvela::kPack4General);
    // Channels come in multiples of 4 here, so 8 and 12 are the nearest values on either side of
    // the stride-1 limit, as 12 and 16 are for larger strides.
    EXPECT_EQ(zvela::pack_conv_choose(shape44(2, 1, 8, 8, 12)), zvela::kPack4Im2colSgemm);
    EXPECT_EQ(zvela::pack_conv_choose(shape44(3, 3, 8, 8, 12)), zvela::kPack4General);
    EXPECT_EQ(zvela::pack_conv_choose(shape44(3, 3, 8, 8, 16)), zvela::kPack4Im2colSgemm);
}

// Routes that start or end at element pack 1: channel thresholds, the 120 extent limit of the
// pack-1 Winograd and the output-size rule of the 3x3 stride-2 case.
TEST(PackRouteChoice, PackOneRows) {
    // Unlike shape44 this allows different packs, channel counts and kernel extents on the two
    // sides; only the stride is shared by both axes.
    struct Row {
        int32_t ip, op, kh, kw, s, h, w, inch, outch;
        PackRouteId want;
    };
    // clang-format off
    const Row rows[] = {
        {1, 4, 3, 3, 1, 10, 10, 3, 16, zvela::kPack1to4K3S1},
        {1, 4, 3, 3, 2, 10, 10, 3, 16, zvela::kPack1to4K3S2},
        {1, 4, 7, 7, 2, 21, 21, 3, 16, zvela::kPack1to4K7S2},
        {1, 4, 7, 7, 1, 21, 21, 3, 16, zvela::kPack1to4General},
        {1, 4, 1, 1, 1, 8, 8, 3, 16, zvela::kPack1to4K1S1},
        {1, 4, 1, 1, 2, 8, 8, 3, 16, zvela::kPack1to4K1S2},
        {1, 4, 10, 4, 2, 49, 10, 1, 64, zvela::kPack1to4General},
        {4, 1, 5, 5, 1, 9, 9, 8, 6, zvela::kPack4to1General},
        {1, 1, 1, 1, 1, 8, 8, 64, 64, zvela::kPack1K1S1Sgemm},
        {1, 1, 1, 1, 1, 8, 8, 63, 64, zvela::kPack1K1S1},
        {1, 1, 1, 1, 1, 8, 8, 64, 63, zvela::kPack1K1S1},
        {1, 1, 1, 1, 2, 8, 8, 3, 3, zvela::kPack1K1S2Sgemm},
        {1, 1, 3, 3, 1, 120, 120, 16, 16, zvela::kPack1K3S1Winograd63},
        {1, 1, 3, 3, 1, 121, 120, 16, 16, zvela::kPack1K3S1},
        {1, 1, 3, 3, 1, 60, 60, 15, 16, zvela::kPack1K3S1},
        {1, 1, 3, 3, 2, 17, 17, 4, 4, zvela::kPack1K3S2},
        {1, 1, 3, 3, 2, 15, 17, 4, 4, zvela::kPack1K3S2Sgemm},
        {1, 1, 5, 5, 1, 9, 9, 4, 4, zvela::kPack1General},
        {1, 1, 3, 1, 2, 9, 16, 4, 4, zvela::kPack1General},
    };
    // clang-format on
    for (const Row& r : rows) {
        zvela::PackConvShape p{};
        p.in_pack = r.ip;
        p.out_pack = r.op;
        p.inch = r.inch;
        p.outch = r.outch;
        // The number of input blocks, which equals the channel count when the input pack is 1.
        p.nc = r.inch / r.ip;
        p.h = r.h;
        p.w = r.w;
        p.kh = r.kh;
        p.kw = r.kw;
        p.sh = p.sw = r.s;
        p.dh = p.dw = 1;
        // The output extents matter for the choice in the pack-1 3x3 stride-2 rows: 17x17 gives
        // 8x8 and stays direct, while 15x17 gives 7x8 and goes to the sgemm route.
        p.outh = (r.h - r.kh) / r.s + 1;
        p.outw = (r.w - r.kw) / r.s + 1;
        EXPECT_EQ(zvela::pack_conv_choose(p), r.want)
            << r.ip << "->" << r.op << " " << r.kh << "x" << r.kw << " s" << r.s << " " << r.h
            << "x" << r.w << " " << r.inch << "->" << r.outch;
    }
}

// Every output of the sgemm core is its bias and then one fused multiply-add per (q, k, lane) in
// that order, whatever the tile width: identical columns give identical bits in the 12-wide tile
// and in the single-column tile after it.
TEST(PackSgemm, TileGivesTheSameBitsInABlockOf12AndOf1) {
    // 13 columns make one tile of 12 and a single column after it, so both tile widths take part
    // in one call.
    const uint32_t G_in = 5, G_out = 3, size = 13;
    const auto pix = uniform(4 * G_in, 5);
    zvt::AlignedTensor in = zvt::aligned_tensor(4, 1, G_in, 1, size);
    // Copies the same four floats (16 bytes) per input block into every column, so any difference
    // between output columns can only come from how the column was computed.
    for (uint32_t q = 0; q < G_in; ++q)
        for (uint32_t j = 0; j < size; ++j)
            std::memcpy(in.plane(0, q) + j * 4, pix.data() + q * 4, 16);
    const auto w = uniform(size_t(4 * G_out) * 4 * G_in, 6);
    const auto b = uniform(4 * G_out, 7);
    // Describes the same 1x1 convolution, 20 channels to 12, only to obtain the weight in the
    // layout that the kernel reads.
    zvt::PackConvModel m{1, 4 * G_in, 1, size, 4 * G_out};
    m.rec = zvt::ConvAttrs{{1, 1, 1}, {1, 1, 1}, {0, 0, 0, 0, 0, 0}, {1, 1, 1}, 1};
    const zvt::StoredWeight sw = m.weight(w);
    // The kernel is called directly for one group, so the record drops the leading group extent
    // and keeps the other three.
    zvela::Tensor W = zvt::record({sw.dims[1], sw.dims[2], sw.dims[3]}, ZVELA_FLOAT32, 1, 0, 0,
                                  const_cast<float*>(sw.data.data()));
    zvela::Tensor B =
        zvt::record({4 * G_out}, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(b.data()));
    zvt::AlignedTensor out = zvt::aligned_tensor(4, 1, G_out, 1, size);
    // Twelve columns of 5 blocks at 16 bytes each are 960 bytes; the buffer holds twice that,
    // 1920.
    std::vector<uint8_t> scratch(size_t(2) * 12 * G_in * 16);
    zvela::conv_pack4_k1s1_sgemm(&in.t, &out.t, &W, &B, scratch.data());
    // Column 0 is the yardstick and column 12 is the one from the narrow tile. memcmp compares
    // bits, so even a last-digit difference or a changed sign of zero fails.
    for (uint32_t p = 0; p < G_out; ++p)
        for (uint32_t j = 1; j < size; ++j)
            EXPECT_EQ(std::memcmp(out.plane(0, p), out.plane(0, p) + j * 4, 16), 0)
                << "group " << p << " column " << j;
}

// The direct kernels run two output rows at a time through their 4-column steps; a row computed
// beside the next one has the bits of the same row computed alone.
TEST(PackDirect, TwoRowsAtOnceGiveTheBitsOfOneRow) {
    // An input width of 13 leaves 13 - 4 = 9 output columns, that is two steps of 4 and one column
    // over, so the remainder path is compared as well.
    const uint32_t G_in = 2, G_out = 2, W = 13;
    // 400 floats per pair of blocks are 25 taps times a 4x4 matrix of lane weights.
    const auto taps = uniform(size_t(G_out) * G_in * 400, 9);
    const auto b = uniform(4 * G_out, 10);
    zvela::Tensor Wt =
        zvt::record({G_out, G_in, 400}, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(taps.data()));
    zvela::Tensor B =
        zvt::record({4 * G_out}, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(b.data()));
    const auto x = uniform(size_t(4) * G_in * 6 * W, 11);
    zvt::AlignedTensor two = zvt::nchw_to_aligned(x.data(), 4, 1, 4 * G_in, 6, W);
    // The same image without its last row. Five input rows give a single output row, so the kernel
    // has no second row to pair it with.
    std::vector<float> x5(size_t(4) * G_in * 5 * W);
    // Each channel is moved on its own because the distance between channels changes from 6 * W to
    // 5 * W floats: channel 1 goes from float 78 to float 65. The length is in bytes, 5 rows * 13
    // floats * 4 = 260, which is 20 * W.
    for (uint32_t c = 0; c < 4 * G_in; ++c)
        std::memcpy(x5.data() + size_t(c) * 5 * W, x.data() + size_t(c) * 6 * W, 20 * W);
    zvt::AlignedTensor one = zvt::nchw_to_aligned(x5.data(), 4, 1, 4 * G_in, 5, W);
    zvt::AlignedTensor y2 = zvt::aligned_tensor(4, 1, G_out, 2, W - 4);
    zvt::AlignedTensor y1 = zvt::aligned_tensor(4, 1, G_out, 1, W - 4);
    zvela::conv_pack4_k5s1(&two.t, &y2.t, &Wt, &B);
    zvela::conv_pack4_k5s1(&one.t, &y1.t, &Wt, &B);
    // Compares the first output row only, 9 pixels of 16 bytes; the second row of y2 has no
    // counterpart in y1.
    for (uint32_t p = 0; p < G_out; ++p)
        EXPECT_EQ(std::memcmp(y2.plane(0, p), y1.plane(0, p), (W - 4) * 16), 0) << "group " << p;
}

// A Case with one field changed, for the refusal table.
struct Refusal {
    const char* name;
    int status;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Each one
    // edits the records of a call that is otherwise valid.
    void (*edit)(zvela::ConvAttr&, zvela::Tensor& X, zvela::Tensor& W, zvela::Tensor& Y);
};

TEST(PackConvRefusals, StatusAndOutputUntouched) {
    // Picked by position, so rows added or removed before it change the base. The edits rely on
    // its shape: 8 channels in and out, one group, 13x15 without pads, 6x7 out.
    const Case base = kCases[6];  // 3x3 s2 direct
    const Refusal refusals[] = {
        {"weight leading dim != group", ZVELA_BAD_ARGUMENT,
         [](zvela::ConvAttr&, zvela::Tensor&, zvela::Tensor& W, zvela::Tensor&) {
             // The convolution has one group, so a leading extent of 2 contradicts it.
             W.shape.dims[0] = 2;
         }},
        {"rank-3 weight", ZVELA_UNSUPPORTED_KEY_OR_TYPE,
         [](zvela::ConvAttr&, zvela::Tensor&, zvela::Tensor& W, zvela::Tensor&) {
             W.shape.rank = 3;
         }},
        {"rank-5 weight with d1 != 1", ZVELA_UNSUPPORTED_KEY_OR_TYPE,
         [](zvela::ConvAttr&, zvela::Tensor&, zvela::Tensor& W, zvela::Tensor&) {
             // The old second extent stays in place as d1 and a trailing 1 is added, which leaves
             // the element count unchanged; only the position of the extents is wrong.
             W.shape.rank = 5;
             W.shape.dims[4] = 1;
         }},
        {"weight one block short", ZVELA_SHAPE_DISAGREES,
         [](zvela::ConvAttr&, zvela::Tensor&, zvela::Tensor& W, zvela::Tensor&) {
             W.shape.dims[1] -= 1;
         }},
        {"dilated", ZVELA_NOT_SUPPORTED,
         [](zvela::ConvAttr& a, zvela::Tensor&, zvela::Tensor&, zvela::Tensor&) {
             a.dilations[1] = 2;
         }},
        {"stride 0", ZVELA_BAD_ARGUMENT,
         [](zvela::ConvAttr& a, zvela::Tensor&, zvela::Tensor&, zvela::Tensor&) {
             a.strides[0] = 0;
         }},
        {"element pack 8", ZVELA_UNSUPPORTED_KEY_OR_TYPE,
         [](zvela::ConvAttr&, zvela::Tensor& X, zvela::Tensor&, zvela::Tensor&) {
             // Pack, element size and block count change together: 8 floats are 32 bytes, and two
             // blocks of 4 become one block of 8. The tensor still describes the same 8 channels,
             // so the pack itself is what gets refused.
             X.pack = 8;
             X.elem_size = 32;
             X.shape.dims[1] /= 2;
         }},
        {"layout 6", ZVELA_UNSUPPORTED_KEY_OR_TYPE,
         [](zvela::ConvAttr&, zvela::Tensor& X, zvela::Tensor&, zvela::Tensor&) { X.layout = 6; }},
        // The group-1 weight read as depthwise taps: its blocks would overlap.
        {"depthwise with another layout's weight", ZVELA_SHAPE_DISAGREES,
         [](zvela::ConvAttr& a, zvela::Tensor&, zvela::Tensor& W, zvela::Tensor&) {
             // The weight's leading extent follows the group count, so the call gets past the
             // check that the first row of this table exercises.
             a.group = 8;
             W.shape.dims[0] = 8;
         }},
        {"output storage too small", ZVELA_SHAPE_DISAGREES,
         [](zvela::ConvAttr& a, zvela::Tensor&, zvela::Tensor&, zvela::Tensor&) { a.pads[2] = 4; }},
        {"kernel larger than the padded input", ZVELA_OUTPUT_SIZE_NOT_POSITIVE,
         [](zvela::ConvAttr& a, zvela::Tensor&, zvela::Tensor&, zvela::Tensor&) {
             // 40 rows of kernel against 13 rows of input leave no output position.
             a.kernel_shape[0] = 40;
         }},
        {"channels do not split into groups", ZVELA_GROUP_MISMATCH,
         [](zvela::ConvAttr& a, zvela::Tensor& X, zvela::Tensor& W, zvela::Tensor&) {
             // 8 input channels cannot be divided by 3. The weight's leading extent is set to 3 as
             // well, so that it does not disagree with the group count.
             a.group = 3;
             W.shape.dims[0] = 3;
             X.shape.dims[1] = 2;
         }},
    };
    // Everything is built afresh for each row because the edits change the records in place.
    for (const Refusal& f : refusals) {
        SCOPED_TRACE(f.name);
        const zvt::PackConvModel m = base.model();
        const auto x = uniform(size_t(base.C) * base.H * base.W, 1);
        zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), 4, 1, base.C, base.H, base.W);
        const zvt::StoredWeight sw = m.weight(uniform(size_t(base.Cout) * base.C * 9, 2));
        zvela::Tensor W =
            zvt::record(sw.dims, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(sw.data.data()));
        // Sized from the unedited model. This is what makes the larger bottom pad a mismatch: 13 +
        // 4 rows would give (17 - 3) / 2 + 1 = 8 output rows, while the storage has 6.
        zvt::AlignedTensor Y = zvt::aligned_tensor(4, 1, m.y_groups(), m.oh(), m.ow(), kCanary);
        zvela::ConvAttr a = m.attr();
        f.edit(a, X.t, W, Y.t);
        // Well above the base need, so that an edit which changes the need is not answered for its
        // workspace instead of the reason under test.
        std::vector<uint8_t> ws(m.workspace() * 2 + 4096);
        EXPECT_EQ(zvela::conv_arm(&X.t, &W, nullptr, &Y.t, ws.data(), int64_t(ws.size()), &a),
                  f.status);
        for (float v : Y.buf) ASSERT_EQ(v, kCanary);
    }
}

// A bias that is not one value per output channel stops the run on the fatal path; when the
// host's handler returns, the status is 10024 and nothing is written.
TEST(PackConvRefusals, ShortBiasIsFatal) {
    const Case& c = kCases[6];
    const zvt::PackConvModel m = c.model();
    const auto x = uniform(size_t(c.C) * c.H * c.W, 1);
    zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), 4, 1, c.C, c.H, c.W);
    const zvt::StoredWeight sw = m.weight(uniform(size_t(c.Cout) * c.C * 9, 2));
    zvela::Tensor W =
        zvt::record(sw.dims, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(sw.data.data()));
    // 7 values for 8 output channels. The record states its true length, so the call can detect
    // the shortage from the shape.
    std::vector<float> bias(c.Cout - 1, 1.0f);
    zvela::Tensor B = zvt::record({c.Cout - 1}, ZVELA_FLOAT32, 1, 0, 0, bias.data());
    zvt::AlignedTensor Y = zvt::aligned_tensor(4, 1, m.y_groups(), m.oh(), m.ow(), kCanary);
    std::vector<uint8_t> ws(m.workspace());
    const zvela::ConvAttr a = m.attr();
    // Must be alive during the call: it makes the fatal path return, so the status and the
    // untouched output can be examined afterwards.
    zvt::AbortReturns returns;
    zvt::LogCapture log;
    EXPECT_EQ(zvela::conv_arm(&X.t, &W, &B, &Y.t, ws.data(), int64_t(ws.size()), &a),
              ZVELA_SHAPE_DISAGREES);
    EXPECT_NE(log.text().find("critical"), std::string::npos);
    for (float v : Y.buf) ASSERT_EQ(v, kCanary);
}

// Every route of the choice tables has its kernel: none answers 10001 for want of one.
TEST(PackRouteTable, EveryRouteHasAKernel) {
    size_t n = 0;
    const zvela::PackRoute* routes = zvela::pack_conv_routes(&n);
    // EXPECT keeps going after a failure, so one run names every route that lacks a kernel.
    for (size_t i = 0; i < n; ++i) EXPECT_NE(routes[i].run, nullptr) << routes[i].name;
}

// The Winograd sizes and an im2col route as models (a Packing node makes the channel-aligned
// input): the stored weight is the one the dispatch picks for the recorded shapes, the workspace
// what that route needs.
TEST(PackConvModel, RunsThroughZForwardAndTheShapeQuery) {
    for (const Case& c : kCases) {
        // Keeps the Winograd routes and one im2col route. Rows whose channel count is not a
        // multiple of 4, such as the one with 5 channels, are passed over.
        if ((!winograd(c.route) && c.route != zvela::kPack4K5S2Sgemm) || c.C % 4) continue;
        SCOPED_TRACE(c.name);
        const zvt::PackConvModel m = c.model();
        // Seeds 21, 22 and 23 follow the seed, seed + 1, seed + 2 order that matches uses, which
        // is why it can be called with 21 below.
        const auto x = uniform(size_t(c.N) * c.C * c.H * c.W, 21);
        const auto w = uniform(size_t(c.Cout) * (c.C / c.group) * c.kh * c.kw, 22);
        const auto b = uniform(c.Cout, 23);
        // A row without bias hands over an empty vector in place of packed values.
        const zvt::Bytes bytes = m.model(
            w, c.bias ? zvt::packed_bias(b, c.Cout, c.group, c.y_pack) : std::vector<float>{});
        const zvt::TensorData in = zvt::f32({c.N, c.C, c.H, c.W}, x);
        zvt::Session s;
        std::string stage;
        ASSERT_EQ(s.open(bytes, {in}, stage), 0) << stage;
        ASSERT_EQ(zForward(s.exec), 0);
        zTensor out{};
        ASSERT_EQ(zGetOutput(s.exec, 0, &out), 0);
        // The output is still in the channel-packed layout, so it is unpacked with the row's
        // output pack before the comparison; Cout tells how many of the unpacked channels count.
        const std::vector<float> y = zvt::aligned_bytes_to_nchw(
            out.data, c.y_pack, c.N, m.y_groups(), m.oh(), m.ow(), c.Cout);
        EXPECT_TRUE(matches(c, y, 21));
        ::ShapeBlock shape{};
        ASSERT_EQ(zGetRuntimeOutputShape(s.exec, 0, &shape), 0);
        EXPECT_EQ(shape.rank, 4u);
        // The second extent counts packed blocks, not channels: 12 output channels at pack 4 are
        // reported as 3.
        EXPECT_EQ(shape.dims[1], m.y_groups());
        EXPECT_EQ(shape.dims[2], m.oh());
        EXPECT_EQ(shape.dims[3], m.ow());
    }
}

}  // namespace
