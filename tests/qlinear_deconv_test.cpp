// QLinearDeConv: a table of int8 transposed convolutions (the kernel-equals-stride roads, the
// cases just outside them, the column path) bit-exact against a naive int32 scatter with each
// rounding mode; which road each case takes; the workspace and argument refusals; and the
// operator's inputs, scale fields and shape inference through the exported interface.
#include "ops/arm/qlinear_deconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ops/arm/conv_arm.h"
#include "support/attrs.h"
#include "support/guard_page.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_deconv.h"
#include "support/ref_qconv.h"

namespace {

using Dims = std::vector<uint32_t>;
using zvela::QDeconvRoad;
using zvt::random_ints;

struct Scales {
    float xs, ws, ys;
    int lo, hi, bias;
};
// Full-range data with M = 1.5 / 256, and small data with M = 0.5, where many sums are ties that
// tell the rounding kinds apart.
const Scales kScales[] = {{16.0f, 16.0f, 1.5f, -128, 127, 3000}, {2.0f, 1.0f, 1.0f, -6, 6, 20}};

// A rank-3 case is a 2-D one of height 1 whose length axis carries kw, sw, dw, pl, pr and opw.
struct Geo {
    const char* name;
    uint32_t N, C, H, W, Cout, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr, oph, opw, group;
    QDeconvRoad road;
    uint32_t ytype = ZVELA_INT8;
    bool rank3 = false;

