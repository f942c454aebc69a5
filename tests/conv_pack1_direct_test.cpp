// The channel-packed float convolution on its element-pack-1 and mixed-pack direct routes: each
// route against the naive double-precision convolution (through the NCHW <-> channel-aligned
// converters and the weight packers), the geometry order of the general kernels, the workspace
// check, the layout conversions, and a model that enters and leaves a pack-4 network through
// pack 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ops/arm/conv_arm.h"
#include "ops/arm/kernel_ncnn/conv_float_pack1.h"
#include "ops/arm/kernel_ncnn/conv_float_routes.h"
#include "support/case_name.h"
#include "support/fatal_guard.h"
#include "support/pack4_layout.h"
#include "support/pack4_weights.h"
#include "support/random_data.h"
#include "support/ref_conv.h"
#include "support/runner.h"
#include "support/tensor_record.h"
#include "zvela_asr.h"

namespace {

using zvela::PackRouteId;

constexpr float kCanary = -7777.0f;

std::vector<float> uniform(size_t n, uint32_t seed) { return zvt::random_values(n, -1, 1, seed); }

// One convolution on channel-aligned tensors.
struct Case {
    const char* name;
    uint32_t N, C, H, W, Cout, kh, kw, sh, sw, pt, pl, pb, pr, x_pack, y_pack;
    bool bias;
    PackRouteId route;

