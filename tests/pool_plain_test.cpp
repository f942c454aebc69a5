// Plain-layout 2-D pooling: the fixed-shape kernels, the generic kernels and a naive reference
// agree over a table of windows, pads, ceil modes and plane sizes; plus the divisor, sentinel,
// rounding and workspace rules.
#include <gtest/gtest.h>

#include <cfloat>
#include <random>
#include <set>
#include <string>

#include "ops/arm/border_pad.h"
#include "ops/arm/pool2d.h"
#include "ops/pool_op.h"
#include "support/fatal_guard.h"
#include "support/ref_pool.h"

namespace {

using zvt::pool::attr_of;
using zvt::pool::plain;

using zvela::PoolAttr;
using zvt::pool::Window;

// Runs one operator dispatcher on plain data with an ample workspace.
template <class T>
int run_plain(bool max, const std::vector<T>& x, int N, int C, int H, int W, int OH, int OW,
              const PoolAttr& a, std::vector<T>* y, const zvela::FixedPoolKernel** fixed) {
    const uint32_t dtype = std::is_same<T, float>::value ? zvela::kFloat32 : zvela::kInt8;
    std::vector<T> in = x;
    y->assign(static_cast<size_t>(N) * C * OH * OW, T(77));
    std::vector<uint8_t> ws(1 << 16);
    zvela::Tensor X = plain(dtype, {uint32_t(N), uint32_t(C), uint32_t(H), uint32_t(W)}, in.data());
    zvela::Tensor Y =
        plain(dtype, {uint32_t(N), uint32_t(C), uint32_t(OH), uint32_t(OW)}, y->data());
    const zvela::Tensor view = zvela::workspace_view(ws.data(), int64_t(ws.size()));
    if (fixed) *fixed = zvela::pool2d_fixed_kernel(&X, &Y, &a, max ? 0 : 1);
    return max ? zvela::maxpool_arm(&X, &Y, &view, &a) : zvela::averagepool_arm(&X, &Y, &view, &a);
}

std::vector<float> random_f32(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-8.0f, 8.0f);
    std::vector<float> v(n);
    for (float& f : v) f = d(rng);
    return v;
}

std::vector<int8_t> random_i8(size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> d(-128, 127);
    std::vector<int8_t> v(n);
    for (int8_t& b : v) b = static_cast<int8_t>(d(rng));
    return v;
}

std::vector<int> plane_sizes() {
#if defined(__aarch64__)
    return {1, 2, 5, 8, 11, 12};  // edge sizes only under the emulator
#else
    return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
#endif
}

// Every window the fixed-shape family names, plus windows only the generic kernels take.
std::vector<Window> windows() {
    std::vector<Window> w;
    for (uint32_t i = 0; i < zvela::kFixedPoolKernelCount; ++i) {
        const auto& k = zvela::kFixedPoolKernels[i];
        w.push_back({k.kh, k.kw, k.sh, k.sw, 0, 0, 0, 0, false});
    }
    w.push_back({2, 3, 1, 2, 0, 0, 0, 0, false});
    w.push_back({3, 3, 1, 1, 0, 0, 0, 0, false});
    w.push_back({2, 2, 4, 4, 0, 0, 0, 0, false});
    return w;
}

