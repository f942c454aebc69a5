// The channel-packed int8 depthwise convolution through the int8 convolution dispatch: the 3x3
// kernels and the generic loops on pack 8 and pack 1, bit for bit against the naive int32
// convolution with the engine's rounding (mode 0 shifts, every other mode rounds half to even);
// the (-128) x (-128) pairs; the weight addressing of the 3x3 kernels; and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ops/arm/conv_arm.h"
#include "ops/arm/kernel_ncnn/conv_int8/depthwiseconv_neon_int8_nc.h"
#include "ops/arm/qlinear_conv.h"
#include "registry.h"
#include "support/fatal_guard.h"
#include "support/ref_qconv.h"
#include "support/ref_qconv_packed.h"
#include "support/runner.h"
#include "support/tensor_record.h"

namespace {

using zvt::QConvShape;

constexpr int8_t kCanary = 0x5a;

// Full-range data with M = 1.5 / 256 (shift -7), and small data with M = 0.5 (shift -1), where
// many sums are ties.
struct Scales {
    float xs, ws, ys;
    int lo, hi, bias;
};
const Scales kScales[] = {{16.0f, 16.0f, 1.5f, -128, 127, 3000}, {2.0f, 1.0f, 1.0f, -6, 6, 20}};

struct Case {
    const char* name;
    QConvShape s;  // Cout = C = group
    int pack;
    const char* path;  // the kernel list entry expected to run, or "generic"
};

// N, C, H, W, Cout, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr, group
const Case kCases[] = {
    {"p8_3x3s1_pad1_odd",
     {1, 16, 7, 9, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 16},
     8,
     "dwconv_int8_pack8_k3s1"},
    {"p8_3x3s1_unpadded",
     {1, 8, 6, 5, 8, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 8},
     8,
     "dwconv_int8_pack8_k3s1"},
    {"p8_3x3s2_pad1",
     {1, 16, 9, 10, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 16},
     8,
     "dwconv_int8_pack8_k3s2"},
    {"p8_3x3s2_asym_pads",
     {1, 8, 8, 11, 8, 3, 3, 2, 2, 1, 1, 0, 1, 1, 0, 8},
     8,
     "dwconv_int8_pack8_k3s2"},
    {"p8_3x3_batch2",
     {2, 8, 5, 6, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 8},
     8,
     "dwconv_int8_pack8_k3s1"},
    {"p8_3x3_stride1x2", {1, 8, 7, 9, 8, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1, 8}, 8, "generic"},
    {"p8_5x5_pad2", {1, 16, 8, 7, 16, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 16}, 8, "generic"},
    {"p8_3x3_dilation2_batch2", {2, 8, 9, 8, 8, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 8}, 8, "generic"},
    {"p1_3x3s1", {1, 5, 7, 6, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 5}, 1, "generic"},
    {"p1_5x3_s2_d2_batch2", {2, 3, 11, 9, 3, 5, 3, 2, 2, 2, 1, 2, 1, 3, 0, 3}, 1, "generic"},
};

zvela::ConvAttr attr_of(const QConvShape& s, int mode, int act) {
    return zvt::qconv_attr(s, 4, mode, act);
}

// One depthwise convolution on channel-aligned records, with its plain data for the reference.
struct Dw {
    QConvShape s;
    int pack;
    std::vector<int8_t> x, w, xp, wp, y;
    std::vector<int32_t> bias;
    zvela::Tensor X{}, Wt{}, B{}, Y{};

