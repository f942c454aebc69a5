// The channel-packed int8 convolution through the QLinearConv dispatch: the ungrouped driver and
// the group convolution (with its repacking between element packs) against the naive int32 sums
// and the packed requantisation, bit for bit; the workspace each reports is exactly enough; and
// the refusals of records a model may carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ops/arm/conv_arm.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_ncnn.h"
#include "ops/arm/qlinear_conv.h"
#include "support/attrs.h"
#include "support/model_builder.h"
#include "support/op_harness.h"
#include "support/pack_qconv.h"
#include "support/ref_qconv.h"
#include "support/ref_qconv_packed.h"
#include "support/runner.h"
#include "zvela_asr.h"

namespace {

using zvt::QConvShape;

// Both the input and the weights are drawn from lo..hi inclusive, and bias values from
// -bias..bias. The three scales fix the requantisation factor M = (1 / (xs * ws)) * ys; with kFull
// that is 1/256 * 1.5 = 0.005859375.
struct Scales {
    float xs, ws, ys;
    int lo, hi, bias;
};
// Full-range data (M = 1.5 / 256); small data where ties tell the kinds apart (M = 0.5); and
// every input and weight -128, where two products summed in 16 bits would wrap to -32768
// (M = 2^-16: a 3x3 over 16 channels gives 36, the wrapped sum -36).
const Scales kFull{16.0f, 16.0f, 1.5f, -128, 127, 3000};
// M is 1 / (2 * 1) * 1 = 0.5, so an odd accumulator lands exactly halfway: 5 gives 2.5, which the
// rounding kinds may send to 2 or 3. The narrow range keeps many results clear of the int8 limits,
// where saturation would hide the difference.
const Scales kTies{2.0f, 1.0f, 1.0f, -6, 6, 20};
const Scales kAllMin{16.0f, 16.0f, 1.0f / 256, -128, -128, 0};

// The name is also a key: later tests find their cases by it and dereference the search result
// without checking for the end, so renaming or removing a case means updating those lists too.
struct Case {
    const char* name;
    QConvShape s;  // N, C, H, W, Cout, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr, group
    const Scales* only = nullptr;  // a single scale set instead of kFull and kTies
};

// The channel counts steer the path. 64 channels in 16 groups leave 4 in and 1 out per group, so
// the pack-8 input must be repacked, while 64 in 2 groups leave 32 in and 16 out, which keep pack
// 8. 10 outputs need 1-lane accumulators and 12 allow 4-lane ones.
const Case kCases[] = {
    {"pack8_1x1_s1", {1, 16, 6, 7, 32, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}},
    {"pack8_1x1_s2", {1, 16, 9, 9, 16, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0, 1}},
    {"pack8_3x3_ow10", {1, 16, 7, 10, 24, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"pack8_3x3_all_min", {1, 16, 5, 6, 8, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1}, &kAllMin},
    {"pack8_to_10_channels", {1, 8, 5, 6, 10, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"pack8_to_12_channels", {1, 8, 5, 5, 12, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}},
    {"pack1_3x3_s1_ow12", {1, 3, 12, 12, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"pack1_3x3_s2_ow10", {1, 3, 13, 20, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1}},
    {"pack1_7x7_s2_ow12", {1, 3, 23, 24, 8, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3, 1}},
    {"pack1_to_pack1_asym_pads", {1, 5, 6, 6, 7, 3, 3, 1, 1, 1, 1, 1, 0, 1, 2, 1}},
    {"batch2_pack8_3x3", {2, 16, 5, 5, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"group16_repack_in_and_out", {1, 64, 6, 6, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 16}},
    {"group2_pack8_views", {1, 64, 5, 6, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
    {"group3_pack1", {1, 12, 6, 5, 9, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1, 3}},
    {"group2_batch2_six_outputs", {2, 16, 5, 5, 12, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2}},
};

zvela::ConvAttr attr_of(const QConvShape& s, int mode, int act) {
    return zvt::qconv_attr(s, 4, mode, act);
}

// kSingle is a one-element bias added to every output channel, and kNoBias passes a null bias
// tensor.
enum BiasForm { kNoBias, kPerChannel, kSingle };

// One convolution with its data held twice: plain x, w and bias for the reference, packed X, Wt
// and Y for the code under test. B points into the bias vector, so a copied Packed would still
// refer to the storage of its source.
struct Packed {
    QConvShape s;
    std::vector<int8_t> x, w;
    std::vector<int32_t> bias;
    zvt::PackedI8 X, Y;
    zvt::PackedWeight Wt;
    zvela::Tensor B{};

    // Input, weights and bias take seed, seed + 1 and seed + 2, so a failing case can be
    // reproduced from its shape, scales, bias form and seed.
    Packed(const QConvShape& sh, const Scales& sc, BiasForm bf, uint32_t seed) : s(sh) {
        x = zvt::random_ints<int8_t>(size_t(s.N) * s.C * s.H * s.W, sc.lo, sc.hi, seed);
        w = zvt::random_ints<int8_t>(size_t(s.Cout) * (s.C / s.group) * s.kh * s.kw, sc.lo, sc.hi,
                                     seed + 1);
        X = zvt::pack_nchw_i8(x, s.N, s.C, s.H, s.W, zvt::qpack_of(s.C));
        // The 0x5a fill marks the output as unwritten; the refusal tests look for it across the
        // whole buffer.
        Y = zvt::packed_i8(s.N, s.Cout, s.oh(), s.ow(), zvt::qpack_of(s.Cout), 0x5a);
        // Weights are packed by the channel counts of one group, not of the whole tensor. With 16
        // inputs and 12 outputs in 2 groups, each group has 8 in and 6 out, and since 6 is not a
        // multiple of 4 the accumulator pack is 1.
        const uint32_t cg_in = s.C / s.group, cg_out = s.Cout / s.group;
        Wt = zvt::pack_qconv_weight(w, s.group, cg_out, cg_in, s.kh, s.kw, zvt::qpack_of(cg_in),
                                    cg_out % 4 == 0 ? 4 : 1);
        if (bf != kNoBias)
            bias = zvt::random_ints<int32_t>(bf == kSingle ? 1 : size_t(s.Cout), -sc.bias, sc.bias,
                                             seed + 2);
        // With kNoBias this describes an empty vector; bias_t() then returns null, so the empty
        // tensor never reaches the operator.
        B = zvt::tensor_over(bias.data(), {uint32_t(bias.size())}, ZVELA_INT32);
        X.t.scale = sc.xs, Wt.t.scale = sc.ws, Y.t.scale = sc.ys;
    }
    const zvela::Tensor* bias_t() const { return bias.empty() ? nullptr : &B; }

    // Asks the ungrouped or the grouped driver for its size, as the group count decides. A failing
    // query is recorded but does not stop the test, so the caller then goes on with whatever was
    // stored in bytes, 0 at first.
    uint64_t need(const zvela::ConvAttr& a) const {
        uint64_t bytes = 0;
        const int rc = s.group == 1 ? zvela::forward_int8_arm_ncnn_workspace_bytes(
                                          &X.t, &Wt.t, bias_t(), &Y.t, &a, &bytes)
                                    : zvela::forward_int8_arm_ncnn_groupconv_workspace_bytes(
                                          &X.t, &Wt.t, bias_t(), &Y.t, &a, &bytes);
        EXPECT_EQ(rc, 0);
        return bytes;
    }
    // A workspace of exactly `bytes`, followed by canary bytes that must stay untouched.
    int run(const zvela::ConvAttr& a, uint64_t bytes, bool* canary_ok = nullptr) {
        // The 64 canary bytes belong to the same allocation but lie outside the size given to the
        // view, so a small overrun changes a canary instead of corrupting the heap.
        std::vector<uint8_t> block(bytes + 64, 0xc3);
        const zvela::Tensor view = zvela::conv_workspace_view(block.data(), int64_t(bytes));
        const int rc = zvela::qlinear_conv_arm(&X.t, &Wt.t, bias_t(), &Y.t, &view, &a);
        if (canary_ok)
            *canary_ok = std::all_of(block.begin() + long(bytes), block.end(),
                                     [](uint8_t b) { return b == 0xc3; });
        return rc;
    }

    // Computes the expected NCHW output from the plain data alone: int32 sums with bias, then
    // requantisation, then the activation. It reads the scales from the tensors, so it follows any
    // change made to them after construction.
    std::vector<int8_t> want(int mode, int act) const {
        std::vector<int32_t> b = bias;
        // The reference wants one bias per output channel, so a single value is repeated Cout
        // times.
        if (b.size() == 1) b.assign(size_t(s.Cout), bias[0]);
        const std::vector<int32_t> acc =
            zvt::ref_qconv_acc(s, x.data(), w.data(), b.empty() ? nullptr : b.data());
        const int kind = zvt::ref_requant_kind(mode);
        const float m = (1.0f / (X.t.scale * Wt.t.scale)) * Y.t.scale;
        // 4-lane accumulators (per group) take the ReLU of code 2 as well.
        const bool relu = act == 1 || (act == 2 && (s.Cout / s.group) % 4 == 0);
        std::vector<int8_t> out(acc.size());
        // The ReLU acts on the requantised int8 value, not on the accumulator. For act 2, 12
        // ungrouped outputs are clamped at 0, while 10 outputs keep their negative values because
        // 10 % 4 is 2.
        for (size_t i = 0; i < acc.size(); ++i) {
            const int8_t v = zvt::ref_packed_requant(acc[i], kind, m);
            out[i] = relu && v < 0 ? 0 : v;
        }
        return out;
    }
};

TEST(QconvPacked, EveryPathMatchesTheInt32Reference) {
    uint32_t seed = 40;
    for (const Case& c : kCases) {
        std::vector<const Scales*> sets = {&kFull, &kTies};
        // A case with its own scale set replaces both defaults, since its purpose depends on that
        // particular data.
        if (c.only) sets = {c.only};
        for (const Scales* sc : sets)
            for (BiasForm bf : {kNoBias, kPerChannel, kSingle}) {
                // The seed moves on with each data set, so no two combinations of case, scales and
                // bias form start from the same seed.
                Packed p(c.s, *sc, bf, seed++);
                for (int mode : {0, 3, 4})
                    for (int act = 0; act <= 2; ++act) {
#if defined(__aarch64__)
                        // Keeps one to three of the nine mode and act pairs per data set. As the
                        // seed rises by one each time, any four data sets in a row cover all nine
                        // pairs.
                        if ((seed + mode + act) % 4 != 0) continue;  // a lean sample under qemu
#endif
                        const zvela::ConvAttr a = attr_of(c.s, mode, act);
                        bool canary = false;
                        // The workspace is exactly the reported size, so a report that is too
                        // small shows up either as a refusal or as a damaged canary.
                        ASSERT_EQ(p.run(a, p.need(a), &canary), 0) << c.name;
                        EXPECT_TRUE(canary) << c.name << ": wrote past its reported workspace";
                        EXPECT_EQ(zvt::unpack_nchw_i8(p.Y), p.want(mode, act))
                            << c.name << " scales " << sc->xs << " bias " << bf << " mode " << mode
                            << " act " << act;
                    }
            }
    }
}

// The output's recorded H shrinks to the computed one; the rows below it stay untouched.
TEST(QconvPacked, OutputShrinksToTheComputedSize) {
    // A 3x3 kernel without pads on 6x6 gives 4x4, while the output below is recorded as 6 rows of
    // 4.
    const QConvShape s{1, 8, 6, 6, 8, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1};
    Packed p(s, kFull, kPerChannel, 7);
    zvt::PackedI8 big = zvt::packed_i8(1, 8, 6, 4, 8, 0x5a);
    big.t.scale = kFull.ys;
    p.Y = big;
    // The assignment copied the buffer into new storage, but the tensor still points at the buffer
    // of big. Without this line the run would write there and the checks would read stale bytes.
    p.Y.t.data = p.Y.buf.data();
    const zvela::ConvAttr a = attr_of(s, 3, 0);
    ASSERT_EQ(p.run(a, p.need(a)), 0);
    EXPECT_EQ(p.Y.t.shape.dims[2], 4u);
    EXPECT_EQ(p.Y.t.shape.dims[3], 4u);
    // The run sees only the tensor, so the helper's own height and channel step still describe 6
    // rows. They must follow the shrunken 4x4 plane before unpacking.
    p.Y.h = 4;
    p.Y.cstep = zvela::aligned_cstep(4, 4, 8);
    EXPECT_EQ(zvt::unpack_nchw_i8(p.Y), p.want(3, 0));
}

// A workspace one byte short of what a path carves is refused before anything is written.
TEST(QconvPacked, WorkspaceOneByteShortIsRefused) {
    for (const char* name : {"pack8_3x3_ow10", "pack1_7x7_s2_ow12", "pack8_1x1_s1",
                             "group16_repack_in_and_out", "group2_batch2_six_outputs"}) {
        const Case& c = *std::find_if(std::begin(kCases), std::end(kCases),
                                      [&](const Case& k) { return std::string(k.name) == name; });
        Packed p(c.s, kFull, kPerChannel, 3);
        const zvela::ConvAttr a = attr_of(c.s, 3, 0);
        // The subtraction below is unsigned, so every case named here must need at least one byte;
        // a need of 0 would wrap round to a huge size.
        const uint64_t need = p.need(a);
        bool canary = false;
        EXPECT_EQ(p.run(a, need - 1, &canary), ZVELA_BAD_ARGUMENT) << name;
        EXPECT_TRUE(canary) << name;
        EXPECT_TRUE(std::all_of(p.Y.buf.begin(), p.Y.buf.end(), [](int8_t v) { return v == 0x5a; }))
            << name;
    }
}

TEST(QconvPacked, RefusalsLeaveTheOutputUntouched) {
    const QConvShape one{1, 16, 6, 6, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const QConvShape grouped{1, 16, 6, 6, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    // Each row holds a reference to one of the shapes above, which must outlive the table. The
    // edit is a plain function pointer, so its lambda cannot capture anything.
    struct Row {
        const char* what;
        const QConvShape& s;
        void (*edit)(Packed&, zvela::ConvAttr&);
        int status;
    };
    // Each edit breaks one rule of a record that is otherwise valid. The grouped bias of 8 matches
    // one group's outputs but neither 1 nor the total of 16; a kernel height of 9 exceeds the
    // padded 6 + 2 = 8; an output width of 5 is below the computed 6.
    const Row rows[] = {
        {"stride 0", one, [](Packed&, zvela::ConvAttr& a) { a.strides[0] = 0; },
         ZVELA_BAD_ARGUMENT},
        {"grouped stride 0", grouped, [](Packed&, zvela::ConvAttr& a) { a.strides[1] = 0; },
         ZVELA_BAD_ARGUMENT},
        {"input pack 4", one,
         [](Packed& p, zvela::ConvAttr&) {
             // Four groups of pack 4 still make 16 channels, so the pack is what gets refused and
             // not a changed channel count.
             p.X.t.pack = 4, p.X.t.elem_size = 4, p.X.t.shape.dims[1] = 4;
         },
         ZVELA_NO_INT8_CONV_KERNEL},
        {"output pack 1 for 16 channels", one,
         [](Packed& p, zvela::ConvAttr&) { p.Y.t.pack = 1, p.Y.t.shape.dims[1] = 16; },
         ZVELA_NO_INT8_CONV_KERNEL},
        {"grouped input pack 1 for 16 channels", grouped,
         [](Packed& p, zvela::ConvAttr&) { p.X.t.pack = 1, p.X.t.shape.dims[1] = 16; },
         ZVELA_NO_INT8_CONV_KERNEL},
        {"bias of 3", one, [](Packed& p, zvela::ConvAttr&) { p.B.shape.dims[0] = 3; },
         ZVELA_BAD_ARGUMENT},
        {"grouped bias of 8", grouped, [](Packed& p, zvela::ConvAttr&) { p.B.shape.dims[0] = 8; },
         ZVELA_BAD_ARGUMENT},
        {"weight short", one, [](Packed& p, zvela::ConvAttr&) { p.Wt.t.shape.dims[1] -= 1; },
         ZVELA_SHAPE_DISAGREES},
        {"grouped weight short", grouped,
         [](Packed& p, zvela::ConvAttr&) { p.Wt.t.shape.dims[1] -= 1; }, ZVELA_SHAPE_DISAGREES},
        {"output too small", one, [](Packed& p, zvela::ConvAttr&) { p.Y.t.shape.dims[3] = 5; },
         ZVELA_SHAPE_DISAGREES},
        {"kernel larger than the padded input", one,
         [](Packed&, zvela::ConvAttr& a) { a.kernel_shape[0] = 9; },
         ZVELA_OUTPUT_SIZE_NOT_POSITIVE},
        {"groups not dividing the output", grouped,
         [](Packed&, zvela::ConvAttr& a) { a.group = 3; }, ZVELA_GROUP_MISMATCH},
        {"int16 input", one, [](Packed& p, zvela::ConvAttr&) { p.X.t.dtype = ZVELA_INT16; },
         ZVELA_REQUANT_NOT_INT8},
    };
    for (const Row& r : rows) {
        Packed p(r.s, kFull, kPerChannel, 5);
        zvela::ConvAttr a = attr_of(r.s, 3, 0);
        // The size is taken before the edit because need() expects its query to succeed. The run
        // then has enough workspace for the valid record, so a short buffer is not what causes the
        // refusal.
        const uint64_t bytes = p.need(a);
        r.edit(p, a);
        EXPECT_EQ(p.run(a, bytes), r.status) << r.what;
        EXPECT_TRUE(std::all_of(p.Y.buf.begin(), p.Y.buf.end(), [](int8_t v) { return v == 0x5a; }))
            << r.what;
    }
}

TEST(QconvPacked, RepackingBetweenElementPacks) {
    // 16 channels in pack 8 to 16 planes, and back (21 positions: one vector step and a tail);
    // 12 planes to pack 8 fill one group only.
    std::vector<int8_t> v = zvt::random_ints<int8_t>(16 * 3 * 7, -128, 127, 9);
    zvt::PackedI8 p8 = zvt::pack_nchw_i8(v, 1, 16, 3, 7, 8);
    zvt::PackedI8 p1 = zvt::packed_i8(1, 16, 3, 7, 1);
    ASSERT_EQ(zvela::convert_packing_int8(&p8.t, &p1.t), 0);
    EXPECT_EQ(zvt::unpack_nchw_i8(p1), v);
    zvt::PackedI8 back = zvt::packed_i8(1, 16, 3, 7, 8);
    ASSERT_EQ(zvela::convert_packing_int8(&p1.t, &back.t), 0);
    EXPECT_EQ(zvt::unpack_nchw_i8(back), v);

    std::vector<int8_t> v12(v.begin(), v.begin() + 12 * 21);
    zvt::PackedI8 q1 = zvt::pack_nchw_i8(v12, 1, 12, 3, 7, 1);
    // The destination holds one group of 8, so the last 4 of the 12 source channels have no place
    // in it and the expected data ends after 8 * 21 values.
    zvt::PackedI8 q8 = zvt::packed_i8(1, 8, 3, 7, 8, 0x11);
    ASSERT_EQ(zvela::convert_packing_int8(&q1.t, &q8.t), 0);
    EXPECT_EQ(zvt::unpack_nchw_i8(q8), std::vector<int8_t>(v.begin(), v.begin() + 8 * 21));

    // Source and destination get different layout tags here, and the conversion must report -1
    // instead of reordering the data.
    zvt::PackedI8 nhwc = zvt::packed_i8(1, 16, 3, 7, 1);
    nhwc.t.layout = zvela::kLayoutNHWC;
    p1.t.layout = zvela::kLayoutNCHW;
    EXPECT_EQ(zvela::convert_packing_int8(&p1.t, &nhwc.t), -1);

    // A (1, 2, 3, 5) channel-aligned pack-8 tensor holds 8 x 2 x 16 elements.
    zvt::PackedI8 t = zvt::packed_i8(1, 16, 3, 5, 8);
    // Each group has 3 * 5 = 15 positions of 8 bytes, 120 in all, which alignment rounds up to
    // 128; two groups make 256.
    EXPECT_EQ(zvela::tensor_storage_size(&t.t), 256u);
}

// Through the executor: channel-aligned tensors of a model, the workspace the model records, y's
// scale field and stored bytes, for an ungrouped and a repacking grouped layer.
class QconvPackedModel : public zvt::LibraryTest {};

TEST_F(QconvPackedModel, RunsThroughTheExecutor) {
    for (const char* name : {"pack8_3x3_ow10", "group16_repack_in_and_out"}) {
        const Case& c = *std::find_if(std::begin(kCases), std::end(kCases),
                                      [&](const Case& k) { return std::string(k.name) == name; });
        const QConvShape& s = c.s;
        Packed p(s, kFull, kPerChannel, 11);
        // This attribute sizes the workspace, while the record below is what the model carries.
        // Both must describe the same convolution with mode 3 and act 1, or the size and the
        // expected output no longer apply. The record's dilations are fixed at 1, which suits both
        // named cases.
        const zvela::ConvAttr a = attr_of(s, 3, 1);
        const zvt::ConvAttrs rec{
            {1, 1, 1},
            {uint32_t(s.kh), uint32_t(s.kw), 1},
            {uint32_t(s.pt), uint32_t(s.pl), uint32_t(s.pb), uint32_t(s.pr), 0, 0},
            {uint32_t(s.sh), uint32_t(s.sw), 1},
            uint32_t(s.group),
            0,
            3,
            1,
            {},
            0,
            0};
        // Copies the packing fields onto the model's tensor, whose second dimension counts packed
        // groups and not channels. Without them the executor would take the shape for a plain one
        // with too few channels.
        auto aligned = [](zvt::TensorSpec& t, const zvela::Tensor& r) {
            t.pack = r.pack, t.elem_size = r.elem_size, t.aligned = 1;
        };
        auto dims = [](const zvela::Tensor& r) {
            return std::vector<uint32_t>(r.shape.dims, r.shape.dims + 4);
        };
        zvt::ModelBuilder b;
        aligned(
            b.constant("x", dims(p.X.t), ZVELA_INT8,
                       std::vector<int8_t>(p.X.buf.begin(), p.X.buf.begin() + long(p.X.span()))),
            p.X.t);
        b.constant("xs", {1}, ZVELA_FLOAT32, std::vector<float>{kFull.xs});
        // One zero point of 0 serves input, weights and output, as the node's input list names it
        // three times.
        b.constant("zp", {1}, ZVELA_INT8, std::vector<int8_t>{0});
        aligned(b.constant("w", dims(p.Wt.t), ZVELA_INT8, p.Wt.buf), p.Wt.t);
        b.constant("ws", {1}, ZVELA_FLOAT32, std::vector<float>{kFull.ws});
        b.constant("ys", {1}, ZVELA_FLOAT32, std::vector<float>{kFull.ys});
        b.constant("b", {uint32_t(s.Cout)}, ZVELA_INT32, p.bias);
        aligned(b.tensor("y", dims(p.Y.t), ZVELA_INT8), p.Y.t);
        b.node("QLinearConv", {"x", "xs", "zp", "w", "ws", "zp", "ys", "zp", "b"}, {"y"},
               zvt::record_bytes(rec));
        b.output("y");
        // The model records exactly the reported size, with nothing to spare, so this also checks
        // that the executor path needs no more than a direct call.
        b.workspace_size(int64_t(p.need(a)));
        zvt::Session session;
        std::string stage;
        ASSERT_EQ(session.open(b.finish(), {}, stage), 0) << stage;
        ASSERT_EQ(zForward(session.exec), 0) << name;
        zTensor z{};
        ASSERT_EQ(zGetOutput(session.exec, 0, &z), 0);
        // The y tensor is declared without a scale, so this value has to arrive from the ys
        // constant during the run.
        EXPECT_EQ(z.scale, kFull.ys);
        // The direct operator was never run on p here. Its output buffer only lends the packed
        // layout, so that the executor's bytes can be unpacked and compared in NCHW order.
        std::copy_n(static_cast<const int8_t*>(z.data), p.Y.span(), p.Y.buf.begin());
        EXPECT_EQ(zvt::unpack_nchw_i8(p.Y), p.want(3, 1)) << name;
    }
}

}  // namespace
