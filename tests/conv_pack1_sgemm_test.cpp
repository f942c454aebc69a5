// The element-pack-1 im2col + sgemm: every register tile of its list and the tile and block cuts
// bit for bit against the ordered chain, the im2col front end on width-first geometry against the
// naive convolution, and its three routes through the channel-packed dispatch with their weight,
// workspace and border checks, and as a model through zForward.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "channel_layout.h"
#include "ops/arm/conv_arm.h"
#include "ops/arm/kernel_ncnn/conv_float_routes.h"
#include "ops/arm/kernel_ncnn/conv_sgemm_pack1.h"
#include "support/fatal_guard.h"
#include "support/pack4_layout.h"
#include "support/pack4_weights.h"
#include "support/random_data.h"
#include "support/ref_conv.h"
#include "support/ref_sgemm_pack1.h"
#include "support/runner.h"
#include "support/tensor_record.h"
#include "zvela_asr.h"

namespace {

constexpr float kCanary = -7777.0f;
constexpr uint8_t kGuard = 0xA5;

std::vector<float> values(size_t n, uint32_t seed) { return zvt::random_values(n, -1, 1, seed); }

// The pack-1 block weight of `outch` x `inch` channels over `maxk` taps (one group), as the
// route table lays it: [blocks, inch, 8 maxk].
zvt::StoredWeight block_weight(const std::vector<float>& plain, int32_t inch, int32_t outch,
                               int32_t kh, int32_t kw) {
    zvela::PackConvShape s{};
    s.in_pack = s.out_pack = 1;
    s.nc = s.inch = inch;
    s.outch = outch;
    s.kh = kh;
    s.kw = kw;
    const zvt::PlainWeight pw{plain.data(), uint32_t(outch), uint32_t(inch),
                              uint32_t(kh), uint32_t(kw),    1};
    return zvt::pack_route_weight(pw, s, zvela::kPack1K1S2Sgemm);
}

// One call of the core on an im2col matrix of random values whose channel alignment gaps hold
// NaN (a read of them poisons the result), with guards after the tile buffer and canaries in
// every output channel's alignment tail.
struct CoreRun {
    std::vector<float> got, want;
    bool tails_intact = true, tiles_in_bounds = true;
};

CoreRun run_core(int32_t size, int32_t outch, int32_t maxk, int32_t inch, bool bias,
                 uint32_t seed) {
    const int32_t nn = maxk * inch;
    const std::vector<float> m = values(size_t(nn) * size, seed);
    const std::vector<float> w = values(size_t(outch) * nn, seed + 1);
    const std::vector<float> b = values(size_t(outch), seed + 2);
    const int64_t cstep_m = int64_t(zvela::align_size(uint64_t(size) * maxk * 4, 16) / 4);
    std::vector<float> col(size_t(cstep_m) * inch, std::numeric_limits<float>::quiet_NaN());
    for (int32_t q = 0; q < inch; ++q)
        std::memcpy(col.data() + q * cstep_m, m.data() + size_t(q) * maxk * size,
                    size_t(maxk) * size * 4);
    const zvt::StoredWeight sw = block_weight(w, inch, outch, 1, maxk);
    const uint64_t tile_bytes = zvela::sgemm_pack1_tile_bytes(size, maxk, inch);
    std::vector<uint8_t> tiles(tile_bytes + 64, kGuard);
    const int32_t ocstep = int32_t(zvela::aligned_cstep(uint64_t(size), 1, 4));
    std::vector<float> out(size_t(ocstep) * outch + 4, kCanary);
    zvela::im2col_sgemm_pack1(col.data(), sw.data.data(), bias ? b.data() : nullptr, out.data(),
                              reinterpret_cast<float*>(tiles.data()), size, maxk, inch, 4,
                              int32_t(sw.dims[2] * sw.dims[3]), 4, outch, ocstep, 4);
    CoreRun r;
    for (size_t i = tile_bytes; i < tiles.size(); ++i)
        if (tiles[i] != kGuard) r.tiles_in_bounds = false;
    for (int32_t p = 0; p < outch; ++p) {
        for (int32_t j = 0; j < size; ++j) r.got.push_back(out[size_t(p) * ocstep + j]);
        for (int32_t j = size; j < ocstep; ++j)
            if (out[size_t(p) * ocstep + j] != kCanary) r.tails_intact = false;
    }
    for (size_t i = size_t(ocstep) * outch; i < out.size(); ++i)
        if (out[i] != kCanary) r.tails_intact = false;
    r.want = zvt::ref_sgemm_pack1(m, w, bias ? b.data() : nullptr, size, outch, nn);
    return r;
}

::testing::AssertionResult same_bits(const std::vector<float>& got, const std::vector<float>& want,
                                     int32_t size) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " values, want " << want.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (std::memcmp(&got[i], &want[i], 4) != 0)
            return ::testing::AssertionFailure()
                   << "channel " << i / size_t(size) << " column " << i % size_t(size) << ": "
                   << got[i] << ", want " << want[i];
    return ::testing::AssertionSuccess();
}

