/*
 * Tests the operators that copy a tensor under another shape or report its shape and size. One
 * table of copy cases feeds the tests of element moves, of refused or shared output storage and of
 * inference. Whole models go through NodeModel or ModelBuilder, while OpHarness calls init, infer
 * and forward directly, with init first, to pin exact status codes. The last test cuts attribute
 * records one byte short, also for the concat, split and gather operators.
 */
#include <gtest/gtest.h>

#include "support/attrs.h"
#include "support/movement.h"
#include "support/node_model.h"
#include "support/op_harness.h"

namespace {

using zvt::AxisAttrs;
using zvt::Bytes;
using zvt::HostTensor;
using zvt::OpHarness;
using zvt::record_bytes;

// Copies are compared byte for byte, so mixing narrow and wide types shows that the amount moved
// follows the element width.
const uint32_t kMovedTypes[] = {ZVELA_UINT8, ZVELA_UINT16, ZVELA_FLOAT32, ZVELA_BOOL,
                                ZVELA_INT64, ZVELA_UINT32, ZVELA_UINT64,  ZVELA_INT16};

// Packs the axes into the fixed record Unsqueeze reads. Slots that are not given stay zero, so the
// count tells real axes from unused slots. Only the first eight axes are copied while the count
// keeps the list's full length, so pass at most eight.
Bytes unsqueeze_attr(std::vector<int32_t> axes) {
    zvt::UnsqueezeAttrs a{{}, static_cast<int32_t>(axes.size())};
    for (size_t i = 0; i < axes.size() && i < 8; ++i) a.axes[i] = axes[i];
    return record_bytes(a);
}

// One copying operator, with the output shape to declare and its attribute record. The tests that
// use it feed an input of [2, 1, 3, 4], so the dimensions here must multiply to 24.
struct CopyCase {
    const char* op;
    std::vector<uint32_t> out_dims;
    Bytes attrs;
};

// Flatten at axis 1 splits [2, 1, 3, 4] into 2 and 1*3*4 = 12. Unsqueeze at axis 1 adds a second
// dimension of 1 next to the one already there. Reshape, Squeeze and Identity carry no attributes,
// so their new shape comes from the declared output alone.
std::vector<CopyCase> copy_cases() {
    return {{"Reshape", {6, 4}, {}},
            {"Flatten", {2, 12}, record_bytes(AxisAttrs{1})},
            {"Squeeze", {2, 3, 4}, {}},
            {"Unsqueeze", {2, 1, 1, 3, 4}, unsqueeze_attr({1})},
            {"Identity", {2, 1, 3, 4}, {}}};
}

class ShapeOps : public zvt::LibraryTest {};
// GoogleTest runs suites whose names end in DeathTest before the others, which is why the aborting
// test has its own fixture.
class ShapeOpsDeathTest : public zvt::LibraryTest {};

TEST_F(ShapeOps, CopyOperatorsMoveEveryElementType) {
    for (const CopyCase& c : copy_cases()) {
        for (uint32_t dtype : kMovedTypes) {
            SCOPED_TRACE(std::string(c.op) + " type " + std::to_string(dtype));
            const Bytes data = zvt::pattern(24, zvt::dtype_width(dtype));
            auto r = zvt::NodeModel{c.op,
                                    c.attrs,
                                    {zvt::raw_tensor({2, 1, 3, 4}, dtype, data)},
                                    {{c.out_dims, dtype}}}
                         .run();
            // An assertion rather than an expectation, because the next lines index the outputs of
            // a run that must have succeeded.
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].dims, c.out_dims);
            EXPECT_EQ(r.outputs[0].data, data);
        }
    }
}

TEST_F(ShapeOps, CopyOperatorsRefuseAnOutputTooSmallAndSkipSharedStorage) {
    for (const CopyCase& c : copy_cases()) {
        SCOPED_TRACE(c.op);
        OpHarness h(c.op, c.attrs);
        ASSERT_EQ(h.init(1, 1), 0);
        HostTensor x({2, 1, 3, 4}, ZVELA_FLOAT32, std::vector<float>(24, 1.0f));
        // One element short of the input's 24, the smallest shortfall that has to be refused.
        HostTensor small({23}, ZVELA_FLOAT32);
        EXPECT_EQ(h.forward({&x}, {&small}), ZVELA_SHAPE_DISAGREES);
        // Planned on the input's storage: nothing to move, so the recorded size does not matter.
        small.t.data = x.t.data;
        EXPECT_EQ(h.forward({&x}, {&small}), 0);
    }
}

