// The Winograd kernels of the channel-packed engine, each over the padded sizes its size rule
// sends to it: against the double convolution within the rounding bound of a Winograd
// evaluation, and bit for bit against the scalar model of the kernel's operation order; a tile's
// value independent of the block it falls in; scratch exactly its need or
// one byte short; a weight view too small for the convolution. Input, weight, scratch and output
// end at protected pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "channel_layout.h"
#include "dtype.h"
#include "ops/arm/kernel_ncnn/conv_winograd_pack4.h"
#include "support/guard_page.h"
#include "support/pack4_layout.h"
#include "support/pack_winograd.h"
#include "support/ref_conv.h"
#include "support/ref_winograd.h"
#include "support/ref_winograd_model.h"
#include "support/tensor_record.h"

namespace zvela {
void PrintTo(const WinogradKernelEntry& e, std::ostream* os) { *os << e.name; }
}  // namespace zvela

namespace {

using zvela::WinogradKernelEntry;

std::vector<WinogradKernelEntry> entries() {
    size_t n = 0;
    const WinogradKernelEntry* t = zvela::winograd_kernel_entries(&n);
    return std::vector<WinogradKernelEntry>(t, t + n);
}

std::vector<float> random_floats(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& f : v) f = d(rng);
    return v;
}

enum class Bias { kPresent, kNullTensor, kNullData };

// One convolution of one group: C_in and C_out count channels; the padded input is H x W.
struct Case {
    int cin, cout, H, W;
    Bias bias = Bias::kPresent;
    int weight_rank = 3;        // of the view: 3 dense, 4 aligned
    int group = 1, g = 0;       // the weight is packed for `group` groups; the view is group g's
    int64_t scratch_delta = 0;  // scratch bytes beyond (or below) the kernel's need
};

struct Result {
    int status = -1;
    std::vector<float> y;  // NCHW
    bool scratch_untouched = false;
    bool output_untouched = false;
};

struct Data {
    std::vector<float> x, w, b;  // input NCHW, weights of every group, bias
};

Data make_data(const Case& k, uint32_t seed) {
    std::mt19937 rng(seed);
    Data d;
    d.x = random_floats(size_t(k.cin) * k.H * k.W, rng);
    d.w = random_floats(size_t(k.group) * k.cout * k.cin * 9, rng);
    d.b = random_floats(size_t(k.cout), rng);
    return d;
}

int64_t out_channels(const WinogradKernelEntry& e, int cout) {
    return e.out_pack == 4 ? cout / 4 : cout;
}
int64_t in_channels(const WinogradKernelEntry& e, int cin) {
    return e.in_pack == 4 ? cin / 4 : cin;
}

// The padded image in the kernel's input pack.
zvt::AlignedTensor input_of(const WinogradKernelEntry& e, const Case& k, const Data& d) {
    return zvt::nchw_to_aligned(d.x.data(), uint32_t(e.in_pack), 1, uint32_t(k.cin), uint32_t(k.H),
                                uint32_t(k.W));
}

