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
#include "support/fatal_guard.h"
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
// window at strides (1, 2), strides 3 and (2, 1), and a window of more taps than the loops keep
// offsets for on the stack.
std::vector<DwWindow> windows_of(const DwPackKernelInfo& k) {
    if (k.k) return {{k.k, k.k, 1, 1, k.stride, k.stride}};
    return {{7, 7, 1, 1, 1, 1}, {3, 3, 2, 2, 1, 1}, {3, 5, 1, 1, 1, 2},
            {3, 3, 1, 1, 3, 3}, {3, 1, 2, 1, 2, 1}, {17, 16, 1, 1, 1, 1}};
}

struct Shape {
    uint32_t c, oh, ow;
};

// Widths 1 to 7 give every pack-4 column walk (1; 2; 2+1; 4; 4+1; 4+2; 4+2+1); the pack-1 walks
// of 8 need 8 to 13 and 16, and the paired steps (two 8-wide, or two pack-4 4-wide at stride 2)
// 16 and more with every tail after them; heights 1 to 3 give a lone row, one pair, a pair and a
// last row.
// Channel counts cycle through 1 to 3 blocks, with a partial last block in pack 4.
std::vector<Shape> shapes(int32_t pack) {
#if defined(__aarch64__)
    const uint32_t widths[] = {1, 3, 7, 13, 29};
    const uint32_t heights[] = {1, 3};
#else
    const uint32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 23, 29, 33};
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

// ---- The driver ---------------------------------------------------------------------------------

// One depthwise node on channel-aligned tensors, run through conv_arm.
struct DwCase {
    const char* name;
    uint32_t pack, N, C, H, W;
    DwWindow win;
    uint32_t pt, pl, pb, pr;
    bool bias;
    uint8_t act = 0;
    uint8_t weight_pack = 0;  // non-zero: the weight record's element pack instead of the packer's

    uint32_t cb() const { return pack == 4 ? zvt::pack4_groups(C) : C; }
    uint32_t ph() const { return H + pt + pb; }
    uint32_t pw() const { return W + pl + pr; }
    uint32_t oh() const { return (ph() - ((win.kh - 1) * win.dh + 1)) / win.sh + 1; }
    uint32_t ow() const { return (pw() - ((win.kw - 1) * win.dw + 1)) / win.sw + 1; }
    uint64_t workspace() const { return zvt::aligned_bytes(pack, 1, cb(), ph(), pw()); }
    zvela::ConvAttr attr() const {
        zvela::ConvAttr a{};
        a.dilations[0] = uint32_t(win.dh);
        a.dilations[1] = uint32_t(win.dw);
        a.kernel_shape[0] = uint32_t(win.kh);
        a.kernel_shape[1] = uint32_t(win.kw);
        a.strides[0] = uint32_t(win.sh);
        a.strides[1] = uint32_t(win.sw);
        a.pads[0] = pt;
        a.pads[1] = pl;
        a.pads[2] = pb;
        a.pads[3] = pr;
        a.group = cb() * pack;
        a.gemm_activation = act;
        return a;
    }
};