    Dw(const Case& c, const Scales& sc, uint32_t seed, int bias_count = -1) : s(c.s), pack(c.pack) {
        const int taps = s.kh * s.kw;
        x = zvt::random_ints<int8_t>(size_t(s.N) * s.C * s.H * s.W, sc.lo, sc.hi, seed);
        w = zvt::random_ints<int8_t>(size_t(s.C) * taps, sc.lo, sc.hi, seed + 1);
        if (bias_count < 0) bias_count = s.C;
        bias = zvt::random_ints<int32_t>(size_t(bias_count), -sc.bias, sc.bias, seed + 2);
        pack_inputs();
        const uint32_t groups = uint32_t(s.C / pack), taps_u = uint32_t(taps);
        Wt = zvt::record({groups, 1, 1, taps_u}, ZVELA_INT8, uint8_t(pack), 0, 0, wp.data());
        B = zvt::record({uint32_t(bias.size())}, ZVELA_INT32, 1, 0, 0,
                        bias.empty() ? nullptr : bias.data());
        y.assign(size_t(s.N) * groups * zvt::ref_plane_bytes(uint64_t(s.oh()) * s.ow(), pack),
                 kCanary);
        Y = zvt::record({uint32_t(s.N), groups, uint32_t(s.oh()), uint32_t(s.ow())}, ZVELA_INT8,
                        uint8_t(pack), 1, 0, y.data());
        X.scale = sc.xs, Wt.scale = sc.ws, Y.scale = sc.ys;
    }

    // Re-forms the stored input and weight after a test edits the plain ones.
    void pack_inputs() {
        xp = zvt::ref_to_packed(x, s.N, s.C, uint64_t(s.H) * s.W, pack);
        wp = zvt::ref_pack_dw_int8_weight(w, s.C, s.kh * s.kw, pack);
        const float xs = X.scale, ws = Wt.scale;
        X = zvt::record({uint32_t(s.N), uint32_t(s.C / pack), uint32_t(s.H), uint32_t(s.W)},
                        ZVELA_INT8, uint8_t(pack), 1, 0, xp.data());
        X.scale = xs;
        Wt.data = wp.data();
        Wt.scale = ws;
    }

    uint64_t need(const zvela::ConvAttr& a) const {
        return zvela::depthwise_int8_workspace_bytes(&X, &a);
    }

    // Runs the dispatch with `bytes` of workspace followed by canary bytes.
    int run(const zvela::ConvAttr& a, uint64_t bytes, bool* canary_ok = nullptr) {
        std::vector<uint8_t> block(bytes + 64, 0xc3);
        const zvela::Tensor view = zvela::conv_workspace_view(block.data(), int64_t(bytes));
        const int rc = zvela::qlinear_conv_arm(&X, &Wt, bias.empty() ? nullptr : &B, &Y, &view, &a);
        if (canary_ok)
            *canary_ok = std::all_of(block.begin() + long(bytes), block.end(),
                                     [](uint8_t b) { return b == 0xc3; });
        return rc;
    }
    int run(const zvela::ConvAttr& a) { return run(a, need(a)); }

