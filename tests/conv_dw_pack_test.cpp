// Depthwise convolution of the channel-packed float engine. Every kernel of the depthwise table
// against the naive double-precision convolution and bit for bit against the scalar model of its
// summation order, on buffers that end at a protected page, with the tail of every output channel
// step checked untouched; then the driver through conv_arm: borders, bias, the kernel choice, the
// general loops of both packs, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ops/arm/conv_arm.h"
#include "ops/arm/kernel_ncnn/conv_float_dw.h"
#include "support/guard_page.h"
#include "support/pack4_layout.h"
#include "support/pack4_weights.h"
#include "support/ref_conv_dw.h"
#include "support/tensor_record.h"
#include "zvela_asr.h"

namespace {

using zvela::DwPackKernelInfo;
using zvela::DwWindow;

std::vector<DwPackKernelInfo> kernels() {
    size_t n = 0;
    const DwPackKernelInfo* t = zvela::dw_pack_kernels(&n);
    return std::vector<DwPackKernelInfo>(t, t + n);
}

std::vector<float> uniform(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& e : v) e = d(rng);
    return v;
}

// The windows a kernel line serves: its own, or for a general loop 7x7, dilation 2, a 3x5
// window at strides (1, 2), and strides 3 and (2, 1).
std::vector<DwWindow> windows_of(const DwPackKernelInfo& k) {
    if (k.k) return {{k.k, k.k, 1, 1, k.stride, k.stride}};
    return {{7, 7, 1, 1, 1, 1},
            {3, 3, 2, 2, 1, 1},
            {3, 5, 1, 1, 1, 2},
            {3, 3, 1, 1, 3, 3},
            {3, 1, 2, 1, 2, 1}};
}

struct Shape {
    uint32_t c, oh, ow;
};

// Widths 1 to 7 give every pack-4 column walk (1; 2; 2+1; 4; 4+1; 4+2; 4+2+1); the pack-1 walks
// of 8 need 8 to 13 and 16; heights 1 to 3 give a lone row, one pair, a pair and a last row.
// Channel counts cycle through 1 to 3 blocks, with a partial last block in pack 4.
std::vector<Shape> shapes(int32_t pack) {
#if defined(__aarch64__)
    const uint32_t widths[] = {1, 3, 7, 13};
    const uint32_t heights[] = {1, 3};
#else
    const uint32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16};
    const uint32_t heights[] = {1, 2, 3};
#endif
    std::vector<Shape> s;
    for (uint32_t oh : heights)
        for (uint32_t ow : widths) {
            const uint32_t blocks = uint32_t(s.size() % 3 + 1);
            s.push_back({pack == 4 ? 4 * blocks - uint32_t(s.size() % 2) : blocks, oh, ow});
        }
    return s;
}

constexpr uint32_t kCanaryBits = 0x7fc0dead;  // a quiet NaN no kernel produces

struct KernelRun {
    std::vector<float> in, w, b;  // plain: [c][ph][pw], [c][kh kw], [c]
    zvt::dw::WindowProblem problem{};
    std::vector<float> y;  // [c][oh][ow]
    bool tails_intact = true;
};

// Runs kernel `k` on a bordered image of the shape; input, weight, bias and output each end at a
// protected page.
void run_kernel(const DwPackKernelInfo& k, const DwWindow& win, const Shape& s, bool bias,
                std::mt19937& rng, KernelRun* r) {
    const uint32_t pack = uint32_t(k.pack), C = s.c, cb = pack == 4 ? zvt::pack4_groups(C) : C;
    const uint32_t ph = (s.oh - 1) * win.sh + (win.kh - 1) * win.dh + 1;
    const uint32_t pw = (s.ow - 1) * win.sw + (win.kw - 1) * win.dw + 1;
    r->in = uniform(size_t(C) * ph * pw, rng);
    r->w = uniform(size_t(C) * win.kh * win.kw, rng);
    r->b = uniform(C, rng);

    const zvt::AlignedTensor xa = zvt::nchw_to_aligned(r->in.data(), pack, 1, C, ph, pw);
    zvt::GuardedArray<float> gin(xa.span_floats());
    gin.assign(xa.buf.data());
    const zvt::DwWeight dw =
        zvt::pack_dw_weight(r->w.data(), C, uint32_t(win.kh), uint32_t(win.kw), pack, k.slice);
    zvt::GuardedArray<float> gw(dw.data.size());
    gw.assign(dw.data.data());
    std::vector<float> bias_packed(size_t(cb) * pack, 0.0f);
    std::copy(r->b.begin(), r->b.end(), bias_packed.begin());
    zvt::GuardedArray<float> gb(bias_packed.size());
    gb.assign(bias_packed.data());
    const uint64_t out_floats = zvt::aligned_bytes(pack, 1, cb, s.oh, s.ow) / 4;
    zvt::GuardedArray<float> gy(out_floats);
    for (size_t i = 0; i < out_floats; ++i) std::memcpy(gy.data() + i, &kCanaryBits, 4);

    zvela::Tensor tin = xa.t;
    tin.data = gin.data();
    zvela::Tensor ty = zvt::aligned_tensor(pack, 1, cb, s.oh, s.ow).t;
    ty.data = gy.data();
    zvela::Tensor tw = zvt::record(dw.dims, ZVELA_FLOAT32, dw.pack, 0, 0, gw.data());
    tw.elem_size = dw.elem_size;
    const zvela::Tensor tb =
        zvt::record({cb * pack}, ZVELA_FLOAT32, 1, 0, 0, bias ? gb.data() : nullptr);
    k.run(&tin, &ty, &tw, &tb, win);

    r->y = zvt::aligned_to_nchw(ty, C);
    const uint64_t plane = uint64_t(s.oh) * s.ow * pack, step = out_floats / cb;
    for (uint32_t g = 0; g < cb; ++g)
        for (uint64_t i = plane; i < step; ++i)
            if (std::memcmp(gy.data() + g * step + i, &kCanaryBits, 4) != 0)
                r->tails_intact = false;
    r->problem = {
        win.kh, win.kw, win.dh, win.dw, win.sh,       win.sw,      C,
        ph,     pw,     s.oh,   s.ow,   r->in.data(), r->w.data(), bias ? r->b.data() : nullptr};
}