// Each register tile alone (size = its columns, outch = its channels) at reduction lengths with
// and without whole steps of four and a tail.
class SgemmPack1Tile : public ::testing::TestWithParam<zvela::SgemmPack1Tile> {};

TEST_P(SgemmPack1Tile, GivesTheOrderedChainBits) {
    const zvela::SgemmPack1Tile& t = GetParam();
    const struct { int32_t maxk, inch; } lengths[] = {{1, 3}, {1, 4}, {9, 1}, {1, 70}, {3, 5}};
    for (const auto& l : lengths)
        for (bool bias : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "nn " << l.maxk * l.inch << " bias " << bias);
            const CoreRun r = run_core(t.columns, t.channels, l.maxk, l.inch, bias, 3);
            EXPECT_TRUE(same_bits(r.got, r.want, t.columns));
            EXPECT_TRUE(r.tails_intact);
            EXPECT_TRUE(r.tiles_in_bounds);
        }
}

INSTANTIATE_TEST_SUITE_P(List, SgemmPack1Tile,
                         ::testing::ValuesIn(zvela::kSgemmPack1Tiles,
                                             zvela::kSgemmPack1Tiles + zvela::kSgemmPack1TileCount),
                         [](const ::testing::TestParamInfo<zvela::SgemmPack1Tile>& i) {
                             return std::string("tile_") + i.param.name;
                         });

// Mixed cuts: every column tile after an 8-wide one lands in its own slot and every block after
// an 8-channel one reads its own step.
TEST(SgemmPack1Core, TileAndBlockCuts) {
    const struct {
        int32_t size, outch, maxk, inch;
        bool bias;
    } cases[] = {
        {3, 3, 1, 3, true},    // single columns and channels only, no whole step
        {7, 13, 1, 5, true},   // a 4-wide tile then 3 columns; blocks 8, 4, 1
        {13, 13, 9, 2, true},  // tiles 8, 4, 1
        {13, 7, 3, 3, false},  // no bias
        {29, 20, 2, 9, true},  // three 8-wide tiles, a 4 and a 1; blocks 8, 8, 4
        {1, 1, 1, 1, true},    // one output of one term
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << c.size << " outch " << c.outch << " maxk "
                                          << c.maxk << " inch " << c.inch);
        const CoreRun r = run_core(c.size, c.outch, c.maxk, c.inch, c.bias, 17);
        EXPECT_TRUE(same_bits(r.got, r.want, c.size));
        EXPECT_TRUE(r.tails_intact);
        EXPECT_TRUE(r.tiles_in_bounds);
    }
    // The tile list is the whole set the cuts need: 8, 4 and 1 by 8, 4 and 1.
    std::set<std::pair<int32_t, int32_t>> shapes;
    for (int i = 0; i < zvela::kSgemmPack1TileCount; ++i)
        shapes.insert({zvela::kSgemmPack1Tiles[i].channels, zvela::kSgemmPack1Tiles[i].columns});
    EXPECT_EQ(shapes.size(), 9u);
}

