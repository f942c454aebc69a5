// The plain-layout int8 convolution: every road (im2col + int8 GEMM per group, the 1x1 product
// per image, the depthwise kernel table) bit-exact against the naive int32 reference with each
// rounding mode and activation; the workspace and argument refusals; and the QLinearConv
// operator's inputs, scale fields and shape inference through the exported interface.
#include "ops/arm/qlinear_conv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ops/arm/conv_arm.h"
#include "ops/arm/qlinear_conv_nopack.h"
#include "ops/arm/qlinear_dwconv_int8.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_qconv.h"

namespace {

using zvt::QConvShape;
using zvt::random_ints;

// Two scale sets: full-range data with M = 1.5 / 256 (shift -7), and small data with M = 0.5
// (shift -1), where half of the sums are ties that tell the rounding kinds apart.
struct Scales {
    float xs, ws, ys;
    int lo, hi, bias;
};
const Scales kScales[] = {{16.0f, 16.0f, 1.5f, -128, 127, 3000}, {2.0f, 1.0f, 1.0f, -6, 6, 20}};

struct Case {
    const char* name;
    QConvShape s;
    int rank = 4;        // 3: a 1-D convolution along W (H = 1, kh = 1)
    uint8_t layout = 0;  // 1: NHWC (1x1 only)
    bool ohwi = false;   // NHWC weight stored [Cout, 1, 1, C]
};

// NCHW <-> NHWC of an N x C x P block.
template <class T>
std::vector<T> to_nhwc(const std::vector<T>& v, int N, int C, int P) {
    std::vector<T> o(v.size());
    for (int n = 0; n < N; ++n)
        for (int c = 0; c < C; ++c)
            for (int p = 0; p < P; ++p)
                o[(size_t(n) * P + p) * C + c] = v[(size_t(n) * C + c) * P + p];
    return o;
}

struct Engine {
    const Case& c;
    std::vector<int8_t> x, w, y, xn;  // xn: x in NHWC order
    std::vector<int32_t> bias;
    zvela::Tensor X{}, Wt{}, B{}, Y{};

    Engine(const Case& cs, const Scales& sc, uint32_t seed, bool with_bias) : c(cs) {
        const QConvShape& s = c.s;
        x = random_ints<int8_t>(size_t(s.N) * s.C * s.H * s.W, sc.lo, sc.hi, seed);
        w = random_ints<int8_t>(size_t(s.Cout) * (s.C / s.group) * s.kh * s.kw, sc.lo, sc.hi,
                                seed + 1);
        if (with_bias) bias = random_ints<int32_t>(size_t(s.Cout), -sc.bias, sc.bias, seed + 2);
        y.assign(size_t(s.N) * s.Cout * s.oh() * s.ow(), 0x5a);
        const uint32_t N = s.N, C = s.C, H = s.H, W = s.W, Co = s.Cout, oh = s.oh(), ow = s.ow();
        const uint32_t cg = s.C / s.group, kh = s.kh, kw = s.kw;
        if (c.rank == 3) {
            X = zvt::tensor_over(x.data(), {N, C, W}, ZVELA_INT8);
            Wt = zvt::tensor_over(w.data(), {Co, cg, kw}, ZVELA_INT8);
            Y = zvt::tensor_over(y.data(), {N, Co, ow}, ZVELA_INT8);
        } else if (c.layout == zvela::kLayoutNHWC) {
            xn = to_nhwc(x, s.N, s.C, s.H * s.W);
            X = zvt::tensor_over(xn.data(), {N, H, W, C}, ZVELA_INT8, 0, 1, 1);
            Wt = c.ohwi ? zvt::tensor_over(w.data(), {Co, 1, 1, C}, ZVELA_INT8)
                        : zvt::tensor_over(w.data(), {Co, C, 1, 1}, ZVELA_INT8);
            Y = zvt::tensor_over(y.data(), {N, oh, ow, Co}, ZVELA_INT8, 0, 1, 1);
        } else {
            X = zvt::tensor_over(x.data(), {N, C, H, W}, ZVELA_INT8);
            Wt = zvt::tensor_over(w.data(), {Co, cg, kh, kw}, ZVELA_INT8);
            Y = zvt::tensor_over(y.data(), {N, Co, oh, ow}, ZVELA_INT8);
        }
        B = zvt::tensor_over(bias.data(), {Co}, ZVELA_INT32);
        X.scale = sc.xs, Wt.scale = sc.ws, Y.scale = sc.ys;
    }