// Where the harness hands a forward error back as a status, a whole model run turns it into an
// abort. The output declares five floats for six input values, so the copy fails.
TEST_F(ShapeOpsDeathTest, AFailingCopyStopsThePass) {
    const zvt::NodeModel m{
        "Identity", {}, {zvt::f32({2, 3}, {1, 2, 3, 4, 5, 6})}, {{{5}, ZVELA_FLOAT32}}};
    ZVT_EXPECT_ABORT(m.run(), "forward error code :10024");
}

TEST_F(ShapeOps, ReshapeMovesAlignedStorageIdentityOnlyTheDimensions) {
    // [1, 3, 5, 5] float32, channel-aligned: each 25-float plane is stored in 28 floats.
    std::vector<float> stored(84);
    // Values run from 1 to 84 and are never zero, so a copied padding float can be told from one
    // left untouched.
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<float>(i + 1);
    for (const char* op : {"Reshape", "Identity"}) {
        SCOPED_TRACE(op);
        OpHarness h(op);
        ASSERT_EQ(h.init(1, 1), 0);
        HostTensor x({1, 3, 5, 5}, ZVELA_FLOAT32, stored);
        x.t.aligned = 1;
        // A flat output of 84 floats has room for all of the aligned storage, 3 planes of 28.
        HostTensor y({84}, ZVELA_FLOAT32);
        ASSERT_EQ(h.forward({&x}, {&y}), 0);
        std::vector<float> want = stored;
        // Identity moves 1*3*5*5 = 75 floats straight from the start of storage, padding between
        // planes included, and leaves the last nine at zero. Reshape moves all 84.
        if (std::string(op) == "Identity") std::fill(want.begin() + 75, want.end(), 0.0f);
        EXPECT_EQ(y.as<float>(), want);
    }
}

TEST_F(ShapeOps, FlattenAndUnsqueezeInferTheirShapes) {
    struct Case {
        const char* op;
        std::vector<uint32_t> in;
        Bytes attrs;
        int status;
        std::vector<uint32_t> want;
    };
    // Flatten multiplies the dimensions before the axis and those from it on: axis -1 of [2, 3, 4]
    // is 2, giving [6, 4]. Axes from -3 to 3 are valid, and a zero dimension makes both results 0.
    // Unsqueeze counts its axes in the output's rank: -4 and 1 on [3, 4] are positions 0 and 1 of
    // four, giving [1, 1, 3, 4]. A repeated axis is refused, and so is growing a rank 4 input by
    // four.
    const Case cases[] = {
        {"Flatten", {2, 3, 4}, record_bytes(AxisAttrs{1}), 0, {2, 12}},
        {"Flatten", {2, 3, 4}, record_bytes(AxisAttrs{0}), 0, {1, 24}},
        {"Flatten", {2, 3, 4}, record_bytes(AxisAttrs{3}), 0, {24, 1}},
        {"Flatten", {2, 3, 4}, record_bytes(AxisAttrs{-1}), 0, {6, 4}},
        {"Flatten", {2, 0, 4}, record_bytes(AxisAttrs{2}), 0, {0, 0}},
        {"Flatten", {2, 3, 4}, record_bytes(AxisAttrs{4}), ZVELA_AXIS_OUT_OF_RANGE, {}},
        {"Flatten", {2, 3, 4}, record_bytes(AxisAttrs{-4}), ZVELA_AXIS_OUT_OF_RANGE, {}},
        {"Unsqueeze", {3, 4}, unsqueeze_attr({0, 3}), 0, {1, 3, 4, 1}},
        {"Unsqueeze", {3, 4}, unsqueeze_attr({-1}), 0, {3, 4, 1}},
        {"Unsqueeze", {3, 4}, unsqueeze_attr({-4, 1}), 0, {1, 1, 3, 4}},
        {"Unsqueeze", {3, 4}, unsqueeze_attr({}), 0, {3, 4}},
        {"Unsqueeze", {3, 4}, unsqueeze_attr({3}), ZVELA_AXIS_OUT_OF_RANGE, {}},
        {"Unsqueeze", {3, 4}, unsqueeze_attr({-4}), ZVELA_AXIS_OUT_OF_RANGE, {}},
        {"Unsqueeze", {3, 4}, unsqueeze_attr({0, 0}), ZVELA_AXIS_OUT_OF_RANGE, {}},
        {"Unsqueeze", {2, 2, 2, 2}, unsqueeze_attr({0, 1, 2, 3}), ZVELA_AXIS_OUT_OF_RANGE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(&c - cases));
        // The declared output of 64 elements matches none of the expected shapes, so a passing
        // comparison can only come from inference.
        const zvt::NodeModel m{c.op,
                               c.attrs,
                               {zvt::f32(c.in, std::vector<float>(zvt::count_of(c.in)))},
                               {{{64}, ZVELA_FLOAT32}}};
        auto r = m.shape_blocks();
        ASSERT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(zvt::dims_of(r.shapes[0]), c.want);
        }
    }
}