Result run(const WinogradKernelEntry& e, const Case& k, const Data& d) {
    using U = uint32_t;
    const int oh = k.H - 2, ow = k.W - 2;
    const zvt::WinogradWeight packed =
        zvt::winograd_packer(e.name)(d.w.data(), k.cout, k.cin, k.group);

    const zvt::AlignedTensor xp = input_of(e, k, d);
    zvt::GuardedArray<float> gx(xp.span_floats()), gw(packed.group_floats()), gb(d.b.size());
    gx.assign(xp.buf.data());
    gw.assign(packed.data.data() + k.g * packed.group_floats());
    gb.assign(d.b.data());
    const U out_c = U(out_channels(e, k.cout));
    const size_t out_floats = zvt::aligned_bytes(U(e.out_pack), 1, out_c, U(oh), U(ow)) / 4;
    zvt::GuardedArray<float> gy(out_floats);
    for (size_t i = 0; i < out_floats; ++i) gy.data()[i] = std::numeric_limits<float>::quiet_NaN();

    zvela::Tensor in = zvt::record({1, U(in_channels(e, k.cin)), U(k.H), U(k.W)}, zvela::kFloat32,
                                   uint8_t(e.in_pack), 1, 0, gx.data());
    zvela::Tensor out = zvt::record({1, out_c, U(oh), U(ow)}, zvela::kFloat32, uint8_t(e.out_pack),
                                    1, 0, gy.data());
    const std::vector<uint32_t>& wd = packed.dims;
    zvela::Tensor w =
        k.weight_rank == 4
            ? zvt::record({1, wd[1], wd[2], wd[3]}, zvela::kFloat32, 1, 0, 0, gw.data())
            : zvt::record({wd[1], wd[2], wd[3]}, zvela::kFloat32, 1, 0, 0, gw.data());
    zvela::Tensor bt = zvt::record({U(k.cout)}, zvela::kFloat32, 1, 0, 0,
                                   k.bias == Bias::kNullData ? nullptr : gb.data());

    const uint64_t need = e.scratch_bytes(in_channels(e, k.cin), out_channels(e, k.cout), oh, ow);
    const size_t have = size_t(int64_t(need) + k.scratch_delta);
    zvt::GuardedBuffer scratch(have, 0xa5);
    Result r;
    r.status =
        e.kernel(&in, &out, &w, k.bias == Bias::kNullTensor ? nullptr : &bt, scratch.data(), have);
    r.scratch_untouched = true;
    for (size_t i = 0; i < have; ++i) r.scratch_untouched &= scratch.data()[i] == 0xa5;
    r.output_untouched = true;
    for (size_t i = 0; i < out_floats; ++i) r.output_untouched &= std::isnan(gy.data()[i]);
    EXPECT_EQ(out.shape.dims[2], U(oh));
    EXPECT_EQ(out.shape.dims[3], U(ow));
    r.y = zvt::aligned_bytes_to_nchw(gy.data(), U(e.out_pack), 1, out_c, U(oh), U(ow), U(k.cout));
    return r;
}

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Every output within the Winograd rounding bound of the double convolution, and equal to the
// scalar model of the kernel's rounding.
void expect_matches(const WinogradKernelEntry& e, const Case& k, const Data& d, const Result& r) {
    const float* w = d.w.data() + size_t(k.g) * k.cout * k.cin * 9;
    const float* b = k.bias == Bias::kPresent ? d.b.data() : nullptr;
    const zvt::RefConv want =
        zvt::ref_conv2d(d.x.data(), k.cin, k.H, k.W, w, b, k.cout, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1);
    const zvt::WinogradMatrices& mx = e.tile == 6 ? zvt::winograd63() : zvt::winograd43();
    const std::vector<double> mag =
        zvt::winograd_magnitude(mx, d.x.data(), k.cin, k.H, k.W, w, b, k.cout);
    const std::vector<float> model = zvt::winograd_model(e.tile, e.out_pack == 1, d.x.data(), k.cin,
                                                         k.H, k.W, w, b, k.cout, e.in_pack == 1);
    ASSERT_EQ(r.y.size(), want.value.size());
    ASSERT_EQ(model.size(), want.value.size());
    for (size_t i = 0; i < want.value.size(); ++i)
        ASSERT_EQ(bits(r.y[i]), bits(model[i]))
            << "output " << i << ": " << r.y[i] << " vs model " << model[i];
    for (size_t i = 0; i < want.value.size(); ++i)
        ASSERT_NEAR(r.y[i], want.value[i], zvt::winograd_tolerance(k.cin, mag[i]))
            << "output channel " << i / (want.oh * want.ow) << " row " << i / want.ow % want.oh
            << " column " << i % want.ow;
}

struct Size {
    int W, H;  // padded input
};

// Padded sizes that give every tile count the blocks distinguish: F(6,3) 11 x 8 (2 tiles),
// 13 and 14 (4, cropped or not), 20 (9 = 8 + 1), 26 (16 = 12 + 4), 32 (25 = 12 + 12 + 1),
// 68 x 8 (11), 44 x 8 (7), 92 x 8 (15), 8 x 8 (1), 80 x 8 (13 = 8 + 4 + 1 for the pack-1 cut),
// 9 x 15 (a 13 x 7 output cropped from 18 x 12); F(4,3) 6 x 6 (1), 7 x 6 (2), 10 (4), 22 x 10
// (10 = 8 + 2), 16 and 18 (16, cropped or not), 21 and 22 (25).
#if defined(__aarch64__)
const Size kSizes[] = {{11, 8}, {13, 13}, {32, 32}, {68, 8}, {8, 8},
                       {7, 6},  {22, 10}, {21, 21}, {80, 8}, {9, 15}};
