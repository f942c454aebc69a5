// ConvTranspose on plain float tensors: a table of transposed convolutions through the C
// interface against a naive double scatter (the direct kernels with and without the crop, and the
// column path for everything they do not serve), which way each case goes, the direct kernel
// family against its order-faithful reference, the workspace and its heap fallback, the
// refusals and the shape query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "ops/arm/conv_arm.h"
#include "ops/arm/deconv.h"
#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/guard_page.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/random_data.h"
#include "support/ref_deconv.h"

namespace {

using Dims = std::vector<uint32_t>;

// One transposed convolution. A rank-3 case is a 2-D one of height 1 whose length axis carries
// kw, sw, dw, the pads pl (begin) and pr (end) and the output padding opw.
struct Geo {
    const char* name;
    uint32_t N, C, H, W, Cout, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr, oph, opw, group;
    bool bias;
    bool rank3 = false;

    int oh() const { return zvt::deconv_case_oh(*this); }
    int ow() const { return zvt::deconv_case_ow(*this); }
    Dims x_dims() const { return zvt::deconv_case_x_dims(*this); }
    Dims w_dims() const { return zvt::deconv_case_w_dims(*this); }
    Dims y_dims() const { return zvt::deconv_case_y_dims(*this); }
    zvt::DeconvAttrs record() const { return zvt::deconv_case_record(*this); }
    // The direct kernels serve one group, square 3x3 or 4x4 kernels at equal strides 1 or 2,
    // without dilation, with end pads equal to the begin pads and output padding within them.
    bool direct() const {
        return !rank3 && group == 1 && kh == kw && (kh == 3 || kh == 4) && sh == sw &&
               (sh == 1 || sh == 2) && dh == 1 && dw == 1 && pb == pt && pr == pl && oph <= pt &&
               opw <= pl;
    }
    uint64_t temp_bytes() const {
        return pt + pl + oph + opw ? 4ull * Cout * (oh() + 2 * pt) * (ow() + 2 * pl) : 0;
    }
    uint64_t column_bytes() const {
        return 4ull * N * (uint64_t(Cout) * kh * kw * H * W + uint64_t(C) * H * W);
    }
    // More than the column scratch (the column path takes the workspace only then), in whole floats
    // so the guarded buffer ending at a page stays float-aligned.
    uint64_t road_bytes() const { return direct() ? temp_bytes() : column_bytes() + 4; }
    // The largest workspace the path does not take: one byte short of the temporary, exactly R.
    uint64_t short_bytes() const {
        return direct() ? (temp_bytes() ? temp_bytes() - 1 : 0) : column_bytes();
    }
    size_t x_count() const { return size_t(N) * C * H * W; }
    size_t w_count() const { return size_t(C) * (Cout / group) * kh * kw; }
    size_t y_count() const { return size_t(N) * Cout * oh() * ow(); }
};

std::vector<float> uniform(size_t n, uint32_t seed) {
    return zvt::random_values(n, -1.0f, 1.0f, seed);
}

struct Data {
    std::vector<float> x, w, b;
};

Data data_for(const Geo& g, uint32_t seed) {
    return {uniform(g.x_count(), seed), uniform(g.w_count(), seed + 1),
            g.bias ? uniform(g.Cout, seed + 2) : std::vector<float>{}};
}

::testing::AssertionResult matches_reference(const Geo& g, const Data& d,
                                             const std::vector<float>& y) {
    for (uint32_t n = 0; n < g.N; ++n) {
        const zvt::RefConv want = zvt::ref_deconv2d(
            d.x.data() + size_t(n) * g.C * g.H * g.W, int(g.C), int(g.H), int(g.W), d.w.data(),
            g.bias ? d.b.data() : nullptr, int(g.Cout), int(g.kh), int(g.kw), int(g.sh), int(g.sw),
            int(g.dh), int(g.dw), int(g.pt), int(g.pl), int(g.pb), int(g.pr), int(g.oph),
            int(g.opw), int(g.group));
        const std::string bad = zvt::conv_mismatch_text(y, size_t(n) * want.value.size(), want);
        if (!bad.empty()) return ::testing::AssertionFailure() << "image " << n << " " << bad;
    }
    return ::testing::AssertionSuccess();
}

zvt::NodeModel deconv_node(const Geo& g, const Data& d, const zvt::DeconvAttrs& rec) {
    zvt::NodeModel m;
    m.op = "ConvTranspose";
    m.attrs = zvt::record_bytes(rec);
    m.inputs = {zvt::f32(g.x_dims(), d.x), zvt::f32(g.w_dims(), d.w)};
    if (g.bias) m.inputs.push_back(zvt::f32({g.Cout}, d.b));
    m.const_inputs = {1, 2};
    m.outputs = {{g.y_dims(), ZVELA_FLOAT32}};
    m.workspace = int64_t(g.road_bytes());
    return m;
}

// clang-format off
const Geo kCases[] = {
    // name                          N  C  H  W Cout kh kw sh sw dh dw pt pl pb pr oph opw grp bias
    {"k3s1 unpadded",                1, 4, 5, 6, 3,  3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, true},
    {"k3s1 pads 1, 9 outputs",       1, 2, 6,11, 9,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, true},
    {"k3s2 pads 1, op 1, batch 2",   2, 3, 4, 5, 5,  3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, true},
    {"k3s2 pads 2 1, op 0 1",        1, 3, 7, 9, 2,  3, 3, 2, 2, 1, 1, 2, 1, 2, 1, 0, 1, 1, false},
    {"k4s1 pads 2, op 1 0",          1, 3, 5, 9, 6,  4, 4, 1, 1, 1, 1, 2, 2, 2, 2, 1, 0, 1, true},
    {"k4s2 pads 1",                  1, 6, 7, 7, 4,  4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 1, true},
    {"k4s2 unpadded, no bias",       1, 8, 6,13, 5,  4, 4, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 1, false},
    // Output padding beyond the pad, end pads unlike the begin pads: the column path.
    {"k3s2 op 1 > pad 0",            1, 3, 4, 4, 2,  3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 1, 1, 1, true},
    {"k4s2 op 1 > pad 0, batch 2",   2, 2, 3, 5, 3,  4, 4, 2, 2, 1, 1, 0, 0, 0, 0, 1, 0, 1, true},
    {"k3s2 end pads 0 2",            1, 3, 5, 4, 3,  3, 3, 2, 2, 1, 1, 1, 1, 0, 2, 0, 0, 1, true},
    {"k4s1 end pads 3 1",            1, 2, 4, 6, 3,  4, 4, 1, 1, 1, 1, 1, 1, 3, 1, 0, 0, 1, false},
    {"group 2",                      1, 4, 5, 5, 6,  3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, true},
    {"group 3, batch 2",             2, 6, 3, 4, 3,  4, 4, 2, 2, 1, 1, 0, 1, 0, 1, 0, 0, 3, true},
    {"dilation 2",                   2, 3, 5, 6, 4,  3, 3, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 1, true},
    {"dilation 2x1, stride 2",       1, 3, 4, 5, 2,  3, 3, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 1, false},
    {"3x4 kernel",                   1, 3, 5, 6, 4,  3, 4, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 1, true},
    {"strides 2x1",                  1, 3, 4, 5, 2,  3, 3, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, true},
    {"5x5 stride 3",                 1, 2, 4, 3, 3,  5, 5, 3, 3, 1, 1, 2, 2, 2, 2, 1, 1, 1, true},
    {"1-D k3 s2 pads 1 1",           1, 4, 1,10, 3,  1, 3, 1, 2, 1, 1, 0, 1, 0, 1, 0, 0, 1, true, true},
    {"1-D pads 0 2, op 1, group 2",  2, 4, 1, 7, 6,  1, 4, 1, 2, 1, 2, 0, 0, 0, 2, 0, 1, 2, true, true},
};
// clang-format on

const Geo& named(const char* name) {
    for (const Geo& g : kCases)
        if (std::strcmp(g.name, name) == 0) return g;
    ADD_FAILURE() << "no case " << name;
    return kCases[0];
}

TEST(ConvTranspose, CasesMatchNaiveScatter) {
    uint32_t seed = 1;
    for (const Geo& g : kCases) {
        const Data d = data_for(g, seed += 3);
        const zvt::RunResult r = deconv_node(g, d, g.record()).run();
        ASSERT_EQ(r.status, 0) << g.name << " failed at " << r.stage;
        EXPECT_TRUE(matches_reference(g, d, r.outputs[0].as<float>())) << g.name;
    }
}

// Direct calls on guarded buffers: every input ends at a page that faults, so a read or write
// one element past any of them stops the test.
struct Guarded {
    zvt::GuardedArray<float> x, w, b, y;
    zvela::Tensor X{}, W{}, B{}, Y{};
    Guarded(const Geo& g, const Data& d)
        : x(g.x_count()), w(g.w_count()), b(g.bias ? g.Cout : 0), y(g.y_count()) {
        x.assign(d.x.data());
        w.assign(d.w.data());
        if (g.bias) b.assign(d.b.data());
        std::fill(y.data(), y.data() + y.size(), 7.0f);
        X = zvt::tensor_over(x.data(), g.x_dims(), ZVELA_FLOAT32);
        W = zvt::tensor_over(w.data(), g.w_dims(), ZVELA_FLOAT32);
        B = zvt::tensor_over(b.data(), {g.Cout}, ZVELA_FLOAT32);
        Y = zvt::tensor_over(y.data(), g.y_dims(), ZVELA_FLOAT32);
    }
    zvela::Tensor* bias(const Geo& g) { return g.bias ? &B : nullptr; }
    std::vector<float> out() { return std::vector<float>(y.data(), y.data() + y.size()); }
};

zvela::DeconvAttr attr_of(const zvt::DeconvAttrs& rec) {
    const zvt::Bytes bytes = zvt::record_bytes(rec);
    return zvela::read_deconv_attr(bytes.data(), bytes.size());
}

// The direct kernel's full result of each image, cropped at the begin pads.
std::vector<float> direct_reference(const Geo& g, const Data& d) {
    const int k = int(g.kh), s = int(g.sh);
    const int ho = (int(g.H) - 1) * s + k, wo = (int(g.W) - 1) * s + k;
    std::vector<float> y;
    for (uint32_t n = 0; n < g.N; ++n) {
        const std::vector<float> full = zvt::ref_deconv_full_f32(
            d.x.data() + size_t(n) * g.C * g.H * g.W, int(g.C), int(g.H), int(g.W), d.w.data(),
            g.bias ? d.b.data() : nullptr, int(g.Cout), k, s, ho, wo);
        for (uint32_t p = 0; p < g.Cout; ++p)
            for (int r = 0; r < g.oh(); ++r)
                for (int c = 0; c < g.ow(); ++c)
                    y.push_back(full[(size_t(p) * ho + r + g.pt) * wo + c + g.pl]);
    }
    return y;
}

// Which way each case goes: a direct case gives its kernel's bits (the order-faithful scatter,
// cropped), every other one the column path's bits; the column path is right on all of them.
TEST(ConvTranspose, DirectKernelExactlyWhereItServes) {
    uint32_t seed = 100;
    for (const Geo& g : kCases) {
        const Data d = data_for(g, seed += 3);
        const zvela::DeconvAttr a = attr_of(g.record());
        std::vector<uint8_t> ws(g.column_bytes() + g.temp_bytes() + 1);
        const zvela::Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
        Guarded t(g, d), c(g, d);
        ASSERT_EQ(zvela::deconv_forward(&t.X, &t.W, t.bias(g), &t.Y, &view, &a), 0) << g.name;
        ASSERT_EQ(zvela::deconv_forward_columns(&c.X, &c.W, c.bias(g), &c.Y, &view, &a), 0)
            << g.name;
        EXPECT_TRUE(matches_reference(g, d, c.out())) << g.name;
        const std::vector<float> want = g.direct() ? direct_reference(g, d) : c.out();
        EXPECT_EQ(t.out(), want) << g.name << (g.direct() ? " (direct)" : " (columns)");
    }
}

// Every kernel of the family on its own: widths around its vector blocks (1, the block edges, a
// decoder's 28), output channels around the 4-channel block, with and without a bias, and an
// output record larger than the full result (the extra rows and columns hold the bias).
TEST(ConvTranspose, DirectKernelsMatchOrderFaithfulScatter) {
    struct Shape {
        uint32_t C, H, W, Cout, extra_rows, extra_cols;
    };
    const Shape shapes[] = {{1, 1, 1, 1, 0, 0},  {3, 2, 5, 2, 0, 0},  {2, 3, 8, 3, 0, 0},
                            {5, 4, 13, 4, 0, 0}, {4, 6, 28, 5, 0, 0}, {3, 5, 9, 9, 0, 0},
                            {2, 3, 6, 6, 2, 5}};
    size_t n = 0;
    const zvela::DeconvKernelEntry* e = zvela::deconv_kernel_entries(&n);
    ASSERT_EQ(n, 4u);
    uint32_t seed = 200;
    for (size_t i = 0; i < n; ++i)
        for (const Shape& s : shapes)
            for (bool with_bias : {true, false}) {
                const int k = e[i].k, st = e[i].stride;
                const uint32_t ho = (s.H - 1) * st + k + s.extra_rows,
                               wo = (s.W - 1) * st + k + s.extra_cols;
                zvt::GuardedArray<float> x(size_t(s.C) * s.H * s.W),
                    w(size_t(s.C) * s.Cout * k * k), b(s.Cout), y(size_t(s.Cout) * ho * wo);
                const std::vector<float> xv = uniform(x.size(), seed++),
                                         wv = uniform(w.size(), seed++),
                                         bv = uniform(b.size(), seed++);
                x.assign(xv.data());
                w.assign(wv.data());
                b.assign(bv.data());
                const zvela::Tensor in = zvt::tensor_over(x.data(), {s.C, s.H, s.W}, ZVELA_FLOAT32);
                const zvela::Tensor out =
                    zvt::tensor_over(y.data(), {s.Cout, ho, wo}, ZVELA_FLOAT32);
                const zvela::Tensor W = zvt::tensor_over(
                    w.data(), {s.C, s.Cout, uint32_t(k), uint32_t(k)}, ZVELA_FLOAT32);
                const zvela::Tensor B = zvt::tensor_over(b.data(), {s.Cout}, ZVELA_FLOAT32);
                e[i].kernel(&in, &out, &W, with_bias ? &B : nullptr);
                const std::vector<float> want = zvt::ref_deconv_full_f32(
                    xv.data(), int(s.C), int(s.H), int(s.W), wv.data(),
                    with_bias ? bv.data() : nullptr, int(s.Cout), k, st, int(ho), int(wo));
                EXPECT_EQ(std::vector<float>(y.data(), y.data() + y.size()), want)
                    << e[i].name << " C " << s.C << " H " << s.H << " W " << s.W << " Cout "
                    << s.Cout << " +" << s.extra_rows << "x" << s.extra_cols << " bias "
                    << with_bias;
            }
}

// The temporary of the direct path and the scratch of the column path come from the workspace
// when it is large enough (exactly S bytes for the temporary, more than R for the column path),
// else from a heap block: the result is the same, the too-small workspace is left untouched, and
// the sanitizer build reports a block that is not released.
TEST(ConvTranspose, WorkspaceOrHeapBlock) {
    const char* names[] = {"k3s2 pads 1, op 1, batch 2", "k4s2 pads 1",
                           "k4s2 unpadded, no bias",     "k4s2 op 1 > pad 0, batch 2",
                           "group 3, batch 2",           "1-D pads 0 2, op 1, group 2"};
    uint32_t seed = 300;
    for (const char* name : names) {
        const Geo& g = named(name);
        const Data d = data_for(g, seed += 3);
        const zvela::DeconvAttr a = attr_of(g.record());
        const uint64_t need = g.road_bytes();
        {
            Guarded t(g, d);
            zvt::GuardedBuffer ws(need);
            const zvela::Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(need));
            ASSERT_EQ(zvela::deconv_forward(&t.X, &t.W, t.bias(g), &t.Y, &view, &a), 0) << name;
            EXPECT_TRUE(matches_reference(g, d, t.out())) << name;
        }
        for (uint64_t have : {g.short_bytes(), uint64_t(0)}) {
            Guarded t(g, d);
            zvt::GuardedBuffer ws(have, 0xA5);
            const zvela::Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(have));
            ASSERT_EQ(zvela::deconv_forward(&t.X, &t.W, t.bias(g), &t.Y, &view, &a), 0) << name;
            EXPECT_TRUE(matches_reference(g, d, t.out())) << name << " workspace " << have;
            const std::vector<uint8_t> bytes = ws.bytes();
            EXPECT_TRUE(
                std::all_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v == 0xA5; }))
                << name << " workspace " << have;
        }
    }
}

