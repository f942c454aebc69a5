/*
 * Checks the arithmetic that derives an operator's output shape from its input shapes and
 * parameters, without touching tensor data. The tests call a rule on small shapes, check its
 * status, and compare rank and dims together through one helper. Outputs are often prefilled with
 * an unrelated shape, so that a rule which forgets to write the rank or a dim is caught. What a
 * refusal leaves in the output differs: pooling and convolution have already copied the input
 * there, while the two reduce rules leave the old content alone.
 */
#include "output_shape_rules.h"

#include <gtest/gtest.h>

#include <vector>

#include "tensor_helpers.h"

namespace {

using zvela::make_shape;

// Takes just the first rank entries, so leftovers beyond the rank do not matter and a wrong rank
// shows up as a length difference.
std::vector<uint32_t> dims_of(const ShapeBlock& s) { return {s.dims, s.dims + s.rank}; }

TEST(PoolOutputShape, FloorAndCeilModes) {
    struct Case {
        ShapeBlock in;
        std::vector<uint32_t> kernel, strides, pads;
        uint8_t ceil_mode;
        std::vector<uint32_t> want;
    };
    // Each spatial size is (in + begin + end - kernel) / stride + 1, with the division rounded by
    // the mode. For 5 with kernel 2 and stride 2 it is 3 / 2, giving 1 + 1 = 2 with floor and 2 +
    // 1 = 3 with ceil. In the last case the middle axis has end pad 1: (6 + 1 - 2) / 3 rounds up
    // to 2, giving 3.
    const Case cases[] = {
        {make_shape({1, 3, 5, 5}), {2, 2}, {2, 2}, {0, 0, 0, 0}, 0, {1, 3, 2, 2}},
        {make_shape({1, 3, 5, 5}), {2, 2}, {2, 2}, {0, 0, 0, 0}, 1, {1, 3, 3, 3}},
        // A begin pad on the first spatial axis only.
        {make_shape({1, 1, 4, 4}), {3, 3}, {2, 2}, {1, 0, 0, 0}, 1, {1, 1, 2, 2}},
        {make_shape({1, 1, 4, 4}), {3, 3}, {2, 2}, {1, 0, 0, 0}, 0, {1, 1, 2, 1}},
        // End pads count as well; a kernel equal to the padded axis gives one window.
        {make_shape({2, 4, 3}), {5}, {1}, {1, 1}, 0, {2, 4, 1}},
        {make_shape({1, 2, 7, 6, 5}), {3, 2, 5}, {2, 3, 4}, {0, 0, 0, 0, 1, 0}, 1, {1, 2, 3, 3, 1}},
    };
    for (const Case& c : cases) {
        ShapeBlock out{};
        // No lengths are passed: the number of spatial axes comes from the input rank, so kernel
        // and strides need rank - 2 entries and pads twice as many, begins first.
        ASSERT_EQ(zvela::pool_output_shape(c.kernel.data(), c.strides.data(), c.pads.data(),
                                           c.ceil_mode, &c.in, &out),
                  0);
        EXPECT_EQ(dims_of(out), c.want) << dims_of(c.in)[2] << " ceil " << int(c.ceil_mode);
    }
}

TEST(PoolOutputShape, RefusalsLeaveTheInputCopy) {
    // Sized for three spatial axes, enough for the highest rank accepted. The zero stride sits on
    // the second axis, so the check must look beyond the first.
    const uint32_t k3[] = {3, 3, 3}, s1[] = {1, 1, 1}, s0[] = {1, 0, 1}, p0[6] = {};
    struct Case {
        ShapeBlock in;
        const uint32_t* strides;
        int want;
    };
    const Case cases[] = {
        {make_shape({1, 1, 2}), s1, ZVELA_OUTPUT_SIZE_NOT_POSITIVE},
        {make_shape({1, 1, 1, 1, 1, 1}), s1, ZVELA_BAD_RANK},
        {make_shape({1, 1}), s1, ZVELA_BAD_RANK},
        {make_shape({1, 1, 8, 8}), s0, ZVELA_BAD_ARGUMENT},  // a zero stride would divide by 0
    };
    // The nines differ from every input here, so the last check proves that the input shape was
    // copied even when the rank itself is refused.
    for (const Case& c : cases) {
        ShapeBlock out = make_shape({9, 9, 9});
        EXPECT_EQ(zvela::pool_output_shape(k3, c.strides, p0, 0, &c.in, &out), c.want);
        EXPECT_EQ(dims_of(out), dims_of(c.in));
    }
}

TEST(ConvOutputShape, ExtentFromTheWeightWithDilation) {
    // Dilation 2 widens the kernel of 3 to (3 - 1) * 2 + 1 = 5, so each axis gives 8 + 2 - 5 + 1 =
    // 6. The 16 channels are the weight's first dim, and its second dim times 2 groups must equal
    // the 4 input channels.
    const uint32_t strides[] = {1, 1}, pads[] = {1, 1, 1, 1}, dil[] = {2, 2};
    const ShapeBlock in = make_shape({1, 4, 8, 8}), w = make_shape({16, 2, 3, 3});
    ShapeBlock out{};
    ASSERT_EQ(zvela::conv_output_shape(strides, pads, dil, 2, &in, &w, &out), 0);
    EXPECT_EQ(dims_of(out), (std::vector<uint32_t>{1, 16, 6, 6}));

    // Uneven pads and strides tell the axes apart: (9 - 3) / 2 + 1 = 4, and (7 + 1 + 2 - 2) / 3
    // rounds down to 2, giving 3.
    const uint32_t s2[] = {2, 3}, p2[] = {0, 1, 0, 2}, d1[] = {1, 1};
    const ShapeBlock in2 = make_shape({2, 3, 9, 7}), w2 = make_shape({5, 3, 3, 2});
    ASSERT_EQ(zvela::conv_output_shape(s2, p2, d1, 1, &in2, &w2, &out), 0);
    EXPECT_EQ(dims_of(out), (std::vector<uint32_t>{2, 5, 4, 3}));
}

TEST(ConvOutputShape, Refusals) {
    const uint32_t strides[] = {1, 1}, zero[] = {0, 1}, pads[] = {1, 1, 1, 1}, dil[] = {2, 2};
    const ShapeBlock in = make_shape({1, 4, 8, 8}), w = make_shape({16, 2, 3, 3});
    ShapeBlock out{};
    // With one group the weight expects 2 * 1 channels against the input's 4.
    EXPECT_EQ(zvela::conv_output_shape(strides, pads, dil, 1, &in, &w, &out), ZVELA_GROUP_MISMATCH);
    EXPECT_EQ(dims_of(out), dims_of(in));
    EXPECT_EQ(zvela::conv_output_shape(zero, pads, dil, 2, &in, &w, &out), ZVELA_BAD_ARGUMENT);

    // The window is larger than the padded axis: only the channel count has been written.
    const uint32_t dil4[] = {5, 1};
    EXPECT_EQ(zvela::conv_output_shape(strides, pads, dil4, 2, &in, &w, &out),
              ZVELA_OUTPUT_SIZE_NOT_POSITIVE);
    EXPECT_EQ(dims_of(out), (std::vector<uint32_t>{1, 16, 8, 8}));

    const ShapeBlock flat = make_shape({4, 8});
    EXPECT_EQ(zvela::conv_output_shape(strides, pads, dil, 2, &flat, &w, &out), ZVELA_BAD_RANK);
}

TEST(DeconvOutputShape, GrowsTheSpatialAxes) {
    // The size is (in - 1) * stride + dilation * (kernel - 1) + 1 + output pad - pads, here 3 * 2
    // + 2 + 1 + 1 - 2 = 8. Channels come from the weight's second dim times the groups: 2 * 2 = 4.
    const uint32_t strides[] = {2, 2}, pads[] = {1, 1, 1, 1}, dil[] = {1, 1}, opad[] = {1, 1};
    const ShapeBlock in = make_shape({1, 8, 4, 4}), w = make_shape({8, 2, 3, 3});
    ShapeBlock out{};
    ASSERT_EQ(zvela::deconv_output_shape(strides, pads, dil, opad, 2, &in, &w, &out), 0);
    EXPECT_EQ(dims_of(out), (std::vector<uint32_t>{1, 4, 8, 8}));

    const uint32_t s3[] = {3}, p3[] = {0, 2}, d2[] = {2}, o0[] = {0};
    const ShapeBlock in1 = make_shape({2, 3, 5}), w1 = make_shape({3, 4, 2});
    ASSERT_EQ(zvela::deconv_output_shape(s3, p3, d2, o0, 1, &in1, &w1, &out), 0);
    EXPECT_EQ(dims_of(out), (std::vector<uint32_t>{2, 4, 13}));  // 4*3 + 1*2 + 1 - 2
}

TEST(DeconvOutputShape, NonPositiveSizeIsRefused) {
    const uint32_t strides[] = {1, 1}, dil[] = {1, 1}, opad[] = {0, 0};
    const ShapeBlock in = make_shape({1, 2, 3, 3}), w = make_shape({2, 1, 1, 1});
    ShapeBlock out{};
    const uint32_t to_zero[] = {1, 0, 2, 0};  // 3 - 3 = 0 on the first axis
    EXPECT_EQ(zvela::deconv_output_shape(strides, to_zero, dil, opad, 1, &in, &w, &out),
              ZVELA_OUTPUT_SIZE_NOT_POSITIVE);
    // The true size is 3 - 2^31, a negative number, so the test for a positive size has to see the
    // sign.
    const uint32_t huge[] = {0, 0x80000000u, 0, 0};  // would wrap to a huge unsigned size
    EXPECT_EQ(zvela::deconv_output_shape(strides, huge, dil, opad, 1, &in, &w, &out),
              ZVELA_OUTPUT_SIZE_NOT_POSITIVE);
    const ShapeBlock rank6 = make_shape({1, 2, 3, 3, 1, 1});
    EXPECT_EQ(zvela::deconv_output_shape(strides, to_zero, dil, opad, 1, &rank6, &w, &out),
              ZVELA_BAD_RANK);
}

TEST(MatmulOutputShape, RanksAndTransposes) {
    struct Case {
        ShapeBlock a, b;
        uint8_t ta, tb;
        std::vector<uint32_t> want;
    };
    // Leading dims broadcast from the right, so {2, 1} with {5} gives {2, 5}. A rank 1 operand
    // loses its axis in the result, and two of them leave rank 0. The transpose flags swap the
    // last two dims first: {4, 3} and {5, 4} become 3x4 and 4x5, giving {3, 5}.
    const Case cases[] = {
        {make_shape({2, 1, 3, 4}), make_shape({5, 4, 6}), 0, 0, {2, 5, 3, 6}},
        {make_shape({4}), make_shape({3, 4, 6}), 0, 0, {3, 6}},
        {make_shape({4}), make_shape({3, 6, 4}), 1, 1, {3, 6}},  // transA plays no part
        {make_shape({2, 3, 4}), make_shape({4}), 0, 0, {2, 3}},
        {make_shape({0, 3, 4}), make_shape({4}), 0, 0, {1, 3}},  // raised to at least 1
        {make_shape({4}), make_shape({4}), 0, 0, {}},
        {make_shape({4, 3}), make_shape({5, 4}), 1, 1, {3, 5}},
        {make_shape({3, 1, 2, 2}), make_shape({1, 4, 2, 7}), 0, 0, {3, 4, 2, 7}},
    };
    for (const Case& c : cases) {
        ShapeBlock out = make_shape({9, 9, 9, 9, 9});
        ASSERT_EQ(zvela::matmul_output_shape(&c.a, &c.b, c.ta, c.tb, &out), 0);
        EXPECT_EQ(dims_of(out), c.want) << c.a.rank << "x" << c.b.rank;
    }
    const ShapeBlock scalar{}, v = make_shape({4});
    ShapeBlock out{};
    EXPECT_EQ(zvela::matmul_output_shape(&scalar, &v, 0, 0, &out), ZVELA_BAD_RANK);
}

TEST(ArgReduceOutputShape, KeepdimsAndAxisRange) {
    const ShapeBlock in = make_shape({2, 3, 4}), empty_axis = make_shape({2, 0, 4});
    ShapeBlock out{};
    ASSERT_EQ(zvela::arg_reduce_output_shape(1, -1, &in, &out), 0);
    EXPECT_EQ(dims_of(out), (std::vector<uint32_t>{2, 3, 1}));
    ASSERT_EQ(zvela::arg_reduce_output_shape(0, -1, &in, &out), 0);
    EXPECT_EQ(dims_of(out), (std::vector<uint32_t>{2, 3}));
    // An axis of size 0 stays 0 when kept; it does not become 1.
    ASSERT_EQ(zvela::arg_reduce_output_shape(1, 1, &empty_axis, &out), 0);
    EXPECT_EQ(dims_of(out), (std::vector<uint32_t>{2, 0, 4}));

    // Rank 3 allows -3 to 2, so 3 and -4 lie just outside each end.
    for (int32_t axis : {3, -4, 100}) {
        ShapeBlock kept = make_shape({7});
        EXPECT_EQ(zvela::arg_reduce_output_shape(1, axis, &in, &kept), ZVELA_AXIS_OUT_OF_RANGE);
        EXPECT_EQ(dims_of(kept), std::vector<uint32_t>{7});
    }
}

TEST(ReduceOutputShape, AxesListsAndKeepdims) {
    const ShapeBlock in = make_shape({2, 3, 4});
    struct Case {
        std::vector<int32_t> axes;
        uint8_t keepdims;
        std::vector<uint32_t> want;
    };
    // Negative axes count from the back, and repeats count once: {2, -1, 2} names the last axis
    // three times and leaves {2, 3}. An empty list reduces all axes, but without keepdims it
    // yields {1}, whereas naming all three yields rank 0.
    const Case cases[] = {
        {{0, -1}, 1, {1, 3, 1}}, {{0, -1}, 0, {3}},       {{}, 1, {1, 1, 1}}, {{}, 0, {1}},
        {{0, 1, 2}, 0, {}},      {{2, -1, 2}, 0, {2, 3}}, {{-1, 0}, 0, {3}},
    };
    for (const Case& c : cases) {
        ShapeBlock out = make_shape({9, 9, 9, 9});
        ASSERT_EQ(zvela::reduce_output_shape(c.keepdims, c.axes.data(),
                                             static_cast<int32_t>(c.axes.size()), &in, &out),
                  0);
        EXPECT_EQ(dims_of(out), c.want) << c.axes.size() << " axes, keepdims " << int(c.keepdims);
    }
    const ShapeBlock zero = make_shape({0, 5});
    const int32_t first[] = {0};
    ShapeBlock out{};
    ASSERT_EQ(zvela::reduce_output_shape(1, first, 1, &zero, &out), 0);
    EXPECT_EQ(dims_of(out), (std::vector<uint32_t>{0, 5}));

    // The first axis is valid and the second is not, so the output must stay untouched until the
    // whole list has been checked.
    const int32_t bad[] = {1, 3};
    ShapeBlock kept = make_shape({7});
    EXPECT_EQ(zvela::reduce_output_shape(0, bad, 2, &in, &kept), ZVELA_AXIS_OUT_OF_RANGE);
    EXPECT_EQ(dims_of(kept), std::vector<uint32_t>{7});
    const int32_t below[] = {-4};
    EXPECT_EQ(zvela::reduce_output_shape(1, below, 1, &in, &kept), ZVELA_AXIS_OUT_OF_RANGE);
}

}  // namespace