    zvt::PackConvModel model() const {
        zvt::PackConvModel m{N, C, H, W, Cout};
        m.x_pack = x_pack;
        m.y_pack = y_pack;
        m.rec = zvt::ConvAttrs{{1, 1, 1}, {kh, kw, 1}, {pt, pl, pb, pr, 0, 0}, {sh, sw, 1}, 1};
        return m;
    }
    size_t x_count() const { return size_t(N) * C * H * W; }
    size_t w_count() const { return size_t(Cout) * C * kh * kw; }
};

// clang-format off
const Case kCases[] = {
    // name                              N   C   H   W Cout kh kw sh sw pt pl pb pr xp yp bias route
    {"1to4 general 10x4 s2, 1 channel",  1,  1, 49, 10, 64, 10, 4, 2, 2, 0, 0, 0, 0, 1, 4, true,  zvela::kPack1to4General},
    {"1to4 general 5x5 s1, Cout 6",      1,  3,  9, 11,  6, 5, 5, 1, 1, 2, 1, 2, 1, 1, 4, false, zvela::kPack1to4General},
    {"1to4 general kernel 3x1 s(2,1)",   1,  2,  9, 16,  8, 3, 1, 2, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack1to4General},
    {"1to4 general 2x3 s(1,3) batch 2",  2,  5,  7, 13,  4, 2, 3, 1, 3, 0, 1, 1, 0, 1, 4, true,  zvela::kPack1to4General},
    {"1to4 3x3 s2 first layer, odd width", 1, 1, 17, 21, 32, 3, 3, 2, 2, 1, 1, 1, 1, 1, 4, true,  zvela::kPack1to4K3S2},
    {"1to4 3x3 s2 3 packs, 3 channels",  2,  3, 12,  9, 12, 3, 3, 2, 2, 0, 0, 1, 0, 1, 4, false, zvela::kPack1to4K3S2},
    {"1to4 3x3 s2 one pack, width 1",    1,  2,  7,  3,  4, 3, 3, 2, 2, 0, 0, 0, 0, 1, 4, true,  zvela::kPack1to4K3S2},
    {"1to4 7x7 s2 15 columns",           1,  3, 20, 33, 8, 7, 7, 2, 2, 3, 1, 2, 1, 1, 4, true,  zvela::kPack1to4K7S2},
    {"1to4 7x7 s2 width 7, no bias",     1,  1,  9,  7, 4, 7, 7, 2, 2, 0, 0, 0, 0, 1, 4, false, zvela::kPack1to4K7S2},
    {"1to1 3x3 s1 width 121, 15 channels", 1, 15, 9, 119, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true,  zvela::kPack1K3S1},
    {"1to1 3x3 s1 padded width 121",     1, 16,  4, 119, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true,  zvela::kPack1K3S1},
    {"1to1 3x3 s1 odd Cout, odd rows",   2,  3,  8,  7,  5, 3, 3, 1, 1, 0, 0, 1, 0, 1, 1, true,  zvela::kPack1K3S1},
    {"1to1 3x3 s1 width 3, no bias",     1,  2,  6,  3,  2, 3, 3, 1, 1, 0, 0, 0, 0, 1, 1, false, zvela::kPack1K3S1},
    {"1to1 3x3 s2 output 8x9, Cout 11",  1,  3, 17, 19, 11, 3, 3, 2, 2, 0, 0, 0, 0, 1, 1, true,  zvela::kPack1K3S2},
    {"1to1 3x3 s2 Cout 5, padded",       1,  2, 16, 16,  5, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1, false, zvela::kPack1K3S2},
    {"1to1 3x3 s2 Cout 16, width 10",    2,  2, 18, 21, 16, 3, 3, 2, 2, 0, 0, 0, 0, 1, 1, true,  zvela::kPack1K3S2},
    {"1to1 general 5x5 non-square",      1,  3, 11,  8,  5, 5, 5, 1, 1, 1, 0, 1, 2, 1, 1, true,  zvela::kPack1General},
    {"1to1 general 5x5 no bias",         1,  2,  7,  9,  3, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1, false, zvela::kPack1General},
    {"1to1 general 2x2 s1 width 14",     1,  3,  5, 15,  2, 2, 2, 1, 1, 0, 0, 0, 0, 1, 1, true,  zvela::kPack1General},
    {"1to1 general kernel 3x1 s(2,1)",   1,  4,  9, 16,  4, 3, 1, 2, 1, 0, 0, 0, 0, 1, 1, true,  zvela::kPack1General},
    {"1to4 1x1 s1 size 3x5, Cout 12",    1, 11,  3,  5, 12, 1, 1, 1, 1, 0, 0, 0, 0, 1, 4, true,  zvela::kPack1to4K1S1},
    {"1to4 1x1 s1 Cout 8, C 16, padded", 2, 16,  4,  6,  8, 1, 1, 1, 1, 1, 0, 0, 1, 1, 4, true,  zvela::kPack1to4K1S1},
    {"1to4 1x1 s1 Cout 4, C 3, size 1",  1,  3,  1,  1,  4, 1, 1, 1, 1, 0, 0, 0, 0, 1, 4, false, zvela::kPack1to4K1S1},
    {"1to4 1x1 s2 odd width 37",         1,  6,  9, 37,  8, 1, 1, 2, 2, 0, 0, 0, 0, 1, 4, true,  zvela::kPack1to4K1S2},
    {"1to4 1x1 s2 Cout 6, width 7",      1,  5,  6,  7,  6, 1, 1, 2, 2, 0, 1, 1, 0, 1, 4, false, zvela::kPack1to4K1S2},
    {"4to1 general 5x5 s1, Cout 6",      1,  8,  9,  9,  6, 5, 5, 1, 1, 0, 0, 0, 0, 4, 1, true,  zvela::kPack4to1General},
    {"4to1 general kernel 3x1 s(2,1)",   1,  4,  9, 16,  3, 3, 1, 2, 1, 0, 0, 0, 0, 4, 1, true,  zvela::kPack4to1General},
    {"4to1 general 3x3 s3, C 6 padded",  2,  6, 10, 11,  5, 3, 3, 3, 3, 1, 1, 1, 1, 4, 1, false, zvela::kPack4to1General},
};
// clang-format on

struct CaseRun {
    int status = -1;
    std::vector<float> y;
    bool tails_intact = true;  // the workspace and output bytes past their spans
};

// The case through conv_arm on hand-made records; `ws_delta` moves the workspace off the need;
// `rank5` stores the weight as group blocks [1, d1, d2, d3] on 16-byte planes (the same bytes when
// d2 d3 floats are a multiple of 4).
CaseRun run_case(const Case& c, uint32_t seed, int64_t ws_delta = 0, bool rank5 = false) {
    const zvt::PackConvModel m = c.model();
    const auto x = uniform(c.x_count(), seed);
    const auto w = uniform(c.w_count(), seed + 1);
    const auto b = uniform(c.Cout, seed + 2);
    zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), c.x_pack, c.N, c.C, c.H, c.W);
    const zvt::StoredWeight sw = m.weight(w);
    zvela::Tensor W =
        zvt::record(sw.dims, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(sw.data.data()));
    if (rank5) W.shape = zvt::shape_of({sw.dims[0], 1, sw.dims[1], sw.dims[2], sw.dims[3]});
    std::vector<float> bias = zvt::packed_bias(b, c.Cout, 1, c.y_pack);
    zvela::Tensor B = zvt::record({uint32_t(bias.size())}, ZVELA_FLOAT32, 1, 0, 0, bias.data());
    zvt::AlignedTensor Y =
        zvt::aligned_tensor(c.y_pack, c.N, m.y_groups(), m.oh(), m.ow(), kCanary);
    const int64_t ws_bytes = int64_t(m.workspace()) + ws_delta;
    std::vector<uint8_t> ws(size_t(ws_bytes) + 256, 0xA5);
    const zvela::ConvAttr a = m.attr();
    CaseRun r;
    r.status = zvela::conv_arm(&X.t, &W, c.bias ? &B : nullptr, &Y.t, ws.data(), ws_bytes, &a);
    for (size_t i = size_t(ws_bytes); i < ws.size(); ++i)
        if (ws[i] != 0xA5) r.tails_intact = false;
    for (size_t i = Y.span_floats(); i < Y.buf.size(); ++i)
        if (Y.buf[i] != kCanary) r.tails_intact = false;
    r.y = r.status == 0 ? zvt::aligned_to_nchw(Y.t, c.Cout) : Y.buf;
    return r;
}