TEST_F(ShapeOps, InferenceKeepsTheElementTypeAndChecksTheInputCount) {
    for (const CopyCase& c : copy_cases()) {
        SCOPED_TRACE(c.op);
        OpHarness h(c.op, c.attrs);
        ASSERT_EQ(h.init(1, 1), 0);
        // The output descriptor starts zeroed, so the type checked below must have been written by
        // inference.
        zvela::TensorDesc x = zvt::desc({2, 1, 3, 4}, ZVELA_UINT64), y{};
        ASSERT_EQ(h.infer({&x}, {&y}), 0);
        EXPECT_EQ(y.dtype, static_cast<uint32_t>(ZVELA_UINT64));
        EXPECT_EQ(y.values, nullptr);
        const std::string op = c.op;
        // These three infer the input's shape unchanged. Squeeze does so too, although its copy
        // case declares [2, 3, 4] as the output.
        if (op == "Reshape" || op == "Identity" || op == "Squeeze") {
            EXPECT_EQ(zvt::dims_of(y.shape), (std::vector<uint32_t>{2, 1, 3, 4}));
        }
        zvela::TensorDesc extra = zvt::desc({4}, ZVELA_INT64);
        // Reshape and Identity tolerate a second input, while the other copy operators refuse it
        // during inference.
        const int want = op == "Reshape" || op == "Identity" ? 0 : ZVELA_WRONG_INPUT_COUNT;
        EXPECT_EQ(h.infer({&x, &extra}, {&y}), want);
    }
}

TEST_F(ShapeOps, UnsqueezeForwardNeedsExactlyOneInputAndOneOutput) {
    OpHarness h("Unsqueeze", unsqueeze_attr({0}));
    // Init accepts two inputs here, so the count is enforced only when forward runs.
    ASSERT_EQ(h.init(2, 1), 0);
    HostTensor x({3}, ZVELA_FLOAT32), axes({1}, ZVELA_INT64), y({1, 3}, ZVELA_FLOAT32);
    EXPECT_EQ(h.forward({&x, &axes}, {&y}), -1);
}