#else
const Size kSizes[] = {{11, 8},  {13, 13}, {14, 14}, {20, 20}, {26, 26}, {32, 32},
                       {68, 8},  {44, 8},  {92, 8},  {8, 8},   {12, 12}, {20, 10},
                       {6, 6},   {7, 6},   {10, 10}, {22, 10}, {16, 16}, {18, 18},
                       {21, 21}, {22, 22}, {15, 17}, {80, 8},  {9, 15}};
#endif

struct Channels {
    int cin, cout;
};

// Pack 4 out: 1, 2 and 3 output groups (a lone last group), 1 to 3 input groups and a longer
// chain. Pack 1 out: no block of 8 or 4 (3), 4 + 2 (6), 8, 8 + 4 (12), 8 + 4 + 3 (15).
const Channels kPack4Channels[] = {{4, 4}, {8, 8}, {12, 12}, {32, 8}};
const Channels kPack1Channels[] = {{4, 3}, {8, 6}, {12, 8}, {4, 12}, {8, 15}};
// Pack 1 in and out: blocks of 4 + 1 + 1 + 1 (7), 8 + 4 + 1 (13), one of 8, two of 8; input
// channel counts that are no multiple of 4.
const Channels kPack1InChannels[] = {{5, 7}, {17, 13}, {3, 8}, {16, 16}};

class WinogradKernel : public ::testing::TestWithParam<WinogradKernelEntry> {};

TEST_P(WinogradKernel, MatchesReferenceOnEveryTileCut) {
    const WinogradKernelEntry& e = GetParam();
    ASSERT_NE(zvt::winograd_packer(e.name), nullptr);
    EXPECT_EQ(e.key, 331111);
    const std::vector<Channels> channels =
        e.in_pack == 1
            ? std::vector<Channels>(std::begin(kPack1InChannels), std::end(kPack1InChannels))
        : e.out_pack == 4
            ? std::vector<Channels>(std::begin(kPack4Channels), std::end(kPack4Channels))
            : std::vector<Channels>(std::begin(kPack1Channels), std::end(kPack1Channels));
    int index = 0;
    for (const Size& s : kSizes) {
        if (!e.serves(s.W, s.H)) continue;
        for (const Channels& ch : channels) {
            Case k{ch.cin, ch.cout, s.H, s.W};
            k.bias = Bias(index % 3);
            k.weight_rank = 3 + index % 2;
            if (index % 4 == 1) k.group = 2, k.g = 1;
            ++index;
            SCOPED_TRACE(std::string(e.name) + " padded " + std::to_string(s.W) + "x" +
                         std::to_string(s.H) + " cin " + std::to_string(k.cin) + " cout " +
                         std::to_string(k.cout) + " bias " + std::to_string(int(k.bias)) +
                         " weight rank " + std::to_string(k.weight_rank) + " group " +
                         std::to_string(k.g) + "/" + std::to_string(k.group));
            const Data d = make_data(k, uint32_t(index));
            const Result r = run(e, k, d);
            ASSERT_EQ(r.status, 0);
            expect_matches(e, k, d, r);
        }
    }
    EXPECT_GT(index, 0) << "no size of the table reaches " << e.name;
}