    std::vector<int8_t> got() const {
        return zvt::ref_from_packed(y, s.N, s.C, uint64_t(s.oh()) * s.ow(), pack);
    }
    std::vector<int8_t> want(int mode, int act) const {
        std::vector<int32_t> b(size_t(s.C), 0);
        for (int c = 0; c < s.C && !bias.empty(); ++c) b[c] = bias[bias.size() == 1 ? 0 : c];
        const std::vector<int32_t> acc = zvt::ref_qconv_acc(s, x.data(), w.data(), b.data());
        const float m = (1.0f / (X.scale * Wt.scale)) * Y.scale;
        std::vector<int8_t> r(acc.size());
        for (size_t i = 0; i < acc.size(); ++i) {
            r[i] = zvt::ref_packed_requant(acc[i], mode == 0 ? 0 : 3, m);
            if (act == 1 && r[i] < 0) r[i] = 0;
        }
        return r;
    }
    bool untouched() const {
        return std::all_of(y.begin(), y.end(), [](int8_t v) { return v == kCanary; });
    }
};

TEST(QConvPackedDepthwise, KernelListCoversTheThreeByThreeRecords) {
    for (const Case& c : kCases) {
        const zvela::ConvAttr a = attr_of(c.s, 3, 0);
        const zvela::DwInt8Kernel* k = zvela::dw_int8_kernel_for(&a);
        EXPECT_EQ(std::string(k && c.pack == 8 ? k->name : "generic"), c.path) << c.name;
    }
    for (int i = 0; i < zvela::kDwInt8KernelCount; ++i) {
        const zvela::DwInt8Kernel& k = zvela::kDwInt8Kernels[i];
        zvela::ConvAttr a{};
        a.kernel_shape[0] = uint32_t(k.kh), a.kernel_shape[1] = uint32_t(k.kw);
        a.strides[0] = a.strides[1] = uint32_t(k.stride);
        a.dilations[0] = a.dilations[1] = 1;
        EXPECT_EQ(zvela::dw_int8_kernel_for(&a), &k) << k.name;
        a.dilations[1] = 2;
        EXPECT_EQ(zvela::dw_int8_kernel_for(&a), nullptr) << k.name;
    }
}

// Modes 0 (shift), 3 and 4 (both half to even here), each activation code (2 clamps nothing), on
// both scale sets; the output record's H and W end at the result's size.
TEST(QConvPackedDepthwise, EveryPathMatchesTheInt32Reference) {
    for (const Case& c : kCases)
        for (const Scales& sc : kScales)
            for (int mode : {0, 3, 4})
                for (int act : {0, 1, 2}) {
                    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode) + " act " +
                                 std::to_string(act) + " xs " + std::to_string(sc.xs));
                    Dw d(c, sc, uint32_t(mode * 31 + act * 7 + int(sc.xs)));
                    d.Y.shape.dims[2] += 2;  // a record larger than the result shrinks to it
                    const zvela::ConvAttr a = attr_of(c.s, mode, act);
                    ASSERT_EQ(d.run(a), 0);
                    EXPECT_EQ(d.Y.shape.dims[2], uint32_t(c.s.oh()));
                    EXPECT_EQ(d.Y.shape.dims[3], uint32_t(c.s.ow()));
                    ASSERT_EQ(d.got(), d.want(mode, act));
                }
}

// No bias and a single bias value (added to every channel) on the 3x3 kernel and both loops.
TEST(QConvPackedDepthwise, AbsentAndSingleBias) {
    for (const Case* c : {&kCases[0], &kCases[6], &kCases[8]})
        for (int count : {0, 1}) {
            SCOPED_TRACE(std::string(c->name) + " bias " + std::to_string(count));
            Dw d(*c, kScales[1], 3, count);
            const zvela::ConvAttr a = attr_of(c->s, 3, 0);
            ASSERT_EQ(d.run(a), 0);
            EXPECT_EQ(d.got(), d.want(3, 0));
        }
}

// Two (-128) x (-128) products under one tap pair sum to +32768; a 3x3 weight record of another
// rank still holds group g's taps at g x 72 bytes.
TEST(QConvPackedDepthwise, MinusOneTwentyEightPairsAndFlatWeightRecord) {
    const Case c{"pairs", {1, 16, 6, 7, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 16}, 8, ""};
    for (int stride : {1, 2}) {
        Case cs = c;
        cs.s.sh = cs.s.sw = stride;
        Dw d(cs, {1.0f, 1.0f, 1.0f / 2048, -128, 127, 0}, 11);
        std::fill(d.x.begin(), d.x.end(), int8_t(-128));
        for (int t = 0; t < 9; ++t) {
            d.w[0 * 9 + t] = -128;                   // channel 0: every tap
            d.w[9 * 9 + t] = t % 4 == 0 ? -128 : 3;  // channel 9 (group 1): taps 0, 4 and 8
        }
        d.pack_inputs();
        d.Wt.shape = zvt::shape_of({2 * 72});
        const zvela::ConvAttr a = attr_of(cs.s, 3, 0);
        ASSERT_EQ(d.run(a), 0);
        EXPECT_EQ(d.got(), d.want(3, 0)) << "stride " << stride;
        // The centre of channel 0 sums nine products of 16384: 147456 / 2048 = 72.
        const int ow = cs.s.ow();
        EXPECT_EQ(d.got()[size_t(1) * ow + 1], 72);
    }
}