    // Runs with a workspace of `bytes` (the model's reserve by default) followed by canary bytes.
    int run(const zvela::ConvAttr& a, uint64_t bytes = ~uint64_t(0), bool* canary_ok = nullptr) {
        if (bytes == ~uint64_t(0)) {
            EXPECT_EQ(zvela::qlinear_conv_nopack_get_workspace_size(&X, &Wt, &Y, &a, &bytes), 0);
        }
        std::vector<uint8_t> block(bytes + 64, 0xc3);
        const zvela::Tensor view = zvela::conv_workspace_view(block.data(), int64_t(bytes));
        const int rc = zvela::qlinear_conv_arm(&X, &Wt, bias.empty() ? nullptr : &B, &Y, &view, &a);
        if (canary_ok)
            *canary_ok = std::all_of(block.begin() + long(bytes), block.end(),
                                     [](uint8_t b) { return b == 0xc3; });
        return rc;
    }
    std::vector<int8_t> want(int mode, int act, const Scales& sc) const {
        std::vector<int8_t> r =
            zvt::ref_qconv(c.s, x.data(), w.data(), bias.empty() ? nullptr : bias.data(), mode, act,
                           sc.xs, sc.ws, sc.ys);
        if (c.layout == zvela::kLayoutNHWC) r = to_nhwc(r, c.s.N, c.s.Cout, c.s.oh() * c.s.ow());
        return r;
    }
};

// N, C, H, W, Cout, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr, group
const Case kCases[] = {
    {"general_3x3_pads1", {2, 5, 9, 11, 7, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"general_5x3_s2_asym_pads", {1, 3, 10, 9, 9, 5, 3, 2, 2, 1, 1, 1, 2, 3, 0, 1}},
    {"general_dilation2", {1, 4, 11, 10, 5, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 1}},
    {"grouped_1x1_not_depthwise", {2, 8, 5, 6, 6, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2}},
    {"grouped_3x3_s2_one_output_per_group", {1, 6, 9, 9, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 3}},
    {"grouped_3x3_group_equals_cout", {1, 8, 7, 7, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4}},
    {"pointwise_nchw", {2, 9, 5, 7, 13, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}},
    {"pointwise_nchw_one_output", {1, 9, 4, 5, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}},
    {"pointwise_nchw_one_position", {3, 17, 1, 1, 10, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}},
    {"pointwise_end_pads_general", {1, 4, 5, 5, 6, 1, 1, 1, 1, 1, 1, 0, 0, 1, 2, 1}},
    {"dw_3x3s1_wo13", {2, 5, 11, 13, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 5}},
    {"dw_3x3s1_unpadded", {1, 3, 9, 15, 3, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 3}},
    {"dw_3x3s2_wo13", {1, 4, 12, 25, 4, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 4}},
    {"dw_3x3s1_asym_pads", {1, 3, 8, 10, 3, 3, 3, 1, 1, 1, 1, 1, 2, 3, 4, 3}},
    {"dw_7x3s1_wo13", {1, 3, 14, 13, 3, 7, 3, 1, 1, 1, 1, 3, 1, 3, 1, 3}},
    {"dw_3x7s1_general", {1, 3, 13, 14, 3, 3, 7, 1, 1, 1, 1, 1, 3, 1, 3, 3}},
    {"dw_3x3_dilation2_general", {1, 4, 12, 13, 4, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 4}},
    {"dw_5x5s1_general", {1, 2, 9, 9, 2, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 2}},
    {"conv1d_k3_pads11", {2, 4, 1, 19, 6, 1, 3, 1, 1, 1, 1, 0, 1, 0, 1, 1}, 3},
    {"conv1d_k5_s2_d2_grouped", {1, 6, 1, 30, 4, 1, 5, 1, 2, 1, 2, 0, 2, 0, 3, 2}, 3},
    {"pointwise_nhwc", {2, 9, 5, 7, 13, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}, 4, 1},
    {"pointwise_nhwc_ohwi_weight", {1, 6, 3, 4, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}, 4, 1, true},
};

TEST(QLinearConvEngine, EveryRoadMatchesTheInt32Reference) {
    int variant = 0;
    for (const Case& c : kCases)
        for (const Scales& sc : kScales)
            for (int with_bias = 0; with_bias < 2; ++with_bias) {
                Engine e(c, sc, uint32_t(17 + variant), with_bias != 0);
                for (int mode = 0; mode <= 7; ++mode)
                    for (int act = 0; act <= 2; ++act) {
#if defined(__aarch64__)
                        // Every case, scale set and bias once, a few modes and activations.
                        if ((variant++ % 5) != 0) continue;
#endif
                        ++variant;
                        const zvela::ConvAttr a = zvt::qconv_attr(c.s, c.rank, mode, act);
                        ASSERT_EQ(e.run(a), 0) << c.name;
                        EXPECT_EQ(e.y, e.want(mode, act, sc))
                            << c.name << " scales " << sc.xs << " bias " << with_bias << " mode "
                            << mode << " act " << act;
                    }
            }
}

// Each depthwise kernel straight on bordered planes, at output widths across its 8- and 4-column
// steps and its scalar tail and heights across its row blocks, with extreme and random data.
TEST(QLinearConvEngine, DepthwiseKernelTableAtItsEdgeSizes) {
#if defined(__aarch64__)
    const int widths[] = {1, 4, 8, 13, 17};
    const int heights[] = {1, 7};
#else
    const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 17, 24, 29};
    const int heights[] = {1, 2, 3, 4, 5, 6, 7, 9};
#endif
    // kPairEdge: x -128, weights -128 and -127 in turn, so that every pair of taps sums to
    // 32640, the largest sum two products may reach in 16 bits.
    enum Fill { kRandom, kAllMin, kAllMax, kMinTimesMax, kPairEdge };
    for (int k = 0; k < zvela::kQdwKernelCount; ++k) {
        const zvela::QdwKernel& kern = zvela::kQdwKernels[k];
        for (int Wo : widths)
            for (int Ho : heights)
                for (Fill fill : {kRandom, kAllMin, kAllMax, kMinTimesMax, kPairEdge}) {
                    const int C = 3, S = kern.stride;
                    const int Hp = (Ho - 1) * S + kern.kh, Wp = (Wo - 1) * S + kern.kw;
                    QConvShape s{1, C, Hp, Wp, C, kern.kh, kern.kw, S, S, 1, 1, 0, 0, 0, 0, C};
                    std::vector<int8_t> x = random_ints<int8_t>(size_t(C) * Hp * Wp, -128, 127, 5);
                    std::vector<int8_t> w =
                        random_ints<int8_t>(size_t(C) * kern.kh * kern.kw, -128, 127, 6);
                    if (fill != kRandom) {
                        std::fill(x.begin(), x.end(), fill == kAllMax ? 127 : -128);
                        std::fill(w.begin(), w.end(), fill == kAllMin ? -128 : 127);
                    }
                    if (fill == kPairEdge)
                        for (size_t i = 0; i < w.size(); ++i) w[i] = int8_t(i % 2 ? -127 : -128);
                    const std::vector<int32_t> bias = random_ints<int32_t>(C, -500, 500, 7);
                    // Exact sums, then mode 3 at M = 1/1024: the 16-bit-lane sum of three
                    // (-128)(-128) products would have wrapped.
                    for (int act = 0; act <= 2; ++act) {
                        std::vector<int8_t> y(size_t(C) * Ho * Wo + 16, 0x5a);
                        const float m = 1.0f / 1024.0f;
                        zvela::QdwArgs a{x.data(), w.data(), bias.data(), y.data(),
                                         Wp,       Hp,       C,           Ho,
                                         Wo,       3,        m,           uint8_t(act)};
                        kern.fn(a);
                        const std::vector<int8_t> want = zvt::ref_qconv(
                            s, x.data(), w.data(), bias.data(), 3, act, 32.0f, 32.0f, 1.0f);
                        ASSERT_TRUE(std::equal(want.begin(), want.end(), y.begin()))
                            << kern.name << " Wo " << Wo << " Ho " << Ho << " fill " << fill
                            << " act " << act;
                        EXPECT_TRUE(std::all_of(y.begin() + long(want.size()), y.end(),
                                                [](int8_t v) { return v == 0x5a; }))
                            << kern.name << " wrote past its output";
                    }
                }
    }
}

// The key the depthwise dispatch reads, and the shapes it must not take for a table kernel.
TEST(QLinearConvEngine, DepthwiseKeys) {
    zvela::ConvAttr a = zvt::qconv_attr({1, 4, 9, 9, 4, 3, 3, 1, 1, 2, 2, 0, 0, 0, 0, 4}, 4, 3, 0);
    EXPECT_EQ(zvela::conv_kernel_key_zdnn(&a), 303010122u);
    EXPECT_EQ(zvela::qdw_kernel_for(&a), nullptr);
    a.dilations[0] = a.dilations[1] = 1;
    ASSERT_NE(zvela::qdw_kernel_for(&a), nullptr);
    EXPECT_STREQ(zvela::qdw_kernel_for(&a)->name, "dwconv_int8_zdnn_k3s1_kernel");
    a.kernel_shape[0] = 7;
    EXPECT_STREQ(zvela::qdw_kernel_for(&a)->name, "dwconv_int8_zdnn_k7x3s1_kernel");
    a.kernel_shape[0] = 3, a.kernel_shape[1] = 7;
    EXPECT_EQ(zvela::conv_kernel_key_zdnn(&a), 307010111u);
    EXPECT_EQ(zvela::qdw_kernel_for(&a), nullptr);
    // Stride 10 along W spills into the kernel-width digits of a stride-1 key.
    a.kernel_shape[1] = 3, a.strides[1] = 10;
    EXPECT_EQ(zvela::qdw_kernel_for(&a), nullptr);
}

// Every carve is measured before anything is written: one byte short is refused with the bytes
// past the workspace and the output untouched; the exact need runs.
TEST(QLinearConvEngine, WorkspaceOneByteShortIsRefused) {
    struct Need {
        Case c;
        uint64_t bytes;
    };
    const Need needs[] = {
        // M x K packed weights + K x N columns + K x N packed columns: 6 x 36, 36 x 25 twice.
        {{"general", {1, 4, 5, 5, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, 216 + 2 * 900},
        // One output row per group: no packed weights, 18 x 16 columns twice.
        {{"grouped", {1, 4, 6, 6, 2, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 2}}, 2 * 18 * 16},
        // The bordered image: 3 planes of 10 x 12.
        {{"depthwise", {1, 3, 8, 10, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3}}, 3 * 10 * 12},
        // Both operands of the product packed: 5 x 4 weights, 4 x 12 inputs.
        {{"pointwise", {1, 4, 3, 4, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}}, 20 + 48},
    };
    for (const Need& n : needs) {
        Engine e(n.c, kScales[0], 3, true);
        const zvela::ConvAttr a = zvt::qconv_attr(n.c.s, 4, 3, 1);
        bool canary = false;
        EXPECT_EQ(e.run(a, n.bytes - 1, &canary), ZVELA_BAD_ARGUMENT) << n.c.name;
        EXPECT_TRUE(canary) << n.c.name;
        EXPECT_TRUE(std::all_of(e.y.begin(), e.y.end(), [](int8_t v) { return v == 0x5a; }))
            << n.c.name;
        EXPECT_EQ(e.run(a, n.bytes, &canary), 0) << n.c.name;
        EXPECT_TRUE(canary) << n.c.name;
        EXPECT_EQ(e.y, e.want(3, 1, kScales[0])) << n.c.name;
        // The model's reserve covers the need.
        uint64_t reserve = 0;
        ASSERT_EQ(zvela::qlinear_conv_nopack_get_workspace_size(&e.X, &e.Wt, &e.Y, &a, &reserve),
                  0);
        EXPECT_GE(reserve, n.bytes) << n.c.name;
        // Without a workspace the engine takes a block of the reserve for the run.
        std::fill(e.y.begin(), e.y.end(), int8_t(0x5a));
        EXPECT_EQ(zvela::qlinear_conv_nopack_forward(&e.X, &e.Wt, &e.B, &e.Y, nullptr, &a), 0);
        EXPECT_EQ(e.y, e.want(3, 1, kScales[0])) << n.c.name;
    }
}

TEST(QLinearConvEngine, RefusalsLeaveTheOutputUntouched) {
    const Case base{"base", {1, 4, 6, 6, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
    const Case dw{"dw", {1, 4, 6, 6, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4}};
    const Case nhwc{"nhwc", {1, 4, 6, 6, 4, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}, 4, 1};
    struct Row {
        const char* what;
        const Case& c;
        void (*edit)(Engine&, zvela::ConvAttr&);
        int status;
    };
    const Row rows[] = {
        {"plain_guard", base, [](Engine&, zvela::ConvAttr& a) { a.plain_guard = 1; },
         ZVELA_BAD_ARGUMENT},
        {"NHWC depthwise", dw,
         [](Engine& e, zvela::ConvAttr&) {
             e.X.layout = e.Y.layout = zvela::kLayoutNHWC;
             e.X.shape = e.Y.shape = zvt::shape_of({1, 6, 6, 4});
         },
         ZVELA_BAD_ARGUMENT},
        {"NHWC 3x3", base,
         [](Engine& e, zvela::ConvAttr&) {
             e.X.layout = e.Y.layout = zvela::kLayoutNHWC;
             e.X.shape = zvt::shape_of({1, 6, 6, 4});
             e.Y.shape = zvt::shape_of({1, 6, 6, 4});
         },
         ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"input not int8", base, [](Engine& e, zvela::ConvAttr&) { e.X.dtype = ZVELA_INT16; },
         ZVELA_REQUANT_NOT_INT8},
        {"output not int8", nhwc, [](Engine& e, zvela::ConvAttr&) { e.Y.dtype = ZVELA_UINT8; },
         ZVELA_REQUANT_NOT_INT8},
        {"stride 0", base, [](Engine&, zvela::ConvAttr& a) { a.strides[1] = 0; },
         ZVELA_BAD_ARGUMENT},
        {"group mismatch", base, [](Engine&, zvela::ConvAttr& a) { a.group = 2; },
         ZVELA_GROUP_MISMATCH},
        {"bias not int32", base, [](Engine& e, zvela::ConvAttr&) { e.B.dtype = ZVELA_FLOAT32; },
         ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"bias short", base, [](Engine& e, zvela::ConvAttr&) { e.B.shape = zvt::shape_of({3}); },
         ZVELA_SHAPE_DISAGREES},
        {"output shape", base, [](Engine& e, zvela::ConvAttr&) { e.Y.shape.dims[3] = 5; },
         ZVELA_SHAPE_DISAGREES},
        {"kernel shape", base, [](Engine&, zvela::ConvAttr& a) { a.kernel_shape[1] = 2; },
         ZVELA_SHAPE_DISAGREES},
        // The channel-packed engine reads its weight in blocks a plain record cannot hold.
        {"channel-aligned with a plain weight", base,
         [](Engine& e, zvela::ConvAttr&) { e.X.aligned = e.Y.aligned = 1; }, ZVELA_SHAPE_DISAGREES},
        {"layout 4", dw, [](Engine& e, zvela::ConvAttr&) { e.X.layout = zvela::kLayoutC4; },
         ZVELA_NO_INT8_CONV_KERNEL},
    };
    for (const Row& r : rows) {
        Engine e(r.c, kScales[0], 9, true);
        zvela::ConvAttr a = zvt::qconv_attr(r.c.s, 4, 3, 0);
        r.edit(e, a);
        EXPECT_EQ(e.run(a, 1 << 16), r.status) << r.what;
        EXPECT_TRUE(std::all_of(e.y.begin(), e.y.end(), [](int8_t v) { return v == 0x5a; }))
            << r.what;
    }
}

// A channel-aligned input of rank 3 is a fatal condition of the channel-packed dispatch; when the
// signal returns the dispatch goes on, to the ungrouped engine, which refuses the rank.
TEST(QLinearConvEngine, ChannelPackedRankCheckIsFatal) {
    const Case c{"c", {1, 4, 1, 6, 4, 1, 3, 1, 1, 1, 1, 0, 1, 0, 1, 1}, 3};
    Engine e(c, kScales[0], 4, false);
    e.X.aligned = 1;
    zvt::AbortReturns returns;
    zvt::LogCapture log;
    EXPECT_EQ(e.run(zvt::qconv_attr(c.s, 3, 3, 0), 1 << 12), ZVELA_BAD_ARGUMENT);
    EXPECT_NE(log.text().find("qlinear conv xdim:3 is not 4 "), std::string::npos) << log.text();
}

// The operator through the exported interface.
class QLinearConvOp : public zvt::LibraryTest {};

struct OpModel {
    QConvShape s{1, 3, 6, 7, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<int8_t> x = random_ints<int8_t>(3 * 6 * 7, -128, 127, 31);
    std::vector<int8_t> w = random_ints<int8_t>(4 * 3 * 9, -128, 127, 32);
    std::vector<int32_t> bias = random_ints<int32_t>(4, -3000, 3000, 33);

    zvt::NodeModel node(int mode, int act, bool with_bias) const {
        zvt::ConvAttrs r{{1, 1, 1}, {3, 3, 1},     {1, 1, 1, 1, 0, 0}, {1, 1, 1}, 1,
                         0,         uint8_t(mode), uint8_t(act),       {},        0,
                         0};
        auto i8 = [](std::vector<uint32_t> d, std::vector<int8_t> v) {
            return zvt::make_tensor(std::move(d), ZVELA_INT8, v);
        };
        // Scale inputs with a second value and zero points with content: neither is read.
        zvt::NodeModel m{
            "QLinearConv",
            zvt::record_bytes(r),
            {i8({1, 3, 6, 7}, x), zvt::f32({2}, {16.0f, 99.0f}), i8({1}, {7}), i8({4, 3, 3, 3}, w),
             zvt::f32({2}, {16.0f, 0.5f}), i8({1}, {-3}), zvt::f32({1}, {1.5f}), i8({1}, {9})},
            {{{1, 4, 6, 7}, ZVELA_INT8}}};
        if (with_bias) m.inputs.push_back(zvt::make_tensor({4}, ZVELA_INT32, bias));
        m.const_inputs = {1, 2, 3, 4, 5, 6, 7, 8};
        m.workspace = 4096;
        return m;
    }
    std::vector<int8_t> want(int mode, int act, bool with_bias) const {
        return zvt::ref_qconv(s, x.data(), w.data(), with_bias ? bias.data() : nullptr,
                              zvt::ref_stored_mode(mode), act, 16.0f, 16.0f, 1.5f);
    }
};

TEST_F(QLinearConvOp, EightOrNineInputsAndTheModeAliases) {
    const OpModel m;
    for (bool with_bias : {false, true})
        for (int mode : {0, 1, 3, 4, 5, 6})
            for (int act : {0, 2}) {
                const zvt::RunResult r = m.node(mode, act, with_bias).run();
                ASSERT_EQ(r.status, 0) << r.stage;
                EXPECT_EQ(r.outputs[0].as<int8_t>(), m.want(mode, act, with_bias))
                    << "bias " << with_bias << " mode " << mode << " act " << act;
                // y's scale field holds the first value of y_scale after the run.
                EXPECT_EQ(r.outputs[0].scale, 1.5f);
            }
}

TEST_F(QLinearConvOp, ShapeInferenceTakesTheRealInputCounts) {
    const OpModel m;
    for (bool with_bias : {false, true}) {
        const zvt::TypedShapeResult r = m.node(3, 0, with_bias).shapes();
        ASSERT_EQ(r.status, 0) << "bias " << with_bias;
        EXPECT_EQ(r.outputs.at(0).dims, (std::vector<uint32_t>{1, 4, 6, 7}));
        EXPECT_EQ(r.outputs.at(0).dtype, uint32_t(ZVELA_INT8));
    }
    zvt::ConvAttrs rec{{1, 1, 1}, {3, 3, 1}, {0, 0, 0, 0, 0, 0}, {2, 1, 1}, 1, 0, 3, 0, {}, 0, 0};
    zvt::OpHarness h("QLinearConv", zvt::record_bytes(rec));
    ASSERT_EQ(h.init(9, 1), 0);
    zvela::TensorDesc x = zvt::desc({1, 3, 9, 9}), w = zvt::desc({4, 3, 3, 3}), s = zvt::desc({1});
    zvela::TensorDesc y{};
    EXPECT_EQ(h.infer({&x, &s, &s, &w, &s, &s, &s, &s, &s}, {&y}), 0);
    EXPECT_EQ(zvt::dims_of(y.shape), (std::vector<uint32_t>{1, 4, 4, 7}));
    EXPECT_EQ(h.infer({&x, &w, &s}, {&y}), ZVELA_WRONG_INPUT_COUNT);
    rec.strides[0] = 0;
    zvt::OpHarness zero("QLinearConv", zvt::record_bytes(rec));
    ASSERT_EQ(zero.init(8, 1), 0);
    EXPECT_EQ(zero.infer({&x, &s, &s, &w, &s, &s, &s, &s}, {&y}), ZVELA_BAD_ARGUMENT);
}

// The scale fields of x, w, y and the bias after a forward, on a depthwise layer that needs no
// scratch; a short record and a wrong input count are refused.
TEST_F(QLinearConvOp, ForwardWritesTheScaleFields) {
    zvt::ConvAttrs rec{{1, 1, 1}, {3, 3, 1}, {0, 0, 0, 0, 0, 0}, {1, 1, 1}, 2, 0, 3, 0, {}, 0, 0};
    zvt::OpHarness h("QLinearConv", zvt::record_bytes(rec));
    ASSERT_EQ(h.init(9, 1), 0);
    zvt::HostTensor x({1, 2, 3, 3}, ZVELA_INT8, random_ints<int8_t>(18, -9, 9, 1));
    zvt::HostTensor xs({2}, ZVELA_FLOAT32, std::vector<float>{4.0f, 7.0f});
    zvt::HostTensor zp({1}, ZVELA_INT8, std::vector<int8_t>{0});
    zvt::HostTensor w({2, 1, 3, 3}, ZVELA_INT8, random_ints<int8_t>(18, -9, 9, 2));
    zvt::HostTensor ws({1}, ZVELA_FLOAT32, std::vector<float>{0.5f});
    zvt::HostTensor ys({1}, ZVELA_FLOAT32, std::vector<float>{3.0f});
    zvt::HostTensor b({2}, ZVELA_INT32, std::vector<int32_t>{5, -5});
    zvt::HostTensor y({1, 2, 1, 1}, ZVELA_INT8);
    ASSERT_EQ(h.forward({&x, &xs, &zp, &w, &ws, &zp, &ys, &zp, &b}, {&y}), 0);
    EXPECT_EQ(x.t.scale, 4.0f);
    EXPECT_EQ(w.t.scale, 0.5f);
    EXPECT_EQ(y.t.scale, 3.0f);
    EXPECT_EQ(b.t.scale, 2.0f);
    const QConvShape s{1, 2, 3, 3, 2, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 2};
    EXPECT_EQ(y.as<int8_t>(), zvt::ref_qconv(s, x.as<int8_t>().data(), w.as<int8_t>().data(),
                                             b.as<int32_t>().data(), 3, 0, 4.0f, 0.5f, 3.0f));
    EXPECT_EQ(h.forward({&x, &xs, &zp, &w, &ws, &zp, &ys}, {&y}), ZVELA_WRONG_INPUT_COUNT);
    zvt::OpHarness short_record("QLinearConv", zvt::Bytes(71, 0));
    EXPECT_EQ(short_record.init(9, 1), ZVELA_BAD_ARGUMENT);
}

}  // namespace
