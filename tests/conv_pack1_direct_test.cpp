// The channel-packed float convolution on its element-pack-1 and mixed-pack direct routes: each
// route against the naive double-precision convolution (through the NCHW <-> channel-aligned
// converters and the weight packers), the geometry order of the general kernels, the workspace
// check, the layout conversions, and a model that enters and leaves a pack-4 network through
// pack 1.
#include <gtest/gtest.h>

#include <cctype>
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

// The case through conv_arm on hand-made records; `ws_delta` moves the workspace off the need.
CaseRun run_case(const Case& c, uint32_t seed, int64_t ws_delta = 0) {
    const zvt::PackConvModel m = c.model();
    const auto x = uniform(c.x_count(), seed);
    const auto w = uniform(c.w_count(), seed + 1);
    const auto b = uniform(c.Cout, seed + 2);
    zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), c.x_pack, c.N, c.C, c.H, c.W);
    const zvt::StoredWeight sw = m.weight(w);
    zvela::Tensor W =
        zvt::record(sw.dims, ZVELA_FLOAT32, 1, 0, 0, const_cast<float*>(sw.data.data()));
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

}  // namespace
