// The channel-packed int8 kernel list: every kernel, as the list's choice picks it, against the
// naive int32 sums bit for bit, over tile tails, K-order tails (8-, 4- and 1-lane steps, an odd
// number of 8-lane steps) and the all -128 data whose paired 16-bit sums would wrap; its scratch
// stays inside the size it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "channel_layout.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_kernels.h"
#include "support/pack_qconv.h"
#include "support/random_data.h"
#include "support/ref_qconv.h"

namespace {

struct KCase {
    const char* kernel;  // the list entry the shape must pick
    int cin, cout, h, w, kh, kw, sh, sw, dh, dw;
};

// h, w: the padded input.
const KCase kCases[] = {
    {"conv_int8_gemm", 16, 8, 5, 5, 1, 1, 1, 1, 1, 1},   // size 25: six tiles of 4, one of 1
    {"conv_int8_gemm", 8, 4, 2, 3, 1, 1, 1, 1, 1, 1},    // size 6: one of 4, one of 2
    {"conv_int8_gemm", 24, 12, 1, 7, 1, 1, 1, 1, 1, 1},  // size 7: 4, 2, 1; odd 8-lane steps
    {"conv_int8_gemm", 8, 4, 1, 1, 1, 1, 1, 1, 1, 1},    // size 1
    {"conv_int8_pack8to4_k1s2", 16, 12, 7, 7, 1, 1, 2, 2, 1, 1},
    {"conv_int8_pack8to4_general", 8, 4, 9, 9, 3, 3, 1, 1, 2, 2},
    {"conv_int8_pack8to4_general", 16, 8, 7, 6, 1, 1, 2, 1, 1, 1},
    {"conv_int8_pack1to4_k3s1", 3, 8, 10, 12, 3, 3, 1, 1, 1, 1},
    {"conv_int8_pack1to4_k3s2", 12, 4, 11, 13, 3, 3, 2, 2, 1, 1},  // 8- and 4-lane steps
    {"conv_int8_pack1to4_k7s2", 11, 8, 23, 41, 7, 7, 2, 2, 1, 1},  // 8- and 1-lane steps
    {"conv_int8_pack1to4_general", 3, 4, 7, 7, 1, 1, 2, 2, 1, 1},
    {"conv_int8_pack1to4_general", 5, 4, 8, 9, 3, 2, 1, 2, 1, 2},
    {"conv_int8_pack8to1", 16, 6, 6, 7, 3, 3, 1, 1, 1, 1},  // one four-output, two one-output
    {"conv_int8_pack8to1", 8, 3, 5, 5, 2, 2, 2, 2, 1, 1},
    {"conv_int8_pack1_general", 13, 7, 8, 9, 2, 3, 1, 2, 1, 2},
    {"conv_int8_pack1_general", 2, 1, 4, 4, 3, 3, 1, 1, 1, 1},
};

enum Fill { kRandom, kAllMin };

void check(const KCase& c, Fill fill) {
    const int oh = (c.h - ((c.kh - 1) * c.dh + 1)) / c.sh + 1;
    const int ow = (c.w - ((c.kw - 1) * c.dw + 1)) / c.sw + 1;
    const uint32_t in_pack = zvt::qpack_of(c.cin), acc_pack = c.cout % 4 == 0 ? 4 : 1;
    std::vector<int8_t> x = zvt::random_ints<int8_t>(size_t(c.cin) * c.h * c.w, -128, 127, 3);
    std::vector<int8_t> w =
        zvt::random_ints<int8_t>(size_t(c.cout) * c.cin * c.kh * c.kw, -128, 127, 4);
    if (fill == kAllMin) {
        std::fill(x.begin(), x.end(), int8_t(-128));
        std::fill(w.begin(), w.end(), int8_t(-128));
    }
    zvt::PackedI8 X = zvt::pack_nchw_i8(x, 1, c.cin, c.h, c.w, in_pack);
    zvt::PackedWeight W =
        zvt::pack_qconv_weight(w, 1, c.cout, c.cin, c.kh, c.kw, in_pack, acc_pack);

    const uint32_t groups = acc_pack == 4 ? c.cout / 4 : c.cout;
    const uint64_t cstep = zvela::aligned_cstep(ow, oh, 4 * acc_pack) * acc_pack;  // int32s
    std::vector<int32_t> acc(groups * cstep, 0x5a5a5a5a);
    zvela::Tensor A{};
    A.dtype = 6;
    A.shape.rank = 4;
    A.shape.dims[0] = 1, A.shape.dims[1] = groups, A.shape.dims[2] = oh, A.shape.dims[3] = ow;
    A.pack = uint8_t(acc_pack);
    A.elem_size = uint8_t(4 * acc_pack);
    A.aligned = 1;
    A.data = acc.data();

    const zvela::Int8ConvShape s{int32_t(in_pack),
                                 int32_t(c.cin / in_pack),
                                 int32_t(acc_pack),
                                 int32_t(groups),
                                 c.h,
                                 c.w,
                                 oh,
                                 ow,
                                 c.kh,
                                 c.kw,
                                 c.sh,
                                 c.sw,
                                 c.dh,
                                 c.dw};
    const zvela::Int8ConvKernel* k = zvela::int8_conv_choose(s);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(std::string(k->name), c.kernel);
    const uint64_t scratch = zvela::int8_conv_scratch_bytes(*k, s);
    std::vector<uint8_t> ws(scratch + 64, 0xc3);
    ASSERT_EQ(k->run(&X.t, &A, &W.t, ws.data(), c.kw, c.kh, c.dw, c.dh, c.sw, c.sh), 0);
    EXPECT_TRUE(
        std::all_of(ws.begin() + long(scratch), ws.end(), [](uint8_t b) { return b == 0xc3; }))
        << c.kernel << ": scratch past its reported size";

    const zvt::QConvShape q{1,    c.cin, c.h,  c.w, c.cout, c.kh, c.kw, c.sh,
                            c.sw, c.dh,  c.dw, 0,   0,      0,    0,    1};
    const std::vector<int32_t> want = zvt::ref_qconv_acc(q, x.data(), w.data(), nullptr);
    const std::vector<int32_t> got =
        zvt::ref_from_packed<int32_t>(acc, 1, c.cout, uint64_t(oh) * ow, int(acc_pack));
    for (int o = 0; o < c.cout; ++o)
        for (int i = 0; i < oh * ow; ++i) {
            ASSERT_EQ(got[size_t(o) * oh * ow + i], want[size_t(o) * oh * ow + i])
                << c.kernel << " cin " << c.cin << " cout " << c.cout << " output " << o
                << " position " << i << (fill == kAllMin ? " all -128" : "");
        }
}

TEST(QconvPackKernels, EveryKernelMatchesTheInt32Sums) {
    for (const KCase& c : kCases)
        for (Fill f : {kRandom, kAllMin}) check(c, f);
}

// Every line of the list is reached by some shape above.
TEST(QconvPackKernels, EveryListedKernelIsCovered) {
    for (const zvela::Int8ConvKernel& k : zvela::kInt8ConvKernels)
        EXPECT_TRUE(std::any_of(std::begin(kCases), std::end(kCases), [&](const KCase& c) {
            return std::string(c.kernel) == k.name;
        })) << k.name;
}

}  // namespace