TEST(PoolPlainTest, FixedGenericAndReferenceAgree) {
    zvt::LogCapture log;  // the refused records log a line each
    std::mt19937 rng(7);
    std::set<std::string> fixed_used;
    const int pad_sets[][4] = {
        {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 1, 1}, {1, 0, 0, 1}, {2, 2, 2, 2}};
    int cases = 0;
    for (Window base : windows())
        for (const auto& pads : pad_sets)
            for (uint8_t ceil_byte : {0, 1, 2})
                for (int H : plane_sizes())
                    for (int W : plane_sizes()) {
                        Window w = base;
                        w.top = pads[0], w.left = pads[1], w.bottom = pads[2], w.right = pads[3];
                        // Pads beyond the window are not valid pooling records.
                        if (w.top >= int(w.kh) || w.bottom >= int(w.kh) || w.left >= int(w.kw) ||
                            w.right >= int(w.kw))
                            continue;
                        w.ceil = ceil_byte != 0;
                        const PoolAttr a = attr_of(w, ceil_byte);
                        const int N = 1, C = 2;
                        const bool fits =
                            H + w.top + w.bottom >= int(w.kh) && W + w.left + w.right >= int(w.kw);
                        const std::string where =
                            "k" + std::to_string(w.kh) + "x" + std::to_string(w.kw) + " s" +
                            std::to_string(w.sh) + "x" + std::to_string(w.sw) + " pads " +
                            std::to_string(w.top) + std::to_string(w.left) +
                            std::to_string(w.bottom) + std::to_string(w.right) + " ceil " +
                            std::to_string(ceil_byte) + " H" + std::to_string(H) + " W" +
                            std::to_string(W);
                        const auto xf = random_f32(size_t(N) * C * H * W, rng);
                        const auto xi = random_i8(size_t(N) * C * H * W, rng);
                        for (bool max : {true, false}) {
                            const auto rf = zvt::pool::reference(xf, N, C, H, W, w, max);
                            const auto ri = zvt::pool::reference(xi, N, C, H, W, w, max);
                            std::vector<float> yf, gf(rf.v.size());
                            std::vector<int8_t> yi, gi(ri.v.size());
                            const zvela::FixedPoolKernel* kf = nullptr;
                            const zvela::FixedPoolKernel* ki = nullptr;
                            const int sf = run_plain(max, xf, N, C, H, W, std::max(rf.OH, 1),
                                                     std::max(rf.OW, 1), a, &yf, &kf);
                            const int si = run_plain(max, xi, N, C, H, W, std::max(ri.OH, 1),
                                                     std::max(ri.OW, 1), a, &yi, &ki);
                            if (!fits) {
                                EXPECT_EQ(sf, 10023) << where;
                                EXPECT_EQ(si, 10023) << where;
                                continue;
                            }
                            ASSERT_EQ(sf, 0) << where;
                            ASSERT_EQ(si, 0) << where;
                            ++cases;
                            if (kf) fixed_used.insert(kf->name);
                            if (ki) fixed_used.insert(ki->name);
                            zvela::find_generic_pool(zvela::kFloat32, max ? 0 : 1)
                                ->fn(xf.data(), gf.data(), N, C, H, W, &a);
                            zvela::find_generic_pool(zvela::kInt8, max ? 0 : 1)
                                ->fn(xi.data(), gi.data(), N, C, H, W, &a);
                            // The 2x2 average kernel counts the padding it covers.
                            const auto rf_fixed =
                                kf && !max ? zvt::pool::reference(xf, N, C, H, W, w, false,
                                                                  zvt::pool::Divisor::kPadded)
                                           : rf;
                            for (size_t k = 0; k < rf.v.size(); ++k) {
                                if (rf.empty[k]) continue;  // sentinels: tested on their own
                                const double tol = 1e-5 * std::max(1.0, std::fabs(rf_fixed.v[k]));
                                EXPECT_NEAR(yf[k], rf_fixed.v[k], tol) << where << " float " << k;
                                EXPECT_NEAR(gf[k], rf.v[k],
                                            1e-5 * std::max(1.0, std::fabs(rf.v[k])))
                                    << where << " generic float " << k;
                                const int8_t want =
                                    max ? int8_t(ri.v[k]) : zvt::pool::round_plain(ri.v[k], 0);
                                EXPECT_EQ(yi[k], want) << where << " int8 " << k;
                                EXPECT_EQ(gi[k], want) << where << " generic int8 " << k;
                            }
                        }
                    }
    EXPECT_GT(cases, 1000);
    for (uint32_t i = 0; i < zvela::kFixedPoolKernelCount; ++i)
        EXPECT_TRUE(fixed_used.count(zvela::kFixedPoolKernels[i].name))
            << zvela::kFixedPoolKernels[i].name << " never taken";
}

