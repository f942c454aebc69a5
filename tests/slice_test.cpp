#include <gtest/gtest.h>

#include "support/calc_shape_text.h"
#include "support/movement.h"
#include "support/op_harness.h"
#include "support/published_list_op.h"

namespace {

using zvt::AttrWriter;
using zvt::Bytes;
using zvt::count_of;
using zvt::HostTensor;
using zvt::OpHarness;
using Dims = std::vector<uint32_t>;
using Rows = std::vector<std::vector<uint64_t>>;  // per axis: source rows in output order

// Source element indices of a slice that takes rows[k] on axis k (an empty list: every row).
std::vector<uint64_t> slice_ref(const Dims& x, const Rows& rows) {
    Dims y = x;
    for (size_t k = 0; k < x.size(); ++k)
        if (!rows[k].empty()) y[k] = static_cast<uint32_t>(rows[k].size());
    const auto xs = zvt::strides_of(x), ys = zvt::strides_of(y);
    std::vector<uint64_t> idx;
    for (uint64_t flat = 0; flat < count_of(y); ++flat) {
        uint64_t src = 0;
        for (size_t k = 0; k < x.size(); ++k) {
            const uint64_t c = flat / ys[k] % y[k];
            src += (rows[k].empty() ? c : rows[k][c]) * xs[k];
        }
        idx.push_back(src);
    }
    return idx;
}

Dims out_dims(const Dims& x, const Rows& rows) {
    Dims y = x;
    for (size_t k = 0; k < x.size(); ++k)
        if (!rows[k].empty()) y[k] = static_cast<uint32_t>(rows[k].size());
    return y;
}

struct Case {
    Dims x;
    std::vector<int64_t> starts, ends, axes, steps;  // axes, steps: empty leaves the input out
    Rows rows;
};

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

const uint32_t kTypes[] = {ZVELA_FLOAT32, ZVELA_INT8,   ZVELA_UINT16,
                           ZVELA_INT64,   ZVELA_UINT64, ZVELA_BOOL};

class SliceTest : public zvt::PublishListTest {};

TEST_F(SliceTest, ForwardSlicesEveryListedAxis) {
    for (const Case& c : kForward) {
        for (uint32_t dtype : kTypes) {
            SCOPED_TRACE("case " + std::to_string(&c - kForward) + " type " +
                         std::to_string(dtype));
            const size_t w = zvt::dtype_width(dtype);
            const uint32_t n = static_cast<uint32_t>(c.starts.size());
            zvt::ModelBuilder b;
            b.input("x", c.x, dtype);
            b.constant("starts", {n}, ZVELA_INT64, c.starts);
            b.constant("ends", {n}, ZVELA_INT64, c.ends);
            std::vector<std::string> in = {"x", "starts", "ends"};
            if (!c.axes.empty() || !c.steps.empty()) {
                std::vector<int64_t> axes = c.axes;
                for (int64_t k = 0; axes.empty() && k < n; ++k) axes.push_back(k);
                b.constant("axes", {n}, ZVELA_INT64, axes);
                in.push_back("axes");
            }
            if (!c.steps.empty()) {
                b.constant("steps", {n}, ZVELA_INT64, c.steps);
                in.push_back("steps");
            }
            b.tensor("y", out_dims(c.x, c.rows), dtype);
            b.node("Slice", in, {"y"});
            b.output("y");
            const Bytes data = zvt::pattern(count_of(c.x), w);
            auto r = zvt::run_model(b.finish(), {zvt::raw_tensor(c.x, dtype, data)});
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].data, zvt::pick(data, w, slice_ref(c.x, c.rows)));
        }
    }
}

TEST_F(SliceTest, ForwardMovesChannelPackedElementsWhole) {
    // Equal packs of 4 float32 channels: each stored element is 16 bytes.
    const Dims x{1, 2, 5, 3};
    const Rows rows{{}, {}, {1, 2, 3}, {}};
    const Bytes data = zvt::pattern(count_of(x), 16);
    HostTensor tx(x, ZVELA_FLOAT32, data);
    HostTensor ty(out_dims(x, rows), ZVELA_FLOAT32, count_of(out_dims(x, rows)) * 16);
    tx.t.pack = ty.t.pack = 4;
    HostTensor s({1}, ZVELA_INT64, std::vector<int64_t>{1}),
        e({1}, ZVELA_INT64, std::vector<int64_t>{4});
    HostTensor a({1}, ZVELA_INT64, std::vector<int64_t>{2});
    OpHarness h("Slice");
    ASSERT_EQ(h.init(4, 1), 0);
    ASSERT_EQ(h.forward({&tx, &s, &e, &a}, {&ty}), 0);
    EXPECT_EQ(ty.buf, zvt::pick(data, 16, slice_ref(x, rows)));

    // Different packs: rows of groups of 8 values from the start row on.
    std::vector<float> packed8(32);
    for (size_t i = 0; i < packed8.size(); ++i) packed8[i] = static_cast<float>(i);
    HostTensor p8({1, 1, 4, 1}, ZVELA_FLOAT32, packed8), plain({1, 1, 2, 8}, ZVELA_FLOAT32);
    p8.t.pack = 8;
    ASSERT_EQ(h.forward({&p8, &s, &e, &a}, {&plain}), 0);
    EXPECT_EQ(plain.as<float>(), std::vector<float>(packed8.begin() + 8, packed8.begin() + 24));
}