::testing::AssertionResult matches(const Case& c, const std::vector<float>& y, uint32_t seed) {
    const auto x = uniform(c.x_count(), seed);
    const auto w = uniform(c.w_count(), seed + 1);
    const auto b = uniform(c.Cout, seed + 2);
    for (uint32_t n = 0; n < c.N; ++n) {
        const zvt::RefConv want = zvt::ref_conv2d(
            x.data() + size_t(n) * c.C * c.H * c.W, int(c.C), int(c.H), int(c.W), w.data(),
            c.bias ? b.data() : nullptr, int(c.Cout), int(c.kh), int(c.kw), int(c.sh), int(c.sw), 1,
            1, int(c.pt), int(c.pl), int(c.pb), int(c.pr), 1);
        const size_t off = size_t(n) * want.value.size();
        const long bad = zvt::conv_first_mismatch(y, off, want);
        if (bad >= long(want.value.size()))
            return ::testing::AssertionFailure() << "output of " << y.size() << " values";
        if (bad >= 0)
            return ::testing::AssertionFailure()
                   << "image " << n << " element " << bad << ": " << y[off + size_t(bad)]
                   << ", want " << want.value[size_t(bad)];
    }
    return ::testing::AssertionSuccess();
}

class PackOneRoutes : public ::testing::TestWithParam<Case> {};

TEST_P(PackOneRoutes, MatchNaiveConvolution) {
    const Case& c = GetParam();
    ASSERT_EQ(c.model().route(), c.route) << zvela::pack_conv_route(c.model().route()).name;
    const CaseRun r = run_case(c, 11);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(matches(c, r.y, 11));
    EXPECT_TRUE(r.tails_intact);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackOneRoutes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return zvt::case_name(i.param.name);
                         });

// The kernels that find their output blocks by channel of the weight view read the same blocks
// from the rank-4 view of a rank-5 weight.
TEST(PackOneRouteTable, RankFiveWeights) {
    for (const Case& c : kCases) {
        if (c.route != zvela::kPack1to4K3S2 && c.route != zvela::kPack1to4K7S2 &&
            c.route != zvela::kPack1K3S2)
            continue;
        SCOPED_TRACE(c.name);
        const CaseRun r = run_case(c, 4, 0, true);
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(matches(c, r.y, 4));
    }
}

// The workspace each route states: exactly enough runs and leaves the bytes after it alone; one
// byte short answers 10008 with a critical line and writes nothing.
TEST(PackOneRouteTable, WorkspaceExactAndOneByteShort) {
    std::set<int> done;
    for (const Case& c : kCases) {
        if (!done.insert(c.route).second) continue;
        SCOPED_TRACE(c.name);
        const CaseRun ok = run_case(c, 3);
        EXPECT_EQ(ok.status, 0);
        EXPECT_TRUE(ok.tails_intact);
        zvt::LogCapture log;
        const CaseRun shy = run_case(c, 3, -1);
        EXPECT_EQ(shy.status, ZVELA_BAD_ARGUMENT);
        EXPECT_NE(log.text().find("critical"), std::string::npos);
        EXPECT_TRUE(shy.tails_intact);
        for (float v : shy.y) ASSERT_EQ(v, kCanary);
    }
}

