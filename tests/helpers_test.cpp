// Shape helpers and int8 rounding helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rounding.h"
#include "tensor_helpers.h"

namespace {

using zvela::make_shape;

TEST(ShapeHelpers, CountsAndEquality) {
    // A shape of rank 0 counts as an empty product, so it holds one element, whereas a single zero
    // dimension, as in {2, 0, 5}, makes the whole count 0.
    EXPECT_EQ(zvela::shape_count(&(const ShapeBlock&)ShapeBlock{}), 1u);
    const ShapeBlock z = make_shape({2, 0, 5});
    EXPECT_EQ(zvela::shape_count(&z), 0u);
    const ShapeBlock s = make_shape({2, 3, 4});
    // The range is half-open and an empty or reversed one gives 1: (2, 2) and (3, 1) multiply
    // nothing, while (1, 3) multiplies dims 1 and 2, 3 * 4 = 12.
    EXPECT_EQ(zvela::shape_count_range(&s, 2, 2), 1u);
    EXPECT_EQ(zvela::shape_count_range(&s, 3, 1), 1u);
    EXPECT_EQ(zvela::shape_count_range(&s, 1, 3), 12u);
    // Both shapes hold six elements, but a trailing 1 changes the rank and that alone makes them
    // unequal.
    ShapeBlock a = make_shape({2, 3}), b = make_shape({2, 3, 1});
    EXPECT_EQ(zvela::shape_equal(&a, &b), 0);
    b = make_shape({2, 3});
    b.dims[5] = 99;  // stale values beyond the rank never matter
    EXPECT_EQ(zvela::shape_equal(&a, &b), 1);
    // 2^16 * 2^16 * 2^2 is 2^34, and the same product kept in 32 bits would come out as 0.
    const ShapeBlock big = make_shape({65536, 65536, 4});
    EXPECT_EQ(zvela::shape_count(&big), uint64_t(1) << 34);  // widened before multiplying
}

TEST(ShapeHelpers, BroadcastShape) {
    struct Case {
        ShapeBlock a, b;
        int rc;
        std::vector<uint32_t> out;
    };
    // Shapes line up at their last dimension and a 1 stretches to the other side: {2, 1, 4} with
    // {3, 1} gives {2, 3, 4}. A 0 wins over a 1, so {2, 0} with {1, 5} stays empty.
    const Case cases[] = {
        {make_shape({3}), make_shape({2, 3}), 0, {2, 3}},
        {make_shape({2, 1, 4}), make_shape({3, 1}), 0, {2, 3, 4}},
        {make_shape({2, 3}), make_shape({3, 2}), ZVELA_NOT_BROADCASTABLE, {9, 9}},
        {make_shape({2, 0}), make_shape({1, 5}), 0, {2, 0}},
        {ShapeBlock{}, make_shape({4, 5}), 0, {4, 5}},
        {ShapeBlock{}, ShapeBlock{}, 0, {}},
    };
    for (const Case& c : cases) {
        // The {9, 9} fill is what the refused case expects back, so a failing call must leave both
        // rank and dims of the output alone.
        ShapeBlock out = make_shape({9, 9});
        EXPECT_EQ(zvela::broadcast_shape(&c.a, &c.b, &out), c.rc);
        EXPECT_EQ(std::vector<uint32_t>(out.dims, out.dims + out.rank), c.out);
    }
}

TEST(ShapeHelpers, BroadcastStrides) {
    // Strides build up from the last axis: 1 for size 3, then 0 for the axis of size 1 so its
    // single element repeats, then 3 for the outer axis.
    const ShapeBlock s = make_shape({2, 1, 3});
    const ShapeBlock r = zvela::broadcast_strides(&s);
    EXPECT_EQ(std::vector<uint32_t>(r.dims, r.dims + 3), (std::vector<uint32_t>{3, 0, 1}));
    const ShapeBlock one = make_shape({1}), four = make_shape({4});
    EXPECT_EQ(zvela::broadcast_strides(&one).dims[0], 0u);
    EXPECT_EQ(zvela::broadcast_strides(&four).dims[0], 1u);
}

TEST(ShapeHelpers, TensorCountOfAlignedAndGroupedLayouts) {
    struct Case {
        std::vector<uint32_t> dims;
        uint16_t dtype;
        uint8_t pack, layout, aligned;
        uint64_t count;
    };
    // Aligned counts pad each channel: 9 floats become 12, so two channels give 24, while pack 4
    // has 36 floats per channel, already a multiple of four, giving 72. Layouts 4 and 6 round the
    // 3 channels up to 4, hence 2 * 4 * 25 = 200.
    const Case cases[] = {
        {{1, 2, 3, 3}, ZVELA_FLOAT32, 4, 0, 1, 72},
        {{1, 2, 3, 3}, ZVELA_FLOAT32, 1, 0, 1, 24},
        {{2, 3, 5, 5}, ZVELA_FLOAT32, 1, 6, 0, 200},
        {{2, 3, 5, 5}, ZVELA_FLOAT32, 1, 4, 0, 200},
        {{2, 3, 5, 5}, ZVELA_FLOAT32, 1, 0x44, 0, 150},  // packed-matrix bit: neither
        {{2, 3, 5, 5}, ZVELA_FLOAT32, 1, 0, 0, 150},
        {{4, 5, 6}, ZVELA_FLOAT32, 8, 0, 0, 120},
        {{1, 2, 3, 3}, ZVELA_UINT16, 1, 0, 1, 0},  // no element size: nothing stored
        {{}, ZVELA_FLOAT32, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        zvela::Tensor t{};
        t.shape.rank = static_cast<uint32_t>(c.dims.size());
        for (size_t i = 0; i < c.dims.size(); ++i) t.shape.dims[i] = c.dims[i];
        t.dtype = c.dtype;
        t.pack = c.pack;
        t.layout = c.layout;
        t.aligned = c.aligned;
        EXPECT_EQ(zvela::tensor_count(&t), c.count) << c.dims.size() << " layout " << int(c.layout);
    }
}

TEST(RoundingHelpers, Table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v;
        int round, floor_half, rint;
        int32_t round32;
    };
    // Ties tell the three int8 rules apart: -2.5 gives -3 away from zero, -2 by floor(v + 0.5) and
    // -2 to even. For 0.49999997 the float sum with 0.5 rounds up to 1.0, so the two adding rules
    // expect 1 and only rint gives 0. NaN maps to 0, and out-of-range input clamps.
    const Case cases[] = {
        {2.5f, 3, 3, 2, 3},
        {3.5f, 4, 4, 4, 4},
        {-2.5f, -3, -2, -2, -3},
        {-0.5f, -1, 0, 0, -1},
        {126.5f, 127, 127, 126, 127},
        {127.4f, 127, 127, 127, 127},
        {200.0f, 127, 127, 127, 200},
        {-127.5f, -128, -127, -128, -128},
        {-128.0f, -128, -128, -128, -128},
        {-1000.0f, -128, -128, -128, -1000},
        {0.49999997f, 1, 1, 0, 1},
        {nan, 0, 0, 0, 0},
        {3.0e9f, 127, 127, 127, 2147483647},
        {-3.0e9f, -128, -128, -128, INT32_MIN},
        {-0.0f, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zvela::float_to_int8_round(c.v), c.round) << c.v;
        EXPECT_EQ(zvela::float_to_int8_floor_half(c.v), c.floor_half) << c.v;
        EXPECT_EQ(zvela::float_to_int8_rint(c.v), c.rint) << c.v;
        EXPECT_EQ(zvela::float_to_int32_round(c.v), c.round32) << c.v;
    }
    EXPECT_EQ(zvela::saturate_int8(128), 127);
    EXPECT_EQ(zvela::saturate_int8(-129), -128);
    EXPECT_EQ(zvela::saturate_int8(-128), -128);
}

}  // namespace