TEST_F(SliceTest, ForwardRefusesParametersThatDoNotFit) {
    struct Bad {
        Dims x, y;
        std::vector<int64_t> starts, ends, axes, steps;
        int status;
    };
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
    HostTensor f({1}, ZVELA_FLOAT32, std::vector<float>{0});
    EXPECT_EQ(h.forward({&x, &f, &f}, {&y}), ZVELA_NOT_SUPPORTED);
}

class SliceDeathTest : public zvt::LibraryTest {};

TEST_F(SliceDeathTest, AStepOfZeroStopsThePass) {
    zvt::ModelBuilder b;
    b.input("x", {4, 2});
    for (const char* p : {"starts", "ends", "axes"})
        b.constant(p, {1}, ZVELA_INT64, std::vector<int64_t>{0});
    b.constant("steps", {1}, ZVELA_INT64, std::vector<int64_t>{0});
    b.tensor("y", {2, 2});
    b.node("Slice", {"x", "starts", "ends", "axes", "steps"}, {"y"});
    b.output("y");
    const Bytes model = b.finish();
    ZVT_EXPECT_ABORT(zvt::run_model(model, {zvt::f32({4, 2}, std::vector<float>(8))}),
                     "forward error code :10028");
}

// Starts, ends, axes and steps come from nodes that publish them at inference and write them as
// int32 lists at forward, each closed by a negative marker.
struct Published {
    Dims x;
    std::vector<int32_t> starts, ends, axes, steps;  // axes, steps: empty leaves the input out
    int status;
    Dims y;
};

zvt::Bytes published_model(const Published& c, uint32_t dtype) {
    zvt::ModelBuilder b;
    b.input("x", c.x, dtype);
    std::vector<std::string> in = {"x"};
    auto publish = [&](const char* name, const std::vector<int32_t>& v) {
        AttrWriter w;
        for (int32_t e : v) w.i32(e);
        b.tensor(name, {8}, ZVELA_INT32);
        b.node(zvt::PublishList::kType, {}, {name}, w);
        in.push_back(name);
    };
    publish("starts", c.starts);
    publish("ends", c.ends);
    if (!c.axes.empty()) publish("axes", c.axes);
    if (!c.steps.empty()) publish("steps", c.steps);
    b.tensor("y", c.y.empty() ? c.x : c.y, dtype);
    b.node("Slice", in, {"y"});
    b.output("y");
    return b.finish();
}

TEST_F(SliceTest, ShapeQueryReadsPublishedLists) {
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
        const Bytes model = published_model(c, ZVELA_UINT16);
        const Bytes data = zvt::pattern(count_of(c.x), 2);
        const auto x = zvt::raw_tensor(c.x, ZVELA_UINT16, data);
        auto s = zvt::infer_shapes(model, {x});
        ASSERT_EQ(s.status, c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(zvt::dims_of(s.shapes[0]), c.y);
        // The forward pass reads the same lists and agrees with the query.
        auto r = zvt::run_model(model, {x});
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].dims, c.y);
    }

    // Types of the inferred output follow the data.
    OpHarness h("Slice");
    ASSERT_EQ(h.init(3, 1), 0);
    int32_t s[8] = {1, -1}, e[8] = {3, -1};
    zvela::TensorDesc x = zvt::desc({4}, ZVELA_UINT64), ds = zvt::desc({2}, ZVELA_INT32);
    zvela::TensorDesc de = ds, y{};
    ds.values = s;
    de.values = e;
    ASSERT_EQ(h.infer({&x, &ds, &de}, {&y}), 0);
    EXPECT_EQ(y.dtype, static_cast<uint32_t>(ZVELA_UINT64));
    EXPECT_EQ(zvt::dims_of(y.shape), (Dims{2}));
}

TEST_F(SliceTest, PublishedListsDriveTheForwardData) {
    const Published c{{7, 4}, {1, 0, -1}, {7, 3, -1}, {0, 1, -1}, {2, 3, -1}, 0, {3, 1}};
    const Bytes data = zvt::pattern(count_of(c.x), 4);
    auto r =
        zvt::run_model(published_model(c, ZVELA_INT32), {zvt::raw_tensor(c.x, ZVELA_INT32, data)});
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].data, zvt::pick(data, 4, slice_ref(c.x, {{1, 3, 5}, {0}})));
}

// A shape computation in the model: ends = [x.dims[1] - 2] from the data's own shape.
TEST_F(SliceTest, ShapeComputationFeedsInferenceAndForward) {
    using zvt::cs_constant;
    using zvt::cs_node;
    auto list = [](const std::string& expr) { return zvt::calc_shape_attr(1, expr); };
    const std::string ends =
        cs_node("Input", {"0"}, "x") + cs_constant("i1", {"1"}) + cs_constant("two", {"2"}) +
        cs_constant("neg", {"-1"}) + cs_node("Gather", {"x", "i1"}, "d1") +
        cs_node("Sub", {"d1", "two"}, "e") + cs_node("Concat", {"e", "neg"}, "ends");
    zvt::ModelBuilder b;
    b.input("x", {4, 6}, ZVELA_INT64);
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

    auto s = zvt::infer_shapes(model, {x});
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(zvt::dims_of(s.shapes[0]), (Dims{4, 3}));
    auto r = zvt::run_model(model, {x});
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].data, zvt::pick(data, 8, slice_ref({4, 6}, {{}, {1, 2, 3}})));
}

}  // namespace