// clang-format off
const DwCase kDwCases[] = {
    // name                          pack N  C   H   W  kh kw dh dw sh sw   pt pl pb pr bias
    {"pack 4 3x3 s1, pads 1",          4, 1, 8, 6,  9, {3, 3, 1, 1, 1, 1}, 1, 1, 1, 1, true},
    {"pack 4 3x3 s1, no pads, batch 2",4, 2, 12, 5, 7, {3, 3, 1, 1, 1, 1}, 0, 0, 0, 0, false},
    {"pack 4 3x3 s2, odd pads",        4, 1, 8, 9,  10, {3, 3, 1, 1, 2, 2}, 1, 0, 0, 1, true},
    {"pack 4 5x5 s1",                  4, 1, 4, 7,  8, {5, 5, 1, 1, 1, 1}, 2, 2, 2, 2, true},
    {"pack 4 5x5 s2",                  4, 2, 8, 11, 9, {5, 5, 1, 1, 2, 2}, 2, 1, 1, 2, true},
    {"pack 4 7x7 general",             4, 1, 4, 9,  8, {7, 7, 1, 1, 1, 1}, 3, 3, 3, 3, true},
    {"pack 4 3x3 dilation 2",          4, 1, 8, 8,  9, {3, 3, 2, 2, 1, 1}, 2, 2, 2, 2, false},
    {"pack 4 3x5 strides 1x2",         4, 1, 4, 6,  11, {3, 5, 1, 1, 1, 2}, 1, 2, 1, 2, true},
    {"pack 4 3x3 s1, ReLU",            4, 1, 4, 5,  6, {3, 3, 1, 1, 1, 1}, 1, 1, 1, 1, true, 1},
    // A three-block weight record whose element pack times dims[0] is not a multiple of 4: the
    // output still steps by its own element size.
    {"pack 4 3x3 s1, weight pack 1",   4, 1, 12, 4, 5, {3, 3, 1, 1, 1, 1}, 1, 1, 1, 1, true, 0, 1},
    {"pack 4 3x3 s2, weight pack 1",   4, 1, 12, 7, 7, {3, 3, 1, 1, 2, 2}, 1, 1, 1, 1, true, 0, 1},
    {"pack 1 3x3 s1",                  1, 1, 3, 6, 13, {3, 3, 1, 1, 1, 1}, 1, 1, 1, 1, true},
    {"pack 1 3x3 s2",                  1, 2, 2, 9, 16, {3, 3, 1, 1, 2, 2}, 1, 1, 1, 1, false},
    {"pack 1 5x5 s1",                  1, 1, 2, 6, 14, {5, 5, 1, 1, 1, 1}, 2, 2, 2, 2, true},
    {"pack 1 5x5 s2",                  1, 1, 3, 9, 30, {5, 5, 1, 1, 2, 2}, 2, 2, 2, 2, true},
    {"pack 1 7x7 general",             1, 1, 2, 9, 10, {7, 7, 1, 1, 1, 1}, 3, 3, 3, 3, true},
    {"pack 1 3x3 dilation 2",          1, 1, 3, 8, 11, {3, 3, 2, 2, 1, 1}, 2, 2, 2, 2, true},
    {"pack 1 3x3 stride 3",            1, 2, 2, 10, 11, {3, 3, 1, 1, 3, 3}, 1, 1, 1, 1, false},
    {"pack 1 3x5 strides 1x2",         1, 1, 2, 6, 11, {3, 5, 1, 1, 1, 2}, 1, 2, 1, 2, true},
};
// clang-format on

constexpr float kCanary = -7777.0f;

struct DwRun {
    int status = -1;
    std::vector<float> y;   // [N][C][oh][ow]
    bool untouched = true;  // Y still all canary
    bool tails_intact = true;
};

// Edits applied to the records before the call.
struct DwEdit {
    int64_t ws_delta = 0;
    bool short_weight = false, short_bias = false, mixed_packs = false;
};

DwRun run_dw(const DwCase& c, const std::vector<float>& x, const std::vector<float>& w,
             const std::vector<float>& b, zvela::ConvAttr a, const DwEdit& e = {}) {
    zvt::AlignedTensor X = zvt::nchw_to_aligned(x.data(), c.pack, c.N, c.C, c.H, c.W);
    zvt::DwWeight dw = zvt::pack_dw_weight(w.data(), c.C, c.pack, c.win);
    if (c.weight_pack) dw.pack = c.weight_pack;
    zvt::GuardedArray<float> gw(dw.data.size());
    gw.assign(dw.data.data());
    zvela::Tensor W = zvt::record(dw.dims, ZVELA_FLOAT32, dw.pack, 0, 0, gw.data());
    W.elem_size = dw.elem_size;
    if (e.short_weight) W.shape.dims[0] -= 1;
    std::vector<float> bias(size_t(c.cb()) * c.pack, 0.0f);
    std::copy(b.begin(), b.end(), bias.begin());
    zvela::Tensor B = zvt::record({uint32_t(bias.size()) - (e.short_bias ? 1 : 0)}, ZVELA_FLOAT32,
                                  1, 0, 0, bias.data());
    const uint32_t y_pack = e.mixed_packs ? 5 - c.pack : c.pack;
    const uint32_t y_groups = y_pack == 4 ? zvt::pack4_groups(c.C) : c.C;
    zvt::AlignedTensor Y = zvt::aligned_tensor(y_pack, c.N, y_groups, c.oh(), c.ow(), kCanary);
    // The workspace ends at a protected page.
    const uint64_t ws_bytes = uint64_t(int64_t(c.workspace()) + e.ws_delta);
    zvt::GuardedBuffer ws(ws_bytes);
    DwRun r;
    r.status =
        zvela::conv_arm(&X.t, &W, c.bias ? &B : nullptr, &Y.t, ws.data(), int64_t(ws_bytes), &a);
    for (float v : Y.buf) r.untouched = r.untouched && v == kCanary;
    const uint64_t plane = uint64_t(c.oh()) * c.ow() * y_pack;
    for (uint32_t n = 0; n < c.N; ++n)
        for (uint32_t g = 0; g < y_groups; ++g)
            for (uint64_t i = plane; i < Y.cstep * y_pack; ++i)
                if (Y.plane(n, g)[i] != kCanary) r.tails_intact = false;
    if (r.status == 0) r.y = zvt::aligned_to_nchw(Y.t, c.C);
    return r;
}