// The front end on an unpadded image (the dispatch borders it first), geometry width first.
struct FrontCase {
    const char* name;
    int32_t C, H, W, Cout, kh, kw, sh, sw, dh, dw;
};

TEST(ConvPack1Im2col, MatchesNaiveConvolutionWidthFirst) {
    // clang-format off
    const FrontCase cases[] = {
        // name                            C   H   W Cout kh kw sh sw dh dw
        {"kernel (3, 1) strides (2, 1)",   5,  9, 16, 11,  3, 1, 2, 1, 1, 1},
        {"3x3 s2 output 7 x 7",            6, 15, 15, 13,  3, 3, 2, 2, 1, 1},
        {"1x1 s2 odd extents",             9,  7, 10,  6,  1, 1, 2, 2, 1, 1},
        {"kernel (2, 3) dilation (2, 1)",  3,  8, 11,  9,  2, 3, 1, 2, 2, 1},
    };
    // clang-format on
    for (const FrontCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto x = values(size_t(c.C) * c.H * c.W, 5);
        const auto w = values(size_t(c.Cout) * c.C * c.kh * c.kw, 6);
        const auto b = values(size_t(c.Cout), 7);
        const zvt::RefConv want =
            zvt::ref_conv2d(x.data(), c.C, c.H, c.W, w.data(), b.data(), c.Cout, c.kh, c.kw, c.sh,
                            c.sw, c.dh, c.dw, 0, 0, 0, 0, 1);
        zvt::AlignedTensor X =
            zvt::nchw_to_aligned(x.data(), 1, 1, uint32_t(c.C), uint32_t(c.H), uint32_t(c.W));
        zvt::AlignedTensor Y = zvt::aligned_tensor(1, 1, uint32_t(c.Cout), uint32_t(want.oh),
                                                   uint32_t(want.ow), kCanary);
        const zvt::StoredWeight sw = block_weight(w, c.C, c.Cout, c.kh, c.kw);
        zvela::Tensor W = zvt::record({sw.dims[1], sw.dims[2], sw.dims[3]}, ZVELA_FLOAT32, 1, 0, 0,
                                      const_cast<float*>(sw.data.data()));
        const uint64_t need =
            zvela::conv_pack1_im2col_sgemm_scratch(int64_t(want.oh) * want.ow, c.kh * c.kw, c.C);
        std::vector<uint8_t> scratch(need + 64, kGuard);
        zvela::conv_pack1_im2col_sgemm(&X.t, &Y.t, &W, b.data(), scratch.data(), c.kw, c.kh, c.dw,
                                       c.dh, c.sw, c.sh);
        EXPECT_EQ(zvt::conv_mismatch_text(zvt::aligned_to_nchw(Y.t, uint32_t(c.Cout)), 0, want),
                  "");
        for (size_t i = need; i < scratch.size(); ++i) ASSERT_EQ(scratch[i], kGuard) << i;
        for (size_t i = Y.span_floats(); i < Y.buf.size(); ++i) ASSERT_EQ(Y.buf[i], kCanary);
    }
}

// A convolution through the channel-packed dispatch on element-pack-1 tensors.
struct RouteCase {
    const char* name;
    uint32_t C, H, W, Cout, k, s, pad;
    bool bias;
    zvela::PackRouteId route;

    zvt::PackConvModel model() const {
        zvt::PackConvModel m{1, C, H, W, Cout};
        m.x_pack = m.y_pack = 1;
        m.rec = zvt::ConvAttrs{{1, 1, 1}, {k, k, 1}, {pad, pad, pad, pad, 0, 0}, {s, s, 1}, 1};
        return m;
    }
};