    int oh() const { return zvt::deconv_case_oh(*this); }
    int ow() const { return zvt::deconv_case_ow(*this); }
    Dims x_dims() const { return zvt::deconv_case_x_dims(*this); }
    Dims w_dims() const { return zvt::deconv_case_w_dims(*this); }
    Dims y_dims() const { return zvt::deconv_case_y_dims(*this); }
    zvt::DeconvAttrs record(int mode) const {
        zvt::DeconvAttrs r = zvt::deconv_case_record(*this);
        r.round_mode = uint8_t(mode);
        return r;
    }
    size_t x_count() const { return size_t(N) * C * H * W; }
    size_t w_count() const { return size_t(C) * (Cout / group) * kh * kw; }
    size_t y_count() const { return size_t(N) * Cout * oh() * ow(); }
};

constexpr QDeconvRoad kCol = QDeconvRoad::kColumns, kK8 = QDeconvRoad::kK8S8,
                      kK2 = QDeconvRoad::kK2S2;

// clang-format off
const Geo kCases[] = {
    // name                          N  C   H  W Cout kh kw sh sw dh dw pt pl pb pr oph opw grp road
    {"k2s2, 5 channels",             1, 5,  6, 1, 3,  2, 1, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, kK2},
    {"k2s2, 29 channels, batch 2",   2, 29, 4, 1, 5,  2, 1, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, kK2},
    {"k2s2, float output in place",  1, 19, 2, 1, 2,  2, 1, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, kK2, ZVELA_FLOAT32},
    {"k8s8, batch 2",                2, 1, 11, 1, 3,  8, 1, 8, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, kK8},
    // Just outside the two roads: the column path.
    {"k2s2, odd height",             1, 6,  5, 1, 3,  2, 1, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, kCol},
    {"k8s8, 2 channels",             1, 2,  3, 1, 2,  8, 1, 8, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, kCol},
    {"k8s8, float output",           1, 1,  3, 1, 2,  8, 1, 8, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, kCol, ZVELA_FLOAT32},
    {"k2s2, end pad 1",              1, 4,  4, 1, 3,  2, 1, 2, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1, kCol},
    {"k2s2, output padding 1",       1, 4,  4, 1, 3,  2, 1, 2, 1, 1, 1, 0, 0, 0, 0, 1, 0, 1, kCol},
    {"k2s2, dilation 2",             1, 4,  4, 1, 3,  2, 1, 2, 1, 2, 1, 0, 0, 0, 0, 0, 0, 1, kCol},
    {"k2s2, width 2",                1, 4,  4, 2, 3,  2, 1, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, kCol},
    {"k4s2 pads 1, 18 positions",    1, 6,  3, 6, 4,  4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 1, kCol},
    {"k3s1 op 1, end pads 2 0",      1, 3,  4, 5, 5,  3, 3, 1, 1, 1, 1, 1, 1, 2, 0, 1, 1, 1, kCol},
    {"k3s2 group 2, batch 2",        2, 4,  3, 4, 6,  3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, kCol},
    {"k3 dilation 2, float output",  1, 3,  4, 4, 2,  3, 3, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 1, kCol, ZVELA_FLOAT32},
    {"1-D k3 s2 pads 1 0, group 2",  2, 4,  1, 7, 6,  1, 3, 1, 2, 1, 1, 0, 1, 0, 0, 0, 1, 2, kCol, ZVELA_INT8, true},
};
// clang-format on

struct Data {
    std::vector<int8_t> x, w;
    std::vector<int32_t> b;
};

Data data_for(const Geo& g, const Scales& s, uint32_t seed) {
    return {random_ints<int8_t>(g.x_count(), s.lo, s.hi, seed),
            random_ints<int8_t>(g.w_count(), s.lo, s.hi, seed + 1),
            random_ints<int32_t>(g.Cout, -s.bias, s.bias, seed + 2)};
}

// The int32 sums of the naive scatter (exact in double at these sizes), bias included.
std::vector<int32_t> ref_sums(const Geo& g, const Data& d, bool with_bias) {
    const std::vector<float> x(d.x.begin(), d.x.end()), w(d.w.begin(), d.w.end());
    std::vector<int32_t> out;
    for (uint32_t n = 0; n < g.N; ++n) {
        const zvt::RefConv r = zvt::ref_deconv2d(
            x.data() + size_t(n) * g.C * g.H * g.W, int(g.C), int(g.H), int(g.W), w.data(), nullptr,
            int(g.Cout), int(g.kh), int(g.kw), int(g.sh), int(g.sw), int(g.dh), int(g.dw),
            int(g.pt), int(g.pl), int(g.pb), int(g.pr), int(g.oph), int(g.opw), int(g.group));
        const size_t plane = r.value.size() / g.Cout;
        for (size_t i = 0; i < r.value.size(); ++i)
            out.push_back(int32_t(r.value[i]) + (with_bias ? d.b[i / plane] : 0));
    }
    return out;
}

// The output bytes the reference gives: int8 by the mode's kind, float32 as sum x M.
std::vector<uint8_t> ref_output(const Geo& g, const Data& d, bool with_bias, int mode,
                                const Scales& s) {
    const std::vector<int32_t> sums = ref_sums(g, d, with_bias);
    std::vector<uint8_t> out;
    for (int32_t v : sums) {
        if (g.ytype == ZVELA_FLOAT32) {
            const float f = float(v) * (s.ys / (s.xs * s.ws));
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&f);
            out.insert(out.end(), b, b + 4);
        } else {
            const int kind = zvt::ref_requant_kind(zvt::ref_stored_mode(mode));
            out.push_back(uint8_t(
                zvt::ref_igemm_finish(v, kind, zvt::ref_requant_param(kind, s.xs, s.ws, s.ys), 0)));
        }
    }
    return out;
}

zvela::DeconvAttr attr_of(const zvt::DeconvAttrs& rec) {
    const zvt::Bytes bytes = zvt::record_bytes(rec);
    return zvela::read_deconv_attr(bytes.data(), bytes.size());
}

// Direct calls on guarded inputs and output: a read or write past any of them faults.
struct Case {
    zvt::GuardedArray<int8_t> x, w;
    zvt::GuardedArray<int32_t> b;
    zvt::GuardedBuffer y;
    zvela::Tensor X{}, W{}, B{}, Y{};
    Case(const Geo& g, const Data& d, const Scales& s)
        : x(g.x_count()),
          w(g.w_count()),
          b(g.Cout),
          y(g.y_count() * (g.ytype == ZVELA_INT8 ? 1 : 4), 0x5a) {
        x.assign(d.x.data());
        w.assign(d.w.data());
        b.assign(d.b.data());
        X = zvt::tensor_over(x.data(), g.x_dims(), ZVELA_INT8);
        W = zvt::tensor_over(w.data(), g.w_dims(), ZVELA_INT8);
        B = zvt::tensor_over(b.data(), {g.Cout}, ZVELA_INT32);
        Y = zvt::tensor_over(y.data(), g.y_dims(), g.ytype);
        X.scale = s.xs;
        W.scale = s.ws;
        Y.scale = s.ys;
    }
    std::vector<uint8_t> out() const { return {y.data(), y.data() + y.size()}; }
    bool untouched() const {
        return std::all_of(y.data(), y.data() + y.size(), [](uint8_t v) { return v == 0x5a; });
    }
};

