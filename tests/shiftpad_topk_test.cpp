/*
 * Tests ShiftPad, which puts a new frame into a window of fixed length, and TopK, which returns
 * the k best values along an axis with their indices. Small builders make a model for each
 * operator. Full runs check results against tables or a reference, and shape queries check what
 * inference announces. Refusals go through OpHarness, where init has to succeed before infer or
 * forward can report its own status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/movement.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_topk.h"

namespace {

using zvt::AttrWriter;
using zvt::AxisAttrs;
using zvt::Bytes;
using zvt::count_of;
using zvt::Dims;
using zvt::HostTensor;
using zvt::OpHarness;
using zvt::record_bytes;
using zvt::TopKAttrs;

class ShiftPadTest : public zvt::LibraryTest {};
using TopKTest = zvt::PublishListTest;

// The inputs go in as frame, window and then k as a one-element float tensor. The output copies
// the window's dimensions and type, since the operator returns the next window.
zvt::NodeModel shiftpad(int32_t axis, const zvt::TensorData& f, const zvt::TensorData& w, float k) {
    return {
        "ShiftPad", record_bytes(AxisAttrs{axis}), {f, w, zvt::f32({1}, {k})}, {{w.dims, w.dtype}}};
}

TEST_F(ShiftPadTest, FillsThenSlidesTheWindow) {
    // Window of three frames of two: a = (1, 2), b = (3, 4), c = (5, 6); new frame f = (10, 11).
    const auto window = zvt::f32({3, 2}, {1, 2, 3, 4, 5, 6});
    const auto frame = zvt::f32({2}, {10, 11});
    struct Case {
        int32_t axis;
        float k;
        std::vector<float> want;
    };
    // k says how many frames are already valid. It is cut toward zero and held between 0 and 3, so
    // 1.7 acts as 1, 40 as 3, and negative values and NaN as 0. Below 3 the first k frames stay,
    // the new one lands at position k and the rest become zero. At 3 the oldest frame drops out
    // and the new one goes last. Axis -1 selects the same frames as axis 0 here, not the window's
    // second dimension.
    const Case cases[] = {
        {0, 0, {10, 11, 0, 0, 0, 0}},     {0, 1, {1, 2, 10, 11, 0, 0}},
        {0, 2, {1, 2, 3, 4, 10, 11}},     {0, 3, {3, 4, 5, 6, 10, 11}},
        {0, 40, {3, 4, 5, 6, 10, 11}},    {0, 1.7f, {1, 2, 10, 11, 0, 0}},
        {0, -0.5f, {10, 11, 0, 0, 0, 0}}, {0, -3, {10, 11, 0, 0, 0, 0}},
        {0, NAN, {10, 11, 0, 0, 0, 0}},   {-1, 1, {1, 2, 10, 11, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        auto r = shiftpad(c.axis, frame, window, c.k).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<float>(), c.want);
    }
    // A window of one frame holds only the new frame.
    for (float k : {0.0f, 1.0f, 5.0f}) {
        // With room for one frame, k = 0 fills the only slot and any larger k slides the old frame
        // out, so both paths must give the same result.
        auto r = shiftpad(0, zvt::f32({2}, {7, 8}), zvt::f32({1, 2}, {1, 2}), k).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{7, 8}));
    }
}

TEST_F(ShiftPadTest, BlocksAlongAnInnerAxisAndEveryWidth) {
    // Window [2 blocks, L 3, inner 2] on axis 1: with one frame per block each block takes its
    // own, with a single frame every block takes that one.
    const Dims wd{2, 3, 2};
    // These types are 4, 2, 1 and 8 bytes wide, so expected results are built from raw bytes and
    // not from typed values.
    for (uint32_t dtype : {ZVELA_FLOAT32, ZVELA_UINT16, ZVELA_INT8, ZVELA_UINT64}) {
        const size_t w = zvt::dtype_width(dtype);
        const Bytes win = zvt::pattern(12, w), frames = zvt::pattern(4, w, 1);
        // One empty frame of two elements, as found after the new frame when the window is not yet
        // full.
        const Bytes zero(2 * w, 0);
        for (uint32_t n_frames : {2u, 1u}) {
            SCOPED_TRACE("type " + std::to_string(dtype) + " frames " + std::to_string(n_frames));
            const auto f = zvt::raw_tensor(
                {n_frames, 2}, dtype, Bytes(frames.begin(), frames.begin() + n_frames * 2 * w));
            // Position in the frames of the first element the second block receives: 2 when it has
            // its own frame, 0 when both blocks share one.
            const uint64_t second = n_frames == 2 ? 2 : 0;
            auto r = shiftpad(1, f, zvt::raw_tensor(wd, dtype, win), 1).run();
            ASSERT_EQ(r.status, 0) << r.stage;
            // With k = 1 each block keeps its first frame, takes the new one and ends with a zero
            // frame. A block holds 3*2 = 6 elements, so the second block's first frame is elements
            // 6 and 7.
            Bytes want = zvt::pick(win, w, {0, 1});
            for (const Bytes& part : {zvt::pick(frames, w, {0, 1}), zero, zvt::pick(win, w, {6, 7}),
                                      zvt::pick(frames, w, {second, second + 1}), zero})
                want.insert(want.end(), part.begin(), part.end());
            EXPECT_EQ(r.outputs[0].data, want);

            // With k = 3 both blocks are full. Each drops its own first frame, so elements 2 to 5
            // and 8 to 11 move forward and a new frame follows each group.
            r = shiftpad(1, f, zvt::raw_tensor(wd, dtype, win), 3).run();
            ASSERT_EQ(r.status, 0) << r.stage;
            want.clear();
            for (const Bytes& part :
                 {zvt::pick(win, w, {2, 3, 4, 5}), zvt::pick(frames, w, {0, 1}),
                  zvt::pick(win, w, {8, 9, 10, 11}), zvt::pick(frames, w, {second, second + 1})})
                want.insert(want.end(), part.begin(), part.end());
            EXPECT_EQ(r.outputs[0].data, want);
        }
    }
}

TEST_F(ShiftPadTest, ShapeQueryAndRefusals) {
    // The next window has the previous window's shape and type, not the frame's.
    auto s = shiftpad(0, zvt::raw_tensor({2}, ZVELA_INT16, Bytes(4)),
                      zvt::raw_tensor({3, 2}, ZVELA_INT16, Bytes(12)), 1)
                 .shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dims, (Dims{3, 2}));
    EXPECT_EQ(s.outputs[0].dtype, ZVELA_INT16);

    struct Case {
        int32_t axis;
        Dims f, w, y;
        uint32_t f_type, k_type;
        int status;
    };
    // In order: an axis past rank 2, a k that is not float32, an output of four elements for a
    // window of six, a frame of one element where two are needed, and a frame whose type differs
    // from the window's. The type mismatch reports the same status as the size errors.
    const Case cases[] = {
        {2, {2}, {3, 2}, {3, 2}, ZVELA_FLOAT32, ZVELA_FLOAT32, ZVELA_AXIS_OUT_OF_RANGE},
        {0, {2}, {3, 2}, {3, 2}, ZVELA_FLOAT32, ZVELA_INT32, ZVELA_NOT_SUPPORTED},
        {0, {2}, {3, 2}, {2, 2}, ZVELA_FLOAT32, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES},
        {0, {1}, {3, 2}, {3, 2}, ZVELA_FLOAT32, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES},
        {0, {2}, {3, 2}, {3, 2}, ZVELA_INT8, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        // Init accepts the record even with axis 2, because the axis can only be judged against
        // the window's rank in forward.
        OpHarness h("ShiftPad", record_bytes(AxisAttrs{c.axis}));
        ASSERT_EQ(h.init(3, 1), 0);
        HostTensor f(c.f, c.f_type), w(c.w, ZVELA_FLOAT32), y(c.y, ZVELA_FLOAT32);
        HostTensor k({1}, c.k_type, std::vector<float>{1});
        EXPECT_EQ(h.forward({&f, &w, &k}, {&y}), c.status);
    }
    // Two bytes cannot hold the 32-bit axis, so init refuses the record.
    OpHarness short_record("ShiftPad", AttrWriter().u16(0));
    EXPECT_EQ(short_record.init(3, 1), ZVELA_BAD_ARGUMENT);
}

Bytes topk_record(int32_t axis, bool largest, bool sorted) {
    return record_bytes(TopKAttrs{axis, largest, {}, sorted});
}

// Builds a TopK model whose two outputs share one shape, the input's with the chosen axis cut to
// k. A negative axis is resolved only for that shape, and the record keeps it as given so that the
// operator does its own wrapping. k must not be negative here, because it becomes an unsigned
// dimension.
zvt::NodeModel topk(const Dims& x, const std::vector<float>& v, int64_t k, int32_t axis,
                    bool largest, bool sorted) {
    Dims y = x;
    const int a = axis < 0 ? axis + static_cast<int>(x.size()) : axis;
    y[a] = static_cast<uint32_t>(k);
    return {"TopK",
            topk_record(axis, largest, sorted),
            {zvt::f32(x, v), zvt::raw_tensor({1}, ZVELA_INT64, zvt::i64_bytes({k}))},
            {{y, ZVELA_FLOAT32}, {y, ZVELA_INT64}}};
}

TEST_F(TopKTest, SelectsAndOrdersAsTheHeapRanks) {
    struct Case {
        std::vector<float> x;
        int64_t k;
        bool largest, sorted;
        std::vector<float> values;
        std::vector<int64_t> indices;
    };
    // Equal values are ranked by index, and the direction depends on the mode. For the largest,
    // the higher index wins: in 2, 7, 7, 1 the top one is index 2 and the top two are 2, then 1.
    // For the smallest, the lower index wins, so 2, 7, 1, 1 gives 2, then 3. Without sorting, the
    // largest three of 3, 1, 4, 1, 5 come out as 3, 4, 5, with the weakest kept value first.
    const Case cases[] = {
        {{3, 1, 4, 1, 5}, 3, true, true, {5, 4, 3}, {4, 2, 0}},
        {{3, 1, 4, 1, 5}, 3, true, false, {3, 4, 5}, {0, 2, 4}},
        {{2, 7, 7, 1}, 1, true, true, {7}, {2}},
        {{2, 7, 7, 1}, 2, true, true, {7, 7}, {2, 1}},
        {{2, 7, 1, 1}, 1, false, true, {1}, {2}},
        {{2, 7, 1, 1}, 2, false, true, {1, 1}, {2, 3}},
        {{-1, 2, -3, 0}, 4, false, true, {-3, -1, 0, 2}, {2, 0, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        auto r = topk({static_cast<uint32_t>(c.x.size())}, c.x, c.k, 0, c.largest, c.sorted).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<float>(), c.values);
        EXPECT_EQ(r.outputs[1].as<int64_t>(), c.indices);
    }
}

TEST_F(TopKTest, SortedSelectionAlongEveryAxis) {
    // Values with ties, so the index order among equal values is exercised too.
    const Dims x{2, 3, 4};
    std::vector<float> v(24);
    // The formula cycles through -2, 0, 2, -1 and 1.
    for (size_t p = 0; p < v.size(); ++p) v[p] = static_cast<float>((p * 7) % 5) - 2;
    struct Case {
        int32_t axis;
        int64_t k;
    };
    // The three negative axes use k equal to the full axis length, 4, 2 and 3, so there the
    // selection becomes a complete sort. The others keep only part of the axis.
    const Case cases[] = {{0, 1}, {1, 2}, {2, 3}, {-1, 4}, {-3, 2}, {-2, 3}};
    for (const Case& c : cases) {
        for (bool largest : {true, false}) {
            SCOPED_TRACE("axis " + std::to_string(c.axis) + " k " + std::to_string(c.k) +
                         (largest ? " largest" : " smallest"));
            const auto want = zvt::topk_reference(v, x, c.axis, c.k, largest);
            const auto m = topk(x, v, c.k, c.axis, largest, true);
            auto r = m.run();
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].as<float>(), want.values);
            EXPECT_EQ(r.outputs[1].as<int64_t>(), want.indices);
        }
    }
}

TEST_F(TopKTest, ShapeQueryReadsAPublishedK) {
    std::vector<float> x(30);
    std::iota(x.begin(), x.end(), 0.0f);
    zvt::NodeModel m{"TopK",
                     topk_record(-2, true, true),
                     {zvt::f32({2, 5, 3}, x), zvt::int32_list({8}, {4, -1})},
                     {{{2, 4, 3}, ZVELA_FLOAT32}, {{2, 4, 3}, ZVELA_INT64}}};
    // Marks input 1, the k list, as published, so that the shape query can read the value 4 and
    // size axis -2 as 4 instead of 5.
    m.published = {1};
    auto s = m.shapes();
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(s.outputs.size(), 2u);
    EXPECT_EQ(s.outputs[0].dims, (Dims{2, 4, 3}));
    EXPECT_EQ(s.outputs[0].dtype, ZVELA_FLOAT32);
    EXPECT_EQ(s.outputs[1].dims, (Dims{2, 4, 3}));
    EXPECT_EQ(s.outputs[1].dtype, ZVELA_INT64);
    // The int32 k the publisher writes drives forward as well.
    auto r = m.run();
    ASSERT_EQ(r.status, 0) << r.stage;
    // The input counts up from 0 in shape [2, 5, 3], so the first column is 0, 3, 6, 9, 12. Its
    // largest value sits at index 4. The second largest, 9, is output element 3 because each row
    // has three columns.
    EXPECT_EQ(r.outputs[1].as<int64_t>()[0], 4);
    EXPECT_EQ(r.outputs[0].as<float>()[3], 9.0f);

    OpHarness h("TopK", topk_record(1, true, true));
    ASSERT_EQ(h.init(2, 2), 0);
    // Inference takes k from the dimension the second descriptor carries, so a descriptor of [4]
    // asks for four values and one of [3] for three.
    zvela::TensorDesc dx = zvt::desc({2, 3}), dk = zvt::desc({4}, ZVELA_INT64), v{}, i{};
    EXPECT_EQ(h.infer({&dx, &dk, &dk}, {&v, &i}), ZVELA_WRONG_INPUT_COUNT);
    EXPECT_EQ(h.infer({&dx, &dk}, {&v, &i}), ZVELA_NOT_BROADCASTABLE);  // k 4 > 3
    dk = zvt::desc({3}, ZVELA_INT64);
    ASSERT_EQ(h.infer({&dx, &dk}, {&v, &i}), 0);
    EXPECT_EQ(zvt::dims_of(i.shape), (Dims{2, 3}));
    // Valid axes for rank 2 run from -2 to 1. The value 257 would pass as 1 if only its low byte
    // were read, so the whole number must be compared.
    for (int32_t axis : {2, -3, 257}) {
        OpHarness bad("TopK", topk_record(axis, true, true));
        ASSERT_EQ(bad.init(2, 2), 0);
        EXPECT_EQ(bad.infer({&dx, &dk}, {&v, &i}), ZVELA_AXIS_OUT_OF_RANGE);
    }
}

TEST_F(TopKTest, ForwardRefusals) {
    struct Case {
        int32_t axis;
        int64_t k;
        uint32_t x_type;
        Dims y;
        int status;
    };
    // The selected axis has length 3, so k may be 0 to 3. Zero succeeds and writes nothing, while
    // -1 and 4 are out of range. In the last case k = 3 needs 2*3 = 6 output elements and only 4
    // are there.
    const Case cases[] = {
        {1, 0, ZVELA_FLOAT32, {2, 3}, 0},
        {1, -1, ZVELA_FLOAT32, {2, 3}, ZVELA_INDEX_OUT_OF_RANGE},
        {1, 4, ZVELA_FLOAT32, {2, 4}, ZVELA_INDEX_OUT_OF_RANGE},
        {257, 1, ZVELA_FLOAT32, {2, 1}, ZVELA_AXIS_OUT_OF_RANGE},  // its low byte would be 1
        {-3, 1, ZVELA_FLOAT32, {2, 1}, ZVELA_AXIS_OUT_OF_RANGE},
        {1, 1, ZVELA_INT32, {2, 1}, ZVELA_NOT_SUPPORTED},
        {1, 3, ZVELA_FLOAT32, {2, 2}, ZVELA_SHAPE_DISAGREES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        OpHarness h("TopK", topk_record(c.axis, true, true));
        ASSERT_EQ(h.init(2, 2), 0);
        HostTensor x({2, 3}, c.x_type, std::vector<float>{1, 2, 3, 4, 5, 6});
        HostTensor k({1}, ZVELA_INT64, std::vector<int64_t>{c.k});
        HostTensor v(c.y, ZVELA_FLOAT32), i(c.y, ZVELA_INT64);
        // A fill byte that is not zero makes a stray write visible, which the k = 0 case relies on
        // below.
        std::fill(v.buf.begin(), v.buf.end(), 0xAB);
        EXPECT_EQ(h.forward({&x, &k}, {&v, &i}), c.status);
        if (c.k == 0) {
            EXPECT_TRUE(
                std::all_of(v.buf.begin(), v.buf.end(), [](uint8_t b) { return b == 0xAB; }));
        }
    }
    OpHarness h("TopK", topk_record(0, true, true));
    ASSERT_EQ(h.init(2, 2), 0);
    HostTensor x({3}, ZVELA_FLOAT32), k({1}, ZVELA_INT64, std::vector<int64_t>{1});
    HostTensor v({1}, ZVELA_FLOAT32);
    EXPECT_EQ(h.forward({&x, &k}, {&v}), -1);  // the indices output is missing
    // The record stops after eight bytes, less than TopK reads, so init fails before any tensor is
    // involved.
    OpHarness short_record("TopK", AttrWriter().i32(0).i32(1));
    EXPECT_EQ(short_record.init(2, 2), ZVELA_BAD_ARGUMENT);
}

}  // namespace