TEST(QConvPackedDepthwise, RefusalsLeaveTheOutputUntouched) {
    struct Row {
        const char* what;
        const Case& c;
        void (*edit)(Dw&, zvela::ConvAttr&);
        int status;
    };
    const Row rows[] = {
        {"input pack 4", kCases[0],
         [](Dw& d, zvela::ConvAttr&) {
             d.X.pack = d.Y.pack = 4;
             d.X.shape.dims[1] = d.Y.shape.dims[1] = 4;
         },
         ZVELA_NO_INT8_CONV_KERNEL},
        {"output pack differs", kCases[0],
         [](Dw& d, zvela::ConvAttr&) {
             d.Y.pack = 1;
             d.Y.shape.dims[1] = 16;
         },
         ZVELA_NO_INT8_CONV_KERNEL},
        {"output not channel-aligned", kCases[8], [](Dw& d, zvela::ConvAttr&) { d.Y.aligned = 0; },
         ZVELA_NO_INT8_CONV_KERNEL},
        {"stride 0", kCases[0], [](Dw&, zvela::ConvAttr& a) { a.strides[0] = 0; },
         ZVELA_BAD_ARGUMENT},
        {"stride 0 pack 1", kCases[8], [](Dw&, zvela::ConvAttr& a) { a.strides[1] = 0; },
         ZVELA_BAD_ARGUMENT},
        {"bias of 3 for 16 channels", kCases[0],
         [](Dw& d, zvela::ConvAttr&) { d.B.shape = zvt::shape_of({3}); }, ZVELA_BAD_ARGUMENT},
        {"weight short by one group", kCases[0],
         [](Dw& d, zvela::ConvAttr&) { d.Wt.shape.dims[0] = 1; }, ZVELA_BAD_ARGUMENT},
        {"output not int8", kCases[8], [](Dw& d, zvela::ConvAttr&) { d.Y.dtype = ZVELA_INT16; },
         ZVELA_REQUANT_NOT_INT8},
        {"input smaller than the kernel", kCases[1],
         [](Dw&, zvela::ConvAttr& a) { a.kernel_shape[0] = 7; }, ZVELA_OUTPUT_SIZE_NOT_POSITIVE},
        {"output batch below the input's", kCases[4],
         [](Dw& d, zvela::ConvAttr&) { d.Y.shape.dims[0] = 1; }, ZVELA_BAD_ARGUMENT},
    };
    for (const Row& r : rows) {
        Dw d(r.c, kScales[0], 5);
        zvela::ConvAttr a = attr_of(r.c.s, 3, 1);
        r.edit(d, a);
        EXPECT_EQ(d.run(a, 1 << 16), r.status) << r.what;
        EXPECT_TRUE(d.untouched()) << r.what;
    }
}

// A workspace one byte short of the padded image plus the sums is fatal before anything is
// written; when the signal returns the call answers 10008. With no pad the padded image is the
// input itself and only the 3x3 kernel's sums take workspace; the generic loops need none then.
TEST(QConvPackedDepthwise, WorkspaceOneByteShortIsFatalAndWritesNothing) {
    zvt::AbortReturns returns;
    for (const Case* c : {&kCases[0], &kCases[1], &kCases[6], &kCases[9]}) {
        SCOPED_TRACE(c->name);
        Dw d(*c, kScales[0], 8);
        const zvela::ConvAttr a = attr_of(c->s, 0, 0);
        const uint64_t need = d.need(a);
        ASSERT_GT(need, 0u);
        {
            zvt::LogCapture log;
            bool canary = false;
            EXPECT_EQ(d.run(a, need - 1, &canary), ZVELA_BAD_ARGUMENT);
            EXPECT_TRUE(canary);
            EXPECT_TRUE(d.untouched());
            EXPECT_NE(log.text().find("workspace"), std::string::npos) << log.text();
        }
        bool canary = false;
        ASSERT_EQ(d.run(a, need, &canary), 0);
        EXPECT_TRUE(canary);
        EXPECT_EQ(d.got(), d.want(0, 0));
    }
    const zvela::ConvAttr unpadded = attr_of(kCases[1].s, 3, 0);
    Dw d(kCases[1], kScales[0], 8);
    zvela::ConvAttr generic = unpadded;
    generic.strides[1] = 2;
    EXPECT_EQ(d.need(generic), 0u);
}

