/*
 * Runs the Tile and Expand operators and compares them byte for byte with a reference that lists,
 * for each output element, the input element it comes from. tile_model and expand_model wrap one
 * node whose second input is an int64 list, the repeats or the target shape. The shape queries
 * take that list as int32 values published for input 1, mostly closed by a -1 marker. The refusal
 * tests pin the status of bad lists, shapes and types, for Tile through an operator harness and
 * for Expand through whole models together with the logged message.
 */
#include <gtest/gtest.h>

#include "support/fatal_guard.h"
#include "support/movement.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_movement.h"

namespace {

using zvt::Bytes;
using zvt::count_of;
using zvt::Dims;
using zvt::HostTensor;
using zvt::OpHarness;

using TileExpand = zvt::PublishListTest;

// The caller gives the output shape y separately from the repeats, and the output takes the
// element type of x. The repeats tensor has one entry per repeat, so for a rank-0 x it has shape
// {0} and holds nothing.
zvt::NodeModel tile_model(const zvt::TensorData& x, const std::vector<int64_t>& reps,
                          const Dims& y) {
    return {"Tile",
            {},
            {x, zvt::make_tensor({static_cast<uint32_t>(reps.size())}, ZVELA_INT64, reps)},
            {{y, x.dtype}},
            {1}};
}

TEST_F(TileExpand, TileRepeatsEveryAxis) {
    // The last axis repeats first: row 1, 2 is written three times, then row 3, 4, and the
    // resulting two rows of six are then repeated as a block to make four rows.
    auto r = tile_model(zvt::f32({2, 2}, {1, 2, 3, 4}), {2, 3}, {4, 6}).run();
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4,
                                                            1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4}));
    struct Case {
        Dims x;
        std::vector<int64_t> reps;
    };
    // These cover a plain copy with all repeats 1, repeats on leading, inner and last axes, seven
    // axes, a zero repeat that leaves an empty output, and rank 0, where both lists are empty and
    // one element is copied.
    const Case cases[] = {
        {{5}, {3}},
        {{2, 3, 5}, {1, 1, 1}},
        {{2, 3, 5}, {3, 2, 1}},
        {{1, 4, 1, 3}, {2, 1, 5, 2}},
        {{3, 1, 2, 1, 2, 1, 2}, {1, 2, 1, 3, 1, 2, 1}},
        {{2, 3}, {0, 2}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        Dims y = c.x;
        // Each output extent is the input extent times its repeat: {2, 3, 5} with {3, 2, 1} gives
        // {6, 6, 5}, so 30 input elements become 180. A zero repeat makes the extent 0.
        for (size_t d = 0; d < y.size(); ++d) y[d] *= static_cast<uint32_t>(c.reps[d]);
        for (uint32_t type : {ZVELA_FLOAT32, ZVELA_INT64}) {
            SCOPED_TRACE("case " + std::to_string(&c - cases) + " type " + std::to_string(type));
            const size_t w = zvt::dtype_width(type);
            const Bytes data = zvt::pattern(count_of(c.x), w);
            r = tile_model(zvt::raw_tensor(c.x, type, data), c.reps, y).run();
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].data, zvt::pick(data, w, zvt::repeat_sources(c.x, y)));
        }
    }
}

