// The int8 im2col-sgemm convolution family: the key and its two lookups, the slot layout of the
// packers, every kernel entry and both direct depthwise kernels bit-exact against the naive
// int32 reference, and the drivers over batches, groups and short workspaces.
#include "ops/arm/conv_sgemm_int8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "ops/arm/conv_arm.h"
#include "support/ref_qconv.h"
#include "tensor_helpers.h"

namespace zvela {
// Test names and failure lines show an entry by its name.
void PrintTo(const ConvSgemmInt8Entry& e, std::ostream* os) { *os << e.name; }
}  // namespace zvela

namespace {

using zvela::ConvAttr;
using zvela::Tensor;
using zvt::QConvShape;
using zvt::random_ints;

// The record borrows `data`: it holds the raw pointer, so the buffer has to outlive it and must
// not be reallocated while the record is in use. The element size is 4 for int32 and 1 for
// whatever else is passed, which suits the int8 and int32 records built here.
Tensor rec(void* data, uint16_t dtype, std::initializer_list<uint32_t> dims, float scale = 1.0f) {
    Tensor t{};
    t.dtype = dtype;
    t.shape = zvela::make_shape(dims);
    t.pack = 1;
    t.elem_size = uint8_t(dtype == zvela::kInt32 ? 4 : 1);
    t.data = data;
    t.scale = scale;
    return t;
}

// The packers and kernels take their workspace position as a 64-bit integer they can advance, so
// buffer pointers are converted before each call.
uint64_t address(void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// Power-of-two scales for the shift (mode 0); a multiplier of 0.37 / 128 otherwise, so that the
// full-range sums land across the int8 range.
struct Scales {
    // Input, weight and output scale. The requantizing multiplier is ys / (xs * ws).
    float xs, ws, ys;
};
// With 16 * 8 = 128, mode 0 gets 0.125 / 128 = 2^-10, an exact right shift by 10. A scale that is
// not a power of two could not be expressed as a shift.
Scales scales_for(int mode) { return mode == 0 ? Scales{16, 8, 0.125f} : Scales{16, 8, 0.37f}; }

// Mode 0 shifts, the others multiply. Modes 2 and 3 round ties to even, and mode 4 takes floor(v +
// 0.5), as the rows of EveryColumnStepFinishesAlike pin down.
const int kModes[] = {0, 2, 3, 4};

TEST(ConvSgemmInt8Table, KeysSelectTheirEntriesAndNothingElse) {
    std::vector<uint8_t> buf(8);
    Tensor x4 = rec(buf.data(), zvela::kInt8, {1, 1, 2, 2});
    Tensor x3 = rec(buf.data(), zvela::kInt8, {1, 1, 4});
    QConvShape s{1, 1, 9, 9, 1, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 1};
    ConvAttr a = zvt::qconv_attr(s, 4, 3, 0);
    // The decimal digits are kernel height and width, stride height and width, then dilation
    // height and width: 3x3, stride 2x2, dilation 1x1 gives 332211.
    EXPECT_EQ(zvela::conv_sgemm_kernel_key(&x4, &a), 332211u);
    // The 1-D record uses only the width values. The row stride is still 2 here, and the expected
    // key shows that it must not leak in.
    s.sw = 1;
    a = zvt::qconv_attr(s, 3, 3, 0);
    // Each pair of digits keeps its place with a zero for the absent second axis: kernel 3, stride
    // 1, dilation 1 becomes 30 10 10.
    EXPECT_EQ(zvela::conv_sgemm_kernel_key(&x3, &a), 301010u);
    EXPECT_EQ(zvela::get_conv_sgemm_int8_kernel(301010u), nullptr);

    for (int i = 0; i < zvela::kConvSgemmInt8EntryCount; ++i) {
        const zvela::ConvSgemmInt8Entry& e = zvela::kConvSgemmInt8Entries[i];
        // The shape is rebuilt from the entry's own kernel and stride with dilation 1, so a table
        // row whose key disagrees with its fields fails here.
        const QConvShape es{1, 1, 9, 9, 1, e.kh, e.kw, e.sh, e.sw, 1, 1, 0, 0, 0, 0, 1};
        const ConvAttr ea = zvt::qconv_attr(es, 4, 3, 0);
        EXPECT_EQ(zvela::conv_sgemm_kernel_key(&x4, &ea), e.key) << e.name;
        // Comparing addresses, not contents, proves that the lookup returns this very row. Two
        // rows sharing one key would fail, since a single key cannot resolve to both.
        EXPECT_EQ(zvela::get_conv_sgemm_int8_kernel(e.key), &e) << e.name;
    }
    // Near misses as well as zero: stride 3 on a 3x3 kernel, dilation 2 on the width alone, and a
    // dilated 7x7. A lookup that ignored the dilation digits could wrongly accept the last two.
    for (uint32_t key : {0u, 333311u, 551112u, 771122u})
        EXPECT_EQ(zvela::get_conv_sgemm_int8_kernel(key), nullptr) << key;
    EXPECT_EQ(zvela::get_conv_sgemm_int8_dw_kernel(331111u)->fn, &zvela::conv_sgemm_int8_dw_k3s1);
    EXPECT_EQ(zvela::get_conv_sgemm_int8_dw_kernel(332211u)->fn, &zvela::conv_sgemm_int8_dw_k3s2);
    // The direct depthwise table is separate from the general one, so 1x1 and 5x5 keys must miss
    // here.
    EXPECT_EQ(zvela::get_conv_sgemm_int8_dw_kernel(111111u), nullptr);
    EXPECT_EQ(zvela::get_conv_sgemm_int8_dw_kernel(552211u), nullptr);
}

// Where line l of n lines of K values sits in a packed record: its block's slot, the offset of
// its lane.
struct Place {
    // `slot` is the block's index, `width` the number of lines interleaved in that block (8, 4 or
    // 1), and `lane` this line's position among them.
    uint64_t slot, lane, width;
};
std::vector<Place> places(uint32_t n) {
    std::vector<Place> p;
    uint64_t slot = 0;
    for (uint32_t l = 0; l < n; ++slot) {
        // Widest block first. After the eights at most one block of four can follow, then singles:
        // 23 splits as 8 + 8 + 4 + 1 + 1 + 1, six slots.
        const uint32_t w = n - l >= 8 ? 8 : (n - l >= 4 ? 4 : 1);
        for (uint32_t i = 0; i < w; ++i) p.push_back({slot, i, w});
        l += w;
    }
    return p;
}

TEST(ConvSgemmInt8Pack, WeightsAndColumnsFillTheirSlots) {
    // 13 is 8 + 4 + 1 and 6 is 4 + 1 + 1, so both take three blocks although one holds twice as
    // many lines.
    EXPECT_EQ(zvela::conv_sgemm_blocks(13), 3u);
    EXPECT_EQ(zvela::conv_sgemm_blocks(6), 3u);
    for (uint32_t n : {1u, 4u, 6u, 8u, 13u, 23u}) {
        SCOPED_TRACE(n);
        const uint32_t K = 5;
        // Every slot spans 8 * K bytes, even when its block is only 4 or 1 lines wide. With n = 13
        // and K = 5 that is 3 * 40 = 120 bytes for 65 values.
        const uint64_t bytes = uint64_t(zvela::conv_sgemm_blocks(n)) * 8 * K;
        const std::vector<Place> pl = places(n);
        // The model and the library must agree on the block count first, or the offsets computed
        // below would mean nothing.
        ASSERT_EQ(pl.back().slot + 1, zvela::conv_sgemm_blocks(n));
        // n rows of K: a weight [n, 1, K]; n columns of K rows: a column record [1, K, 1, n].
        std::vector<int8_t> w = random_ints<int8_t>(size_t(n) * K, -128, 127, n);
        // Both records view the same bytes. As a weight, line l is contiguous at l * K; as
        // columns, line l is read with stride n, starting at l.
        Tensor W = rec(w.data(), zvela::kInt8, {n, 1, K});
        Tensor cols = rec(w.data(), zvela::kInt8, {1, K, 1, n});
        for (int side = 0; side < 2; ++side) {
            // The nonzero fill tells bytes the packer wrote from bytes it left alone, so a zero
            // found later must have been stored by it.
            std::vector<int8_t> ws(bytes, int8_t(0x5a));
            // One byte less than needed has to be refused, which shows that the size check counts
            // full slots and not just the packed values.
            uint64_t cursor = address(ws.data()), remaining = bytes - 1;
            Tensor packed{};
            auto pack = [&] {
                return side == 0
                           ? zvela::conv_sgemm_int8_pack_weight(&W, &packed, &cursor, &remaining)
                           : zvela::conv_sgemm_int8_pack_columns(&cols, &packed, &cursor,
                                                                 &remaining);
            };
            // A refusal returns 10006 and must leave the cursor where it was, so the retry below
            // can reuse it after restoring only `remaining`.
            ASSERT_EQ(pack(), 10006);
            ASSERT_EQ(cursor, address(ws.data()));
            remaining = bytes;
            ASSERT_EQ(pack(), 0);
            // Nothing left over proves that the packer takes exactly blocks * 8 * K bytes, the
            // figure callers use to size their buffers.
            EXPECT_EQ(remaining, 0u);
            EXPECT_EQ(packed.shape.dims[1], zvela::conv_sgemm_blocks(n));
            EXPECT_EQ(packed.shape.dims[2], K);
            EXPECT_EQ(packed.shape.dims[3], 8u);
            std::vector<bool> filled(bytes, false);
            for (uint32_t l = 0; l < n; ++l)
                for (uint32_t k = 0; k < K; ++k) {
                    // Within a block the values of one k lie side by side, then the next k
                    // follows. For n = 13, K = 5, l = 9, k = 2 this gives 1 * 40 + 2 * 4 + 1 = 49.
                    const uint64_t at = pl[l].slot * 8 * K + k * pl[l].width + pl[l].lane;
                    filled[at] = true;
                    const int8_t want = side == 0 ? w[size_t(l) * K + k] : w[size_t(k) * n + l];
                    ASSERT_EQ(ws[at], want) << "side " << side << " line " << l << " k " << k;
                }
            // For weights the unused tail of a narrow slot must be zeroed: with K = 5 a block of
            // four fills 20 of its 40 bytes and the other 20 must read 0. The column side makes no
            // such demand in this test.
            if (side == 0) {
                for (uint64_t i = 0; i < bytes; ++i) {
                    ASSERT_TRUE(filled[i] || ws[i] == 0) << "weight slot byte " << i;
                }
            }
        }
    }
}

// One entry on one unpadded image of Cin channels whose size exactly covers an oh x ow output.
struct EntryCase {
    int Cin, Cout, oh, ow;
};
#if defined(__aarch64__)
// The first case alone reaches all block widths on both sides: 13 outputs split as 8 + 4 + 1 and 3
// * 5 = 15 positions as 8 + 4 + 1 + 1 + 1. The second leaves just the single steps.
const EntryCase kEntryCases[] = {{3, 13, 3, 5}, {1, 1, 1, 1}};
#else
// The further cases vary the splits: 2 * 9 = 18 positions have no block of four, 3 * 7 = 21 give 8
// + 8 + 4 + 1, and 8 or 4 outputs fill one block with no remainder.
const EntryCase kEntryCases[] = {{3, 13, 3, 5}, {1, 1, 1, 1},  {8, 8, 2, 9},
                                 {5, 4, 3, 7},  {2, 17, 4, 4}, {4, 9, 1, 13}};
#endif

class ConvSgemmInt8Entries : public testing::TestWithParam<zvela::ConvSgemmInt8Entry> {};

TEST_P(ConvSgemmInt8Entries, MatchReferenceAndRefuseAShortWorkspace) {
    const zvela::ConvSgemmInt8Entry& e = GetParam();
    uint32_t seed = 1;
    for (const EntryCase& c : kEntryCases) {
        // Inverting the output size formula leaves no spare row or column: a 3-high kernel with
        // stride 2 and oh = 3 needs (3 - 1) * 2 + 3 = 7 input rows.
        const QConvShape s{1,
                           c.Cin,
                           (c.oh - 1) * e.sh + e.kh,
                           (c.ow - 1) * e.sw + e.kw,
                           c.Cout,
                           e.kh,
                           e.kw,
                           e.sh,
                           e.sw,
                           1,
                           1,
                           0,
                           0,
                           0,
                           0,
                           1};
        // K is the number of weights behind one output value, P the number of output positions.
        // They are the line length and the column count of the product.
        const uint32_t K = uint32_t(c.Cin * e.kh * e.kw), P = uint32_t(c.oh * c.ow);
        std::vector<int8_t> x = random_ints<int8_t>(size_t(c.Cin) * s.H * s.W, -128, 127, seed++);
        std::vector<int8_t> w = random_ints<int8_t>(size_t(c.Cout) * K, -128, 127, seed++);
        std::vector<int32_t> b = random_ints<int32_t>(size_t(c.Cout), -4000, 4000, seed++);
        std::vector<int8_t> wpack(size_t(zvela::conv_sgemm_blocks(uint32_t(c.Cout))) * 8 * K);
        Tensor W = rec(w.data(), zvela::kInt8,
                       {uint32_t(c.Cout), uint32_t(c.Cin), uint32_t(e.kh), uint32_t(e.kw)});
        Tensor Wp{};
        uint64_t cur = address(wpack.data()), rem = wpack.size();
        // Packing happens once per shape, outside the mode loops, because the packed bytes depend
        // on neither mode nor scale.
        ASSERT_EQ(zvela::conv_sgemm_int8_pack_weight(&W, &Wp, &cur, &rem), 0);
        // A 1x1 kernel with stride 1 reads the image as its columns directly, so no im2col copy is
        // budgeted for it.
        const bool cols = !(e.kh == 1 && e.kw == 1 && e.sh == 1 && e.sw == 1);
        // The im2col copy plus the packed columns. Three channels, 3x3 and 3x5 outputs give K =
        // 27, P = 15 and 5 blocks: 405 + 5 * 8 * 27 = 1485 bytes. With a 1x1 stride 1 kernel K is
        // 3 and the need is 120.
        const uint64_t need =
            (cols ? uint64_t(K) * P : 0) + uint64_t(zvela::conv_sgemm_blocks(P)) * 8 * K;
        for (int mode : kModes)
            for (int act : {0, 1, 2})
                for (bool with_bias : {true, false}) {
#if defined(__aarch64__)
                    // On this platform the grid is thinner: act 1 is left out here, and mode 2
                    // runs with a bias only.
                    if (act == 1 || (mode == 2 && !with_bias)) continue;
#endif
                    SCOPED_TRACE(testing::Message()
                                 << e.name << " " << c.Cin << "->" << c.Cout << " " << c.oh << "x"
                                 << c.ow << " mode " << mode << " act " << act << " bias "
                                 << with_bias);
                    const Scales sc = scales_for(mode);
                    Tensor X = rec(x.data(), zvela::kInt8,
                                   {1, uint32_t(c.Cin), uint32_t(s.H), uint32_t(s.W)}, sc.xs);
                    // The scale travels on the packed record, so changing it between modes is
                    // enough and the weight need not be packed again.
                    Wp.scale = sc.ws;
                    // The marker value makes any early write visible when the short workspace is
                    // refused.
                    std::vector<int8_t> y(size_t(c.Cout) * P, int8_t(0x77));
                    Tensor Y = rec(y.data(), zvela::kInt8,
                                   {1, uint32_t(c.Cout), uint32_t(c.oh), uint32_t(c.ow)}, sc.ys);
                    Tensor B = rec(b.data(), zvela::kInt32, {uint32_t(c.Cout)});
                    Tensor* bias = with_bias ? &B : nullptr;
                    std::vector<uint8_t> ws(need);
                    uint64_t cursor = address(ws.data()), remaining = need - 1;
                    // The kernel has to check the whole need before it stores a result; the next
                    // assertion fails if even one output byte changed.
                    ASSERT_EQ(e.fn(&X, &Y, &Wp, bias, &cursor, &remaining, act, mode), 10006);
                    ASSERT_EQ(y, std::vector<int8_t>(y.size(), int8_t(0x77)));
                    // Both values are passed by pointer and may be advanced, so they are set
                    // afresh before the real call.
                    cursor = address(ws.data()), remaining = need;
                    ASSERT_EQ(e.fn(&X, &Y, &Wp, bias, &cursor, &remaining, act, mode), 0);
                    // Zero remaining ties the kernel's consumption to `need`: taking less would
                    // fail here, and demanding more would have failed the call.
                    EXPECT_EQ(remaining, 0u);
                    ASSERT_EQ(y,
                              zvt::ref_qconv(s, x.data(), w.data(), with_bias ? b.data() : nullptr,
                                             mode, act, sc.xs, sc.ws, sc.ys));
                }
    }
}

INSTANTIATE_TEST_SUITE_P(List, ConvSgemmInt8Entries,
                         testing::ValuesIn(zvela::kConvSgemmInt8Entries,
                                           zvela::kConvSgemmInt8Entries +
                                               zvela::kConvSgemmInt8EntryCount),
                         [](const testing::TestParamInfo<zvela::ConvSgemmInt8Entry>& i) {
                             // The entry's name becomes part of the test name, so GoogleTest needs
                             // it to be unique in the table and made of letters, digits and
                             // underscores.
                             return std::string(i.param.name);
                         });

// The same sum gives the same byte in the 8-wide, 4-wide and single steps: ties of the
// multiplier round half to even and negative values leak as max(v, (v + 4) >> 3) everywhere.
TEST(ConvSgemmInt8Kernel, EveryColumnStepFinishesAlike) {
    // Every weight is `w` and every input is `x`, so each output's sum is w * x * K. Input and
    // weight scales are 1, which makes `ys` itself the multiplier.
    struct Row {
        int8_t w, x;
        uint32_t K;
        float ys;
        int mode, act;
        int8_t want;
    };
    // Take the fourth row: -1 * 3 * 3 = -9, then (-9 + 4) >> 3 = -1, and max(-9, -1) = -1. The
    // sums are small and exact in float, so the ties at .5 are true ties.
    const Row rows[] = {
        {1, 1, 5, 0.5f, 3, 0, 2},     // 2.5
        {-1, 1, 5, 0.5f, 3, 0, -2},   // -2.5
        {1, 3, 5, 0.5f, 3, 0, 8},     // 7.5
        {-1, 3, 3, 1.0f, 3, 2, -1},   // -9, leaky
        {-1, 1, 5, 0.5f, 2, 0, -2},   // mode 2 rounds as mode 3
        {-1, 1, 7, 0.5f, 4, 0, -3},   // floor(-3.5 + 0.5)
        {-1, 5, 4, 0.25f, 0, 2, -1},  // -20 >> 2 = -5, leaky
    };
    // 13 splits as 8 + 4 + 1 on both sides, so each weight block width meets each column block
    // width in a single run.
    const uint32_t Cout = 13, P = 13;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.w) << " x " << int(r.x) << " K " << r.K << " mode "
                                        << r.mode << " act " << r.act);
        std::vector<int8_t> w(size_t(Cout) * r.K, r.w), x(size_t(r.K) * P, r.x);
        std::vector<int8_t> y(size_t(Cout) * P, 0);
        // Ample for the largest row: with K = 7 the packed weight and the packed columns take 3 *
        // 8 * 7 = 168 bytes each.
        std::vector<uint8_t> ws(4096);
        Tensor W = rec(w.data(), zvela::kInt8, {Cout, r.K}, 1.0f), Wp{};
        // The K terms of the sum are laid out as K channels of a 1 x 13 image, so a 1x1 kernel
        // adds them up.
        Tensor X = rec(x.data(), zvela::kInt8, {1, r.K, 1, P}, 1.0f);
        Tensor Y = rec(y.data(), zvela::kInt8, {1, Cout, 1, P}, r.ys);
        // Packer and kernel share one cursor. The packed weight stays at the start of the
        // workspace and the kernel takes its space behind it, so the cursor must not be reset
        // between the two calls.
        uint64_t cursor = address(ws.data()), remaining = ws.size();
        ASSERT_EQ(zvela::conv_sgemm_int8_pack_weight(&W, &Wp, &cursor, &remaining), 0);
        ASSERT_EQ(
            zvela::conv_sgemm_int8_k1s1(&X, &Y, &Wp, nullptr, &cursor, &remaining, r.act, r.mode),
            0);
        // All 169 outputs are the same sum, so a step that rounds or leaks differently shows up as
        // a differing byte.
        EXPECT_EQ(y, std::vector<int8_t>(y.size(), r.want));
    }
}