TEST(QConvPackedDepthwise, OutputSmallerThanTheResultIsFatal) {
    zvt::AbortReturns returns;
    zvt::LogCapture log;
    Dw d(kCases[0], kScales[0], 4);
    d.Y.shape.dims[3] -= 1;
    EXPECT_EQ(d.run(attr_of(kCases[0].s, 3, 0), 1 << 16), ZVELA_BAD_ARGUMENT);
    EXPECT_TRUE(d.untouched());
    EXPECT_NE(log.text().find("smaller than the result"), std::string::npos) << log.text();
}

TEST(QConvPackedDepthwise, EmptyBatchChangesNothing) {
    Dw d(kCases[0], kScales[0], 4);
    d.X.shape.dims[0] = 0;
    d.Y.shape.dims[2] += 3;
    EXPECT_EQ(d.run(attr_of(kCases[0].s, 3, 0), 1 << 16), 0);
    EXPECT_EQ(d.Y.shape.dims[2], uint32_t(kCases[0].s.oh() + 3));
    EXPECT_TRUE(d.untouched());
}

// The operator on channel-aligned records: scale inputs read by their first value, the stored
// mode 6 read as 4 (and so rounded half to even here), the bias record's scale field written.
class QConvPackedDepthwiseOp : public zvt::LibraryTest {};

TEST_F(QConvPackedDepthwiseOp, RunsThroughTheOperator) {
    Dw d(kCases[0], kScales[1], 21);
    d.X.scale = d.Wt.scale = d.Y.scale = 0.0f;
    const zvela::ConvAttr a = attr_of(kCases[0].s, 6, 1);
    zvt::Bytes rec(zvela::kConvAttrBytes);
    std::memcpy(rec.data(), &a, rec.size());
    const auto it = zvela::operator_registry().find("QLinearConv");
    ASSERT_NE(it, zvela::operator_registry().end());
    std::unique_ptr<zvela::zOperatorAPI> op(it->second->Create());
    const zvela::NodeDesc node{rec.data(), uint32_t(rec.size()), 9, 1};
    ASSERT_EQ(op->init(&node, nullptr, 10, nullptr), 0);
    float xs[2] = {kScales[1].xs, 99.0f}, ws = kScales[1].ws, ys = kScales[1].ys;
    int8_t zp = 7;
    zvela::Tensor XS = zvt::record({2}, ZVELA_FLOAT32, 1, 0, 0, xs);
    zvela::Tensor WS = zvt::record({1}, ZVELA_FLOAT32, 1, 0, 0, &ws);
    zvela::Tensor YS = zvt::record({1}, ZVELA_FLOAT32, 1, 0, 0, &ys);
    zvela::Tensor ZP = zvt::record({1}, ZVELA_INT8, 1, 0, 0, &zp);
    std::vector<zvela::Tensor*> io = {&d.X, &XS, &ZP, &d.Wt, &WS, &ZP, &YS, &ZP, &d.B, &d.Y};
    std::vector<uint8_t> block(d.need(a));
    ASSERT_EQ(op->forward(&node, io.data(), int(io.size()), block.data(), int64_t(block.size())),
              0);
    EXPECT_EQ(d.got(), d.want(4, 1));
    EXPECT_FLOAT_EQ(d.Y.scale, kScales[1].ys);
    EXPECT_FLOAT_EQ(d.B.scale, kScales[1].xs * kScales[1].ws);
    op->release();
}

}  // namespace