TEST_F(TileExpand, TileShapeQuery) {
    struct Case {
        Dims x;
        std::vector<int32_t> published;
        int status;
        Dims y;
    };
    // Each repeat before the marker multiplies one axis, so {2, 1, 3} with 1, 4, 2 gives {2, 4,
    // 6}. The last two cases have one repeat for two axes and two repeats for one axis, and the
    // query refuses both.
    const Case cases[] = {
        {{2, 2}, {2, 3, -1}, 0, {4, 6}},
        {{2, 1, 3}, {1, 4, 2, -1}, 0, {2, 4, 6}},
        // No marker: the repeats tensor's own shape, [2], is the list.
        {{3}, {5, 7}, 0, {6}},
        {{2, 2}, {2, -1}, ZVELA_SHAPE_DISAGREES, {}},
        {{2}, {2, 3, -1}, ZVELA_SHAPE_DISAGREES, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        // A case that expects a refusal has no y, so the model records the input's shape as its
        // output to have something to be built with.
        zvt::NodeModel m{
            "Tile",
            {},
            {zvt::raw_tensor(c.x, ZVELA_UINT64, Bytes(count_of(c.x) * 8)),
             zvt::int32_list({static_cast<uint32_t>(c.published.size())}, c.published)},
            {{c.y.empty() ? c.x : c.y, ZVELA_UINT64}}};
        m.published = {1};
        const auto q = m.shapes();
        ASSERT_EQ(q.status, c.status);
        // A refused query has no outputs to look at, so the loop must go on before outputs[0] is
        // read.
        if (c.status) continue;
        EXPECT_EQ(q.outputs[0].dims, c.y);
        EXPECT_EQ(q.outputs[0].dtype, static_cast<uint32_t>(ZVELA_UINT64));
    }
}

TEST_F(TileExpand, TileRefusals) {
    struct Case {
        Dims x;
        uint32_t type;
        std::vector<int64_t> reps;
        Dims y;
        int status;
    };
    // In order: an element type Tile does not take, too few repeats, too many, a negative repeat,
    // an output extent of 3 where 2 x 2 = 4 is due, and an output of rank 3 for a rank-2 input.
    // The last one holds the same 16 elements as {4, 4}, so the rank itself is compared and not
    // just the element count.
    const Case cases[] = {
        {{2, 2}, ZVELA_INT32, {1, 2}, {2, 4}, ZVELA_NOT_SUPPORTED},
        {{2, 2}, ZVELA_FLOAT32, {2}, {4, 2}, ZVELA_SHAPE_DISAGREES},
        {{2, 2}, ZVELA_FLOAT32, {1, 2, 1}, {2, 4}, ZVELA_SHAPE_DISAGREES},
        {{2, 2}, ZVELA_FLOAT32, {1, -2}, {2, 4}, ZVELA_SHAPE_DISAGREES},
        {{2, 2}, ZVELA_FLOAT32, {2, 2}, {4, 3}, ZVELA_SHAPE_DISAGREES},
        {{2, 2}, ZVELA_INT64, {2, 2}, {4, 4, 1}, ZVELA_SHAPE_DISAGREES},
    };
    // One operator instance serves all the calls below, so a refused forward must not spoil the
    // next one; the last call has to succeed after the refusals before it.
    OpHarness h("Tile");
    ASSERT_EQ(h.init(2, 1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        HostTensor x(c.x, c.type), y(c.y, c.type);
        HostTensor r({static_cast<uint32_t>(c.reps.size())}, ZVELA_INT64, c.reps);
        EXPECT_EQ(h.forward({&x, &r}, {&y}), c.status);
    }
    HostTensor x({2}, ZVELA_FLOAT32), y({4}, ZVELA_FLOAT32);
    // The value 2 would be the right repeat for {2} to {4}; the list is refused for being float.
    HostTensor fr({1}, ZVELA_FLOAT32, std::vector<float>{2});
    EXPECT_EQ(h.forward({&x, &fr}, {&y}), ZVELA_NOT_SUPPORTED);
    // A shape computation's int32 list, closed by its marker, serves at forward as well.
    HostTensor ir({3}, ZVELA_INT32, std::vector<int32_t>{2, -1, 0});
    // The list ends at the -1, leaving the single repeat 2 for the single axis, and 2 x 2 = 4
    // matches y. The 0 behind the marker is not taken as a repeat.
    EXPECT_EQ(h.forward({&x, &ir}, {&y}), 0);
}

// The recorded output shape and the int64 target list are both made from y, so in these models the
// two cannot disagree.
zvt::NodeModel expand_model(const zvt::TensorData& x, const Dims& y) {
    const std::vector<int64_t> target(y.begin(), y.end());
    return {"Expand",
            {},
            {x, zvt::make_tensor({static_cast<uint32_t>(y.size())}, ZVELA_INT64, target)},
            {{y, x.dtype}},
            {1}};
}

TEST_F(TileExpand, ExpandBroadcastsToTheRecordedOutput) {
    auto r = expand_model(zvt::f32({1, 3, 1, 1}, {1.5f, -2, 3}), {1, 3, 2, 2}).run();
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<float>(),
              (std::vector<float>{1.5f, 1.5f, 1.5f, 1.5f, -2, -2, -2, -2, 3, 3, 3, 3}));
    struct Case {
        Dims x, y;
    };
    // Shapes are aligned at their last axes, so {3} fills each row of {2, 3}. For {2} to {4} the
    // source indices are 0, 1, 0, 1. An empty axis that stays empty is accepted, as {0, 3} to {2,
    // 0, 3} shows.
    const Case cases[] = {
        {{1, 3, 1, 1}, {1, 3, 5, 5}},  // channel planes not a multiple of the vector width
        {{1, 2, 1, 1}, {1, 2, 4, 9}},
        {{1, 3, 1, 1}, {2, 3, 4, 4}},  // batch 2: the generic path
        {{3}, {2, 3}},
        {{2, 1}, {2, 4}},
        {{2}, {4}},  // the index is taken modulo the input's extent
        {{}, {2, 3}},
        {{2, 1, 3}, {3, 2, 5, 3}},
        {{1, 1, 1, 1, 1, 1, 2}, {2, 1, 3, 1, 2, 1, 2}},
        {{0, 3}, {2, 0, 3}},
    };
    // Nine types over the widths 1, 2, 4 and 8 bytes. The comparison is on raw bytes, so one
    // reference serves them all.
    const uint32_t types[] = {ZVELA_FLOAT32, ZVELA_INT8,  ZVELA_UINT8,  ZVELA_UINT16, ZVELA_INT16,
                              ZVELA_INT32,   ZVELA_INT64, ZVELA_UINT32, ZVELA_UINT64};
    for (const Case& c : cases) {
        for (uint32_t type : types) {
            SCOPED_TRACE("case " + std::to_string(&c - cases) + " type " + std::to_string(type));
            const size_t w = zvt::dtype_width(type);
            const Bytes data = zvt::pattern(count_of(c.x), w);
            r = expand_model(zvt::raw_tensor(c.x, type, data), c.y).run();
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].data, zvt::pick(data, w, zvt::repeat_sources(c.x, c.y)));
        }
    }
}

