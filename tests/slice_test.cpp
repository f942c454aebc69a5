/*
 * Checks Slice by naming the rows each axis should keep and comparing the output with the same
 * elements picked from patterned input bytes. Starts, ends, axes and steps reach the operator in
 * two ways: as int64 tensors that are constant inputs of the model, or as int32 lists published by
 * other nodes, which both shape inference and the forward pass read. Refusals and packed layouts
 * go through the operator directly, because they need tensors that a well-formed model would not
 * give it. The last test computes one bound from the input's own shape.
 */
#include <gtest/gtest.h>

#include "support/calc_shape_text.h"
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
using zvt::Rows;

// rows names the indexes kept on each axis, in output order, and an empty entry keeps the whole
// axis. For x {5, 4}, rows {{0, 2, 4}, {}} describe an output of {3, 4}.
struct Case {
    Dims x;
    std::vector<int64_t> starts, ends, axes, steps;  // axes, steps: empty leaves the input out
    Rows rows;
};

// Axes may come in any order and bounds may be negative. For {4, 5, 6} with starts {1, -3}, ends
// {5, 4}, axes {2, 0} and steps {2, 1}, axis 2 runs from 1 to 5 by 2 and keeps 1 and 3; on axis 0
// the start -3 becomes 1, which keeps 1, 2 and 3.
const Case kForward[] = {
    // Step 1 takes the output's recorded rows from start, whatever ends holds.
    {{2, 5}, {1}, {100}, {1}, {}, {{}, {1, 2, 3}}},
    {{5, 4}, {0}, {5}, {0}, {2}, {{0, 2, 4}, {}}},
    // An end of -1 reaches the end of the axis; a negative step walks down to row 0.
    {{7, 2}, {0}, {-1}, {0}, {3}, {{0, 3, 6}, {}}},
    {{7, 2}, {3}, {-1}, {0}, {-1}, {{3, 2, 1, 0}, {}}},
    {{7, 2}, {-1}, {INT64_MAX}, {0}, {-2}, {{6, 4, 2, 0}, {}}},
    {{4, 5, 6}, {1, -3}, {5, 4}, {2, 0}, {2, 1}, {{1, 2, 3}, {}, {1, 3}}},
    {{3, 4, 5}, {2, 1}, {4, 3}, {-1, -2}, {}, {{}, {1, 2}, {2, 3}}},
    {{2, 3, 4, 5}, {1, 0, 1}, {3, 5, 4}, {1, 3, -2}, {1, 2, 2}, {{}, {1, 2}, {1, 3}, {0, 2, 4}}},
    // Without axes the leading axes are sliced, one per start.
    {{3, 4, 2}, {1, 0}, {3, 2}, {}, {}, {{1, 2}, {0, 1}, {}}},
};

// The types cover elements of 1, 2, 4 and 8 bytes, since slicing moves bytes and never looks at
// the values.
const uint32_t kTypes[] = {ZVELA_FLOAT32, ZVELA_INT8,   ZVELA_UINT16,
                           ZVELA_INT64,   ZVELA_UINT64, ZVELA_BOOL};

class SliceTest : public zvt::PublishListTest {};

TEST_F(SliceTest, ForwardSlicesEveryListedAxis) {
    for (const Case& c : kForward) {
        for (uint32_t dtype : kTypes) {
            // The case number is the element's distance from the start of the array, so the loop
            // has to iterate by reference; a copy would have an unrelated address.
            SCOPED_TRACE("case " + std::to_string(&c - kForward) + " type " +
                         std::to_string(dtype));
            const size_t w = zvt::dtype_width(dtype);
            const uint32_t n = static_cast<uint32_t>(c.starts.size());
            const Bytes data = zvt::pattern(count_of(c.x), w);
            zvt::NodeModel m{
                "Slice",
                {},
                {zvt::raw_tensor(c.x, dtype, data), zvt::make_tensor({n}, ZVELA_INT64, c.starts),
                 zvt::make_tensor({n}, ZVELA_INT64, c.ends)},
                {{zvt::rows_dims(c.x, c.rows), dtype}},
                {1, 2}};
            if (!c.axes.empty() || !c.steps.empty()) {
                std::vector<int64_t> axes = c.axes;
                for (int64_t k = 0; axes.empty() && k < n; ++k) axes.push_back(k);
                // The index is taken before the push, while the size still equals the position the
                // new input is about to get.
                m.const_inputs.push_back(m.inputs.size());
                m.inputs.push_back(zvt::make_tensor({n}, ZVELA_INT64, axes));
            }
            if (!c.steps.empty()) {
                m.const_inputs.push_back(m.inputs.size());
                m.inputs.push_back(zvt::make_tensor({n}, ZVELA_INT64, c.steps));
            }
            auto r = m.run();
            ASSERT_EQ(r.status, 0) << r.stage;
            // The expected bytes come from the listed rows, not from starts and steps, so the
            // reference shares no bound arithmetic with the operator.
            EXPECT_EQ(r.outputs[0].data, zvt::pick(data, w, zvt::rows_sources(c.x, c.rows)));
        }
    }
}