// Records, shapes and types it cannot serve: a status and Y left as it was.
TEST(ConvTranspose, Refusals) {
    const Geo g = named("k3s2 pads 1, op 1, batch 2");
    const Data d = data_for(g, 400);
    struct Case {
        const char* name;
        void (*edit)(Guarded&, zvt::DeconvAttrs&);
        int status;
    };
    const Case cases[] = {
        {"rank 5",
         [](Guarded& t, zvt::DeconvAttrs&) {
             t.X.shape = zvt::shape_of({1, 3, 2, 4, 5});
             t.W.shape = zvt::shape_of({3, 5, 3, 3, 1});
             t.Y.shape = zvt::shape_of({1, 5, 3, 8, 9});
         },
         10010},
        {"rank 2",
         [](Guarded& t, zvt::DeconvAttrs&) {
             t.X.shape = zvt::shape_of({3, 20});
         },
         10010},
        {"rank 0", [](Guarded& t, zvt::DeconvAttrs&) { t.X.shape = zvt::shape_of({}); }, 10010},
        {"int8 output", [](Guarded& t, zvt::DeconvAttrs&) { t.Y.dtype = ZVELA_INT8; }, 10001},
        {"int16 output", [](Guarded& t, zvt::DeconvAttrs&) { t.Y.dtype = ZVELA_INT16; }, 10001},
        {"int8 input", [](Guarded& t, zvt::DeconvAttrs&) { t.X.dtype = ZVELA_INT8; }, 10001},
        {"channel-aligned input", [](Guarded& t, zvt::DeconvAttrs&) { t.X.aligned = 1; }, 10001},
        {"layout 4 input", [](Guarded& t, zvt::DeconvAttrs&) { t.X.layout = 4; }, 10001},
        {"stride 0", [](Guarded&, zvt::DeconvAttrs& r) { r.strides[1] = 0; }, 10008},
        {"group 0", [](Guarded&, zvt::DeconvAttrs& r) { r.group = 0; }, 10008},
        {"output shape", [](Guarded& t, zvt::DeconvAttrs&) { t.Y.shape.dims[3] = 11; }, 10024},
        {"output padding vs output", [](Guarded&, zvt::DeconvAttrs& r) { r.output_padding[0] = 0; },
         10024},
        {"kernel_shape vs weight", [](Guarded&, zvt::DeconvAttrs& r) { r.kernel_shape[1] = 4; },
         10024},
        {"short bias", [](Guarded& t, zvt::DeconvAttrs&) { t.B.shape.dims[0] = 4; }, 10024},
        {"weight channels", [](Guarded& t, zvt::DeconvAttrs&) { t.W.shape.dims[0] = 4; }, 10025},
        {"no output", [](Guarded&, zvt::DeconvAttrs& r) { r.pads[0] = r.pads[2] = 9; }, 10023},
    };
    for (const Case& c : cases) {
        Guarded t(g, d);
        zvt::DeconvAttrs rec = g.record();
        c.edit(t, rec);
        const zvela::DeconvAttr a = attr_of(rec);
        std::vector<uint8_t> ws(g.road_bytes());
        const zvela::Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
        EXPECT_EQ(zvela::deconv_forward(&t.X, &t.W, &t.B, &t.Y, &view, &a), c.status) << c.name;
        const std::vector<float> y = t.out();
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 7.0f; })) << c.name;
    }
}

