// Dense depthwise convolution kernels, each line of the depthwise table: against a naive
// double-precision convolution, bit for bit against the scalar model of the kernel's summation
// order, with input, weights and output each ending at a protected page so a read or write past
// the last used element stops the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ops/arm/conv_dense_kernels.h"
#include "support/guard_page.h"
#include "support/ref_conv_dw.h"
#include "support/tensor_record.h"

namespace {

using zvela::DenseConvKernelEntry;

std::vector<DenseConvKernelEntry> entries() {
    size_t n = 0;
    const DenseConvKernelEntry* t = zvela::dwconv_kernel_entries(&n);
    return std::vector<DenseConvKernelEntry>(t, t + n);
}

enum class Bias { kNone, kNoData, kValues };

struct Shape {
    int64_t c, oh, ow;
    int64_t extra_h, extra_w;  // input rows / columns beyond what the outputs need
};

// Output widths cover every column walk (8-wide, 4-wide and single-column mixes); heights cover a
// lone row, one pair, and pairs followed by a last row. Without spare rows or columns the last
// block of the last plane ends on the buffer's last element, right before the protected page.
// The last cases step rows over spare input rows and columns.
std::vector<Shape> shapes() {
#if defined(__aarch64__)
    const int64_t widths[] = {3, 7, 8, 9, 16};
    const int64_t heights[] = {1, 5};
#else
    const int64_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 19, 27};
    const int64_t heights[] = {1, 2, 3, 5, 6};
#endif
    std::vector<Shape> s;
    for (int64_t oh : heights)
        for (int64_t ow : widths) s.push_back({s.size() % 2 ? 3 : 1, oh, ow, 0, 0});
    s.push_back({2, 3, 9, 1, 1});
    s.push_back({2, 2, 16, 2, 1});
    return s;
}

struct KernelRun {
    std::vector<float> y;
    zvt::dw::Problem problem;
    std::vector<float> in, w, b;
};

// Runs `e` on random data of the given shape; every buffer ends at a protected page.
void run_kernel(const DenseConvKernelEntry& e, const Shape& s, Bias bias, std::mt19937& rng,
                KernelRun* out) {
    const int k = e.kh, st = e.stride;
    const int64_t h = st * (s.oh - 1) + k + s.extra_h;
    // Stride 1 steps rows on outW = W - (k - 1); only stride 2 may carry spare columns.
    const int64_t w = st * (s.ow - 1) + k + (st == 2 ? s.extra_w : 0);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    out->in.resize(size_t(s.c * h * w));
    out->w.resize(size_t(s.c * k * k));
    out->b.resize(size_t(s.c));
    for (float& v : out->in) v = d(rng);
    for (float& v : out->w) v = d(rng);
    for (float& v : out->b) v = d(rng);

    zvt::GuardedArray<float> gin(out->in.size()), gw(out->w.size()), gb(out->b.size()),
        gy(size_t(s.c * s.oh * s.ow));
    gin.assign(out->in.data());
    gw.assign(out->w.data());
    gb.assign(out->b.data());
    const float sentinel = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 0; i < gy.size(); ++i) gy.data()[i] = sentinel;

    const uint32_t C = uint32_t(s.c);
    const zvela::Tensor tin =
        zvt::record({1, C, uint32_t(h), uint32_t(w)}, ZVELA_FLOAT32, 1, 0, 0, gin.data());
    // Y's channel dimension is not read: a wrong value there must not matter.
    const zvela::Tensor ty =
        zvt::record({1, C + 5, uint32_t(s.oh), uint32_t(s.ow)}, ZVELA_FLOAT32, 1, 0, 0, gy.data());
    const zvela::Tensor tw =
        zvt::record({C, 1, uint32_t(k), uint32_t(k)}, ZVELA_FLOAT32, 1, 0, 0, gw.data());
    const zvela::Tensor tb =
        zvt::record({C}, ZVELA_FLOAT32, 1, 0, 0, bias == Bias::kValues ? gb.data() : nullptr);
    e.kernel(&tin, &ty, &tw, bias == Bias::kNone ? nullptr : &tb);

    out->y.assign(gy.data(), gy.data() + gy.size());
    out->problem = {k,
                    st,
                    s.c,
                    h,
                    w,
                    s.oh,
                    s.ow,
                    out->in.data(),
                    out->w.data(),
                    bias == Bias::kValues ? out->b.data() : nullptr};
}

TEST(ConvDwKernel, TableLinesMatchTheirKeys) {
    const auto t = entries();
    ASSERT_EQ(t.size(), 6u);
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.kh, e.kw);
        EXPECT_EQ(e.key, ((e.kh * 10 + e.kw) * 100 + e.stride * 11) * 100 + 11);
        EXPECT_EQ(zvela::dwconv_kernel_table(e.key), e.kernel);
    }
    // Dilated or rectangular windows have no depthwise kernel.
    for (int32_t key : {331122, 332222, 321111, 111111, 0})
        EXPECT_EQ(zvela::dwconv_kernel_table(key), nullptr) << key;
}

TEST(ConvDwKernel, MatchesReferenceAndSummationOrder) {
    std::mt19937 rng(1234);
    const auto sh = shapes();
    for (const auto& e : entries()) {
        for (size_t i = 0; i < sh.size(); ++i) {
            const Shape& s = sh[i];
            const Bias bias = Bias(i % 3);
            SCOPED_TRACE(std::string(e.name) + " C " + std::to_string(s.c) + " outH " +
                         std::to_string(s.oh) + " outW " + std::to_string(s.ow) + " bias " +
                         std::to_string(int(bias)));
            KernelRun r;
            run_kernel(e, s, bias, rng, &r);
            const auto ref = zvt::dw::naive(r.problem);
            const auto model = zvt::dw::ordered(r.problem);
            // A sum of n terms in float is off by at most about n units of the terms' magnitude.
            const double eps = std::ldexp(1.0, -24) * (e.kh * e.kw + 2);
            size_t bad_bits = 0, bad_value = 0, first = r.y.size();
            for (size_t at = 0; at < r.y.size(); ++at) {
                const bool bits = std::memcmp(&r.y[at], &model[at], sizeof(float)) != 0;
                const bool value = !(std::fabs(double(r.y[at]) - ref.y[at]) <= eps * ref.mag[at]);
                bad_bits += bits;
                bad_value += value;
                if ((bits || value) && first == r.y.size()) first = at;
            }
            EXPECT_EQ(bad_bits, 0u) << "first at " << first;
            EXPECT_EQ(bad_value, 0u);
        }
    }
}

TEST(ConvDwKernel, NoChannelsWritesNothing) {
    for (const auto& e : entries()) {
        SCOPED_TRACE(e.name);
        const int k = e.kh;
        std::vector<float> in(size_t(k * k * 4), 1.0f), w(size_t(k * k), 1.0f), y(16, -7.0f);
        const zvela::Tensor tin = zvt::record({1, 0, uint32_t(k + 3), uint32_t(k + 3)},
                                              ZVELA_FLOAT32, 1, 0, 0, in.data());
        const zvela::Tensor ty = zvt::record({1, 1, 4, 4}, ZVELA_FLOAT32, 1, 0, 0, y.data());
        const zvela::Tensor tw =
            zvt::record({0, 1, uint32_t(k), uint32_t(k)}, ZVELA_FLOAT32, 1, 0, 0, w.data());
        e.kernel(&tin, &ty, &tw, nullptr);
        for (float v : y) EXPECT_EQ(v, -7.0f);
    }
}

}  // namespace