// Slices axis 2 of {1, 2, 5, 3} from 1 to 4, which keeps 18 of the 30 stored elements. An element
// copied at its float32 width of 4 bytes would leave three of its four channels behind.
TEST_F(SliceTest, ForwardMovesChannelPackedElementsWhole) {
    // Equal packs of 4 float32 channels: each stored element is 16 bytes.
    const Dims x{1, 2, 5, 3};
    const Rows rows{{}, {}, {1, 2, 3}, {}};
    const Bytes data = zvt::pattern(count_of(x), 16);
    HostTensor tx(x, ZVELA_FLOAT32, data);
    // The buffer size is given explicitly, because the dims count stored elements and each of them
    // is four floats wide.
    HostTensor ty(zvt::rows_dims(x, rows), ZVELA_FLOAT32, count_of(zvt::rows_dims(x, rows)) * 16);
    // Both packs have to match for this part; the second half of the test covers packs that
    // differ.
    tx.t.pack = ty.t.pack = 4;
    HostTensor s({1}, ZVELA_INT64, std::vector<int64_t>{1}),
        e({1}, ZVELA_INT64, std::vector<int64_t>{4});
    HostTensor a({1}, ZVELA_INT64, std::vector<int64_t>{2});
    OpHarness h("Slice");
    ASSERT_EQ(h.init(4, 1), 0);
    ASSERT_EQ(h.forward({&tx, &s, &e, &a}, {&ty}), 0);
    EXPECT_EQ(ty.buf, zvt::pick(data, 16, zvt::rows_sources(x, rows)));

    // Different packs: rows of groups of 8 values from the start row on.
    std::vector<float> packed8(32);
    for (size_t i = 0; i < packed8.size(); ++i) packed8[i] = static_cast<float>(i);
    // The input has four rows of 8 values, and the output has room for two. Starting at row 1, the
    // copy covers values 8 to 23, although an end of 4 would allow a third row.
    HostTensor p8({1, 1, 4, 1}, ZVELA_FLOAT32, packed8), plain({1, 1, 2, 8}, ZVELA_FLOAT32);
    p8.t.pack = 8;
    ASSERT_EQ(h.forward({&p8, &s, &e, &a}, {&plain}), 0);
    EXPECT_EQ(plain.as<float>(), std::vector<float>(packed8.begin() + 8, packed8.begin() + 24));
}

// Each case sets the output dims by hand, so bounds that are valid in themselves can still clash
// with the output they are given.
TEST_F(SliceTest, ForwardRefusesParametersThatDoNotFit) {
    struct Bad {
        Dims x, y;
        std::vector<int64_t> starts, ends, axes, steps;
        int status;
    };
    // For the second case, start 3 with three output rows would need rows 3, 4 and 5 of an axis
    // that ends at 4. For the third, 0 to 5 by 2 gives rows 0, 2 and 4, while the output holds
    // two. Axis 2 is out of range because a rank of 2 allows only 0 and 1.
    const Bad cases[] = {
        {{5, 4}, {3, 4}, {0}, {5}, {0}, {0}, ZVELA_BAD_SLICE},  // step 0
        {{2, 5}, {2, 3}, {3}, {5}, {1}, {1}, ZVELA_BAD_SLICE},  // rows run past the axis
        {{5, 4}, {2, 4}, {0}, {5}, {0}, {2}, ZVELA_BAD_SLICE},  // 3 rows, room for 2
        {{2, 5}, {2, 2}, {0, 1}, {1, 3}, {1, 1}, {1, 1}, ZVELA_BAD_SLICE},  // axis listed twice
        {{2, 5}, {2, 2}, {0}, {2}, {0, 1}, {1, 1}, ZVELA_BAD_SLICE},  // fewer starts than axes
        {{2, 5}, {2, 2}, {0}, {2}, {2}, {1}, ZVELA_AXIS_OUT_OF_RANGE},
        {{2, 5}, {1, 3}, {0}, {3}, {1}, {1}, ZVELA_SHAPE_DISAGREES},  // output too small
        {{2, 5}, {6}, {0}, {3}, {1}, {1}, ZVELA_SHAPE_DISAGREES},     // ranks differ
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        auto list = [](const std::vector<int64_t>& v) {
            return HostTensor({static_cast<uint32_t>(v.size())}, ZVELA_INT64, v);
        };
        HostTensor x(c.x, ZVELA_FLOAT32), y(c.y, ZVELA_FLOAT32);
        HostTensor s = list(c.starts), e = list(c.ends), a = list(c.axes), t = list(c.steps);
        OpHarness h("Slice");
        ASSERT_EQ(h.init(5, 1), 0);
        EXPECT_EQ(h.forward({&x, &s, &e, &a, &t}, {&y}), c.status);
    }
    OpHarness h("Slice");
    ASSERT_EQ(h.init(3, 1), 0);
    HostTensor x({2, 5}, ZVELA_FLOAT32), y({2, 5}, ZVELA_FLOAT32);
    // Bounds stored as float32 are refused, even though the data itself may be float32.
    HostTensor f({1}, ZVELA_FLOAT32, std::vector<float>{0});
    EXPECT_EQ(h.forward({&x, &f, &f}, {&y}), ZVELA_NOT_SUPPORTED);
}