// Scratch no heap can give (the column matrices of 2^20 images of 2^21 x 2^21 values): 10006
// before anything is read or written (the data pointers are not large enough to be touched).
TEST(ConvTranspose, ScratchThatCannotBeHad) {
    float x = 1.0f, w = 2.0f, y = 7.0f;
    zvela::Tensor X = zvt::tensor_over(&x, {1u << 20, 1, 1024, 2048}, ZVELA_FLOAT32);
    zvela::Tensor W = zvt::tensor_over(&w, {1, 1024, 32, 64}, ZVELA_FLOAT32);
    zvela::Tensor Y = zvt::tensor_over(&y, {1u << 20, 1024, 1055, 2111}, ZVELA_FLOAT32);
    zvt::DeconvAttrs rec{{1, 1, 1}, {32, 64, 1}, {}, {}, {}, {1, 1, 1}, 1};
    const zvela::DeconvAttr a = attr_of(rec);
    const zvela::Tensor view = zvela::conv_workspace_view(nullptr, 0);
    EXPECT_EQ(zvela::deconv_forward(&X, &W, nullptr, &Y, &view, &a), 10006);
    EXPECT_EQ(y, 7.0f);
}

class ConvTransposeOp : public zvt::LibraryTest {};

TEST_F(ConvTransposeOp, ShapeQuery) {
    struct Case {
        const char* name;
        Dims x, w;
        zvt::DeconvAttrs rec;
        int n_in;
        int status;
        Dims y;  // what the output record holds afterwards (empty: untouched)
    };
    // clang-format off
    const Case cases[] = {
        {"k3s2 pads 1 op 1", {1, 3, 4, 5}, {3, 5, 3, 3}, {{1, 1, 1}, {3, 3, 1}, {1, 1, 1, 1}, {1, 1}, {}, {2, 2, 1}, 1}, 2, 0, {1, 5, 8, 10}},
        {"with a bias",      {1, 3, 4, 5}, {3, 5, 3, 3}, {{1, 1, 1}, {3, 3, 1}, {1, 1, 1, 1}, {1, 1}, {}, {2, 2, 1}, 1}, 3, 0, {1, 5, 8, 10}},
        {"group 2",          {2, 4, 3, 3}, {4, 3, 2, 2}, {{1, 1, 1}, {2, 2, 1}, {0, 0, 0, 0}, {0, 0}, {}, {1, 1, 1}, 2}, 2, 0, {2, 6, 4, 4}},
        {"dilation 2",       {1, 1, 4, 4}, {1, 1, 3, 3}, {{2, 2, 1}, {3, 3, 1}, {0, 0, 0, 0}, {0, 0}, {}, {1, 1, 1}, 1}, 2, 0, {1, 1, 8, 8}},
        {"1-D",              {1, 4, 10},   {4, 2, 3},    {{1, 1, 1}, {3, 1, 1}, {1, 1},       {1},    {}, {2, 1, 1}, 1}, 2, 0, {1, 2, 20}},
        {"stride 0",         {1, 3, 4, 5}, {3, 5, 3, 3}, {{1, 1, 1}, {3, 3, 1}, {0, 0, 0, 0}, {0, 0}, {}, {2, 0, 1}, 1}, 2, 10008, {}},
        {"no output",        {1, 1, 2, 2}, {1, 1, 3, 3}, {{1, 1, 1}, {3, 3, 1}, {2, 2, 2, 2}, {0, 0}, {}, {1, 1, 1}, 1}, 2, 10023, {1, 1, 2, 2}},
        {"rank 2",           {3, 5},       {3, 5},       {{1, 1, 1}, {3, 3, 1}, {0, 0, 0, 0}, {0, 0}, {}, {1, 1, 1}, 1}, 2, 10022, {3, 5}},
        {"four inputs",      {1, 3, 4, 5}, {3, 5, 3, 3}, {{1, 1, 1}, {3, 3, 1}, {0, 0, 0, 0}, {0, 0}, {}, {1, 1, 1}, 1}, 4, 10021, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        zvt::OpHarness h("ConvTranspose", zvt::record_bytes(c.rec));
        ASSERT_EQ(h.init(c.n_in, 1), 0) << c.name;
        zvela::TensorDesc x = zvt::desc(c.x), w = zvt::desc(c.w), b = zvt::desc({c.w[1]});
        zvela::TensorDesc y = zvt::desc({9, 9, 9}, 0);
        std::vector<zvela::TensorDesc*> in = {&x, &w, &b, &b};
        in.resize(size_t(c.n_in));
        EXPECT_EQ(h.infer(in, {&y}), c.status) << c.name;
        const Dims got(y.shape.dims, y.shape.dims + y.shape.rank);
        const Dims want = c.y.empty() ? Dims{9, 9, 9} : c.y;
        EXPECT_EQ(got, want) << c.name;
    }
}

// Through the executor: the runtime shape query of a biased node reaches the rule; a refusal
// comes back from zForward; a record shorter than the bytes read is refused at executor creation.
TEST(ConvTranspose, ThroughTheExecutor) {
    const Geo& g = named("k3s2 pads 1, op 1, batch 2");
    const Data d = data_for(g, 500);
    const zvt::TypedShapeResult s = deconv_node(g, d, g.record()).shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dims, g.y_dims());
    EXPECT_EQ(s.outputs[0].dtype, uint32_t(ZVELA_FLOAT32));

    zvt::AbortReturns keep_going;
    zvt::DeconvAttrs rec = g.record();
    rec.strides[0] = 0;
    EXPECT_EQ(deconv_node(g, d, rec).run().status, 10008);
    zvt::NodeModel m = deconv_node(g, d, g.record());
    m.outputs[0].dtype = ZVELA_INT32;
    EXPECT_EQ(m.run().status, 10001);
    m = deconv_node(g, d, g.record());
    m.attrs = zvt::record_bytes_cut(g.record(), sizeof(zvt::DeconvAttrs) - 87);
    EXPECT_EQ(m.run().status, 10008);
    m.attrs = zvt::record_bytes_cut(g.record(), sizeof(zvt::DeconvAttrs) - 88);
    EXPECT_EQ(m.run().status, 0);
}

}  // namespace