TEST_F(ShapeOps, ShapeWritesTheDimensionsAsInt64) {
    const zvt::NodeModel model{
        "Shape", {}, {zvt::f32({2, 3, 4}, std::vector<float>(24))}, {{{3}, ZVELA_INT64}}};
    auto r = model.run(2);
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].dtype, static_cast<uint32_t>(ZVELA_INT64));
    EXPECT_EQ(r.outputs[0].dims, (std::vector<uint32_t>{3}));
    EXPECT_EQ(r.outputs[0].as<int64_t>(), (std::vector<int64_t>{2, 3, 4}));
    // Inference hands the input's shape on as int32, for shape computations that read it.
    auto s = model.shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dims, (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(s.outputs[0].dtype, static_cast<uint32_t>(ZVELA_INT32));

    OpHarness h("Shape");
    ASSERT_EQ(h.init(1, 1), 0);
    // Forward rewrites the output's shape to [rank]. A scalar has rank 0, so the output that began
    // as [4] ends as rank 1 with a dimension of 0.
    HostTensor scalar({}, ZVELA_FLOAT32), dims({4}, ZVELA_INT64);
    ASSERT_EQ(h.forward({&scalar}, {&dims}), 0);
    EXPECT_EQ(dims.t.shape.rank, 1u);
    EXPECT_EQ(dims.t.shape.dims[0], 0u);
    HostTensor too_small({2}, ZVELA_INT64);
    // After the scalar call the tensor fed in here has rank 1, so one int64 is written and two
    // slots are enough. The rank 3 input below needs three.
    EXPECT_EQ(h.forward({&dims}, {&too_small}), 0);
    HostTensor rank3({2, 3, 4}, ZVELA_FLOAT32);
    EXPECT_EQ(h.forward({&rank3}, {&too_small}), ZVELA_SHAPE_DISAGREES);
}

TEST_F(ShapeOps, SizeCountsStoredElements) {
    for (uint8_t aligned : {0, 1}) {
        SCOPED_TRACE(aligned);
        zvt::ModelBuilder b;
        // The flag changes only how the planes are stored. The caller still feeds 75 values, but
        // Size reports 3*28 = 84 when it is set.
        b.input("x", {1, 3, 5, 5}).aligned = aligned;
        b.tensor("n", {1}, ZVELA_INT64);
        b.node("Size", {"x"}, {"n"});
        b.output("n");
        auto r = zvt::run_model(b.finish(), {zvt::f32({1, 3, 5, 5}, std::vector<float>(75))});
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<int64_t>(), (std::vector<int64_t>{aligned ? 84 : 75}));
    }
    OpHarness h("Size");
    ASSERT_EQ(h.init(1, 1), 0);
    // The result is one int64, so a single int32 slot of four bytes is too small.
    HostTensor x({2, 2}, ZVELA_FLOAT32), four_bytes({1}, ZVELA_INT32);
    EXPECT_EQ(h.forward({&x}, {&four_bytes}), ZVELA_SHAPE_DISAGREES);
    // The same small output now yields -1, which shows that the input count is checked before the
    // output's size.
    EXPECT_EQ(h.forward({&x, &x}, {&four_bytes}), -1);
}

TEST_F(ShapeOps, ShortAttributeRecordsAreRefusedAtInit) {
    struct Case {
        const char* op;
        size_t needed;  // bytes of a valid record the operator reads
        Bytes valid;
    };
    // Split needs 8 bytes for its header and 4 more for each listed section, so two sections need
    // 16. Unsqueeze needs the full 36 bytes even for one axis, because its axes array has a fixed
    // size.
    const Case cases[] = {
        {"Flatten", 4, record_bytes(AxisAttrs{1})},
        {"Unsqueeze", 36, unsqueeze_attr({0})},
        {"Concat", 4, record_bytes(AxisAttrs{0})},
        {"Split", 8, zvt::split_attrs(0, {})},
        {"Split", 16, zvt::split_attrs(0, {1, 1})},
        {"Gather", 4, record_bytes(AxisAttrs{0})},
        {"GatherElements", 4, record_bytes(AxisAttrs{0})},
        {"GatherND", 4, record_bytes(zvt::GatherNDAttrs{0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        EXPECT_EQ(OpHarness(c.op, c.valid).init(1, 1), 0);
        // Cuts the record to one byte less than the operator needs, which tests the exact boundary
        // and not just an empty record.
        Bytes shorter(c.valid.begin(), c.valid.begin() + (c.needed - 1));
        EXPECT_EQ(OpHarness(c.op, shorter).init(1, 1), ZVELA_BAD_ARGUMENT);
    }
    // The record is long enough here, so the refusal comes from the negative second field and not
    // from the length.
    EXPECT_EQ(OpHarness("Split", record_bytes(zvt::SplitHead{0, -1})).init(1, 1),
              ZVELA_BAD_ARGUMENT);
}

}  // namespace