class ConvSgemmInt8Direct : public testing::TestWithParam<zvela::ConvSgemmInt8Entry> {};

TEST_P(ConvSgemmInt8Direct, MatchesReferenceOnPaddedPlanes) {
    const zvela::ConvSgemmInt8Entry& e = GetParam();
#if defined(__aarch64__)
    const int shapes[][3] = {{3, 1, 1}, {2, 5, 19}};
#else
    // Each row is channels, output height, output width. The widths include one below eight,
    // exactly eight, and several that leave a remainder after whole eights.
    const int shapes[][3] = {{3, 1, 1}, {2, 5, 19}, {4, 4, 8}, {1, 7, 13}, {5, 2, 33}};
#endif
    uint32_t seed = 40;
    for (const auto& sh : shapes) {
        const int C = sh[0], oh = sh[1], ow = sh[2];
        // One spare row and column that no window reads.
        const QConvShape s{1,
                           C,
                           (oh - 1) * e.sh + 3 + 1,
                           (ow - 1) * e.sw + 3 + 1,
                           C,
                           3,
                           3,
                           e.sh,
                           e.sw,
                           1,
                           1,
                           0,
                           0,
                           0,
                           0,
                           C};
        std::vector<int8_t> x = random_ints<int8_t>(size_t(C) * s.H * s.W, -128, 127, seed++);
        std::vector<int8_t> w = random_ints<int8_t>(size_t(C) * 9, -128, 127, seed++);
        std::vector<int32_t> b = random_ints<int32_t>(size_t(C), -4000, 4000, seed++);
        for (int mode : kModes)
            for (int act : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << e.name << " C " << C << " " << oh << "x" << ow
                                                << " mode " << mode << " act " << act);
                const Scales sc = scales_for(mode);
                Tensor X = rec(x.data(), zvela::kInt8,
                               {1, uint32_t(C), uint32_t(s.H), uint32_t(s.W)}, sc.xs);
                // The direct kernels read the plain [C, 1, 3, 3] weight; no packing step comes
                // before them.
                Tensor W = rec(w.data(), zvela::kInt8, {uint32_t(C), 1, 3, 3}, sc.ws);
                Tensor B = rec(b.data(), zvela::kInt32, {uint32_t(C)});
                std::vector<int8_t> y(size_t(C) * oh * ow);
                Tensor Y = rec(y.data(), zvela::kInt8, {1, uint32_t(C), uint32_t(oh), uint32_t(ow)},
                               sc.ys);
                // Cursor and remaining are null because these kernels use no workspace. Padding is
                // therefore the caller's task, and the input here is taken as already padded.
                ASSERT_EQ(e.fn(&X, &Y, &W, &B, nullptr, nullptr, act, mode), 0);
                // The reference crops to the windows the output reads.
                std::vector<int8_t> want =
                    zvt::ref_qconv(s, x.data(), w.data(), b.data(), mode, act, sc.xs, sc.ws, sc.ys);
                // The reference's own output size. For stride 1 it is oh + 1 by ow + 1, for stride
                // 2 it equals oh by ow.
                const int rh = s.oh(), rw = s.ow();
                for (int c = 0; c < C; ++c)
                    for (int i = 0; i < oh; ++i)
                        for (int j = 0; j < ow; ++j)
                            ASSERT_EQ(y[(size_t(c) * oh + i) * ow + j],
                                      want[(size_t(c) * rh + i) * rw + j])
                                << c << " " << i << " " << j;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(List, ConvSgemmInt8Direct,
                         testing::ValuesIn(zvela::kConvSgemmInt8DwEntries,
                                           zvela::kConvSgemmInt8DwEntries +
                                               zvela::kConvSgemmInt8DwEntryCount),
                         [](const testing::TestParamInfo<zvela::ConvSgemmInt8Entry>& i) {
                             return std::string(i.param.name);
                         });

// A batch of convolutions with its tensors and a workspace of a given size.
struct ConvRun {
    // The four records point into this object's own vectors. Resizing a vector, or copying the
    // object, would leave records that refer to the wrong storage, so a run is built once and used
    // in place.
    QConvShape s;
    int rank;
    std::vector<int8_t> x, w, y;
    std::vector<int32_t> b;
    Tensor X{}, W{}, B{}, Y{};
    Scales sc;

    // `mode` only chooses the scales here; the same mode must be passed on to the attributes and
    // to want(), or the expected bytes will not match.
    ConvRun(const QConvShape& shape, int r, int mode, uint32_t seed)
        : s(shape), rank(r), sc(scales_for(mode)) {
        // Each filter sees only its group's channels: 4 channels in 2 groups give 2, and a
        // depthwise shape gives 1.
        const int cg = s.C / s.group;
        x = random_ints<int8_t>(size_t(s.N) * s.C * s.H * s.W, -128, 127, seed);
        w = random_ints<int8_t>(size_t(s.Cout) * cg * s.kh * s.kw, -128, 127, seed + 1);
        b = random_ints<int32_t>(size_t(s.Cout), -4000, 4000, seed + 2);
        y.assign(size_t(s.N) * s.Cout * s.oh() * s.ow(), int8_t(0x77));
        const uint32_t N = s.N, C = s.C, H = s.H, Wd = s.W, Co = s.Cout;
        // Rank 3 drops the height axis from the records while `s` keeps H = 1 and kh = 1, so the
        // reference handles both ranks with the same 2-D shape.
        if (rank == 4) {
            X = rec(x.data(), zvela::kInt8, {N, C, H, Wd}, sc.xs);
            W = rec(w.data(), zvela::kInt8, {Co, uint32_t(cg), uint32_t(s.kh), uint32_t(s.kw)},
                    sc.ws);
            Y = rec(y.data(), zvela::kInt8, {N, Co, uint32_t(s.oh()), uint32_t(s.ow())}, sc.ys);
        } else {
            X = rec(x.data(), zvela::kInt8, {N, C, Wd}, sc.xs);
            W = rec(w.data(), zvela::kInt8, {Co, uint32_t(cg), uint32_t(s.kw)}, sc.ws);
            Y = rec(y.data(), zvela::kInt8, {N, Co, uint32_t(s.ow())}, sc.ys);
        }
        B = rec(b.data(), zvela::kInt32, {Co});
    }
    // The reference reads the unpacked input and weight, so it remains valid after a driver has
    // run as long as these are not modified.
    std::vector<int8_t> want(int mode, int act, bool bias) const {
        return zvt::ref_qconv(s, x.data(), w.data(), bias ? b.data() : nullptr, mode, act, sc.xs,
                              sc.ws, sc.ys);
    }
    // True while every output byte still carries the constructor's marker. It is meant for checks
    // after a refused call.
    bool untouched() const { return y == std::vector<int8_t>(y.size(), int8_t(0x77)); }
};

// A depthwise 3x3 convolution of two padded images through the direct kernels: the workspace
// holds one padded image, which every image reuses from the workspace start.
TEST(ConvSgemmInt8Forward, DepthwiseBatchReusesOnePaddedImage) {
    for (int stride : {1, 2}) {
        const QConvShape s{2, 5, 9, 11, 5, 3, 3, stride, stride, 1, 1, 1, 1, 1, 1, 5};
        // Five channels of (9 + 2) x (11 + 2) bytes, 715 in all, for one image. The batch has two
        // images, so a driver that kept both would need 1430 and fail in this workspace.
        const uint64_t padded = uint64_t(5) * 11 * 13;
        for (int mode : {0, 3})
            for (int act : {0, 2}) {
                SCOPED_TRACE(testing::Message()
                             << "stride " << stride << " mode " << mode << " act " << act);
                ConvRun r(s, 4, mode, 70);
                const ConvAttr a = zvt::qconv_attr(s, 4, mode, act);
                const uint32_t key = zvela::conv_sgemm_kernel_key(&r.X, &a);
                // Confirms that the key does name a direct kernel, since otherwise the test would
                // exercise the general path unnoticed.
                ASSERT_NE(zvela::get_conv_sgemm_int8_dw_kernel(key), nullptr);
                std::vector<uint8_t> ws(padded);
                Tensor short_ws = zvela::conv_workspace_view(ws.data(), int64_t(padded - 1));
                ASSERT_EQ(
                    zvela::conv_sgemm_int8_forward(&r.X, &r.W, &r.B, &r.Y, &short_ws, &a, key),
                    10006);
                // The shortage has to be found before the first image is finished, not when the
                // work reaches the end of the buffer.
                ASSERT_TRUE(r.untouched());
                Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(padded));
                ASSERT_EQ(zvela::conv_sgemm_int8_forward(&r.X, &r.W, &r.B, &r.Y, &view, &a, key),
                          0);
                EXPECT_EQ(r.y, r.want(mode, act, true));
                // The size query only has to be an upper bound, so it is compared with >= and not
                // for equality.
                EXPECT_GE(zvela::conv_sgemm_int8_get_workspace_size(&r.X, &r.Y, &a), padded);
            }
    }
}

// The general drivers over batches of two: grouped, strided, dilated, 1-D and depthwise shapes
// the direct kernels do not take, and a plain 3x3 convolution named by a direct kernel's key.
// Each runs in a workspace of exactly its need and refuses one byte less.
TEST(ConvSgemmInt8Forward, GeneralDriversMatchReference) {
    struct GCase {
        const char* name;
        QConvShape s;
        int rank;
    };
    // The grouped case has 4 / 2 = 2 input and 6 / 2 = 3 output channels per group, and unequal
    // strides and pads, so swapped axes would show.
    const GCase cases[] = {
        {"3x3 pad 1", {2, 3, 7, 9, 10, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 4},
        {"group 2, 5x3 stride 2x1", {2, 4, 11, 8, 6, 5, 3, 2, 1, 1, 1, 2, 1, 2, 1, 2}, 4},
        {"dilated 3x3", {2, 2, 9, 9, 5, 3, 3, 1, 1, 2, 2, 0, 0, 0, 0, 1}, 4},
        {"depthwise 5x5", {2, 4, 8, 8, 4, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 4}, 4},
        {"1-D k3 pad 1", {2, 3, 1, 17, 7, 1, 3, 1, 1, 1, 1, 0, 1, 0, 1, 1}, 3},
    };
    uint32_t seed = 90;
    // Driver 0 enters through the forward function and driver 1 calls the image-wide one. Both
    // must give the same bytes but have different workspace needs.
    for (const GCase& c : cases)
        for (int driver = 0; driver < 2; ++driver)
            for (int mode : {0, 3, 4})
                for (bool bias : {true, false}) {
                    // Activation is tied to mode, which covers all three activations without
                    // running the full product of the two.
                    const int act = mode == 3 ? 2 : (mode == 4 ? 1 : 0);
                    SCOPED_TRACE(testing::Message() << c.name << (driver ? " image" : " group")
                                                    << " mode " << mode << " bias " << bias);
                    ConvRun r(c.s, c.rank, mode, seed++);
                    const ConvAttr a = zvt::qconv_attr(c.s, c.rank, mode, act);
                    const uint64_t cg = c.s.C / c.s.group, ks = c.s.kh * c.s.kw;
                    const uint64_t sp = uint64_t(c.s.oh()) * c.s.ow(), Co = c.s.Cout;
                    // Four bytes per output of one image in both drivers. The group path adds four
                    // bytes per output channel without a bias, and columns for one group. For "3x3
                    // pad 1": 2520 + 1701 = 4221 with bias, 4261 without; the image path needs
                    // 2520 + 2 * 1701 = 5922. Neither grows with the batch size, so images reuse
                    // the space.
                    const uint64_t need = driver == 0
                                              ? 4 * Co * sp + (bias ? 0 : 4 * Co) + cg * ks * sp
                                              : 4 * Co * sp + 2 * uint64_t(c.s.C) * ks * sp;
                    // One call shape for both drivers, so the refused and the accepted run differ
                    // in nothing but the workspace.
                    auto run = [&](Tensor* ws) {
                        Tensor* B = bias ? &r.B : nullptr;
                        if (driver == 1)
                            return zvela::conv_sgemm_int8_image_gemm(&r.X, &r.W, B, &r.Y, ws, &a);
                        // 331111 names the stride-1 direct kernel; only the depthwise
                        // convolution may take it.
                        return zvela::conv_sgemm_int8_forward(&r.X, &r.W, B, &r.Y, ws, &a, 331111u);
                    };
                    // The buffer itself is one byte short, not just the size in its view, so the
                    // reported size is honest.
                    std::vector<uint8_t> small(need - 1);
                    Tensor short_ws = zvela::conv_workspace_view(small.data(), int64_t(need - 1));
                    ASSERT_EQ(run(&short_ws), 10006);
                    ASSERT_TRUE(r.untouched());
                    std::vector<uint8_t> ws(need);
                    Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(need));
                    ASSERT_EQ(run(&view), 0);
                    EXPECT_EQ(r.y, r.want(mode, act, bias));
                    // The query takes no driver argument, so its answer has to cover whichever
                    // path is run.
                    EXPECT_GE(zvela::conv_sgemm_int8_get_workspace_size(&r.X, &r.Y, &a), need);
                }
}

TEST(ConvSgemmInt8Forward, RefusesRecordsItCannotRun) {
    const QConvShape s{1, 2, 6, 6, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    struct Bad {
        const char* name;
        int status;
        // Captureless lambdas convert to this plain function pointer. Each one damages a single
        // property of an otherwise valid run, so the status can be traced to that property.
        void (*spoil)(ConvAttr*, Tensor* x, Tensor* b);
    };
    // An input of the wrong type has its own status, 10016, while attributes, bias type and grid
    // share 10008.
    const Bad bad[] = {
        {"plain_guard", 10008, [](ConvAttr* a, Tensor*, Tensor*) { a->plain_guard = 1; }},
        {"int32 input", 10016, [](ConvAttr*, Tensor* x, Tensor*) { x->dtype = zvela::kInt32; }},
        {"float bias", 10008, [](ConvAttr*, Tensor*, Tensor* b) { b->dtype = zvela::kFloat32; }},
        // An end pad of 3 below adds an output row that im2col's begin-pad grid lacks.
        {"moved grid", 10008, [](ConvAttr* a, Tensor*, Tensor*) { a->pads[2] = 3; }},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        QConvShape shape = s;
        // The shape has to change as well, so that the output is allocated for the larger grid: 6
        // + 1 + 3 - 3 + 1 = 8 rows instead of 6. The refusal then concerns the grid and not an
        // output of mismatched size.
        if (std::string(c.name) == "moved grid") shape.pb = 3;
        ConvRun r(shape, 4, 3, 5);
        ConvAttr a = zvt::qconv_attr(shape, 4, 3, 0);
        // Applied after the run and attributes are built and before the call, so only the records
        // are altered and the buffers stay intact.
        c.spoil(&a, &r.X, &r.B);
        // Far more than this small shape needs, so a 10006 for lack of space cannot hide the
        // status under test.
        std::vector<uint8_t> ws(1 << 16);
        Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
        EXPECT_EQ(zvela::conv_sgemm_int8_group_gemm(&r.X, &r.W, &r.B, &r.Y, &view, &a), c.status);
        // Validation must come before any output is written, as with the short workspaces.
        EXPECT_TRUE(r.untouched());
    }
}

}  // namespace
