// Column lowering: for every variant, im2col followed by a naive product equals a direct
// convolution; col2im is its adjoint; crop_copy cuts the right window.
#include "ops/arm/im2col.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/op_harness.h"
#include "support/ref_linalg.h"

namespace {

using zvt::ref::ConvGeom;

// Guards the variants whose argument lists carry one pad per axis, which cannot express different
// pads on opposite sides.
bool symmetric(const ConvGeom& g) { return g.pt == g.pb && g.pl == g.pr; }
// With one row, a kernel one row high and no vertical pads there is a single output row, so
// vertical stride and dilation have no effect and the height can be dropped.
bool one_d(const ConvGeom& g) { return g.H == 1 && g.kh == 1 && g.pt == 0 && g.pb == 0; }

// Plain conversion without clamping; the test images stay within -100..100 so that they also fit
// int8.
template <class T>
std::vector<T> typed(const std::vector<int>& v) {
    return std::vector<T>(v.begin(), v.end());
}
// Double represents each int8, int16 and float value exactly, so variants of different types can
// share one comparison.
template <class T>
std::vector<double> as_double(const std::vector<T>& v) {
    return std::vector<double>(v.begin(), v.end());
}

// A variant lowers one image to columns (as doubles), or answers false when the geometry is not
// one it takes (symmetric pads only, 1-D only).
struct Variant {
    const char* name;
    std::function<bool(const ConvGeom&, const std::vector<int>&, std::vector<double>*)> run;
};

// One row per tap (channel, kernel row, kernel column) and one column per output position. The
// first geometry gives 1 * 3 * 3 taps times 3 * 3 positions, or 81 elements.
size_t col_count(const ConvGeom& g) { return size_t(g.C) * g.kh * g.kw * g.oh() * g.ow(); }

template <class T>
bool zdnn_2d(const ConvGeom& g, const std::vector<int>& img, std::vector<double>* out,
             int32_t dtype) {
    auto image = typed<T>(img);
    // The filler is nonzero so that a padding element the call forgets to write does not pass for
    // a proper zero.
    std::vector<T> cols(col_count(g), T(99));
    // The pads go in as top, bottom, left, right, while the geometry table lists top, left,
    // bottom, right. Swapping them would go unnoticed on geometries with equal pads.
    EXPECT_EQ(zvela::im2col_int8_zdnn_2d(image.data(), g.C, g.H, g.W, g.kh, g.kw, g.pt, g.pb, g.pl,
                                         g.pr, g.sh, g.sw, g.dh, g.dw, cols.data(), dtype),
              0);
    *out = as_double(cols);
    return true;
}
template <class T>
bool zdnn_1d(const ConvGeom& g, const std::vector<int>& img, std::vector<double>* out,
             int32_t dtype) {
    // The 1-D call takes a single pad, so a geometry with different left and right pads is
    // declined, not lowered wrongly.
    if (!one_d(g) || g.pl != g.pr) return false;
    auto image = typed<T>(img);
    std::vector<T> cols(col_count(g), T(99));
    EXPECT_EQ(zvela::im2col_int8_zdnn_1d(image.data(), g.C, g.W, g.kw, g.pl, g.sw, g.dw,
                                         cols.data(), dtype),
              0);
    *out = as_double(cols);
    return true;
}
template <class T>
bool cpu(const ConvGeom& g, const std::vector<int>& img, std::vector<double>* out, uint16_t dtype,
         int rank) {
    // Rank 3 has no height entry at all, hence the extra 1-D condition.
    if (!symmetric(g) || (rank == 3 && !one_d(g))) return false;
    auto image = typed<T>(img);
    std::vector<T> cols(col_count(g), T(99));
    // Shapes start with a batch of 1, and the rank 3 arrays are the rank 4 ones with the height
    // entry removed.
    const uint32_t dims4[] = {1, uint32_t(g.C), uint32_t(g.H), uint32_t(g.W)};
    const uint32_t dims3[] = {1, uint32_t(g.C), uint32_t(g.W)};
    const uint32_t k4[] = {uint32_t(g.kh), uint32_t(g.kw)}, k3[] = {uint32_t(g.kw)};
    const uint32_t p4[] = {uint32_t(g.pt), uint32_t(g.pl)}, p3[] = {uint32_t(g.pl)};
    const uint32_t s4[] = {uint32_t(g.sh), uint32_t(g.sw)}, s3[] = {uint32_t(g.sw)};
    const uint32_t d4[] = {uint32_t(g.dh), uint32_t(g.dw)}, d3[] = {uint32_t(g.dw)};
    const int rc =
        rank == 4 ? zvela::im2col_cpu(dtype, 4, image.data(), dims4, k4, p4, s4, d4, cols.data())
                  : zvela::im2col_cpu(dtype, 3, image.data(), dims3, k3, p3, s3, d3, cols.data());
    // A failed status is recorded but the columns are still handed back, so the caller's
    // comparison runs as well.
    EXPECT_EQ(rc, 0);
    *out = as_double(cols);
    return true;
}

// The trailing number of each call is the element type code and must match the template type: 1
// with float, 3 with int8_t, 5 with int16_t. A mismatch would make the callee read the buffers at
// the wrong width.
const Variant kVariants[] = {
    {"cpu4_f32", [](auto& g, auto& i, auto* o) { return cpu<float>(g, i, o, 1, 4); }},
    {"cpu4_i8", [](auto& g, auto& i, auto* o) { return cpu<int8_t>(g, i, o, 3, 4); }},
    {"cpu3_f32", [](auto& g, auto& i, auto* o) { return cpu<float>(g, i, o, 1, 3); }},
    {"cpu3_i8", [](auto& g, auto& i, auto* o) { return cpu<int8_t>(g, i, o, 3, 3); }},
    {"f32",
     [](auto& g, auto& img, auto* o) {
         // Only g.pt and g.pl are passed below, so unequal pads must be declined here.
         if (!symmetric(g)) return false;
         auto image = typed<float>(img);
         std::vector<float> cols(col_count(g), 99.0f);
         zvela::im2col_f32(image.data(), g.C, g.H, g.W, g.kh, g.kw, g.pt, g.pl, g.sh, g.sw, g.dh,
                           g.dw, cols.data());
         *o = as_double(cols);
         return true;
     }},
    {"i8",
     [](auto& g, auto& img, auto* o) {
         if (!symmetric(g)) return false;
         auto image = typed<int8_t>(img);
         std::vector<int8_t> cols(col_count(g), 99);
         zvela::im2col_int8(image.data(), g.C, g.H, g.W, g.kh, g.kw, g.pt, g.pl, g.sh, g.sw, g.dh,
                            g.dw, cols.data());
         *o = as_double(cols);
         return true;
     }},
    {"zdnn2d_f32", [](auto& g, auto& i, auto* o) { return zdnn_2d<float>(g, i, o, 1); }},
    {"zdnn2d_i16", [](auto& g, auto& i, auto* o) { return zdnn_2d<int16_t>(g, i, o, 5); }},
    {"zdnn2d_i8", [](auto& g, auto& i, auto* o) { return zdnn_2d<int8_t>(g, i, o, 3); }},
    {"zdnn1d_f32", [](auto& g, auto& i, auto* o) { return zdnn_1d<float>(g, i, o, 1); }},
    {"zdnn1d_i16", [](auto& g, auto& i, auto* o) { return zdnn_1d<int16_t>(g, i, o, 5); }},
    {"zdnn1d_i8", [](auto& g, auto& i, auto* o) { return zdnn_1d<int8_t>(g, i, o, 3); }},
};

// C, H, W, kh, kw, pad top, left, bottom, right, sh, sw, dh, dw
const ConvGeom kGeoms[] = {
    {1, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 7, 7, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1},
    {2, 5, 6, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}, {2, 6, 5, 3, 2, 0, 1, 1, 0, 1, 2, 1, 1},
    {1, 5, 5, 3, 3, 0, 0, 0, 0, 1, 1, 2, 2}, {2, 4, 4, 2, 2, 0, 0, 1, 0, 1, 1, 1, 1},
    {3, 9, 8, 5, 3, 2, 1, 2, 1, 3, 2, 1, 2}, {1, 4, 4, 3, 3, 4, 4, 4, 4, 2, 3, 1, 1},
    {2, 1, 8, 1, 3, 0, 1, 0, 1, 1, 2, 1, 1}, {3, 1, 11, 1, 4, 0, 2, 0, 2, 1, 1, 1, 3},
    {2, 1, 7, 1, 3, 0, 0, 0, 2, 1, 1, 1, 1}, {5, 6, 9, 3, 3, 1, 0, 2, 3, 2, 1, 2, 1},
};

// Lowering is checked through its purpose: multiplying the flattened weights by the columns must
// reproduce the direct convolution, which catches a wrong tap order as well as wrong values.
TEST(Im2col, EveryVariantThenProductEqualsDirectConvolution) {
    const int OC = 3;
    for (const ConvGeom& g : kGeoms) {
        // An empty output would leave the comparison loops with nothing to check, and the geometry
        // would pass unseen.
        ASSERT_GT(g.oh(), 0);
        ASSERT_GT(g.ow(), 0);
        // Small integers: exact in every element type and in the double sums.
        std::vector<int> img(size_t(g.C) * g.H * g.W), w(size_t(OC) * g.C * g.kh * g.kw);
        // Pixels lie in -100..100, starting at 11 - 100 = -89; the weights on the next line lie in
        // -4..4.
        for (size_t i = 0; i < img.size(); ++i) img[i] = int((i * 37 + 11) % 201) - 100;
        for (size_t i = 0; i < w.size(); ++i) w[i] = int((i * 13 + 5) % 9) - 4;
        const auto want = zvt::ref::conv_direct<int, double>(img.data(), w.data(), OC, g);
        // KK is the number of taps and P the number of output positions, giving the KK x P matrix
        // that each variant must fill.
        const int KK = g.C * g.kh * g.kw, P = g.oh() * g.ow();
        int ran = 0;
        for (const Variant& v : kVariants) {
            std::vector<double> cols;
            if (!v.run(g, img, &cols)) continue;
            // Counted so that variants wrongly declining a geometry cannot hide. A symmetric 1-D
            // geometry must reach all twelve entries, and an asymmetric one still reaches the
            // three zdnn2d entries.
            ++ran;
            SCOPED_TRACE(testing::Message() << v.name << " C " << g.C << " H " << g.H << " W "
                                            << g.W << " k " << g.kh << "x" << g.kw);
            ASSERT_EQ(cols.size(), size_t(KK) * P);
            for (int o = 0; o < OC; ++o)
                for (int p = 0; p < P; ++p) {
                    // Row o of the weights times column p of the lowered image. The weights run
                    // channel, kernel row, kernel column, so row r of the columns has to follow
                    // the same order.
                    double s = 0;
                    for (int r = 0; r < KK; ++r)
                        s += w[size_t(o) * KK + r] * cols[size_t(r) * P + p];
                    ASSERT_EQ(s, want[size_t(o) * P + p]) << "o " << o << " p " << p;
                }
        }
        // The asymmetric geometries still reach the asymmetric form of each element type.
        EXPECT_GE(ran, symmetric(g) ? (one_d(g) ? 12 : 6) : 3);
    }
}

TEST(Im2col, ColumnContentsOfSmallCases) {
    // 3x3 image, 3x3 kernel, pad 1: tap (0, 0) sees the image shifted down-right.
    const float img[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // 9 taps by 9 positions, filled with -1 so that padding zeros must really be written.
    std::vector<float> cols(81, -1);
    zvela::im2col_f32(img, 1, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, cols.data());
    // The first 9 values are the row of tap (0, 0): output (0, 0) reads pixel (-1, -1), which is
    // padding, and output (1, 1) reads pixel (0, 0), which is 1.
    EXPECT_EQ(std::vector<float>(cols.begin(), cols.begin() + 9),
              (std::vector<float>{0, 0, 0, 0, 1, 2, 0, 4, 5}));
    // Dilation 2, kernel 3 on W = 5: one output column reading columns 0, 2 and 4.
    const float row[5] = {10, 11, 12, 13, 14};
    // The dilated kernel spans 1 + 2 * 2 = 5 columns, exactly the image width, so it fits at one
    // position.
    float c3[3] = {-1, -1, -1};
    ASSERT_EQ(zvela::im2col_int8_zdnn_1d(row, 1, 5, 3, 0, 1, 2, c3, 1), 0);
    EXPECT_EQ(std::vector<float>(c3, c3 + 3), (std::vector<float>{10, 12, 14}));
    // Bottom pad only: the last output row reads the missing row 4 as zeros.
    const int8_t im4[4] = {1, 2, 3, 4};  // C 1, H 4, W 1
    // Height 4 plus one padded row leaves 4 positions for a kernel of height 2; two taps by 4
    // positions make 8 values.
    int8_t c4[8];
    ASSERT_EQ(zvela::im2col_int8_zdnn_2d(im4, 1, 4, 1, 2, 1, 0, 1, 0, 0, 1, 1, 1, 1, c4, 3), 0);
    EXPECT_EQ(std::vector<int8_t>(c4, c4 + 8), (std::vector<int8_t>{1, 2, 3, 4, 2, 3, 4, 0}));
}

TEST(Im2col, RefusalsWriteNothing) {
    const float img[16] = {};
    std::vector<float> cols(64, 7.0f);
    // The arrays are long enough for the highest rank tried below.
    const uint32_t dims[] = {1, 1, 4, 4, 4}, k[] = {3, 3, 3}, p[] = {0, 0, 0}, s[] = {1, 1, 1},
                   d[] = {1, 1, 1};
    struct Case {
        int rank;
        const char* text;
    } const cases[] = {
        {2, "not implement\n"},
        {5, "You're calling cpu im2col, but the TShape 'kernel_shape' does not have a dim of 2"},
        {1, "You're calling cpu im2col, but the TShape 'kernel_shape' does not have a dim of 2"},
    };
    for (const Case& c : cases) {
        // Capture is restarted for each case so that one message cannot leak into the next
        // comparison.
        testing::internal::CaptureStdout();
        EXPECT_EQ(zvela::im2col_cpu(1, c.rank, img, dims, k, p, s, d, cols.data()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
    // Only the vertical stride is zero, so checking the horizontal one alone would not refuse
    // this.
    const uint32_t s0[] = {0, 1};
    EXPECT_EQ(zvela::im2col_cpu(1, 4, img, dims, k, p, s0, d, cols.data()), -1);
    // Unsupported element type, zero stride and a kernel larger than the padded image.
    EXPECT_EQ(
        zvela::im2col_int8_zdnn_2d(img, 1, 4, 4, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1, cols.data(), 6), -1);
    EXPECT_EQ(
        zvela::im2col_int8_zdnn_2d(img, 1, 4, 4, 3, 3, 0, 0, 0, 0, 0, 1, 1, 1, cols.data(), 1), -1);
    EXPECT_EQ(zvela::im2col_int8_zdnn_1d(img, 1, 4, 5, 0, 1, 1, cols.data(), 1), -1);
    // Each call above was given the same buffer, so this one comparison covers them all.
    EXPECT_EQ(cols, std::vector<float>(64, 7.0f));
}

// <im2col(x), y> == <x, col2im(y)> exactly for int32; col2im adds into what the image holds.
TEST(Col2im, IsTheAdjointOfIm2col) {
    for (const ConvGeom& g : kGeoms) {
        // The plain im2col and col2im calls take one pad per axis.
        if (!symmetric(g)) continue;
        SCOPED_TRACE(testing::Message() << "C " << g.C << " H " << g.H << " W " << g.W);
        const size_t n_img = size_t(g.C) * g.H * g.W, n_col = col_count(g);
        std::vector<int8_t> x(n_img);
        // Values cover -127..127, starting at 3 - 127 = -124.
        for (size_t i = 0; i < n_img; ++i) x[i] = int8_t(int((i * 29 + 3) % 255) - 127);
        std::vector<int8_t> cx(n_col);
        zvela::im2col_int8(x.data(), g.C, g.H, g.W, g.kh, g.kw, g.pt, g.pl, g.sh, g.sw, g.dh, g.dw,
                           cx.data());
        std::vector<int32_t> y(n_col);
        for (size_t i = 0; i < n_col; ++i) y[i] = int32_t((i * 7919) % 2001) - 1000;
        const ShapeBlock shape = zvt::shape_of({1, uint32_t(g.C), uint32_t(g.H), uint32_t(g.W)});
        // Kernel height and width sit at indices 1 and 2 behind a leading 0, whereas strides and
        // dilations start at index 0.
        const uint32_t kr[] = {0, uint32_t(g.kh), uint32_t(g.kw)};
        const uint32_t st[] = {uint32_t(g.sh), uint32_t(g.sw)},
                       dl[] = {uint32_t(g.dh), uint32_t(g.dw)};
        // Starting from 5 instead of 0 tells adding from overwriting; the 5 is subtracted again in
        // the right-hand sum.
        std::vector<int32_t> img(n_img, 5);
        zvela::col2im_int32(y.data(), &shape, nullptr, kr, g.pt, g.pl, 0, 0, st, dl, img.data());
        // Both sums add x * y once for each tap that reads a real pixel, so they match exactly; 64
        // bits keep the accumulated products from overflowing.
        int64_t lhs = 0, rhs = 0;
        for (size_t i = 0; i < n_col; ++i) lhs += int64_t(cx[i]) * y[i];
        for (size_t i = 0; i < n_img; ++i) rhs += int64_t(x[i]) * (img[i] - 5);
        EXPECT_EQ(lhs, rhs);

        // float: scattering the columns of an all-ones image counts each pixel's occurrences.
        std::vector<float> ones(n_img, 1.0f), cf(n_col), count(n_img, 0.0f);
        zvela::im2col_f32(ones.data(), g.C, g.H, g.W, g.kh, g.kw, g.pt, g.pl, g.sh, g.sw, g.dh,
                          g.dw, cf.data());
        zvela::col2im_f32(cf.data(), &shape, nullptr, kr, g.pt, g.pl, 0, 0, st, dl, count.data());
        std::vector<int8_t> e(n_img, 0);
        std::vector<float> want(n_img, 0.0f);
        // Each pixel is lit alone and lowered: the columns then hold a 1 for each tap that reads
        // it and 0 elsewhere, so their sum is the count col2im should scatter back.
        for (size_t i = 0; i < n_img; ++i) {
            std::fill(e.begin(), e.end(), 0);
            e[i] = 1;
            zvela::im2col_int8(e.data(), g.C, g.H, g.W, g.kh, g.kw, g.pt, g.pl, g.sh, g.sw, g.dh,
                               g.dw, cx.data());
            for (int8_t v : cx) want[i] += v;
        }
        EXPECT_EQ(count, want);
    }
    // The 3x3, pad-1 case: 9 in the interior, 4 in a corner.
    std::vector<float> ones(25, 1.0f), cols(225), count(25, 0.0f);
    zvela::im2col_f32(ones.data(), 1, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, cols.data());
    const ShapeBlock shape = zvt::shape_of({1, 1, 5, 5});
    const uint32_t kr[] = {0, 3, 3}, one[] = {1, 1};
    zvela::col2im_f32(cols.data(), &shape, nullptr, kr, 1, 1, 0, 0, one, one, count.data());
    // Index 12 is the centre, reached by all 3 * 3 taps. The corner is reached by 2 * 2, and index
    // 2, midway along the top edge, by 2 * 3.
    EXPECT_EQ(count[12], 9.0f);
    EXPECT_EQ(count[0], 4.0f);
    EXPECT_EQ(count[2], 6.0f);
}

TEST(CropCopy, WindowsAndWholeCopies) {
    std::vector<float> src(16);
    for (int i = 0; i < 16; ++i) src[i] = float(i);
    zvt::HostTensor S({1, 4, 4}, ZVELA_FLOAT32, src);
    {
        zvt::HostTensor D({1, 2, 2}, ZVELA_FLOAT32);
        zvela::crop_copy(&S.t, &D.t, 1, 1, 1, 1);
        EXPECT_EQ(D.as<float>(), (std::vector<float>{5, 6, 9, 10}));
    }
    {
        zvt::HostTensor D({1, 2, 3}, ZVELA_FLOAT32);
        // With zero offsets the destination's narrower width is ignored: row two starts with 3,
        // not with 4 as a window would give.
        zvela::crop_copy(&S.t, &D.t, 0, 0, 0, 0);  // the first 6 source elements in one block
        EXPECT_EQ(D.as<float>(), (std::vector<float>{0, 1, 2, 3, 4, 5}));
    }
    {
        // The destination type differs from the float source, so nothing is copied and the sevens
        // stay.
        zvt::HostTensor D({1, 2, 2}, ZVELA_INT32, std::vector<int32_t>{7, 7, 7, 7});
        zvela::crop_copy(&S.t, &D.t, 1, 1, 1, 1);
        EXPECT_EQ(D.as<int32_t>(), (std::vector<int32_t>{7, 7, 7, 7}));
    }
    {
        // Two planes, int8 rows shorter than 12 bytes.
        std::vector<int8_t> s8(2 * 3 * 5);
        for (size_t i = 0; i < s8.size(); ++i) s8[i] = int8_t(i);
        zvt::HostTensor S8({2, 3, 5}, ZVELA_INT8, s8);
        zvt::HostTensor D({2, 2, 3}, ZVELA_INT8);
        // Row offset 1 and column offset 2 start the window at 1 * 5 + 2 = 7, and in the second
        // plane at 15 + 7 = 22.
        zvela::crop_copy(&S8.t, &D.t, 1, 0, 2, 0);
        EXPECT_EQ(D.as<int8_t>(),
                  (std::vector<int8_t>{7, 8, 9, 12, 13, 14, 22, 23, 24, 27, 28, 29}));
    }
}

}  // namespace
