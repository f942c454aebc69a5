#include <gtest/gtest.h>

#include "support/attrs.h"
#include "support/movement.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_movement.h"

namespace {

using zvt::AxisAttrs;
using zvt::Bytes;
using zvt::count_of;
using zvt::Dims;
using zvt::GatherNDAttrs;
using zvt::HostTensor;
using zvt::OpHarness;
using zvt::record_bytes;

Bytes index_bytes(const std::vector<int64_t>& v, uint32_t dtype) {
    if (dtype == ZVELA_INT64) return zvt::i64_bytes(v);
    Bytes b;
    for (int64_t e : v) {
        const int32_t x = static_cast<int32_t>(e);
        b.insert(b.end(), reinterpret_cast<const uint8_t*>(&x),
                 reinterpret_cast<const uint8_t*>(&x) + 4);
    }
    return b;
}

const uint32_t kTypes[] = {ZVELA_FLOAT32, ZVELA_UINT8,  ZVELA_UINT16, ZVELA_INT32,
                           ZVELA_INT64,   ZVELA_UINT32, ZVELA_UINT64};

// Builds data -> op(data, indices) -> y and runs it, or queries its shape.
struct GatherModel {
    const char* op;
    Bytes attrs;
    Dims x, i;
    std::vector<int64_t> idx;
    Dims y;

    zvt::NodeModel node(const Bytes& data, uint32_t dtype, uint32_t index_type) const {
        return {op,
                attrs,
                {zvt::raw_tensor(x, dtype, data),
                 zvt::raw_tensor(i, index_type, index_bytes(idx, index_type))},
                {{y, dtype}}};
    }
    zvt::RunResult run(const Bytes& data, uint32_t dtype, uint32_t index_type = ZVELA_INT64) const {
        return node(data, dtype, index_type).run();
    }
    // Every moved type gives the data's elements at `src`, and the shape query gives y.
    void expect(const std::vector<uint64_t>& src, uint32_t index_type = ZVELA_INT64) const {
        for (uint32_t dtype : kTypes) {
            SCOPED_TRACE("type " + std::to_string(dtype) + " index type " +
                         std::to_string(index_type));
            const size_t w = zvt::dtype_width(dtype);
            const Bytes data = zvt::pattern(count_of(x), w);
            auto r = run(data, dtype, index_type);
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].data, zvt::pick(data, w, src));
        }
        expect_shape();
    }
    void expect_shape() const {
        auto s = node(Bytes(count_of(x) * 4), ZVELA_FLOAT32, ZVELA_INT64).shape_blocks();
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(zvt::dims_of(s.shapes[0]), y);
    }
};

Bytes f32_bytes(const std::vector<float>& v) { return zvt::bytes_of(v); }

class GatherTest : public zvt::LibraryTest {};
class GatherDeathTest : public zvt::LibraryTest {};

TEST_F(GatherTest, GatherTakesSlicesAlongTheAxis) {
    // Literal cases first, then a table against the reference below.
    const GatherModel rows{"Gather", record_bytes(AxisAttrs{0}), {3, 2}, {3}, {2, 0, -1}, {3, 2}};
    auto r = rows.run(f32_bytes({1, 2, 3, 4, 5, 6}), ZVELA_FLOAT32);
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{5, 6, 1, 2, 5, 6}));
    const GatherModel cols{"Gather", record_bytes(AxisAttrs{-1}), {3, 2}, {1}, {1}, {3, 1}};
    r = cols.run(f32_bytes({1, 2, 3, 4, 5, 6}), ZVELA_FLOAT32);
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{2, 4, 6}));

    struct Case {
        Dims x;
        int32_t axis;
        Dims i;
        std::vector<int64_t> idx;
        Dims y;
    };
    const Case cases[] = {
        {{2, 3, 4}, 1, {2, 2}, {2, -3, 0, 1}, {2, 2, 2, 4}},
        {{2, 3, 4}, -1, {3}, {3, -4, 1}, {2, 3, 3}},
        {{3, 4}, 0, {}, {1}, {4}},  // a scalar index removes the axis
        {{2, 3, 4}, 1, {0}, {}, {2, 0, 4}},
        {{5}, 0, {6}, {4, 0, -5, -1, 2, 2}, {6}},
    };
    for (const Case& c : cases) {
        const GatherModel m{"Gather", record_bytes(AxisAttrs{c.axis}), c.x, c.i, c.idx, c.y};
        const auto src = zvt::gather_sources(c.x, c.axis, c.idx);
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        m.expect(src, ZVELA_INT64);
        m.expect(src, ZVELA_INT32);
    }
}