class SliceDeathTest : public zvt::LibraryTest {};

// One tensor holding 0 serves as starts, ends, axes and steps, so the model slices axis 0 with a
// step of 0. The refusal that returns a status on the bare operator ends the process when it comes
// up in a model run.
TEST_F(SliceDeathTest, AStepOfZeroStopsThePass) {
    const auto zero = zvt::make_tensor({1}, ZVELA_INT64, std::vector<int64_t>{0});
    const zvt::NodeModel m{"Slice",
                           {},
                           {zvt::f32({4, 2}, std::vector<float>(8)), zero, zero, zero, zero},
                           {{{2, 2}, ZVELA_FLOAT32}},
                           {1, 2, 3, 4}};
    ZVT_EXPECT_ABORT(m.run(), "forward error code :10028");
}

// Starts, ends, axes and steps come from nodes that publish them at inference and write them as
// int32 lists at forward, each closed by a negative marker.
struct Published {
    Dims x;
    std::vector<int32_t> starts, ends, axes, steps;  // axes, steps: empty leaves the input out
    int status;
    // Left empty for refused cases, where there is no result to compare.
    Dims y;
};

// Builds a Slice model whose bounds are all published lists. When a case has no expected dims, the
// input's dims are declared for the output.
zvt::NodeModel published_model(const Published& c, uint32_t dtype, const Bytes& data) {
    zvt::NodeModel m{
        "Slice", {}, {zvt::raw_tensor(c.x, dtype, data)}, {{c.y.empty() ? c.x : c.y, dtype}}};
    // Inputs are told apart by position, so this order is fixed. Leaving out an empty list moves
    // the later ones forward, which means a case may omit axes only if it omits steps as well.
    for (const auto* v : {&c.starts, &c.ends, &c.axes, &c.steps}) {
        if (v->empty()) continue;
        m.published.push_back(m.inputs.size());
        m.inputs.push_back(zvt::int32_list({8}, *v));
    }
    return m;
}