// The naive result of the case on the zero-bordered plain input.
zvt::dw::Naive reference(const DwCase& c, const std::vector<float>& x, const std::vector<float>& w,
                         const std::vector<float>& b) {
    std::vector<float> padded(size_t(c.N) * c.C * c.ph() * c.pw(), 0.0f);
    for (uint32_t p = 0; p < c.N * c.C; ++p)
        for (uint32_t i = 0; i < c.H; ++i)
            for (uint32_t j = 0; j < c.W; ++j)
                padded[(size_t(p) * c.ph() + i + c.pt) * c.pw() + j + c.pl] =
                    x[(size_t(p) * c.H + i) * c.W + j];
    zvt::dw::Naive all;
    for (uint32_t n = 0; n < c.N; ++n) {
        const zvt::dw::WindowProblem p{c.win.kh, c.win.kw,
                                       c.win.dh, c.win.dw,
                                       c.win.sh, c.win.sw,
                                       c.C,      c.ph(),
                                       c.pw(),   c.oh(),
                                       c.ow(),   padded.data() + size_t(n) * c.C * c.ph() * c.pw(),
                                       w.data(), c.bias ? b.data() : nullptr};
        const zvt::dw::Naive r = zvt::dw::naive(p);
        all.y.insert(all.y.end(), r.y.begin(), r.y.end());
        all.mag.insert(all.mag.end(), r.mag.begin(), r.mag.end());
    }
    if (c.act == 1)
        for (double& v : all.y) v = v < 0.0 ? 0.0 : v;
    return all;
}

TEST(ConvDwPack, DriverMatchesReference) {
    std::mt19937 rng(99);
    for (const DwCase& c : kDwCases) {
        SCOPED_TRACE(c.name);
        const auto x = uniform(size_t(c.N) * c.C * c.H * c.W, rng);
        const auto w = uniform(size_t(c.C) * c.win.kh * c.win.kw, rng);
        const auto b = uniform(c.C, rng);
        const DwRun r = run_dw(c, x, w, b, c.attr());
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(r.tails_intact);
        const auto ref = reference(c, x, w, b);
        ASSERT_EQ(r.y.size(), ref.y.size());
        const double eps = std::ldexp(1.0, -24) * (c.win.kh * c.win.kw + 2);
        size_t bad = 0;
        for (size_t i = 0; i < r.y.size(); ++i)
            bad += !(std::fabs(double(r.y[i]) - ref.y[i]) <= eps * ref.mag[i]);
        EXPECT_EQ(bad, 0u);
    }
}

// Each refusal answers its status before anything is written.
TEST(ConvDwPack, RefusalsLeaveTheOutputUntouched) {
    const DwCase& c = kDwCases[0];
    std::mt19937 rng(5);
    const auto x = uniform(size_t(c.N) * c.C * c.H * c.W, rng);
    const auto w = uniform(size_t(c.C) * 9, rng);
    const auto b = uniform(c.C, rng);
    struct Refusal {
        const char* name;
        int status;
        DwEdit edit;
        void (*attr)(zvela::ConvAttr&);
    };
    const Refusal refusals[] = {
        {"workspace one byte short of the bordered image", ZVELA_BAD_ARGUMENT, {-1}, nullptr},
        {"weight one block short", ZVELA_SHAPE_DISAGREES, {0, true}, nullptr},
        {"bias one value short", ZVELA_SHAPE_DISAGREES, {0, false, true}, nullptr},
        {"pack 4 in, pack 1 out", ZVELA_UNSUPPORTED_KEY_OR_TYPE, {0, false, false, true}, nullptr},
        {"stride 0", ZVELA_BAD_ARGUMENT, {}, [](zvela::ConvAttr& a) { a.strides[1] = 0; }},
    };
    for (const Refusal& f : refusals) {
        SCOPED_TRACE(f.name);
        zvela::ConvAttr a = c.attr();
        if (f.attr) f.attr(a);
        zvt::LogCapture log;
        const DwRun r = run_dw(c, x, w, b, a, f.edit);
        EXPECT_EQ(r.status, f.status);
        EXPECT_TRUE(r.untouched);
        EXPECT_FALSE(log.text().empty());
        if (f.status == ZVELA_BAD_ARGUMENT && f.edit.ws_delta) {
            EXPECT_NE(log.text().find("critical"), std::string::npos);
        }
    }
    // The exact workspace suffices (the case table runs on it too).
    EXPECT_EQ(run_dw(c, x, w, b, c.attr()).status, 0);
}

}  // namespace