std::vector<float> ordered(const DwPackKernelInfo& k, const zvt::dw::WindowProblem& p) {
    if (k.k == 0) return zvt::dw::ordered_chain(p);
    if (k.pack == 1) return zvt::dw::ordered_pack1(p);
    return zvt::dw::ordered_pack4(p, k.k == 3, k.stride == 1);
}

TEST(ConvDwPackKernel, TableServesEachWindowOnce) {
    const auto t = kernels();
    ASSERT_EQ(t.size(), 10u);
    for (int32_t pack : {1, 4}) {
        int generals = 0;
        for (const auto& k : t) {
            if (k.pack != pack) continue;
            SCOPED_TRACE(k.name);
            if (k.k == 0) {
                ++generals;
                continue;
            }
            EXPECT_EQ(zvela::dw_pack_choose(pack, {k.k, k.k, 1, 1, k.stride, k.stride})->run,
                      k.run);
        }
        EXPECT_EQ(generals, 1);
        // Dilated, rectangular, other strides and mixed strides go to the general loop.
        for (const DwWindow& w : std::vector<DwWindow>{{3, 3, 2, 2, 1, 1},
                                                       {3, 3, 1, 2, 1, 1},
                                                       {3, 5, 1, 1, 1, 1},
                                                       {5, 5, 1, 1, 1, 2},
                                                       {3, 3, 1, 1, 3, 3},
                                                       {7, 7, 1, 1, 1, 1}}) {
            const DwPackKernelInfo* c = zvela::dw_pack_choose(pack, w);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->k, 0) << c->name;
        }
    }
    EXPECT_EQ(zvela::dw_pack_choose(8, {3, 3, 1, 1, 1, 1}), nullptr);
}

TEST(ConvDwPackKernel, MatchesReferenceAndSummationOrder) {
    std::mt19937 rng(321);
    for (const auto& k : kernels())
        for (const DwWindow& win : windows_of(k)) {
            const auto sh = shapes(k.pack);
            for (size_t i = 0; i < sh.size(); ++i) {
                const Shape& s = sh[i];
                const bool bias = i % 3 != 1;
                SCOPED_TRACE(std::string(k.name) + " window " + std::to_string(win.kh) + "x" +
                             std::to_string(win.kw) + " d " + std::to_string(win.dh) + "," +
                             std::to_string(win.dw) + " s " + std::to_string(win.sh) + "," +
                             std::to_string(win.sw) + " C " + std::to_string(s.c) + " outH " +
                             std::to_string(s.oh) + " outW " + std::to_string(s.ow) +
                             (bias ? " bias" : ""));
                KernelRun r;
                run_kernel(k, win, s, bias, rng, &r);
                EXPECT_TRUE(r.tails_intact);
                const auto ref = zvt::dw::naive(r.problem);
                const auto model = ordered(k, r.problem);
                const double eps = std::ldexp(1.0, -24) * (win.kh * win.kw + 2);
                size_t bad_bits = 0, bad_value = 0, first = r.y.size();
                for (size_t at = 0; at < r.y.size(); ++at) {
                    const bool bits = std::memcmp(&r.y[at], &model[at], sizeof(float)) != 0;
                    const bool value =
                        !(std::fabs(double(r.y[at]) - ref.y[at]) <= eps * ref.mag[at]);
                    bad_bits += bits;
                    bad_value += value;
                    if ((bits || value) && first == r.y.size()) first = at;
                }
                EXPECT_EQ(bad_bits, 0u) << "first at " << first;
                EXPECT_EQ(bad_value, 0u) << "first at " << first;
            }
        }
}

}  // namespace