// A workspace view of `bytes` over a block rounded up to whole int32 that ends at a guard page, so
// its start stays aligned for the sums.
struct Workspace {
    zvt::GuardedBuffer buf;
    zvela::Tensor view;
    explicit Workspace(uint64_t bytes)
        : buf(size_t((bytes + 3) / 4 * 4), 0xA5),
          view(zvela::conv_workspace_view(buf.data(), int64_t(bytes))) {}
};

// The column path's need: the int32 sums (unless a 4-byte output holds them), the zero bias,
// then per image the int32 columns and the image copy.
uint64_t column_need(const Geo& g) {
    const uint64_t sums = g.ytype == ZVELA_INT8 ? 4ull * g.y_count() : 0;
    return sums + 4ull * g.Cout +
           g.N * (4ull * g.Cout * g.kh * g.kw * g.H * g.W + uint64_t(g.C) * g.H * g.W);
}

uint64_t need_of(const Geo& g, const Case& r, const zvela::DeconvAttr& a, bool with_bias,
                 QDeconvRoad* road) {
    uint64_t need = 0;
    EXPECT_EQ(
        zvela::qlinear_deconv_plan(&r.X, &r.W, with_bias ? &r.B : nullptr, &r.Y, &a, road, &need),
        0)
        << g.name;
    return need;
}

TEST(QLinearDeConv, CasesMatchNaiveInt32Scatter) {
    uint32_t seed = 1;
    for (const Geo& g : kCases)
        for (const Scales& s : kScales)
            for (int mode : {0, 3, 4, 6})
                for (bool with_bias : {true, false}) {
                    const Data d = data_for(g, s, seed += 3);
                    const zvela::DeconvAttr a = attr_of(g.record(mode));
                    Case r(g, d, s), c(g, d, s);
                    const zvela::Tensor* B = with_bias ? &r.B : nullptr;
                    QDeconvRoad road{};
                    const uint64_t need = need_of(g, r, a, with_bias, &road);
                    EXPECT_EQ(road, g.road) << g.name;
                    Workspace ws(need);
                    ASSERT_EQ(zvela::qlinear_deconv_forward(&r.X, &r.W, B, &r.Y, &ws.view, &a), 0)
                        << g.name;
                    const std::vector<uint8_t> want = ref_output(g, d, with_bias, mode, s);
                    EXPECT_EQ(r.out(), want)
                        << g.name << " mode " << mode << " bias " << with_bias << " lo " << s.lo;
                    // The column path gives the same bytes where a special road serves.
                    if (g.road == kCol) continue;
                    Workspace cws(column_need(g));

                    ASSERT_EQ(zvela::qlinear_deconv_forward_columns(
                                  &c.X, &c.W, with_bias ? &c.B : nullptr, &c.Y, &cws.view, &a),
                              0)
                        << g.name;
                    EXPECT_EQ(c.out(), want) << g.name << " (columns) mode " << mode;
                }
}

// Products of -128 by -128 in every term: a pair added in 16 bits would wrap to -32768.
TEST(QLinearDeConv, ExtremeProductsSumExactly) {
    const Scales s{1.0f, 1.0f, 1.0f / 4096.0f, -128, -128, 0};
    for (const char* name :
         {"k2s2, 29 channels, batch 2", "k8s8, batch 2", "k4s2 pads 1, 18 positions"}) {
        const Geo* g = nullptr;
        for (const Geo& c : kCases)
            if (std::strcmp(c.name, name) == 0) g = &c;
        ASSERT_NE(g, nullptr);
        const Data d = data_for(*g, s, 5);
        const zvela::DeconvAttr a = attr_of(g->record(3));
        Case r(*g, d, s);
        QDeconvRoad road{};
        Workspace ws(need_of(*g, r, a, false, &road));
        ASSERT_EQ(zvela::qlinear_deconv_forward(&r.X, &r.W, nullptr, &r.Y, &ws.view, &a), 0);
        EXPECT_EQ(r.out(), ref_output(*g, d, false, 3, s)) << name;
    }
}