// A weight one output block short is refused before anything is written.
TEST(PackOneRouteTable, ShortWeightIsRefused) {
    std::set<int> done;
    for (const Case& c : kCases) {
        if (!done.insert(c.route).second) continue;
        SCOPED_TRACE(c.name);
        const zvt::PackConvModel m = c.model();
        const auto x = uniform(c.x_count(), 1);
        zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), c.x_pack, c.N, c.C, c.H, c.W);
        const zvt::StoredWeight sw = m.weight(uniform(c.w_count(), 2));
        zvela::Tensor W =
            zvt::record(sw.dims, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(sw.data.data()));
        W.shape.dims[1] -= 1;
        zvt::AlignedTensor Y =
            zvt::aligned_tensor(c.y_pack, c.N, m.y_groups(), m.oh(), m.ow(), kCanary);
        std::vector<uint8_t> ws(m.workspace());
        const zvela::ConvAttr a = m.attr();
        EXPECT_EQ(zvela::conv_arm(&X.t, &W, nullptr, &Y.t, ws.data(), int64_t(ws.size()), &a),
                  ZVELA_SHAPE_DISAGREES);
        for (float v : Y.buf) ASSERT_EQ(v, kCanary);
    }
}

// The 1x1 kernels into pack 4 keep each output's sum bit for bit: its bias, then one fused
// multiply-add per input in ascending order, at every position. Output blocks of 8 and 4 (Cout
// 12), inputs in blocks of 4 or 8 with singles after (6, 11, 3); stride 1 with vector and single
// position tails (sizes 27, 5); stride 2 at widths whose last columns leave the vector steps
// (15, 9).
TEST(PackOneToFourK1, KeepTheSumOrder) {
    const struct {
        uint32_t C, H, W, Cout, stride;
    } cases[] = {{6, 3, 9, 12, 1}, {11, 1, 5, 8, 1}, {3, 2, 15, 4, 2}, {9, 5, 9, 12, 2}};
    for (const auto& c : cases)
        for (const bool aligned : {true, false}) {
            SCOPED_TRACE(std::to_string(c.C) + " -> " + std::to_string(c.Cout) + " " +
                         std::to_string(c.H) + "x" + std::to_string(c.W) + " stride " +
                         std::to_string(c.stride) + (aligned ? " aligned" : " dense") + " input");
            const uint32_t oh = (c.H - 1) / c.stride + 1, ow = (c.W - 1) / c.stride + 1;
            std::vector<float> x = uniform(size_t(c.C) * c.H * c.W, 21);
            const std::vector<float> w = uniform(size_t(c.Cout) * c.C, 22), b = uniform(c.Cout, 23);
            zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), 1, 1, c.C, c.H, c.W);
            const zvela::Tensor dense =
                zvt::record({1, c.C, c.H, c.W}, ZVELA_FLOAT32, 1, 0, 0, x.data());
            zvt::AlignedTensor Y = zvt::aligned_tensor(4, 1, c.Cout / 4, oh, ow, kCanary);
            const zvela::Tensor wt =
                zvt::record({c.Cout, c.C}, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(w.data()));
            const zvela::Tensor bt =
                zvt::record({c.Cout}, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(b.data()));
            std::vector<uint8_t> scratch(4 * (size_t(c.C) * c.H * c.W + size_t(c.Cout) * oh * ow) +
                                         16);
            (c.stride == 1 ? zvela::conv_pack1to4_k1s1 : zvela::conv_pack1to4_k1s2)(
                aligned ? &X.t : &dense, &Y.t, &wt, &bt, scratch.data());
            for (uint32_t p = 0; p < c.Cout; ++p)
                for (uint32_t i = 0; i < oh; ++i)
                    for (uint32_t j = 0; j < ow; ++j) {
                        float acc = b[p];
                        for (uint32_t q = 0; q < c.C; ++q)
                            acc = std::fma(x[(size_t(q) * c.H + c.stride * i) * c.W + c.stride * j],
                                           w[p * c.C + q], acc);
                        ASSERT_EQ(Y.plane(0, p / 4)[(i * ow + j) * 4 + p % 4], acc)
                            << "output " << p << " row " << i << " column " << j;
                    }
        }
}

}  // namespace