// An input whose columns repeat with the tile period gives every tile of a row the same window,
// so tile 0 (in a block of 12) and the first tile of each smaller block must agree bit for bit
// wherever the kernel keeps the same chains for both block sizes: always for pack 4 out; for
// pack 1 out, channels in blocks of 8 or 4 over blocks of 12, 8 and 4 tiles, and a lone channel
// over 12 and 8 tiles (two chains) or over 4 tiles and a single tile (four chains); always for
// pack 1 in, whose chains are one per value in every block.
TEST_P(WinogradKernel, TileValueDoesNotDependOnItsBlock) {
    const WinogradKernelEntry& e = GetParam();
    const int m = e.tile;
    const bool pack1 = e.out_pack == 1, one_chain = e.in_pack == 1;
    // Tiles in a row: 12 + 12 + 1, 12 + 8 + 2 + 1 (12 + 8 + 1 + 1 + 1 for pack 1 out) and
    // 12 + 4 + 2 + 1 (12 + 4 + 1 + 1 + 1).
    for (int tiles : {25, 23, 19}) {
        SCOPED_TRACE(std::to_string(tiles) + " tiles");
        Case k{8, pack1 ? 13 : 12, m + 2, m * tiles + 2};
        Data d = make_data(k, uint32_t(tiles));
        for (int c = 0; c < k.cin; ++c)
            for (int y = 0; y < k.H; ++y)
                for (int x = m; x < k.W; ++x)
                    d.x[(size_t(c) * k.H + y) * k.W + x] = d.x[(size_t(c) * k.H + y) * k.W + x % m];
        const Result r = run(e, k, d);
        ASSERT_EQ(r.status, 0);
        expect_matches(e, k, d, r);
        // First tile and size of each block.
        std::vector<std::pair<int, int>> blocks;
        for (int t = 0; t < tiles;) {
            int n = 1;
            for (int v : {12, 8, 4, 2})
                if (v <= tiles - t && (v != 2 || !pack1)) {
                    n = v;
                    break;
                }
            blocks.push_back({t, n});
            t += n;
        }
        const int ow = k.W - 2;
        auto tile_equal = [&](int o, int t0, int t1) {
            for (int y = 0; y < m; ++y)
                for (int x = 0; x < m; ++x) {
                    const float a = r.y[(size_t(o) * m + y) * ow + t0 * m + x];
                    const float b = r.y[(size_t(o) * m + y) * ow + t1 * m + x];
                    if (std::memcmp(&a, &b, 4) != 0) return false;
                }
            return true;
        };
        int four_chains = -1;  // first tile a lone channel sums in four chains
        for (const auto& blk : blocks) {
            const int t = blk.first, n = blk.second;
            for (int o = 0; o < k.cout; ++o) {
                SCOPED_TRACE("output channel " + std::to_string(o) + ", tile " + std::to_string(t) +
                             " in a block of " + std::to_string(n));
                if (!pack1 || one_chain || (o < 12 && n >= 4) || (o == 12 && n >= 8)) {
                    EXPECT_TRUE(tile_equal(o, 0, t));
                } else if (o == 12 && four_chains >= 0) {
                    EXPECT_TRUE(tile_equal(o, four_chains, t));
                }
            }
            if (pack1 && n <= 4 && four_chains < 0) four_chains = t;
        }
    }
}

// The scratch need covers every region at its 4x spacing, and nothing past it is touched (the
// guard page); one byte less is refused before anything is written.
TEST_P(WinogradKernel, ScratchExactOrOneByteShort) {
    const WinogradKernelEntry& e = GetParam();
    // A cropped size and a whole number of tiles, each served by the kernel's size rule.
    const Size sizes[] = {{13, 13}, {14, 14}, {7, 6}, {10, 10}};
    int ran = 0;
    for (const Size& s : sizes) {
        if (!e.serves(s.W, s.H)) continue;
        ++ran;
        Case k{8, 12, s.H, s.W};
        SCOPED_TRACE(std::to_string(s.W) + "x" + std::to_string(s.H));
        const Data d = make_data(k, 5);
        const Result exact = run(e, k, d);
        ASSERT_EQ(exact.status, 0);
        expect_matches(e, k, d, exact);
        k.scratch_delta = -1;
        const Result shorter = run(e, k, d);
        EXPECT_EQ(shorter.status, ZVELA_BAD_ARGUMENT);
        EXPECT_TRUE(shorter.scratch_untouched);
        EXPECT_TRUE(shorter.output_untouched);
    }
    EXPECT_GT(ran, 0);
}