// clang-format off
const RouteCase kRoutes[] = {
    // name                                C   H   W Cout k  s pad bias route
    {"1x1 s1 65 -> 70, padded",           65,  5,  6, 70, 1, 1, 1, true,  zvela::kPack1K1S1Sgemm},
    {"1x1 s1 64 -> 67, no bias",          64,  3,  9, 67, 1, 1, 0, false, zvela::kPack1K1S1Sgemm},
    {"1x1 s2 7 -> 13",                     7,  9, 12, 13, 1, 2, 0, true,  zvela::kPack1K1S2Sgemm},
    {"3x3 s2 output height 7",             5, 13, 20,  9, 3, 2, 1, true,  zvela::kPack1K3S2Sgemm},
    {"3x3 s2 output 1 x 1",                3,  3,  3,  4, 3, 2, 0, false, zvela::kPack1K3S2Sgemm},
};
// clang-format on

struct RouteRun {
    int status = -1;
    std::vector<float> y;  // NCHW when computed, the raw output storage otherwise
    bool outside_intact = true;
};

RouteRun run_route(const RouteCase& c, int64_t ws_delta = 0, uint32_t weight_cut = 0) {
    const zvt::PackConvModel m = c.model();
    const auto x = values(size_t(c.C) * c.H * c.W, 1);
    const auto w = values(size_t(c.Cout) * c.C * c.k * c.k, 2);
    const auto b = values(size_t(c.Cout), 3);
    zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), 1, 1, c.C, c.H, c.W);
    zvt::StoredWeight sw = m.weight(w);
    sw.dims[sw.dims.size() - 3] -= weight_cut;  // fewer blocks
    zvela::Tensor W = zvt::record(sw.dims, ZVELA_FLOAT32, 1, 0, 0, sw.data.data());
    std::vector<float> bias = b;
    zvela::Tensor B = zvt::record({c.Cout}, ZVELA_FLOAT32, 1, 0, 0, bias.data());
    zvt::AlignedTensor Y = zvt::aligned_tensor(1, 1, c.Cout, m.oh(), m.ow(), kCanary);
    const int64_t ws_bytes = int64_t(m.workspace()) + ws_delta;
    std::vector<uint8_t> ws(size_t(ws_bytes) + 256, kGuard);
    const zvela::ConvAttr a = m.attr();
    RouteRun r;
    r.status = zvela::conv_arm(&X.t, &W, c.bias ? &B : nullptr, &Y.t, ws.data(), ws_bytes, &a);
    for (size_t i = size_t(ws_bytes); i < ws.size(); ++i)
        if (ws[i] != kGuard) r.outside_intact = false;
    for (size_t i = Y.span_floats(); i < Y.buf.size(); ++i)
        if (Y.buf[i] != kCanary) r.outside_intact = false;
    r.y = r.status == 0 ? zvt::aligned_to_nchw(Y.t, c.Cout) : Y.buf;
    return r;
}

std::string route_mismatch(const RouteCase& c, const std::vector<float>& y) {
    const auto x = values(size_t(c.C) * c.H * c.W, 1);
    const auto w = values(size_t(c.Cout) * c.C * c.k * c.k, 2);
    const auto b = values(size_t(c.Cout), 3);
    const int p = int(c.pad);
    const zvt::RefConv want = zvt::ref_conv2d(x.data(), int(c.C), int(c.H), int(c.W), w.data(),
                                              c.bias ? b.data() : nullptr, int(c.Cout), int(c.k),
                                              int(c.k), int(c.s), int(c.s), 1, 1, p, p, p, p, 1);
    return zvt::conv_mismatch_text(y, 0, want);
}

TEST(ConvPack1SgemmRoutes, MatchNaiveConvolution) {
    for (const RouteCase& c : kRoutes) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.model().route(), c.route) << zvela::pack_conv_route(c.model().route()).name;
        const RouteRun r = run_route(c);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(route_mismatch(c, r.y), "");
        EXPECT_TRUE(r.outside_intact);
    }
    // The 1x1 stride-1 output covers the bordered image: its border is the bias alone.
    const RouteCase& padded = kRoutes[0];
    const RouteRun r = run_route(padded);
    const auto b = values(size_t(padded.Cout), 3);
    const uint32_t oh = padded.H + 2, ow = padded.W + 2;
    for (uint32_t p = 0; p < padded.Cout; ++p)
        for (uint32_t x = 0; x < ow; ++x) {
            EXPECT_EQ(r.y[(size_t(p) * oh) * ow + x], b[p]);
            EXPECT_EQ(r.y[(size_t(p) * oh + oh - 1) * ow + x], b[p]);
        }
}