namespace {

// Dense pack-1 planes to channel-aligned and back, and into pack 4 from either storage, at plane
// sizes 5, 6, 7 (one, two, three elements past the 4-element steps) and 8.
TEST(PackOneConversions, RoundTripAndInterleave) {
    for (uint32_t w : {5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(w);
        const uint32_t C = 8, H = 1;
        const auto x = uniform(size_t(C) * H * w, w);
        std::vector<float> dense(x);
        zvela::Tensor d = zvt::record({1, C, H, w}, ZVELA_FLOAT32, 1, 0, 0, dense.data());
        d.elem_size = 4;
        zvt::AlignedTensor aligned = zvt::aligned_tensor(1, 1, C, H, w, kCanary);
        aligned.t.shape.dims[1] = 0;  // the conversion gives dst the source's shape
        zvela::convert_aligned_layout(&d, &aligned.t);
        EXPECT_EQ(aligned.t.shape.dims[1], C);
        const zvt::AlignedTensor want = zvt::nchw_to_aligned(x.data(), 1, 1, C, H, w);
        // Planes and their alignment tails (zeros) as the reference lays them.
        EXPECT_EQ(std::memcmp(aligned.buf.data(), want.buf.data(), want.span_floats() * 4), 0);

        std::vector<float> back(x.size(), kCanary);
        zvela::Tensor b = zvt::record({1, C, H, w}, ZVELA_FLOAT32, 1, 0, 0, back.data());
        zvela::convert_aligned_layout(&aligned.t, &b);
        EXPECT_EQ(back, x);

        const zvt::AlignedTensor want4 = zvt::nchw_to_aligned(x.data(), 4, 1, C, H, w);
        for (const zvela::Tensor* src : {&d, &aligned.t}) {
            zvt::AlignedTensor p4 = zvt::aligned_tensor(4, 1, C / 4, H, w, kCanary);
            zvela::convert_packing_pack1to4(src, &p4.t);
            EXPECT_EQ(std::memcmp(p4.buf.data(), want4.buf.data(), want4.span_floats() * 4), 0)
                << (src->aligned ? "aligned" : "dense") << " source";
            EXPECT_EQ(p4.buf[want4.span_floats()], kCanary);
        }
    }
}

// Two records with the same channel-aligned flag: the message, dst takes the shape, no data.
TEST(PackOneConversions, EqualFlagsCopyNothing) {
    std::vector<float> src(12, 1.0f), dst(12, kCanary);
    zvela::Tensor s = zvt::record({1, 2, 2, 3}, ZVELA_FLOAT32, 1, 0, 0, src.data());
    zvela::Tensor d = zvt::record({1, 1, 1, 1}, ZVELA_FLOAT32, 1, 0, 0, dst.data());
    ::testing::internal::CaptureStdout();
    zvela::convert_aligned_layout(&s, &d);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "error, please check graph!\n");
    EXPECT_EQ(d.shape.dims[1], 2u);
    EXPECT_EQ(d.shape.dims[3], 3u);
    for (float v : dst) EXPECT_EQ(v, kCanary);
}

}  // namespace

namespace {

// One layer of the network below.
struct Layer {
    uint32_t C, H, W, Cout, k, s, pad, x_pack, y_pack;