// The regions as stated: each starts four times the previous region's size after it.
TEST(WinogradScratch, RegionsAtTheirFourfoldSpacing) {
    // F(6,3), 2 input and 3 output groups, 13 x 13 padded (11 x 11 out): 4 tiles in one block of
    // 4; bordered input 14 x 14.
    const uint64_t b0 = 16 * 2 * 14 * 14, b1 = 16 * 2 * 64 * 4, b2 = 16 * 64 * 1 * 4 * 2,
                   b3 = 16 * 3 * 64 * 4, b4 = 16 * 3 * 12 * 12;
    EXPECT_EQ(zvela::conv_pack4_k3s1_winograd63_scratch(2, 3, 11, 11),
              4 * (b0 + b1 + b2 + b3) + b4);
    // 12 x 12 out: no bordered output; the products end the touched bytes.
    const uint64_t c0 = 16 * 2 * 14 * 14;
    EXPECT_EQ(zvela::conv_pack4_k3s1_winograd63_scratch(2, 3, 12, 12), 4 * (c0 + b1 + b2) + b3);
    // F(4,3), 1 input and 1 output group, 5 x 4 out: two tiles in a block of 2, 10 x 6 bordered.
    EXPECT_EQ(zvela::conv_pack4_k3s1_winograd43_scratch(1, 1, 4, 5),
              4 * (16 * 6 * 10 + 16 * 36 * 2 + 16 * 36 * 1 * 2 * 1 + 16 * 36 * 2) + 16 * 4 * 8);
    // Pack 4 to 1, 1 input group, 13 channels, 9 x 6 out: two single tiles, 4-byte products.
    EXPECT_EQ(
        zvela::conv_pack4to1_k3s1_winograd63_scratch(1, 13, 6, 9),
        4 * (16 * 8 * 14 + 16 * 64 * 2 + 16 * 64 * 2 * 1 * 1 + 4 * 13 * 64 * 2) + 4 * 13 * 6 * 12);
}

// A weight view one float short of the row the products read is refused, not read past.
TEST_P(WinogradKernel, RefusesAWeightViewTooSmall) {
    const WinogradKernelEntry& e = GetParam();
    const Size s = e.serves(14, 14) ? Size{14, 14} : Size{10, 10};
    const Case k{8, 8, s.H, s.W};
    const Data d = make_data(k, 3);
    const zvt::WinogradWeight packed = zvt::winograd_packer(e.name)(d.w.data(), k.cout, k.cin, 1);
    using U = uint32_t;
    zvt::AlignedTensor x = input_of(e, k, d);
    std::vector<float> y(size_t(k.cout) * (k.H - 2) * (k.W - 2) * 2);
    zvela::Tensor in = zvt::record({1, U(in_channels(e, k.cin)), U(k.H), U(k.W)}, zvela::kFloat32,
                                   uint8_t(e.in_pack), 1, 0, x.buf.data());
    zvela::Tensor out = zvt::record({1, U(out_channels(e, k.cout)), U(k.H - 2), U(k.W - 2)},
                                    zvela::kFloat32, uint8_t(e.out_pack), 1, 0, y.data());
    const uint64_t need =
        e.scratch_bytes(in_channels(e, k.cin), out_channels(e, k.cout), k.H - 2, k.W - 2);
    std::vector<uint8_t> scratch(need);
    const std::vector<uint32_t>& wd = packed.dims;
    const uint32_t shorter[][3] = {
        {wd[1], wd[2], wd[3] - 1}, {wd[1], wd[2] - 1, wd[3]}, {wd[1] - 1, wd[2], wd[3]}};
    for (const auto& dims : shorter) {
        std::vector<float> wcopy(packed.data);
        zvela::Tensor w =
            zvt::record({dims[0], dims[1], dims[2]}, zvela::kFloat32, 1, 0, 0, wcopy.data());
        EXPECT_EQ(e.kernel(&in, &out, &w, nullptr, scratch.data(), need), ZVELA_BAD_ARGUMENT)
            << dims[0] << " x " << dims[1] << " x " << dims[2];
    }
}

INSTANTIATE_TEST_SUITE_P(Family, WinogradKernel, ::testing::ValuesIn(entries()),
                         [](const ::testing::TestParamInfo<WinogradKernelEntry>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
