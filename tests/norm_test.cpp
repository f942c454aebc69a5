// The normalisations: kernels over every row width 1..19 against double references (scale and
// bias off the 16-byte grid, the output in place of the input), then each operator end to end and
// its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ops/arm/normalization.h"
#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_norm.h"
#include "tensor_helpers.h"

namespace {

using zvt::Dims;
using zvt::HostTensor;
using zvt::OpHarness;

#pragma pack(push, 1)
// Attribute bytes for BatchNormalization and InstanceNormalization. The records here are packed to
// one byte, so what an operator reads is exactly the fields in order, with no padding added by the
// compiler.
struct EpsRecord {
    float epsilon;
};
// The three unused bytes stand in for the padding that packing removes and keep epsilon at offset
// 4, which makes the record 8 bytes long. Dropping them would move epsilon to offset 1.
struct LayerNormRecord {
    int8_t axis;
    uint8_t unused[3];
    float epsilon;
};
// k is the number of trailing axes that form one row: 0 normalises single elements, 1 the last
// axis, 2 the last two together. The tests that expect success pass selector 0; a selector of 1 is
// refused.
struct AtenRecord {
    float epsilon;
    int32_t k;
    uint32_t selector;
};
struct LpRecord {
    int8_t axis;
    int8_t p;
};
struct LrnRecord {
    float alpha, beta, bias;
    int32_t size;
};
// axes fills offsets 0 to 2, the unused bytes 3 to 6, and count sits at offset 7. Only the first
// count entries of axes are meant, and the tests here always fill all three.
struct MvnRecord {
    int8_t axes[3];
    uint8_t unused[4];
    int8_t count;
};
#pragma pack(pop)

// Wraps a caller's buffer without copying it, so the buffer must outlive the tensor. Passing the
// same pointer for input and output is how the kernel test gets an in-place run.
zvela::Tensor view(float* data, const Dims& dims) {
    zvela::Tensor t{};
    t.dtype = zvela::kFloat32;
    t.shape = zvt::shape_of(dims);
    t.pack = 1;
    t.elem_size = 4;
    t.data = data;
    return t;
}

// Error bound of a normalised, scaled and shifted value: a few float steps of its terms, growing
// with the row length that formed the statistics.
void expect_norm(const std::vector<float>& got, const std::vector<double>& want,
                 const std::vector<double>& magnitude, uint64_t len) {
    // The allowance has a fixed part and a part growing with the square root of len: a row of 256
    // gets 6 + 2 * 16 = 38 steps, and len 1 gets 8.
    const double ulps = 6 + 2 * std::sqrt(double(len));
    // want and magnitude must hold at least as many elements as got, since got sets the loop. A
    // failed ASSERT returns from this helper only; the calling test runs on.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(zvt::near_ulps(got[i], want[i], magnitude[i], ulps))
            << i << ": " << got[i] << " vs " << want[i];
}

// Magnitudes for expect_norm: |scale| (|z| + 1) + |bias| per element of rows of w.
std::vector<double> norm_magnitude(const std::vector<double>& want, uint64_t w,
                                   const std::vector<float>& scale, const std::vector<float>& bias,
                                   uint64_t plane = 1) {
    std::vector<double> m(want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // With plane above 1 the data is laid out as [N, C, plane]: for planes of 60 and 3
        // channels, element 130 gives 130 / 60 = 2, and element 190 gives 3 % 3 = 0, the first
        // channel of the second image. Otherwise the index is the position within a row of w.
        const size_t c = plane > 1 ? i / plane % scale.size() : i % w % scale.size();
        // An empty bias vector means the operator ran without one, and it then counts as 0 here
        // and below.
        const double s = std::fabs(scale[c]), b = bias.empty() ? 0.0 : std::fabs(bias[c]);
        // Takes the bias and scale back off the expected value to recover |z|. With want 5, scale
        // 2 and bias 1, |z| is 2 and the magnitude 2 * (2 + 1) + 1 = 7. A scale of 0 divides by 1
        // instead, and the product then leaves just |bias|.
        m[i] =
            s * (std::fabs((want[i] - (bias.empty() ? 0.0 : bias[c])) / (s > 0 ? s : 1)) + 1) + b;
    }
    return m;
}

// LayerNorm forms inv * u + (-inv * mean): its terms are |u| / sd and |mean| / sd, which exceed
// the normalised value where the variance is small.
std::vector<double> layer_magnitude(const std::vector<float>& x, uint64_t w,
                                    const std::vector<float>& scale, const std::vector<float>& bias,
                                    double eps) {
    std::vector<double> m(x.size());
    // The statistics are formed again in double for each row, because the bound depends on the
    // input's mean and spread and cannot be read from the normalised output.
    for (uint64_t r = 0; r < x.size() / w; ++r) {
        double mean = 0, var = 0;
        for (uint64_t k = 0; k < w; ++k) mean += x[r * w + k];
        mean /= double(w);
        for (uint64_t k = 0; k < w; ++k) var += (x[r * w + k] - mean) * (x[r * w + k] - mean);
        // var is still a plain sum of squares here, and the division by w makes it the population
        // variance. With eps inside the root, sd stays above 0 for a constant row or a row of one
        // element: at eps 1e-5 it is about 0.00316, so x = mean = 2 with scale 1 and no bias gives
        // a magnitude near 1266.
        const double sd = std::sqrt(var / double(w) + eps);
        for (uint64_t k = 0; k < w; ++k)
            m[r * w + k] =
                std::fabs(scale[k]) * (std::fabs(x[r * w + k]) + std::fabs(mean) + sd) / sd +
                (bias.empty() ? 0.0 : std::fabs(bias[k]));
    }
    return m;
}

// Calls the arm kernels directly on hand-made tensors, without attribute records or a model around
// them. Every block repeats one pattern: copy x0, run the kernel, compute the reference from the
// untouched x0 and compare.
TEST(NormKernels, EveryWidthWithShiftedParametersAndInPlaceOutput) {
    // The widths pass through 4, 8 and 16 and the remainders between them, so a kernel that works
    // in blocks has to get its leftover elements right too.
    for (uint64_t w = 1; w <= 19; ++w) {
        for (bool in_place : {false, true}) {
            SCOPED_TRACE("width " + std::to_string(w) + (in_place ? " in place" : ""));
            const uint64_t rows = 3;
            // x0 is never handed to a kernel. An in-place run overwrites its input, so each block
            // works on a fresh copy and the reference still sees the original values.
            const auto x0 = zvt::random_values(rows * w, -2, 3, uint32_t(w));
            // Parameters one float past a 16-byte boundary.
            std::vector<float> pbuf(2 * w + 8);
            // scale fills floats 1 to w and bias floats w + 5 to 2w + 4, so the two do not overlap
            // and both end inside the 2w + 8 floats of pbuf. Change the offsets and the buffer
            // size together.
            float* scale = pbuf.data() + 1;
            float* bias = pbuf.data() + w + 5;
            const auto sv = zvt::random_values(w, 0.5f, 2, 99),
                       bv = zvt::random_values(w, -1, 1, 98);
            std::copy(sv.begin(), sv.end(), scale);
            std::copy(bv.begin(), bv.end(), bias);
            // Plain vector copies of the parameters for the reference functions, which take
            // vectors and not pointers into pbuf.
            const std::vector<float> s(scale, scale + w), b(bias, bias + w);

            // LayerNorm over rows of w, with and without the bias.
            for (bool with_bias : {true, false}) {
                std::vector<float> x = x0, y(x.size());
                // The leading 1 makes the input 3-D, because LayerNorm refuses a 2-D input (see
                // Refusals). Aten below takes the same rows as a 2-D tensor.
                zvela::Tensor tx = view(x.data(), {1, uint32_t(rows), uint32_t(w)});
                zvela::Tensor ty =
                    view(in_place ? x.data() : y.data(), {1, uint32_t(rows), uint32_t(w)});
                zvela::Tensor ts = view(scale, {uint32_t(w)}), tb = view(bias, {uint32_t(w)});
                // A null bias pointer selects the form without a bias, matched by an empty vector
                // in the reference. Axis -1 names the last axis, the one of length w.
                ASSERT_EQ(zvela::layernorm_arm(&tx, &ts, with_bias ? &tb : nullptr, &ty, -1, 1e-5f),
                          0);
                const auto want =
                    zvt::ref_row_norm(x0, w, s, with_bias ? b : std::vector<float>{}, 1e-5);
                // In an in-place run the result is in x and y keeps its zeros, so the buffer to
                // check depends on in_place. The same choice recurs in the blocks below.
                expect_norm(in_place ? x : y, want,
                            layer_magnitude(x0, w, s, with_bias ? b : std::vector<float>{}, 1e-5),
                            w);
            }
            // Aten over the last axis (k = 1).
            {
                SCOPED_TRACE("Aten");
                std::vector<float> x = x0, y(x.size());
                zvela::Tensor tx = view(x.data(), {uint32_t(rows), uint32_t(w)});
                zvela::Tensor ty =
                    view(in_place ? x.data() : y.data(), {uint32_t(rows), uint32_t(w)});
                zvela::Tensor ts = view(scale, {uint32_t(w)}), tb = view(bias, {uint32_t(w)});
                ASSERT_EQ(zvela::aten_arm(&tx, &ts, &tb, &ty, 1e-5f, 1, 0), 0);
                const auto want = zvt::ref_row_norm(x0, w, s, b, 1e-5);
                // One-pass variance: the rounding of the mean of squares counts against the
                // variance.
                expect_norm(in_place ? x : y, want, norm_magnitude(want, w, s, b), 4 * w);
            }
            // InstanceNormalization and BatchNormalization with planes of w over [1, 3, w].
            {
                std::vector<float> x = x0, y(x.size());
                zvela::Tensor tx = view(x.data(), {1, uint32_t(rows), uint32_t(w)});
                zvela::Tensor ty =
                    view(in_place ? x.data() : y.data(), {1, uint32_t(rows), uint32_t(w)});
                // Three channels need three parameters even at widths 1 and 2. The reads past w
                // then land on elements of pbuf that no copy filled and that are still 0: at w =
                // 2, scale[2] is pbuf[3]. This is how a zero scale comes to reach norm_magnitude.
                zvela::Tensor ts = view(scale, {3}), tb = view(bias, {3});
                SCOPED_TRACE("InstanceNormalization");
                ASSERT_EQ(zvela::instancenormalization_arm(&tx, &ts, &tb, &ty, 1e-5f), 0);
                const std::vector<float> s3(scale, scale + 3), b3(bias, bias + 3);
                const auto want = zvt::ref_instance_norm(x0, 3, w, s3, b3, 1e-5);
                expect_norm(in_place ? x : y, want, norm_magnitude(want, w, s3, b3, w), w);
            }
            {
                std::vector<float> x = x0, y(x.size());
                // The statistics are inputs here, not computed from the row. One mean and one
                // variance per channel, all different, would expose a mix-up between channels.
                std::vector<float> mean = {0.5f, -1, 2}, var = {1, 0.25f, 4};
                zvela::Tensor tx = view(x.data(), {1, uint32_t(rows), uint32_t(w)});
                zvela::Tensor ty =
                    view(in_place ? x.data() : y.data(), {1, uint32_t(rows), uint32_t(w)});
                zvela::Tensor ts = view(scale, {3}), tb = view(bias, {3});
                zvela::Tensor tm = view(mean.data(), {3}), tv = view(var.data(), {3});
                // The kernel takes epsilon by address, unlike the others, so it needs a variable
                // that lives through the call.
                const float eps = 1e-5f;
                SCOPED_TRACE("BatchNormalization");
                ASSERT_EQ(zvela::batchnormalization_arm(&tx, &ts, &tb, &tm, &tv, &ty, &eps), 0);
                const std::vector<float> s3(scale, scale + 3), b3(bias, bias + 3);
                const auto want = zvt::ref_batch_norm(x0, 3, w, s3, b3, mean, var, eps);
                // No statistics are formed from the data, so the error does not grow with the
                // plane and len is 1, which allows 8 steps.
                expect_norm(in_place ? x : y, want, norm_magnitude(want, w, s3, b3, w), 1);
            }
        }
    }
}

class NormTest : public zvt::LibraryTest {};

// Runs LayerNorm as a whole operator from its attribute record: the two spellings of the last
// axis, a 4-D input without a bias, and shape inference.
TEST_F(NormTest, LayerNormOverTheLastAxis) {
    const uint32_t t = 5, w = 256;
    const auto x = zvt::random_values(2 * t * w, -4, 4);
    const auto s = zvt::random_values(w, 0.5f, 1.5f, 3), b = zvt::random_values(w, -1, 1, 4);
    // The same x serves every dims passed in, as long as they multiply to 2 * 5 * 256 elements.
    // Without the bias the operator gets two inputs instead of an empty third one.
    auto model = [&](const Dims& dims, int8_t axis, bool bias) {
        std::vector<zvt::TensorData> in = {zvt::f32(dims, x), zvt::f32({w}, s)};
        if (bias) in.push_back(zvt::f32({w}, b));
        return zvt::NodeModel{"LayerNorm",
                              zvt::record_bytes(LayerNormRecord{axis, {}, 1e-5f}),
                              in,
                              {{dims, ZVELA_FLOAT32}},
                              {1, 2}};
    };
    const auto last = model({2, t, w}, -1, true).run(), named = model({2, t, w}, 2, true).run();
    ASSERT_EQ(last.status, 0);
    ASSERT_EQ(named.status, 0);
    // In rank 3 the axes -1 and 2 are the same, so the outputs must agree byte for byte and not
    // just within the error bound. The reference is then needed for one of them only.
    EXPECT_EQ(last.outputs[0].data, named.outputs[0].data);
    const auto want = zvt::ref_row_norm(x, w, s, b, 1e-5);
    expect_norm(last.outputs[0].as<float>(), want, layer_magnitude(x, w, s, b, 1e-5), w);
    // Both leading entries of a 4-D input, and the two-input form without a bias.
    const auto four = model({2, 1, t, w}, 3, false);
    const auto r4 = four.run();
    ASSERT_EQ(r4.status, 0);
    const auto want4 = zvt::ref_row_norm(x, w, s, {}, 1e-5);
    expect_norm(r4.outputs[0].as<float>(), want4, layer_magnitude(x, w, s, {}, 1e-5), w);
    // Asks for inference alone: the output must take the input's dims and type, including the axis
    // of length 1.
    const auto shapes = four.shapes();
    ASSERT_EQ(shapes.status, 0);
    EXPECT_EQ(shapes.outputs[0].dims, (Dims{2, 1, t, w}));
    EXPECT_EQ(shapes.outputs[0].dtype, uint32_t(ZVELA_FLOAT32));
}

TEST_F(NormTest, SmallCasesEndToEnd) {
    // BatchNormalization of [2, 3] uses planes of one element; a 5-D input folds into W and a
    // second run gives the same bytes.
    {
        // The values differ per channel in all four parameters, and both shapes in the loop have 3
        // channels, so the same vectors serve both.
        const std::vector<float> scale = {1, 2, 0.5f}, bias = {0, 1, -1}, mean = {1, 0, 2},
                                 var = {4, 1, 0.25f};
        const auto x = zvt::random_values(2 * 3 * 3 * 4 * 5, -3, 3);
        for (const Dims& d : {Dims{2, 3}, Dims{2, 3, 3, 4, 5}}) {
            // The 2-D case uses the first 6 of the 360 random values and the 5-D case uses them
            // all.
            const std::vector<float> xs(x.begin(), x.begin() + long(zvt::dims_count(d)));
            zvt::NodeModel m{"BatchNormalization",
                             zvt::record_bytes(EpsRecord{1e-5f}),
                             {zvt::f32(d, xs), zvt::f32({3}, scale), zvt::f32({3}, bias),
                              zvt::f32({3}, mean), zvt::f32({3}, var)},
                             {{d, ZVELA_FLOAT32}},
                             {1, 2, 3, 4}};
            const auto r = m.run(2);
            ASSERT_EQ(r.status, 0);
            // The product of the axes after N and C: 3 * 4 * 5 = 60 for the 5-D input, and 1 for
            // [2, 3], which has no such axes.
            const uint64_t plane = zvt::dims_count(d, 2);
            const auto want = zvt::ref_batch_norm(xs, 3, plane, scale, bias, mean, var, 1e-5);
            expect_norm(r.outputs[0].as<float>(), want, norm_magnitude(want, 1, scale, bias, plane),
                        1);
        }
    }
    // InstanceNormalization of [N, C] planes of one element: every output is the channel's bias.
    {
        // A plane of one element equals its own mean, so the difference is exactly 0 and the scale
        // drops out. Epsilon keeps the divisor above 0. The result is therefore exact and can be
        // compared with ==.
        zvt::NodeModel m{"InstanceNormalization",
                         zvt::record_bytes(EpsRecord{1e-5f}),
                         {zvt::f32({2, 3}, {1, 2, 3, 4, 5, 6}), zvt::f32({3}, {2, 3, 4}),
                          zvt::f32({3}, {7, 8, 9})},
                         {{{2, 3}, ZVELA_FLOAT32}},
                         {1, 2}};
        const auto r = m.run();
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{7, 8, 9, 7, 8, 9}));
    }
    // Aten with k = 0 normalises single elements (weight[0], bias[0]); k = 2 rows of 12.
    {
        // Each element is its own mean again, so the weight of 2 has no effect and all four
        // outputs are exactly 5.
        zvt::NodeModel m{"Aten",
                         zvt::record_bytes(AtenRecord{1e-5f, 0, 0}),
                         {zvt::f32({2, 2}, {1, 2, 3, 4}), zvt::f32({1}, {2}), zvt::f32({1}, {5})},
                         {{{2, 2}, ZVELA_FLOAT32}},
                         {1, 2}};
        const auto r = m.run();
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.outputs[0].as<float>(), std::vector<float>(4, 5.0f));
        // The last two axes of [2, 3, 4] make rows of 3 * 4 = 12, so weight and bias hold 12
        // values each. The bound uses 48 = 4 * 12, the same widening as in the kernel test.
        const auto x = zvt::random_values(24, -2, 2), w = zvt::random_values(12, 0.5f, 2, 5),
                   b = zvt::random_values(12, -1, 1, 6);
        zvt::NodeModel m2{"Aten",
                          zvt::record_bytes(AtenRecord{1e-5f, 2, 0}),
                          {zvt::f32({2, 3, 4}, x), zvt::f32({12}, w), zvt::f32({12}, b)},
                          {{{2, 3, 4}, ZVELA_FLOAT32}},
                          {1, 2}};
        const auto r2 = m2.run();
        ASSERT_EQ(r2.status, 0);
        const auto want = zvt::ref_row_norm(x, 12, w, b, 1e-5);
        expect_norm(r2.outputs[0].as<float>(), want, norm_magnitude(want, 12, w, b), 48);
    }
}