// The workspace each route states is every byte it writes: exactly enough runs and leaves what
// follows alone; one byte short is refused before anything is written.
TEST(ConvPack1SgemmRoutes, WorkspaceExactAndOneByteShort) {
    std::set<int> done;
    for (const RouteCase& c : kRoutes) {
        if (!done.insert(c.route).second) continue;
        SCOPED_TRACE(c.name);
        const RouteRun ok = run_route(c);
        EXPECT_EQ(ok.status, 0);
        EXPECT_TRUE(ok.outside_intact);
        zvt::LogCapture log;
        const RouteRun shy = run_route(c, -1);
        EXPECT_EQ(shy.status, ZVELA_BAD_ARGUMENT);
        EXPECT_NE(log.text().find("critical"), std::string::npos);
        EXPECT_TRUE(shy.outside_intact);
        for (float v : shy.y) ASSERT_EQ(v, kCanary);
    }
}

// A weight one block short, or with blocks closer than the widest block, is refused before the
// kernel reads it.
TEST(ConvPack1SgemmRoutes, ShortWeightIsRefused) {
    std::set<int> done;
    for (const RouteCase& c : kRoutes) {
        if (!done.insert(c.route).second) continue;
        SCOPED_TRACE(c.name);
        const RouteRun r = run_route(c, 0, 1);
        EXPECT_EQ(r.status, ZVELA_SHAPE_DISAGREES);
        for (float v : r.y) ASSERT_EQ(v, kCanary);
    }
    // Rows one float too short for an 8-channel block.
    const RouteCase& c = kRoutes[2];
    const zvt::PackConvModel m = c.model();
    const auto x = values(size_t(c.C) * c.H * c.W, 1);
    zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), 1, 1, c.C, c.H, c.W);
    zvt::StoredWeight sw = m.weight(values(size_t(c.Cout) * c.C, 2));
    sw.dims[3] -= 1;
    zvela::Tensor W = zvt::record(sw.dims, ZVELA_FLOAT32, 1, 0, 0, sw.data.data());
    zvt::AlignedTensor Y = zvt::aligned_tensor(1, 1, c.Cout, m.oh(), m.ow(), kCanary);
    std::vector<uint8_t> ws(m.workspace());
    const zvela::ConvAttr a = m.attr();
    EXPECT_EQ(zvela::conv_arm(&X.t, &W, nullptr, &Y.t, ws.data(), int64_t(ws.size()), &a),
              ZVELA_SHAPE_DISAGREES);
    for (float v : Y.buf) ASSERT_EQ(v, kCanary);
}

// As a model: an Align node makes the element-pack-1 input, the builder stores the weight the
// dispatch picks (rank 5 for the 1x1 stride-1 route) and the workspace that route needs.
TEST(ConvPack1SgemmRoutes, RunThroughZForward) {
    for (const RouteCase& c : kRoutes) {
        SCOPED_TRACE(c.name);
        const zvt::PackConvModel m = c.model();
        const auto x = values(size_t(c.C) * c.H * c.W, 1);
        const auto w = values(size_t(c.Cout) * c.C * c.k * c.k, 2);
        const auto b = values(size_t(c.Cout), 3);
        const zvt::Bytes bytes = m.model(w, c.bias ? b : std::vector<float>{});
        zvt::Session s;
        std::string stage;
        ASSERT_EQ(s.open(bytes, {zvt::f32({1, c.C, c.H, c.W}, x)}, stage), 0) << stage;
        ASSERT_EQ(zForward(s.exec), 0);
        zTensor out{};
        ASSERT_EQ(zGetOutput(s.exec, 0, &out), 0);
        EXPECT_EQ(route_mismatch(c, zvt::aligned_bytes_to_nchw(out.data, 1, 1, c.Cout, m.oh(),
                                                               m.ow(), c.Cout)),
                  "");
    }
}

}  // namespace