TEST_F(GatherTest, GatherRefusesIndicesAxesAndOutputsThatDoNotFit) {
    struct Case {
        int32_t axis;
        std::vector<int64_t> idx;
        Dims y;
        int status;
    };
    const Case cases[] = {
        {0, {2, -3}, {2, 2}, 0},
        {0, {3}, {1, 2}, ZVELA_INDEX_OUT_OF_RANGE},
        {0, {0, -4}, {2, 2}, ZVELA_INDEX_OUT_OF_RANGE},
        {1, {2}, {3, 1}, ZVELA_INDEX_OUT_OF_RANGE},
        {2, {0}, {3, 2}, ZVELA_AXIS_OUT_OF_RANGE},
        {-3, {0}, {3, 2}, ZVELA_AXIS_OUT_OF_RANGE},
        {0, {0, 1}, {3}, ZVELA_SHAPE_DISAGREES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        OpHarness h("Gather", record_bytes(AxisAttrs{c.axis}));
        ASSERT_EQ(h.init(2, 1), 0);
        HostTensor x({3, 2}, ZVELA_FLOAT32), y(c.y, ZVELA_FLOAT32);
        HostTensor i({static_cast<uint32_t>(c.idx.size())}, ZVELA_INT64, c.idx);
        EXPECT_EQ(h.forward({&x, &i}, {&y}), c.status);
    }
    OpHarness h("Gather", record_bytes(AxisAttrs{0}));
    ASSERT_EQ(h.init(2, 1), 0);
    HostTensor x({3, 2}, ZVELA_FLOAT32), y({1, 2}, ZVELA_FLOAT32);
    HostTensor fi({1}, ZVELA_FLOAT32, std::vector<float>{0});
    EXPECT_EQ(h.forward({&x, &fi}, {&y}), ZVELA_NOT_SUPPORTED);
    EXPECT_EQ(h.forward({&x, &fi, &fi}, {&y}), ZVELA_BAD_ARGUMENT);  // four tensors
    HostTensor odd({3, 2}, 8, 24), odd_y({1, 2}, 8, 8);
    HostTensor i({1}, ZVELA_INT64, std::vector<int64_t>{0});
    EXPECT_EQ(h.forward({&odd, &i}, {&odd_y}), ZVELA_NOT_SUPPORTED);

    zvela::TensorDesc dx = zvt::desc({3, 2}, ZVELA_UINT16), di = zvt::desc({4, 5}, ZVELA_INT64),
                      dy{};
    ASSERT_EQ(h.infer({&dx, &di}, {&dy}), 0);
    EXPECT_EQ(dy.dtype, static_cast<uint32_t>(ZVELA_UINT16));
    OpHarness bad("Gather", record_bytes(AxisAttrs{2}));
    ASSERT_EQ(bad.init(2, 1), 0);
    EXPECT_EQ(bad.infer({&dx, &di}, {&dy}), ZVELA_AXIS_OUT_OF_RANGE);
}

TEST_F(GatherDeathTest, AnIndexOutOfRangeStopsThePass) {
    const GatherModel m{"Gather", record_bytes(AxisAttrs{0}), {3, 2}, {1}, {3}, {1, 2}};
    const Bytes data = f32_bytes({1, 2, 3, 4, 5, 6});
    ZVT_EXPECT_ABORT(m.run(data, ZVELA_FLOAT32), "forward error code :10015");
}

TEST_F(GatherTest, GatherElementsReplacesOneCoordinate) {
    const GatherModel lit{
        "GatherElements", record_bytes(AxisAttrs{1}), {2, 2}, {2, 2}, {0, 0, 1, -1}, {2, 2}};
    auto r = lit.run(f32_bytes({1, 2, 3, 4}), ZVELA_FLOAT32);
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{1, 1, 4, 4}));

    const auto& cases = zvt::element_index_cases();
    for (const auto& c : cases) {
        const GatherModel m{
            "GatherElements", record_bytes(AxisAttrs{c.axis}), c.x, c.i, c.idx, c.i};
        const auto src = zvt::element_sources(c.x, c.axis, c.i, c.idx);
        SCOPED_TRACE("case " + std::to_string(&c - cases.data()));
        m.expect(src);
    }
}