TEST_F(NormTest, LpLrnAndMeanVarianceAgainstTheReference) {
    struct LpCase {
        int8_t axis, p;
        std::vector<float> want;
    };
    // For the values 3 and 4 the L2 norm is 5, giving 0.6 and 0.8, and the L1 norm is 7, giving
    // 3/7 and 4/7. Axis -1 must give the same as axis 1 in this 2-D input.
    for (const LpCase& c : {LpCase{1, 2, {0.6f, 0.8f}}, LpCase{-1, 2, {0.6f, 0.8f}},
                            LpCase{1, 1, {3.0f / 7, 4.0f / 7}}}) {
        zvt::NodeModel m{"LpNormalization",
                         zvt::record_bytes(LpRecord{c.axis, c.p}),
                         {zvt::f32({1, 2}, {3, 4})},
                         {{{1, 2}, ZVELA_FLOAT32}}};
        const auto r = m.run();
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.outputs[0].as<float>(), c.want);
    }
    // 84 values in the shape [2, 7, 2, 3], shared by the LpNormalization and LRN cases below.
    const auto x = zvt::random_values(2 * 7 * 2 * 3, -2, 2);
    for (int8_t axis : {0, 1, 2, 3}) {
        for (int8_t p : {1, 2}) {
            zvt::NodeModel m{"LpNormalization",
                             zvt::record_bytes(LpRecord{axis, p}),
                             {zvt::f32({2, 7, 2, 3}, x)},
                             {{{2, 7, 2, 3}, ZVELA_FLOAT32}}};
            const auto r = m.run();
            ASSERT_EQ(r.status, 0);
            const Dims d = {2, 7, 2, 3};
            // The reference takes the length of the axis and the step between its neighbours, the
            // product of the later axes. Axis 1 gives 7 and 2 * 3 = 6; axis 3 gives 3 and 1.
            const auto want =
                zvt::ref_lp_norm(x, d[size_t(axis)], zvt::dims_count(d, size_t(axis) + 1), p);
            // No element exceeds its own L1 or L2 norm, so 1 bounds every output. 7 is the longest
            // axis tried.
            expect_norm(r.outputs[0].as<float>(), want, std::vector<double>(want.size(), 1.0), 7);
        }
    }
    zvt::NodeModel zero{"LpNormalization",
                        zvt::record_bytes(LpRecord{0, 2}),
                        {zvt::f32({2}, {0, 0})},
                        {{{2}, ZVELA_FLOAT32}}};
    // The norm of zeros is 0 and no epsilon is added, so each output is 0 / 0. NaN is not equal to
    // itself, hence isnan and not a comparison.
    for (float v : zero.run().outputs[0].as<float>()) EXPECT_TRUE(std::isnan(v));

    // LRN: windows clipped at both channel ends and kept inside one image.
    for (int32_t size : {1, 2, 5}) {
        zvt::NodeModel m{"LRN",
                         zvt::record_bytes(LrnRecord{1e-2f, 0.75f, 1.0f, size}),
                         {zvt::f32({2, 7, 2, 3}, x)},
                         {{{2, 7, 2, 3}, ZVELA_FLOAT32}}};
        const auto r = m.run();
        ASSERT_EQ(r.status, 0);
        // The 7 channels are the axis the window slides over, and 6 = 2 * 3 is the plane, the
        // distance between neighbouring channels.
        const auto want = zvt::ref_lrn(x, 7, 6, 1e-2, 0.75, 1.0, size);
        // The inputs lie within -2 to 2 and the divisor is at least 1 because the bias is 1, so 2
        // bounds every output.
        expect_norm(r.outputs[0].as<float>(), want, std::vector<double>(want.size(), 2.0), 5);
    }
    zvt::NodeModel half{"LRN",
                        zvt::record_bytes(LrnRecord{1, 1, 1, 1}),
                        {zvt::f32({1, 2, 1, 2}, std::vector<float>(4, 0.5f))},
                        {{{1, 2, 1, 2}, ZVELA_FLOAT32}}};
    // A window of one channel can be worked by hand: 0.5 / (1 + 1 * 0.25 / 1) = 0.5 / 1.25 = 0.4.
    EXPECT_EQ(half.run().outputs[0].as<float>(), std::vector<float>(4, 0.4f));

    // MeanVarianceNormalization per channel over N and the plane; a constant channel gives 0.
    std::vector<float> xm = zvt::random_values(2 * 3 * 4 * 5, -3, 3);
    // Sets channel 1 to 1.0 in both images, elements 20 to 39 and 80 to 99. The statistics run
    // over N as well, so the channel is constant only if both images are.
    for (size_t n = 0; n < 2; ++n)
        for (size_t h = 0; h < 20; ++h) xm[(n * 3 + 1) * 20 + h] = 1.0f;
    zvt::NodeModel mvn{"MeanVarianceNormalization",
                       zvt::record_bytes(MvnRecord{{0, 2, 3}, {}, 3}),
                       {zvt::f32({2, 3, 4, 5}, xm)},
                       {{{2, 3, 4, 5}, ZVELA_FLOAT32}}};
    const auto r = mvn.run();
    ASSERT_EQ(r.status, 0);
    const auto want = zvt::ref_mvn(xm, 2, 3, 20);
    const auto y = r.outputs[0].as<float>();
    // Each channel's statistics are formed from 2 * 20 = 40 values, which is the length given to
    // the bound.
    expect_norm(y, want, std::vector<double>(want.size(), 4.0), 40);
    // Elements 20 to 39 are channel 1 of the first image. Every deviation from the mean is 0
    // there, so the output must be exactly 0 and not merely close to it.
    for (size_t h = 0; h < 20; ++h) EXPECT_EQ(y[20 + h], 0.0f);
}