// A workspace one byte short of the road's need, or none, answers 10006 and leaves y as it was;
// the exact need runs.
TEST(QLinearDeConv, WorkspaceOneByteShortIsRefused) {
    const Scales& s = kScales[0];
    for (const char* name :
         {"k2s2, 29 channels, batch 2", "k8s8, batch 2", "k2s2, float output in place",
          "k3s2 group 2, batch 2", "k8s8, float output"})
        for (bool with_bias : {true, false}) {
            const Geo* g = nullptr;
            for (const Geo& c : kCases)
                if (std::strcmp(c.name, name) == 0) g = &c;
            ASSERT_NE(g, nullptr);
            const Data d = data_for(*g, s, 9);
            const zvela::DeconvAttr a = attr_of(g->record(3));
            Case r(*g, d, s);
            const zvela::Tensor* B = with_bias ? &r.B : nullptr;
            QDeconvRoad road{};
            const uint64_t need = need_of(*g, r, a, with_bias, &road);
            if (road == kCol) {
                EXPECT_EQ(need, column_need(*g)) << name;
            }
            {
                Workspace ws(need - 1);
                EXPECT_EQ(zvela::qlinear_deconv_forward(&r.X, &r.W, B, &r.Y, &ws.view, &a),
                          ZVELA_NO_INT8_CONV_KERNEL)
                    << name;
                const zvela::Tensor none = zvela::conv_workspace_view(nullptr, 0);
                EXPECT_EQ(zvela::qlinear_deconv_forward(&r.X, &r.W, B, &r.Y, &none, &a),
                          ZVELA_NO_INT8_CONV_KERNEL)
                    << name;
                EXPECT_TRUE(r.untouched()) << name;
            }
            Workspace ws(need);
            EXPECT_EQ(zvela::qlinear_deconv_forward(&r.X, &r.W, B, &r.Y, &ws.view, &a), 0) << name;
            EXPECT_EQ(r.out(), ref_output(*g, d, with_bias, 3, s)) << name;
        }
}

TEST(QLinearDeConv, RefusalsLeaveTheOutput) {
    const Geo& g = kCases[0];
    const Scales& s = kScales[0];
    const Data d = data_for(g, s, 11);
    struct Bad {
        const char* what;
        int status;
        void (*spoil)(Case&, zvt::DeconvAttrs&);
    };
    const Bad bads[] = {
        {"stride 0", ZVELA_BAD_ARGUMENT, [](Case&, zvt::DeconvAttrs& a) { a.strides[0] = 0; }},
        {"group 0", ZVELA_BAD_ARGUMENT, [](Case&, zvt::DeconvAttrs& a) { a.group = 0; }},
        {"rank 5", ZVELA_INPUT_MISMATCH, [](Case& r, zvt::DeconvAttrs&) { r.X.shape.rank = 5; }},
        {"int16 input", ZVELA_UNSUPPORTED_KEY_OR_TYPE,
         [](Case& r, zvt::DeconvAttrs&) { r.X.dtype = ZVELA_INT16; }},
        {"float bias", ZVELA_UNSUPPORTED_KEY_OR_TYPE,
         [](Case& r, zvt::DeconvAttrs&) { r.B.dtype = ZVELA_FLOAT32; }},
        {"short bias", ZVELA_SHAPE_DISAGREES,
         [](Case& r, zvt::DeconvAttrs&) { r.B.shape.dims[0] = 2; }},
        {"channel-aligned output", ZVELA_UNSUPPORTED_KEY_OR_TYPE,
         [](Case& r, zvt::DeconvAttrs&) { r.Y.aligned = 1; }},
        {"output taller than the rule", ZVELA_SHAPE_DISAGREES,
         [](Case& r, zvt::DeconvAttrs&) { r.Y.shape.dims[2] += 1; }},
        {"int32 output, mode 4", ZVELA_UNSUPPORTED_KEY_OR_TYPE,
         [](Case& r, zvt::DeconvAttrs& a) {
             r.Y.dtype = ZVELA_INT32;
             a.round_mode = 4;
         }},
    };
    for (const Bad& b : bads) {
        Case r(g, d, s);
        zvt::DeconvAttrs rec = g.record(3);
        b.spoil(r, rec);
        const zvela::DeconvAttr a = attr_of(rec);
        Workspace ws(1 << 16);
        EXPECT_EQ(zvela::qlinear_deconv_forward(&r.X, &r.W, &r.B, &r.Y, &ws.view, &a), b.status)
            << b.what;
        EXPECT_TRUE(r.untouched()) << b.what;
    }
}