    zvt::PackConvModel packed() const {
        zvt::PackConvModel m{1, C, H, W, Cout};
        m.x_pack = x_pack;
        m.y_pack = y_pack;
        m.rec = zvt::ConvAttrs{{1, 1, 1}, {k, k, 1}, {pad, pad, pad, pad, 0, 0}, {s, s, 1}, 1};
        return m;
    }
};

// The float chain of the layers in double on |x|, |w|, |b|: every output's magnitude bound.
std::vector<double> chain_magnitude(const std::vector<Layer>& net, const std::vector<float>& x,
                                    const std::vector<std::vector<float>>& w,
                                    const std::vector<std::vector<float>>& b) {
    std::vector<float> in(x.size());
    for (size_t i = 0; i < x.size(); ++i) in[i] = std::fabs(x[i]);
    std::vector<double> out;
    for (size_t l = 0; l < net.size(); ++l) {
        const Layer& L = net[l];
        std::vector<float> wa(w[l].size()), ba(b[l].size());
        for (size_t i = 0; i < wa.size(); ++i) wa[i] = std::fabs(w[l][i]);
        for (size_t i = 0; i < ba.size(); ++i) ba[i] = std::fabs(b[l][i]);
        const zvt::RefConv r = zvt::ref_conv2d(
            in.data(), int(L.C), int(L.H), int(L.W), wa.data(), ba.data(), int(L.Cout), int(L.k),
            int(L.k), int(L.s), int(L.s), 1, 1, int(L.pad), int(L.pad), int(L.pad), int(L.pad), 1);
        out = r.value;
        in.assign(out.begin(), out.end());
    }
    return out;
}

// A network that enters a pack-4 network through a pack-1 first layer and leaves it through a
// pack-4 -> 1 layer gives the dense engine's result, within the rounding two summation orders
// of the chain can collect.
TEST(PackOneModel, EntersAndLeavesPackFourThroughPackOne) {
    const std::vector<Layer> net = {
        {1, 40, 36, 16, 3, 2, 1, 1, 4},   // first layer, 3x3 stride 2, pack 1 -> 4
        {16, 20, 18, 16, 5, 1, 2, 4, 4},  // pack 4 -> 4
        {16, 20, 18, 1, 3, 2, 1, 4, 1},   // out through pack 4 -> 1, general window kernel
    };
    const std::vector<PackRouteId> routes = {zvela::kPack1to4K3S2, zvela::kPack4K5S1,
                                             zvela::kPack4to1General};
    const auto x = uniform(size_t(net[0].H) * net[0].W, 31);
    std::vector<std::vector<float>> w, b;
    for (size_t l = 0; l < net.size(); ++l) {
        w.push_back(uniform(size_t(net[l].Cout) * net[l].C * net[l].k * net[l].k, 40 + l));
        b.push_back(uniform(net[l].Cout, 50 + l));
    }
    zvt::ModelBuilder dense, packed;
    dense.input("x0", {1, 1, net[0].H, net[0].W});
    zvt::TensorSpec& x0 = packed.input("x0", {1, 1, net[0].H, net[0].W});
    x0.aligned = 1;
    uint64_t ws = 0;
    for (size_t l = 0; l < net.size(); ++l) {
        const Layer& L = net[l];
        const zvt::PackConvModel m = L.packed();
        ASSERT_EQ(m.route(), routes[l]) << "layer " << l;
        ws = std::max(ws, m.workspace());
        const std::string n = std::to_string(l), in = "x" + n, out = "x" + std::to_string(l + 1);
        dense.constant("w" + n, {L.Cout, L.C, L.k, L.k}, ZVELA_FLOAT32, w[l]);
        dense.constant("b" + n, {L.Cout}, ZVELA_FLOAT32, b[l]);
        dense.tensor(out, {1, L.Cout, m.oh(), m.ow()});
        dense.node("Conv", {in, "w" + n, "b" + n}, {out}, zvt::record_bytes(m.rec));
        const zvt::StoredWeight sw = m.weight(w[l]);
        packed.constant("w" + n, sw.dims, ZVELA_FLOAT32, sw.data);
        packed.constant("b" + n, {m.y_groups() * L.y_pack}, ZVELA_FLOAT32,
                        zvt::packed_bias(b[l], L.Cout, 1, L.y_pack));
        zvt::TensorSpec& y = packed.tensor(out, {1, m.y_groups(), m.oh(), m.ow()});
        y.pack = uint8_t(L.y_pack);
        y.elem_size = uint8_t(4 * L.y_pack);
        y.aligned = 1;
        packed.node("Conv", {in, "w" + n, "b" + n}, {out}, zvt::record_bytes(m.rec));
    }
    dense.output("x3").workspace_size(int64_t(1) << 22);
    packed.output("x3").workspace_size(int64_t(ws));
    const zvt::TensorData in = zvt::f32({1, 1, net[0].H, net[0].W}, x);
    const zvt::RunResult rd = zvt::run_model(dense.finish(), {in});
    const zvt::RunResult rp = zvt::run_model(packed.finish(), {in});
    ASSERT_EQ(rd.status, 0) << rd.stage;
    ASSERT_EQ(rp.status, 0) << rp.stage;
    const std::vector<float> yd = rd.outputs[0].as<float>(), yp = rp.outputs[0].as<float>();
    const std::vector<double> mag = chain_magnitude(net, x, w, b);
    ASSERT_EQ(yd.size(), mag.size());
    ASSERT_EQ(yp.size(), mag.size());
    double terms = 0;
    for (const Layer& L : net) terms += L.C * L.k * L.k + 3;
    for (size_t i = 0; i < mag.size(); ++i)
        ASSERT_LE(std::fabs(double(yp[i]) - yd[i]), 2 * terms * FLT_EPSILON * mag[i])
            << "element " << i << ": packed " << yp[i] << ", dense " << yd[i];
}

}  // namespace