TEST_F(GatherTest, GatherElementsRefusals) {
    OpHarness h("GatherElements", record_bytes(AxisAttrs{1}));
    ASSERT_EQ(h.init(2, 1), 0);
    HostTensor x({2, 2}, ZVELA_FLOAT32, std::vector<float>{1, 2, 3, 4}), y({2, 2}, ZVELA_FLOAT32);
    HostTensor far({2, 2}, ZVELA_INT64, std::vector<int64_t>{0, 2, 0, 0});
    HostTensor below({2, 2}, ZVELA_INT64, std::vector<int64_t>{0, 0, -3, 0});
    EXPECT_EQ(h.forward({&x, &far}, {&y}), ZVELA_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(h.forward({&x, &below}, {&y}), ZVELA_INDEX_OUT_OF_RANGE);
    HostTensor tall_i({3, 2}, ZVELA_INT64, std::vector<int64_t>(6)), tall_y({3, 2}, ZVELA_FLOAT32);
    EXPECT_EQ(h.forward({&x, &tall_i}, {&tall_y}), ZVELA_SHAPE_DISAGREES);
    EXPECT_EQ(h.forward({&x, &far, &far}, {&y}), ZVELA_BAD_ARGUMENT);

    // A scalar hands its one element to every output element.
    HostTensor scalar({}, ZVELA_INT32, std::vector<int32_t>{7}),
        i0({}, ZVELA_INT64, std::vector<int64_t>{0});
    HostTensor y3({3}, ZVELA_INT32);
    ASSERT_EQ(h.forward({&scalar, &i0}, {&y3}), 0);
    EXPECT_EQ(y3.as<int32_t>(), (std::vector<int32_t>{7, 7, 7}));

    zvela::TensorDesc dx = zvt::desc({2, 2}, ZVELA_INT8), di = zvt::desc({2, 2, 1}, ZVELA_INT64),
                      dy{};
    EXPECT_EQ(h.infer({&dx, &di}, {&dy}), ZVELA_SHAPE_DISAGREES);
    di = zvt::desc({2, 5}, ZVELA_INT64);
    ASSERT_EQ(h.infer({&dx, &di}, {&dy}), 0);
    EXPECT_EQ(dy.dtype, static_cast<uint32_t>(ZVELA_INT8));
    EXPECT_EQ(zvt::dims_of(dy.shape), (Dims{2, 5}));
}

TEST_F(GatherTest, GatherNDTakesSlicesAddressedByTuples) {
    struct Case {
        uint32_t batch_dims;
        Dims x, i;
        std::vector<int64_t> idx;
        Dims y;
        std::vector<float> want;
    };
    const std::vector<float> x2{1, 2, 3, 4};
    const std::vector<float> x222{0, 1, 2, 3, 4, 5, 6, 7};
    const Case cases[] = {
        {0, {2, 2}, {2, 2}, {1, 0, 0, 1}, {2}, {3, 2}},
        {0, {2, 2}, {2, 1}, {1, 0}, {2, 2}, {3, 4, 1, 2}},
        {0, {2, 2}, {1, 2}, {-1, -2}, {1}, {3}},
        {1, {2, 2, 2}, {2, 1}, {1, 0}, {2, 2}, {2, 3, 4, 5}},
        {1, {2, 2, 2}, {2, 2, 2}, {1, 1, 0, 1, 1, 0, 0, 0}, {2, 2}, {3, 1, 6, 4}},
        {0, {2, 2, 2}, {1, 3}, {1, 0, 1}, {1}, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        const GatherModel m{"GatherND", record_bytes(GatherNDAttrs{c.batch_dims}), c.x, c.i, c.idx,
                            c.y};
        const std::vector<float>& data = c.x.size() == 2 ? x2 : x222;
        auto r = m.run(f32_bytes(data), ZVELA_FLOAT32);
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<float>(), c.want);
        m.expect_shape();
    }
    // Every moved type keeps its bytes.
    const GatherModel m{"GatherND", record_bytes(GatherNDAttrs{0}), {3, 2, 2}, {2, 1}, {2, 0},
                        {2, 2, 2}};
    m.expect({8, 9, 10, 11, 0, 1, 2, 3});
}

TEST_F(GatherTest, GatherNDRefusals) {
    OpHarness h("GatherND", record_bytes(GatherNDAttrs{0}));
    ASSERT_EQ(h.init(2, 1), 0);
    HostTensor x({2, 2}, ZVELA_FLOAT32), y({2}, ZVELA_FLOAT32);
    HostTensor far({2, 2}, ZVELA_INT64, std::vector<int64_t>{1, 0, 0, 2});
    EXPECT_EQ(h.forward({&x, &far}, {&y}), ZVELA_INDEX_OUT_OF_RANGE);
    HostTensor deep({1, 3}, ZVELA_INT64, std::vector<int64_t>(3));
    EXPECT_EQ(h.forward({&x, &deep}, {&y}), ZVELA_NOT_BROADCASTABLE);
    HostTensor ok({2, 2}, ZVELA_INT64, std::vector<int64_t>{1, 0, 0, 1}), y1({1}, ZVELA_FLOAT32);
    EXPECT_EQ(h.forward({&x, &ok}, {&y1}), ZVELA_SHAPE_DISAGREES);

    OpHarness batched("GatherND", record_bytes(GatherNDAttrs{1}));
    ASSERT_EQ(batched.init(2, 1), 0);
    HostTensor x3({2, 2, 2}, ZVELA_FLOAT32), i3({3, 1}, ZVELA_INT64, std::vector<int64_t>(3));
    HostTensor y3({3, 2}, ZVELA_FLOAT32);
    EXPECT_EQ(batched.forward({&x3, &i3}, {&y3}), ZVELA_SHAPE_DISAGREES);

    zvela::TensorDesc dx = zvt::desc({2, 3, 4}, ZVELA_UINT32), di = zvt::desc({5, 2}, ZVELA_INT64),
                      dy{};
    ASSERT_EQ(h.infer({&dx, &di}, {&dy}), 0);
    EXPECT_EQ(zvt::dims_of(dy.shape), (Dims{5, 4}));
    EXPECT_EQ(dy.dtype, static_cast<uint32_t>(ZVELA_UINT32));
    EXPECT_EQ(zvt::dims_of(dx.shape), (Dims{2, 3, 4}));  // the input's record is left alone
    di = zvt::desc({5, 4}, ZVELA_INT64);
    EXPECT_EQ(h.infer({&dx, &di}, {&dy}), ZVELA_NOT_BROADCASTABLE);
}

TEST_F(GatherDeathTest, GatherElementsAndGatherNDRefuseTypesWithoutAWidth) {
    OpHarness elements("GatherElements", record_bytes(AxisAttrs{1}));
    ASSERT_EQ(elements.init(2, 1), 0);
    HostTensor h16({2, 2}, ZVELA_FLOAT16), y16({2, 2}, ZVELA_FLOAT16);
    HostTensor i({2, 2}, ZVELA_INT64, std::vector<int64_t>(4));
    ZVT_EXPECT_ABORT(elements.forward({&h16, &i}, {&y16}), "do not support Float16!");

    OpHarness nd("GatherND", record_bytes(GatherNDAttrs{0}));
    ASSERT_EQ(nd.init(2, 1), 0);
    HostTensor d64({2, 2}, ZVELA_FLOAT64), y64({2}, ZVELA_FLOAT64);
    HostTensor tuples({2, 2}, ZVELA_INT64, std::vector<int64_t>{1, 0, 0, 1});
    ZVT_EXPECT_ABORT(nd.forward({&d64, &tuples}, {&y64}), "do not support this type!");
}

}  // namespace