TEST_F(TileExpand, ExpandShapeQuery) {
    struct Case {
        Dims x;
        std::vector<int32_t> target;  // empty: a shape input that publishes nothing
        int status;
        Dims y;
    };
    // The result is the two-way broadcast of input and target: {3, 1} with 1, 5 gives {3, 5},
    // because the target's 1 yields to the input's 3. A marker with nothing before it is an empty
    // list and is refused. With 2, 4 the extents 3 and 2 clash, and a target extent of 0 is
    // refused as well.
    const Case cases[] = {
        {{3, 1}, {2, 3, 4, -1}, 0, {2, 3, 4}},
        {{3, 1}, {1, 5, -1}, 0, {3, 5}},
        {{3, 1}, {-1}, ZVELA_SHAPE_DISAGREES, {}},
        {{3, 1}, {2, 1, 1, 3, 1, -1}, 0, {2, 1, 1, 3, 1}},
        {{3, 1}, {2, 4, -1}, ZVELA_WRONG_INPUT_COUNT, {}},
        {{3, 1}, {3, 0, -1}, ZVELA_WRONG_INPUT_COUNT, {}},
        {{3, 2, 1}, {3, 2, 4, -1}, ZVELA_WRONG_INPUT_COUNT, {}},
        {{3, 1}, {}, ZVELA_SHAPE_DISAGREES, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        zvt::NodeModel m{"Expand",
                         {},
                         {zvt::raw_tensor(c.x, ZVELA_UINT16, Bytes(count_of(c.x) * 2))},
                         {{c.y.empty() ? c.x : c.y, ZVELA_UINT16}}};
        // Here input 1 is a constant int64 tensor and no int32 list is published. Its values 3, 4
        // would fit {3, 1}, yet the query refuses it. Both branches append the list as the second
        // input, which is the index that const_inputs and published name.
        if (c.target.empty()) {
            m.const_inputs = {1};
            m.inputs.push_back(zvt::make_tensor({2}, ZVELA_INT64, std::vector<int64_t>{3, 4}));
        } else {
            m.published = {1};
            m.inputs.push_back(zvt::int32_list({static_cast<uint32_t>(c.target.size())}, c.target));
        }
        const auto q = m.shapes();
        ASSERT_EQ(q.status, c.status);
        if (c.status) continue;
        EXPECT_EQ(q.outputs[0].dims, c.y);
        EXPECT_EQ(q.outputs[0].dtype, static_cast<uint32_t>(ZVELA_UINT16));
    }
}

TEST_F(TileExpand, ExpandRefusals) {
    zvt::AbortReturns abort_returns;
    struct Case {
        Dims x, y;
        uint32_t type;
        int status;
        const char* message;
    };
    // An output of lower rank than the input is refused, and so is an empty axis that would have
    // to grow to 2 or 4. The types without an expand path fail with their own messages; the
    // Float64 case has the {1, C, 1, 1} shape, so the channel-plane form is covered too.
    const Case cases[] = {
        {{2, 3}, {3}, ZVELA_FLOAT32, ZVELA_WRONG_INPUT_COUNT, "output of rank 1"},
        {{0, 3}, {2, 3}, ZVELA_INT8, ZVELA_WRONG_INPUT_COUNT, "empty axis"},
        {{2, 0}, {2, 4}, ZVELA_FLOAT32, ZVELA_WRONG_INPUT_COUNT, "empty axis"},
        {{2}, {2, 2}, ZVELA_FLOAT16, ZVELA_NOT_SUPPORTED, "do not support Float16!"},
        {{2}, {2, 2}, ZVELA_BOOL, ZVELA_NOT_SUPPORTED, "do not support this type!"},
        {{1, 2, 1, 1}, {1, 2, 3, 3}, ZVELA_FLOAT64, ZVELA_NOT_SUPPORTED, "this type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        const size_t w = zvt::dtype_width(c.type);
        // The capture is made anew for each case, so a message logged by an earlier case cannot
        // satisfy the search below.
        zvt::LogCapture log;
        const auto r =
            expand_model(zvt::raw_tensor(c.x, c.type, Bytes(count_of(c.x) * w)), c.y).run();
        EXPECT_EQ(r.status, c.status);
        // These models pass loading and executor creation; the refusal must come from forward.
        EXPECT_EQ(r.stage, "forward");
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

}  // namespace