TEST(PoolPlainTest, PathChoice) {
    // Symmetric pads and a Y of the fixed path's own size take the fixed-shape kernels; "SAME"
    // pads such as (0, 0, 1, 1) and kernels outside the family take the generic ones.
    struct {
        Window w;
        uint8_t mode;
        int H;
        const char* kernel;
    } cases[] = {
        {{2, 2, 2, 2, 0, 0, 0, 0, false}, 0, 4, "maxpool2x2s2_f32"},
        {{2, 3, 2, 2, 0, 0, 0, 0, false}, 0, 4, nullptr},
        {{2, 2, 2, 2, 0, 0, 1, 1, false}, 0, 5, nullptr},
        {{3, 3, 2, 2, 0, 0, 1, 1, false}, 0, 6, nullptr},
        {{3, 3, 2, 2, 1, 1, 1, 1, false}, 0, 6, "maxpool3x3s2_f32"},
        {{2, 2, 2, 2, 1, 1, 1, 1, false}, 1, 2, "avgpool2x2s2_f32"},
        {{3, 3, 2, 2, 1, 1, 1, 1, false}, 1, 2, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<float> x(size_t(c.H) * c.H, 1.0f), y;
        const int oh = zvt::pool::out_extent(c.H + c.w.top + c.w.bottom, c.w.kh, c.w.sh, false);
        const PoolAttr a = attr_of(c.w, 0);
        const zvela::FixedPoolKernel* k = nullptr;
        ASSERT_EQ(run_plain(c.mode == 0, x, 1, 1, c.H, c.H, oh, oh, a, &y, &k), 0);
        EXPECT_STREQ(k ? k->name : nullptr, c.kernel) << c.H;
    }
}

TEST(PoolPlainTest, AverageDivisors) {
    // 2x2 stride 2 with pads 1 over ones: one input element and three padding zeros over 4; the
    // 3x3 window divides by its in-input count.
    std::vector<float> ones(4, 1.0f), y;
    ASSERT_EQ(
        run_plain(false, ones, 1, 1, 2, 2, 2, 2, attr_of({2, 2, 2, 2, 1, 1, 1, 1}, 0), &y, nullptr),
        0);
    EXPECT_EQ(y, std::vector<float>(4, 0.25f));
    ASSERT_EQ(
        run_plain(false, ones, 1, 1, 2, 2, 1, 1, attr_of({3, 3, 2, 2, 1, 1, 1, 1}, 0), &y, nullptr),
        0);
    EXPECT_EQ(y, std::vector<float>(1, 1.0f));
}

TEST(PoolPlainTest, CeilFixupsTakeTheLeftOverRowAndColumn) {
    // 5x5, 2x2 stride 2 in ceil mode: the 2x2 block from the kernel, row 4 and column 4 from the
    // fix-ups, each from the single input row or column left over.
    std::vector<float> x(25);
    for (int i = 0; i < 25; ++i) x[i] = float(i % 2 ? -i : i);
    std::vector<float> y;
    const zvela::FixedPoolKernel* k = nullptr;
    ASSERT_EQ(run_plain(true, x, 1, 1, 5, 5, 3, 3, attr_of({2, 2, 2, 2, 0, 0, 0, 0}, 1), &y, &k),
              0);
    ASSERT_TRUE(k);
    EXPECT_EQ(y, (std::vector<float>{6, 8, 4, 16, 18, 14, 20, 22, 24}));
    // int8 1x2 stride (1, 2), W = 7 in ceil mode: the last output of a row is its element 6.
    std::vector<int8_t> b = {1, -5, 3, 4, -9, -8, -7, 2, 2, 2, 2, 2, 2, -3};
    std::vector<int8_t> yb;
    ASSERT_EQ(run_plain(true, b, 1, 1, 2, 7, 2, 4, attr_of({1, 2, 1, 2, 0, 0, 0, 0}, 1), &yb, &k),
              0);
    EXPECT_STREQ(k->name, "maxpool1x2s1x2_int8");
    EXPECT_EQ(yb, (std::vector<int8_t>{1, 4, -8, -7, 2, 2, 2, -3}));
    // The average fix-ups divide by the window clipped to the padded plane.
    std::vector<float> f(9, 2.0f);
    ASSERT_EQ(run_plain(false, f, 1, 1, 3, 3, 2, 2, attr_of({2, 2, 2, 2, 0, 0, 0, 0}, 1), &y, &k),
              0);
    EXPECT_EQ(y, (std::vector<float>{2, 2, 2, 2}));
}

TEST(PoolPlainTest, EmptyWindowsAndValuesBelowTheSentinels) {
    // 2x2 windows of stride 4 with pads 1 on 5x5 in ceil mode: the third row and column of
    // outputs lie beyond the input.
    std::vector<float> x(25, 3.0f), y;
    ASSERT_EQ(
        run_plain(true, x, 1, 1, 5, 5, 3, 3, attr_of({2, 2, 4, 4, 1, 1, 1, 1}, 1), &y, nullptr), 0);
    EXPECT_EQ(y, (std::vector<float>{3, 3, -100000, 3, 3, -100000, -100000, -100000, -100000}));
    std::vector<int8_t> b(25, 3), yb;
    ASSERT_EQ(
        run_plain(true, b, 1, 1, 5, 5, 3, 3, attr_of({2, 2, 4, 4, 1, 1, 1, 1}, 1), &yb, nullptr),
        0);
    EXPECT_EQ(yb, (std::vector<int8_t>{3, 3, -128, 3, 3, -128, -128, -128, -128}));
    ASSERT_EQ(
        run_plain(false, x, 1, 1, 5, 5, 3, 3, attr_of({2, 2, 4, 4, 1, 1, 1, 1}, 1), &y, nullptr),
        0);
    EXPECT_EQ(y[8], 0.0f);  // an average of nothing
    // Values below the old sentinels stay themselves, on the generic and the padded fixed path.
    for (Window w : {Window{2, 3, 1, 1, 1, 1, 1, 1}, Window{3, 3, 2, 2, 1, 1, 1, 1}}) {
        std::vector<float> low(16, -1e6f);
        low[5] = -2e6f;
        ASSERT_EQ(
            run_plain(true, low, 1, 1, 4, 4, zvt::pool::out_extent(6, w.kh, w.sh, false),
                      zvt::pool::out_extent(6, w.kw, w.sw, false), attr_of(w, 0), &y, nullptr),
            0);
        for (float v : y) EXPECT_EQ(v, -1e6f);
    }
}

// The fixed-shape path's ceil-mode fix-ups fill a window beside the input with their own
// sentinels: -10000 for float32 (not the generic kernels' -100000), -128 for int8.
TEST(PoolPlainTest, FixedPathEmptyCeilWindows) {
    const float e = zvela::kFixupMaxEmpty;
    struct Case {
        const char* kernel;
        int HW;
        Window w;
        std::vector<float> want;  // int8 cases: the same values as codes, -128 for e
    } cases[] = {
        {"maxpool2x2s2_f32", 1, {2, 2, 2, 2, 1, 1, 1, 1}, {1, e, e, e}},
        {"maxpool3x3s2_f32", 2, {3, 3, 2, 2, 2, 2, 2, 2}, {1, 2, e, 3, 4, e, e, e, e}},
        {"maxpool3x3s2_int8", 2, {3, 3, 2, 2, 2, 2, 2, 2}, {1, 2, e, 3, 4, e, e, e, e}},
    };
    for (const Case& c : cases) {
        const int n = c.HW * c.HW, O = c.HW + 1;
        const zvela::FixedPoolKernel* k = nullptr;
        if (std::string(c.kernel).find("int8") != std::string::npos) {
            std::vector<int8_t> x(n), y;
            for (int i = 0; i < n; ++i) x[i] = int8_t(i + 1);
            ASSERT_EQ(run_plain(true, x, 1, 1, c.HW, c.HW, O, O, attr_of(c.w, 1), &y, &k), 0);
            std::vector<int8_t> want;
            for (float v : c.want) want.push_back(v == e ? int8_t(-128) : int8_t(v));
            EXPECT_EQ(y, want) << c.kernel;
        } else {
            std::vector<float> x(n), y;
            for (int i = 0; i < n; ++i) x[i] = float(i + 1);
            ASSERT_EQ(run_plain(true, x, 1, 1, c.HW, c.HW, O, O, attr_of(c.w, 1), &y, &k), 0);
            EXPECT_EQ(y, c.want) << c.kernel;
        }
        ASSERT_NE(k, nullptr) << c.kernel;
        EXPECT_STREQ(k->name, c.kernel);
    }
}

TEST(PoolPlainTest, Int8AverageRounding) {
    // Two in-input elements summing to 5 (2.5): mode 0 and other modes round away from zero, 3
    // (and 5, which AveragePool reads as 3) to even, 4 (and 6) floor(v + 0.5); -2.5 likewise.
    struct {
        uint8_t mode;
        int8_t pos, neg;
    } cases[] = {{0, 3, -3}, {1, 3, -3}, {3, 2, -2}, {4, 3, -2}, {9, 3, -3}};
    for (const auto& c : cases) {
        std::vector<int8_t> x = {2, 3, -2, -3}, y;
        ASSERT_EQ(run_plain(false, x, 1, 2, 1, 2, 1, 1,
                            attr_of({2, 2, 2, 2, 0, 0, 1, 0}, 0, c.mode), &y, nullptr),
                  0);
        EXPECT_EQ(y, (std::vector<int8_t>{c.pos, c.neg})) << int(c.mode);
    }
}

TEST(PoolPlainTest, WorkspaceOneByteShort) {
    // 3x3 stride 2 with pads 1 on the fixed path pads one image: C x Hp x Wp floats.
    zvt::LogCapture log;
    const uint32_t C = 3, H = 6, W = 5;
    const size_t need = size_t(C) * (H + 2) * (W + 2) * 4;
    std::mt19937 rng(3);
    std::vector<float> x = random_f32(C * H * W, rng), y(C * 3 * 3, 77.0f);
    zvela::Tensor X = plain(zvela::kFloat32, {1, C, H, W}, x.data());
    zvela::Tensor Y = plain(zvela::kFloat32, {1, C, 3, 3}, y.data());
    const PoolAttr a = attr_of({3, 3, 2, 2, 1, 1, 1, 1}, 0);
    EXPECT_EQ(zvela::pool2d_workspace_need(&X, &Y, &a, 0), need);
    std::vector<uint8_t> ws(need + 64, 0xAB);
    zvela::Tensor view = zvela::workspace_view(ws.data(), int64_t(need - 1));
    EXPECT_EQ(zvela::maxpool_arm(&X, &Y, &view, &a), 10008);
    EXPECT_EQ(ws, std::vector<uint8_t>(need + 64, 0xAB));
    EXPECT_EQ(y, std::vector<float>(C * 9, 77.0f));
    view = zvela::workspace_view(ws.data(), int64_t(need));
    ASSERT_EQ(zvela::maxpool_arm(&X, &Y, &view, &a), 0);
    EXPECT_EQ(std::vector<uint8_t>(ws.begin() + need, ws.end()), std::vector<uint8_t>(64, 0xAB));
    const auto r = zvt::pool::reference(x, 1, C, H, W, {3, 3, 2, 2, 1, 1, 1, 1}, true);
    for (size_t k = 0; k < y.size(); ++k) EXPECT_EQ(y[k], float(r.v[k]));
}

TEST(PoolPlainTest, BorderPadding) {
    // Float 2x3 with borders (1, 1, 2, 0) into 4x5; then the aliasing case and the int8 values.
    std::vector<float> src = {1, 2, 3, 4, 5, 6}, dst(20, 9.0f);
    zvela::Tensor s = plain(zvela::kFloat32, {1, 2, 3}, src.data());
    zvela::Tensor d = plain(zvela::kFloat32, {1, 4, 5}, dst.data());
    const uint32_t b[4] = {1, 1, 2, 0};
    zvela::pad_const(&s, &d, b, -1.0f);
    EXPECT_EQ(dst, (std::vector<float>{-1, -1, -1, -1, -1, -1, -1, 1,  2,  3,
                                       -1, -1, 4,  5,  6,  -1, -1, -1, -1, -1}));
    zvela::pad_zero(&s, &d, b);
    EXPECT_EQ(dst[0], 0.0f);
    const uint32_t none[4] = {0, 0, 0, 0};
    std::vector<float> untouched(20, 9.0f);
    d.data = untouched.data();
    zvela::pad_zero(&s, &d, none);
    EXPECT_EQ(d.data, s.data);
    EXPECT_EQ(untouched, std::vector<float>(20, 9.0f));
    struct {
        float value;
        int8_t fill;
    } fills[] = {{-10000.0f, -128}, {-FLT_MAX, -128}, {3.5f, 4}, {-2.5f, -3}};
    for (const auto& f : fills) {
        std::vector<int8_t> bs = {1, 2}, bd(4 * 2, 0);
        zvela::Tensor si = plain(zvela::kInt8, {1, 1, 2}, bs.data());
        zvela::Tensor di = plain(zvela::kInt8, {1, 4, 2}, bd.data());
        const uint32_t tb[4] = {1, 2, 0, 0};
        zvela::pad_const(&si, &di, tb, f.value);
        EXPECT_EQ(bd, (std::vector<int8_t>{f.fill, f.fill, 1, 2, f.fill, f.fill, f.fill, f.fill}))
            << f.value;
    }
    // uint8 takes the one-byte kernel.
    std::vector<uint8_t> us = {200}, ud(3, 1);
    zvela::Tensor su = plain(zvela::kUInt8, {1, 1, 1}, us.data());
    zvela::Tensor du = plain(zvela::kUInt8, {1, 1, 3}, ud.data());
    const uint32_t lr[4] = {0, 0, 1, 1};
    zvela::pad_zero(&su, &du, lr);
    EXPECT_EQ(ud, (std::vector<uint8_t>{0, 200, 0}));
}

TEST(PoolPlainTest, ModesOtherThanMaxAndAverageWriteNothing) {
    std::vector<float> x(16, 1.0f), y(4, 5.0f);
    zvela::Tensor X = plain(zvela::kFloat32, {1, 1, 4, 4}, x.data());
    zvela::Tensor Y = plain(zvela::kFloat32, {1, 1, 2, 2}, y.data());
    const PoolAttr a = attr_of({2, 2, 2, 2, 0, 0, 0, 0}, 0);
    EXPECT_EQ(zvela::pool2d_arm(&X, &Y, nullptr, &a, 2), 0);
    EXPECT_EQ(y, std::vector<float>(4, 5.0f));
}

}  // namespace