// The operator through the exported interface.
class QLinearDeConvOp : public zvt::LibraryTest {};

struct OpModel {
    const Geo& g = kCases[1];
    const Scales& s = kScales[0];
    Data d = data_for(g, s, 21);

    zvt::NodeModel node(int mode, bool with_bias) const {
        auto i8 = [](Dims dims, std::vector<int8_t> v) {
            return zvt::make_tensor(std::move(dims), ZVELA_INT8, v);
        };
        // Scale inputs with a second value and zero points with content: neither is read.
        zvt::NodeModel m{
            "QLinearDeConv",
            zvt::record_bytes(g.record(mode)),
            {i8(g.x_dims(), d.x), zvt::f32({2}, {s.xs, 99.0f}), i8({1}, {7}), i8(g.w_dims(), d.w),
             zvt::f32({2}, {s.ws, 0.5f}), i8({1}, {-3}), zvt::f32({1}, {s.ys}), i8({1}, {9})},
            {{g.y_dims(), ZVELA_INT8, 0.25f}}};
        if (with_bias) m.inputs.push_back(zvt::make_tensor({g.Cout}, ZVELA_INT32, d.b));
        m.const_inputs = {1, 2, 3, 4, 5, 6, 7, 8};
        m.workspace = 4096;
        return m;
    }
};

TEST_F(QLinearDeConvOp, EightOrNineInputsAndTheModelsScaleFields) {
    const OpModel m;
    for (bool with_bias : {false, true})
        for (int mode : {0, 5, 6}) {
            const zvt::RunResult r = m.node(mode, with_bias).run();
            ASSERT_EQ(r.status, 0) << r.stage;
            const std::vector<int8_t> got = r.outputs[0].as<int8_t>();
            const std::vector<uint8_t> want = ref_output(m.g, m.d, with_bias, mode, m.s);
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), want)
                << "bias " << with_bias << " mode " << mode;
            // The scale inputs live in the forward's copies: y's record keeps the model's.
            EXPECT_EQ(r.outputs[0].scale, 0.25f);
        }
}

TEST_F(QLinearDeConvOp, ShapeInferenceTakesTheRealInputCounts) {
    const OpModel m;
    for (bool with_bias : {false, true}) {
        const zvt::TypedShapeResult r = m.node(3, with_bias).shapes();
        ASSERT_EQ(r.status, 0) << "bias " << with_bias;
        EXPECT_EQ(r.outputs.at(0).dims, m.g.y_dims());
        EXPECT_EQ(r.outputs.at(0).dtype, uint32_t(ZVELA_INT8));
    }
    zvt::DeconvAttrs rec = m.g.record(3);
    zvela::TensorDesc x = zvt::desc(m.g.x_dims(), ZVELA_INT8), w = zvt::desc(m.g.w_dims()),
                      s = zvt::desc({1});
    zvela::TensorDesc y{};
    {
        zvt::OpHarness h("QLinearDeConv", zvt::record_bytes(rec));
        ASSERT_EQ(h.init(8, 1), 0);
        EXPECT_EQ(h.infer({&x, &w}, {&y}), ZVELA_WRONG_INPUT_COUNT);
    }
    rec.strides[0] = 0;
    zvt::OpHarness h("QLinearDeConv", zvt::record_bytes(rec));
    ASSERT_EQ(h.init(8, 1), 0);
    EXPECT_EQ(h.infer({&x, &s, &s, &w, &s, &s, &s, &s}, {&y}), ZVELA_BAD_ARGUMENT);
}

}  // namespace