TEST_F(NormTest, Refusals) {
    zvt::AbortReturns keep_running;
    // x_type applies to the first input and the output, while the other inputs stay Float32. The
    // output takes the dims of the first input, and want is the status that forward returns.
    struct Case {
        const char* op;
        zvt::Bytes attrs;
        std::vector<Dims> inputs;
        uint32_t x_type;
        int want;
    };
    // p4 fits the rows of x3 and p2 the channels of x4, so the parameters agree with the data
    // except in the LayerNorm row that pairs x3 with p2 to test just that.
    const Dims x3 = {1, 2, 4}, x4 = {1, 2, 2, 2}, p4 = {4}, p2 = {2};
    const auto ln = [](int8_t axis) { return zvt::record_bytes(LayerNormRecord{axis, {}, 1e-5f}); };
    // The status belongs to the operator as much as to the fault: for Int8 data LayerNorm, Aten
    // and LRN give one code, InstanceNormalization, LpNormalization and MeanVarianceNormalization
    // another, and BatchNormalization a bare -1. For x3 of rank 3, the LpNormalization axes 3 and
    // -4 lie just outside -3 to 2.
    const Case cases[] = {
        {"LayerNorm", ln(1), {x3, p4}, ZVELA_FLOAT32, ZVELA_CROP_TOO_LARGE},
        {"LayerNorm", ln(3), {x3, p4}, ZVELA_FLOAT32, ZVELA_CROP_TOO_LARGE},
        {"LayerNorm", ln(-1), {{2, 4}, p4}, ZVELA_FLOAT32, ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"LayerNorm", ln(-1), {x3, p4}, ZVELA_INT8, ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"LayerNorm", ln(-1), {x3, p2}, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES},
        {"Aten",
         zvt::record_bytes(AtenRecord{1e-5f, 1, 1}),
         {x3, p4, p4},
         ZVELA_FLOAT32,
         ZVELA_NOT_SUPPORTED},
        {"Aten",
         zvt::record_bytes(AtenRecord{1e-5f, 4, 0}),
         {x3, p4, p4},
         ZVELA_FLOAT32,
         ZVELA_AXIS_OUT_OF_RANGE},
        {"Aten",
         zvt::record_bytes(AtenRecord{1e-5f, 1, 0}),
         {x3, p4, p4},
         ZVELA_INT8,
         ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"BatchNormalization",
         zvt::record_bytes(EpsRecord{1e-5f}),
         {x4, p2, p2, p2, p2},
         ZVELA_INT8,
         -1},
        {"InstanceNormalization",
         zvt::record_bytes(EpsRecord{1e-5f}),
         {x4, p2, p2},
         ZVELA_INT8,
         ZVELA_NOT_SUPPORTED},
        {"LpNormalization",
         zvt::record_bytes(LpRecord{3, 2}),
         {x3},
         ZVELA_FLOAT32,
         ZVELA_AXIS_OUT_OF_RANGE},
        {"LpNormalization",
         zvt::record_bytes(LpRecord{-4, 2}),
         {x3},
         ZVELA_FLOAT32,
         ZVELA_AXIS_OUT_OF_RANGE},
        {"LpNormalization",
         zvt::record_bytes(LpRecord{1, 3}),
         {x3},
         ZVELA_FLOAT32,
         ZVELA_BAD_ARGUMENT},
        {"LpNormalization",
         zvt::record_bytes(LpRecord{1, 2}),
         {x3},
         ZVELA_INT8,
         ZVELA_NOT_SUPPORTED},
        {"LRN",
         zvt::record_bytes(LrnRecord{1, 1, 1, 3}),
         {x3},
         ZVELA_FLOAT32,
         ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"LRN",
         zvt::record_bytes(LrnRecord{1, 1, 1, 3}),
         {x4},
         ZVELA_INT8,
         ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"LRN", zvt::record_bytes(LrnRecord{1, 1, 1, 0}), {x4}, ZVELA_FLOAT32, ZVELA_BAD_ARGUMENT},
        {"MeanVarianceNormalization",
         zvt::record_bytes(MvnRecord{{0, 1, 2}, {}, 3}),
         {x4},
         ZVELA_FLOAT32,
         ZVELA_BAD_ARGUMENT},
        {"MeanVarianceNormalization",
         zvt::record_bytes(MvnRecord{{0, 2, 3}, {}, 3}),
         {x4},
         ZVELA_INT8,
         ZVELA_NOT_SUPPORTED},
        {"MeanVarianceNormalization",
         zvt::record_bytes(MvnRecord{{0, 2, 3}, {}, 3}),
         {x3},
         ZVELA_FLOAT32,
         ZVELA_UNSUPPORTED_KEY_OR_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(&c - cases));
        OpHarness h(c.op, c.attrs);
        // init must accept these records, since their length is right. The refusal has to come
        // from forward, which is the first to see shapes and types.
        ASSERT_EQ(h.init(int(c.inputs.size()), 1), 0);
        std::vector<HostTensor> in;
        for (size_t k = 0; k < c.inputs.size(); ++k)
            in.emplace_back(c.inputs[k], k == 0 ? c.x_type : uint32_t(ZVELA_FLOAT32),
                            std::vector<float>(zvt::dims_count(c.inputs[k]), 1.0f));
        in[0].t.dtype = uint16_t(c.x_type);
        // 42 marks the output, so the check after forward shows that a refused call wrote nothing
        // into it.
        HostTensor y(c.inputs[0], c.x_type,
                     std::vector<float>(zvt::dims_count(c.inputs[0]), 42.0f));
        y.t.dtype = uint16_t(c.x_type);
        // The pointers are taken only once in is complete, because emplace_back may move the
        // earlier tensors as the vector grows.
        std::vector<HostTensor*> ins;
        for (HostTensor& t : in) ins.push_back(&t);
        EXPECT_EQ(h.forward(ins, {&y}), c.want);
        EXPECT_EQ(y.as<float>(), std::vector<float>(zvt::dims_count(c.inputs[0]), 42.0f));
    }
    // Records shorter than their op types read.
    for (const auto& [op, attrs] : std::vector<std::pair<const char*, zvt::Bytes>>{
             {"LayerNorm", zvt::record_bytes_cut(LayerNormRecord{-1, {}, 1e-5f}, 1)},
             {"Aten", zvt::record_bytes_cut(AtenRecord{}, 4)},
             {"LRN", zvt::record_bytes_cut(LrnRecord{}, 4)},
             {"LpNormalization", zvt::record_bytes_cut(LpRecord{}, 1)},
             {"MeanVarianceNormalization", zvt::record_bytes_cut(MvnRecord{}, 1)},
             {"BatchNormalization", zvt::Bytes{}},
             {"InstanceNormalization", zvt::Bytes{1, 2}}}) {
        // Here init itself must refuse, so no tensors are built and forward is never called.
        OpHarness h(op, attrs);
        EXPECT_EQ(h.init(1, 1), ZVELA_BAD_ARGUMENT) << op;
    }
}

}  // namespace
