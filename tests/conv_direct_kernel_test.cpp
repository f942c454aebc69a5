// The dense direct convolution kernels, each over one table of image shapes: against a
// double-precision convolution within its error bound, and bit for bit against the scalar model
// of the kernel's rounding order. Every buffer ends at a protected page; the input ends right
// after the last value any window reaches, so a vector load past the last used column (the
// stride-2 rows, the 1x8 steps) faults instead of passing.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dtype.h"
#include "ops/arm/conv_dense_kernels.h"
#include "support/guard_page.h"
#include "support/ref_conv_direct.h"
#include "support/tensor_record.h"

namespace zvela {
// Names the kernel in failure messages instead of dumping the entry's bytes.
void PrintTo(const DenseConvKernelEntry& e, std::ostream* os) { *os << e.name; }
}  // namespace zvela

namespace {

using zvela::DenseConvKernelEntry;
using zvt::convd::Geometry;

std::vector<DenseConvKernelEntry> entries() {
    size_t n = 0;
    const DenseConvKernelEntry* t = zvela::conv_kernel_entries(&n);
    return std::vector<DenseConvKernelEntry>(t, t + n);
}

enum class Bias { kPresent, kNullTensor, kNullData };

struct Channels {
    int cin, cout;
};

// Widths below, at and above the 4- and 8-column steps and the wider blocks; odd heights and a
// height of 1 (no row pair); channel counts that split into every block size (13 = 8 + 4 + 1,
// 11 = 8 + 3 for the 1x1 kernel; 13 = 6 + 6 + 1 for the 1x8), input counts below, at and above
// the groups (7, 8, 9, 17), no input channel, no output channel.
#if defined(__aarch64__)
const int kWidths[] = {1, 4, 5, 8, 13, 17};
const int kHeights[] = {1, 3};
const Channels kChannels[] = {{0, 3}, {7, 13}, {9, 11}, {3, 0}};
#else
const int kWidths[] = {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23};
const int kHeights[] = {1, 2, 3, 5};
const Channels kChannels[] = {{1, 1},  {7, 13}, {9, 11}, {0, 3}, {4, 6},
                              {17, 2}, {3, 0},  {8, 8},  {12, 7}};
#endif

std::vector<float> random_floats(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& f : v) f = d(rng);
    return v;
}

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

class ConvDirectKernel : public ::testing::TestWithParam<DenseConvKernelEntry> {};

TEST_P(ConvDirectKernel, MatchesReferenceAndRoundingModel) {
    const DenseConvKernelEntry& e = GetParam();
    // The key is the one the engine forms from the geometry the entry claims to serve.
    EXPECT_EQ(e.key, e.kh * 100000 + e.kw * 10000 + e.stride * 1100 + 11);
    EXPECT_EQ(zvela::conv_kernel_table(e.key), e.kernel);

    std::mt19937 rng(static_cast<uint32_t>(e.key));
    int index = 0;
    for (const Channels& ch : kChannels)
        for (int outh : kHeights)
            for (int outw : kWidths)
                // A stride-2 input may hold one column and one row that no window reaches.
                for (int extra = 0; extra <= (e.stride == 2 ? 1 : 0); ++extra, ++index) {
                    const Bias bias_mode = Bias(index % 3);
                    Geometry g{};
                    g.cin = ch.cin;
                    g.cout = ch.cout;
                    g.outh = outh;
                    g.outw = outw;
                    g.kh = e.kh;
                    g.kw = e.kw;
                    g.s = e.stride;
                    g.h = g.s * (outh - 1) + g.kh + extra;
                    g.w = g.s * (outw - 1) + g.kw + extra;
                    const std::string where =
                        std::string(e.name) + " cin " + std::to_string(g.cin) + " cout " +
                        std::to_string(g.cout) + " out " + std::to_string(outh) + "x" +
                        std::to_string(outw) + " extra " + std::to_string(extra) + " bias " +
                        std::to_string(int(bias_mode));
                    SCOPED_TRACE(where);

                    const std::vector<float> x = random_floats(g.in_count(), rng);
                    const std::vector<float> wt = random_floats(g.weight_count(), rng);
                    const std::vector<float> b = random_floats(size_t(g.cout), rng);

                    zvt::GuardedArray<float> gx(g.in_used()), gw(wt.size()), gb(b.size()),
                        gy(g.out_count());
                    gx.assign(x.data());
                    gw.assign(wt.data());
                    gb.assign(b.data());
                    for (size_t i = 0; i < gy.size(); ++i)
                        gy.data()[i] = std::numeric_limits<float>::quiet_NaN();

                    using U = uint32_t;
                    zvela::Tensor in = zvt::record({1, U(g.cin), U(g.h), U(g.w)}, zvela::kFloat32,
                                                   1, 0, 0, gx.data());
                    zvela::Tensor out = zvt::record({1, U(g.cout), U(g.outh), U(g.outw)},
                                                    zvela::kFloat32, 1, 0, 0, gy.data());
                    zvela::Tensor w = zvt::record({U(g.cout), U(g.cin), U(g.kh), U(g.kw)},
                                                  zvela::kFloat32, 1, 0, 0, gw.data());
                    zvela::Tensor bt =
                        zvt::record({U(g.cout)}, zvela::kFloat32, 1, 0, 0,
                                    bias_mode == Bias::kPresent ? gb.data() : nullptr);
                    e.kernel(&in, &out, &w, bias_mode == Bias::kNullTensor ? nullptr : &bt);

                    const zvt::convd::Data d{x.data(), wt.data(),
                                             bias_mode == Bias::kPresent ? b.data() : nullptr};
                    const zvt::convd::Model model(g, d, e.name);
                    ASSERT_TRUE(model.known());
                    const std::vector<float> expect = model.run();
                    const zvt::convd::Naive exact = zvt::convd::naive(g, d);
                    for (size_t i = 0; i < expect.size(); ++i) {
                        const float got = gy.data()[i];
                        ASSERT_EQ(bits(got), bits(expect[i]))
                            << "output " << i << ": " << got << " vs model " << expect[i];
                        ASSERT_NEAR(got, exact.value[i],
                                    zvt::convd::error_bound(g, exact.magnitude[i]))
                            << "output " << i;
                    }
                }
}

INSTANTIATE_TEST_SUITE_P(Table, ConvDirectKernel, ::testing::ValuesIn(entries()),
                         [](const ::testing::TestParamInfo<DenseConvKernelEntry>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