TEST_F(SliceTest, ShapeQueryReadsPublishedLists) {
    // In the fourth case axis 0 runs from 1 to 7 by 2 and keeps 1, 3 and 5, while axis 1 runs from
    // 0 to 3 by 3 and keeps only 0, giving {3, 1}. In the case without a marker the end is read as
    // 2, not 3, so only row 1 is left and the result is {1, 6}.
    const Published cases[] = {
        {{4, 6}, {1, -1}, {3, -1}, {1, -1}, {}, 0, {4, 2}},
        {{4, 6}, {0, -1}, {2147483647, -1}, {1, -1}, {}, 0, {4, 6}},
        {{5, 4}, {0, -1}, {5, -1}, {0, -1}, {2, -1}, 0, {3, 4}},
        {{7, 4}, {1, 0, -1}, {7, 3, -1}, {0, 1, -1}, {2, 3, -1}, 0, {3, 1}},
        // Without axes and steps every axis is sliced with step 1.
        {{3, 4, 5}, {1, 0, 2, -1}, {3, 2, 4, -1}, {}, {}, 0, {2, 2, 2}},
        // No marker among the first seven entries: the record's own shape, [2], is the list.
        {{4, 6}, {1, -1}, {3, 4}, {0, -1}, {}, 0, {1, 6}},
        {{4, 6}, {2, -1}, {2, -1}, {1, -1}, {}, ZVELA_BAD_SLICE, {}},
        {{4, 6}, {0, -1}, {2, -1}, {1, -1}, {0, -1}, ZVELA_BAD_SLICE, {}},
        {{4, 6}, {0, -1}, {2, -1}, {0, 1, -1}, {}, ZVELA_BAD_SLICE, {}},
        {{4, 6}, {0, -1}, {2, -1}, {2, -1}, {}, ZVELA_AXIS_OUT_OF_RANGE, {}},
    };
    for (const Published& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        const auto model = published_model(c, ZVELA_UINT16, zvt::pattern(count_of(c.x), 2));
        auto s = model.shape_blocks();
        ASSERT_EQ(s.status, c.status);
        // A refused query has no shape to check and no forward pass to compare it with.
        if (c.status != 0) continue;
        EXPECT_EQ(zvt::dims_of(s.shapes[0]), c.y);
        // The forward pass reads the same lists and agrees with the query.
        auto r = model.run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].dims, c.y);
    }

    // Types of the inferred output follow the data.
    OpHarness h("Slice");
    ASSERT_EQ(h.init(3, 1), 0);
    int32_t s[8] = {1, -1}, e[8] = {3, -1};
    zvela::TensorDesc x = zvt::desc({4}, ZVELA_UINT64), ds = zvt::desc({2}, ZVELA_INT32);
    // de is copied before values is set, so each descriptor then gets its own list. y starts out
    // zeroed, which means the type and shape checked below have to come from the inference call.
    zvela::TensorDesc de = ds, y{};
    ds.values = s;
    de.values = e;
    ASSERT_EQ(h.infer({&x, &ds, &de}, {&y}), 0);
    EXPECT_EQ(y.dtype, static_cast<uint32_t>(ZVELA_UINT64));
    EXPECT_EQ(zvt::dims_of(y.shape), (Dims{2}));
}

// Rows 1, 3 and 5 of axis 0 with column 0 are elements 4, 12 and 20 of the 28, so a step applied
// to the wrong axis would pick other bytes.
TEST_F(SliceTest, PublishedListsDriveTheForwardData) {
    const Published c{{7, 4}, {1, 0, -1}, {7, 3, -1}, {0, 1, -1}, {2, 3, -1}, 0, {3, 1}};
    const Bytes data = zvt::pattern(count_of(c.x), 4);
    auto r = published_model(c, ZVELA_INT32, data).run();
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].data, zvt::pick(data, 4, zvt::rows_sources(c.x, {{1, 3, 5}, {0}})));
}

// A shape computation in the model: ends = [x.dims[1] - 2] from the data's own shape.
TEST_F(SliceTest, ShapeComputationFeedsInferenceAndForward) {
    using zvt::cs_constant;
    using zvt::cs_node;
    auto list = [](const std::string& expr) { return zvt::calc_shape_attr(1, expr); };
    // With x of {4, 6}, Gather picks the 6, Sub makes it 4, and Concat adds the closing marker,
    // giving {4, -1}. Slicing axis 1 from 1 to 4 then leaves three columns.
    const std::string ends =
        cs_node("Input", {"0"}, "x") + cs_constant("i1", {"1"}) + cs_constant("two", {"2"}) +
        cs_constant("neg", {"-1"}) + cs_node("Gather", {"x", "i1"}, "d1") +
        cs_node("Sub", {"d1", "two"}, "e") + cs_node("Concat", {"e", "neg"}, "ends");
    zvt::ModelBuilder b;
    b.input("x", {4, 6}, ZVELA_INT64);
    // Each list tensor has room for exactly one value and its marker.
    for (const char* t : {"starts", "ends", "axes"}) b.tensor(t, {2}, ZVELA_INT32);
    b.node("CalcShape", {}, {"starts"}, list(cs_constant("s", {"1", "-1"})));
    b.node("CalcShape", {"x"}, {"ends"}, list(ends));
    b.node("CalcShape", {}, {"axes"}, list(cs_constant("a", {"1", "-1"})));
    b.tensor("y", {4, 3}, ZVELA_INT64);
    b.node("Slice", {"x", "starts", "ends", "axes"}, {"y"});
    b.output("y");
    const Bytes model = b.finish();
    const Bytes data = zvt::pattern(24, 8);
    const auto x = zvt::raw_tensor({4, 6}, ZVELA_INT64, data);

    // The same model bytes go through the shape query and the run, so both have to evaluate the
    // computed end alike.
    auto s = zvt::infer_shapes(model, {x});
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(zvt::dims_of(s.shapes[0]), (Dims{4, 3}));
    auto r = zvt::run_model(model, {x});
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].data, zvt::pick(data, 8, zvt::rows_sources({4, 6}, {{}, {1, 2, 3}})));
}

}  // namespace
