/*
 * Checks that Concat joins tensors and Split cuts them along one axis, byte for byte, and that
 * both refuse shapes, axes and types they cannot handle. Value tests fill the inputs with
 * patterned bytes, run a one-node model and compare the output with bytes gathered through
 * zvt::place, which maps each element of the whole tensor to a piece and an index in it. The same
 * models are then asked for their inferred shapes. Refusals, inference details and packed layouts
 * go through OpHarness, which needs init with the input and output counts before infer or forward.
 */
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
using zvt::HostTensor;
using zvt::OpHarness;
using zvt::Placement;
using zvt::record_bytes;
using zvt::split_attrs;

// Covers element widths of 1, 2, 4 and 8 bytes. Float16 and float64 stay out because Split aborts
// on them, as the death test shows.
const uint32_t kTypes[] = {ZVELA_FLOAT32, ZVELA_INT8,   ZVELA_UINT16, ZVELA_INT32,
                           ZVELA_INT64,   ZVELA_UINT32, ZVELA_UINT64};

struct ConcatCase {
    std::vector<Dims> in;
    int32_t axis;
    Dims out;
};

// Negative axes count from the end: -1 of rank 3 is axis 2, where 4 + 1 + 2 = 7, and -3 of rank 4
// is axis 1, where 2 + 3 = 5. The last row has a single input, so Concat becomes a plain copy.
const ConcatCase kConcat[] = {
    {{{2, 3}, {2, 5}}, 1, {2, 8}},
    {{{2, 3}, {4, 3}}, 0, {6, 3}},
    {{{2, 3, 4}, {2, 3, 1}, {2, 3, 2}}, -1, {2, 3, 7}},
    {{{1, 2, 3, 2}, {1, 3, 3, 2}}, -3, {1, 5, 3, 2}},
    {{{3, 2}}, 0, {3, 2}},
};

class ConcatSplit : public zvt::LibraryTest {};
// A separate suite, since GoogleTest runs suites whose names end in DeathTest before the others.
class ConcatSplitDeathTest : public zvt::LibraryTest {};

TEST_F(ConcatSplit, ConcatJoinsAlongTheAxisForEveryType) {
    for (const ConcatCase& c : kConcat) {
        for (uint32_t dtype : kTypes) {
            SCOPED_TRACE("case " + std::to_string(&c - kConcat) + " type " + std::to_string(dtype));
            const size_t w = zvt::dtype_width(dtype);
            zvt::NodeModel m{"Concat", record_bytes(AxisAttrs{c.axis}), {}, {{c.out, dtype}}};
            for (size_t i = 0; i < c.in.size(); ++i)
                m.inputs.push_back(
                    zvt::raw_tensor(c.in[i], dtype, zvt::pattern(count_of(c.in[i]), w, i)));
            const std::vector<zvt::TensorData>& inputs = m.inputs;
            auto r = m.run();
            ASSERT_EQ(r.status, 0) << r.stage;
            // zvt::place is given the axis counted from the front, so a negative one is resolved
            // here, independently of the operator.
            const int axis = c.axis < 0 ? c.axis + static_cast<int>(c.out.size()) : c.axis;
            Bytes want;
            // Output elements are visited in storage order. For {2, 3} and {2, 5} on axis 1,
            // output element 3 is element 0 of the second input and output element 8 is element 3
            // of the first, which at 4 bytes each means bytes 12 to 15.
            for (const Placement& p : zvt::place(c.out, c.in, axis))
                want.insert(want.end(), inputs[p.piece].data.begin() + p.index * w,
                            inputs[p.piece].data.begin() + (p.index + 1) * w);
            EXPECT_EQ(r.outputs[0].data, want);

            auto s = m.shape_blocks();
            ASSERT_EQ(s.status, 0);
            EXPECT_EQ(zvt::dims_of(s.shapes[0]), c.out);
        }
    }
}

TEST_F(ConcatSplit, ConcatMovesChannelPackedInputsAsStored) {
    // Packs of 4 float32 channels: one stored element is 16 bytes.
    const Dims a{1, 2, 3, 2}, b{1, 2, 1, 2}, y{1, 2, 4, 2};
    const Bytes da = zvt::pattern(count_of(a), 16, 1), db = zvt::pattern(count_of(b), 16, 2);
    HostTensor ta(a, ZVELA_FLOAT32, da), tb(b, ZVELA_FLOAT32, db);
    HostTensor ty(y, ZVELA_FLOAT32, count_of(y) * 16);
    // The dims count stored elements, not channels, so the pack is set separately and has to be
    // the same on all three tensors. The buffers are 12, 4 and 16 elements of 16 bytes.
    for (HostTensor* t : {&ta, &tb, &ty}) t->t.pack = 4;
    OpHarness h("Concat", record_bytes(AxisAttrs{2}));
    ASSERT_EQ(h.init(2, 1), 0);
    ASSERT_EQ(h.forward({&ta, &tb}, {&ty}), 0);
    Bytes want;
    for (const Placement& p : zvt::place(y, {a, b}, 2)) {
        const Bytes& src = p.piece == 0 ? da : db;
        want.insert(want.end(), src.begin() + p.index * 16, src.begin() + (p.index + 1) * 16);
    }
    EXPECT_EQ(ty.buf, want);
}

// Inference and forward are tested apart because forward checks the axis and shapes again for
// itself.
TEST_F(ConcatSplit, ConcatInferenceAndForwardRefusals) {
    struct Infer {
        std::vector<Dims> in;
        int32_t axis;
        int status;
    };
    const Infer infer_cases[] = {
        {{{1, 3}, {1, 3}}, 0, 0},
        {{{1, 3}, {1, 3, 1}}, 0, ZVELA_NOT_BROADCASTABLE},
        {{{1, 3}, {2, 4}}, 0, ZVELA_NOT_BROADCASTABLE},
        {{{1, 3}, {1, 3}}, 2, ZVELA_AXIS_OUT_OF_RANGE},
        {{{1, 3}, {1, 3}}, -3, ZVELA_AXIS_OUT_OF_RANGE},
    };
    for (const Infer& c : infer_cases) {
        SCOPED_TRACE("infer case " + std::to_string(&c - infer_cases));
        OpHarness h("Concat", record_bytes(AxisAttrs{c.axis}));
        ASSERT_EQ(h.init(2, 1), 0);
        zvela::TensorDesc a = zvt::desc(c.in[0], ZVELA_UINT16), b = zvt::desc(c.in[1]), y{};
        EXPECT_EQ(h.infer({&a, &b}, {&y}), c.status);
        // Checked for failing cases too: y starts zeroed, so the output type is taken from the
        // first input even when the shapes or the axis are then refused. The second input's type
        // plays no part.
        EXPECT_EQ(y.dtype, static_cast<uint32_t>(ZVELA_UINT16));
    }

    HostTensor a({2, 3}, ZVELA_FLOAT32), b({2, 5}, ZVELA_FLOAT32), y({2, 8}, ZVELA_FLOAT32);
    OpHarness bad_axis("Concat", record_bytes(AxisAttrs{2}));
    ASSERT_EQ(bad_axis.init(2, 1), 0);
    EXPECT_EQ(bad_axis.forward({&a, &b}, {&y}), ZVELA_AXIS_OUT_OF_RANGE);

    OpHarness h("Concat", record_bytes(AxisAttrs{1}));
    ASSERT_EQ(h.init(2, 1), 0);
    // This valid call sets the baseline, 3 + 5 = 8 columns, so the refusals after it come from the
    // one tensor that was changed. The pack of b is altered further down, and later uses of b
    // would see it.
    ASSERT_EQ(h.forward({&a, &b}, {&y}), 0);
    HostTensor narrow({2, 7}, ZVELA_FLOAT32);
    EXPECT_EQ(h.forward({&a, &b}, {&narrow}), ZVELA_SHAPE_DISAGREES);
    HostTensor short_b({1, 5}, ZVELA_FLOAT32);  // one row where the output has two
    EXPECT_EQ(h.forward({&a, &short_b}, {&y}), ZVELA_SHAPE_DISAGREES);
    // Different packs are moved as groups of 8 values, which these inputs do not hold.
    b.t.pack = 4;
    EXPECT_EQ(h.forward({&a, &b}, {&y}), ZVELA_NOT_SUPPORTED);
    HostTensor s8({2, 3}, 8, 64), y8({2, 8}, 8, 64);
    EXPECT_EQ(h.forward({&s8, &s8}, {&y8}), ZVELA_NOT_SUPPORTED);
}

struct SplitCase {
    Dims in;
    int32_t axis;
    std::vector<int32_t> sizes;  // empty: equal pieces
    std::vector<Dims> out;
};

// With no sizes given, the extent is divided by the number of outputs and rounded down: 7 / 3
// gives three pieces of 2 and leaves the last row uncopied. Explicit sizes may also stop short of
// the extent, as in the last row, and a piece may be 0 long.
const SplitCase kSplit[] = {
    {{4, 6}, 1, {2, 4}, {{4, 2}, {4, 4}}},
    {{4, 6}, 1, {}, {{4, 2}, {4, 2}, {4, 2}}},
    {{7, 2}, 0, {}, {{2, 2}, {2, 2}, {2, 2}}},
    {{2, 3, 4}, -1, {1, 0, 3}, {{2, 3, 1}, {2, 3, 0}, {2, 3, 3}}},
    {{2, 3, 5}, -2, {2}, {{2, 2, 5}}},
};

TEST_F(ConcatSplit, SplitCutsConsecutivePiecesForEveryType) {
    for (const SplitCase& c : kSplit) {
        for (uint32_t dtype : kTypes) {
            SCOPED_TRACE("case " + std::to_string(&c - kSplit) + " type " + std::to_string(dtype));
            const size_t w = zvt::dtype_width(dtype);
            const Bytes data = zvt::pattern(count_of(c.in), w);
            zvt::NodeModel m{
                "Split", split_attrs(c.axis, c.sizes), {zvt::raw_tensor(c.in, dtype, data)}};
            for (const Dims& y : c.out) m.outputs.push_back({y, dtype});
            auto r = m.run();
            ASSERT_EQ(r.status, 0) << r.stage;

            // Each output is the whole tensor's coordinates inside its range on the axis.
            const int axis = c.axis < 0 ? c.axis + static_cast<int>(c.in.size()) : c.axis;
            // zvt::place needs pieces that cover the whole input, so whatever the outputs leave
            // over becomes one extra piece. For {7, 2} in three pieces, used is 6 and rest is {1,
            // 2}. New table rows must keep the sum of the pieces within the extent, because it is
            // subtracted from it.
            std::vector<Dims> pieces = c.out;
            Dims rest = c.in;
            uint32_t used = 0;
            for (const Dims& p : pieces) used += p[axis];
            rest[axis] -= used;
            pieces.push_back(rest);
            std::vector<Bytes> want(pieces.size());
            const std::vector<Placement> where = zvt::place(c.in, pieces, axis);
            // Walking the input in storage order and appending to the owning piece leaves every
            // piece in its own storage order, so p.index is not needed. A piece of length 0
            // receives nothing and its expected bytes stay empty.
            for (uint64_t flat = 0; flat < where.size(); ++flat) {
                const Placement& p = where[flat];
                want[p.piece].insert(want[p.piece].end(), data.begin() + flat * w,
                                     data.begin() + (flat + 1) * w);
            }
            // The loop ends at the real outputs; the extra piece has no output to compare with.
            for (size_t k = 0; k < c.out.size(); ++k) {
                EXPECT_EQ(r.outputs[k].data, want[k]) << "output " << k;
            }

            auto s = m.shape_blocks();
            ASSERT_EQ(s.status, 0);
            for (size_t k = 0; k < c.out.size(); ++k)
                EXPECT_EQ(zvt::dims_of(s.shapes[k]), c.out[k]);
        }
    }
}

TEST_F(ConcatSplit, SplitInferenceTypesEveryOutput) {
    OpHarness h("Split", split_attrs(0, {}));
    ASSERT_EQ(h.init(1, 3), 0);
    zvela::TensorDesc x = zvt::desc({7, 2}, ZVELA_UINT64), y0{}, y1{}, y2{};
    ASSERT_EQ(h.infer({&x}, {&y0, &y1, &y2}), 0);
    for (const zvela::TensorDesc* y : {&y0, &y1, &y2}) {
        EXPECT_EQ(y->dtype, static_cast<uint32_t>(ZVELA_UINT64));
        EXPECT_EQ(zvt::dims_of(y->shape), (Dims{2, 2}));
    }
}

TEST_F(ConcatSplit, SplitRefusesSizesThatDoNotMatch) {
    struct Case {
        int32_t axis;
        std::vector<int32_t> sizes;
        int n_out;
        int status;
    };
    // The number of sizes must match the outputs even when the sum fits: {2, 2, 2} adds up to 6
    // but is refused for two outputs. For rank 2 the valid axes are -2 to 1, and this is checked
    // with and without explicit sizes.
    const Case cases[] = {
        {1, {2, 4}, 2, 0},
        {1, {2, 4}, 3, ZVELA_SHAPE_DISAGREES},     // fewer sizes than outputs
        {1, {2, 2, 2}, 2, ZVELA_SHAPE_DISAGREES},  // more sizes than outputs
        {1, {4, 4}, 2, ZVELA_SHAPE_DISAGREES},     // pieces longer than the extent
        {1, {-1, 4}, 2, ZVELA_SHAPE_DISAGREES},
        {2, {2, 4}, 2, ZVELA_AXIS_OUT_OF_RANGE},
        {-3, {}, 2, ZVELA_AXIS_OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        OpHarness h("Split", split_attrs(c.axis, c.sizes));
        ASSERT_EQ(h.init(1, c.n_out), 0);
        HostTensor x({4, 6}, ZVELA_INT32);
        std::vector<HostTensor> outs;
        // Each output has room for the whole input, so a refusal comes from the sizes or the axis
        // and not from lack of space. The first case shows that forward accepts outputs larger
        // than their pieces.
        for (int k = 0; k < c.n_out; ++k) outs.emplace_back(Dims{4, 6}, ZVELA_INT32);
        std::vector<HostTensor*> out_ptrs;
        std::vector<zvela::TensorDesc> descs(c.n_out);
        std::vector<zvela::TensorDesc*> desc_ptrs;
        // Addresses are taken in a second loop, once outs has stopped growing; a reallocation
        // during emplace_back would leave earlier pointers dangling.
        for (int k = 0; k < c.n_out; ++k) {
            out_ptrs.push_back(&outs[k]);
            desc_ptrs.push_back(&descs[k]);
        }
        zvela::TensorDesc xd = zvt::desc({4, 6}, ZVELA_INT32);
        EXPECT_EQ(h.infer({&xd}, desc_ptrs), c.status);
        EXPECT_EQ(h.forward({&x}, out_ptrs), c.status);
    }
    OpHarness h("Split", split_attrs(1, {2, 4}));
    ASSERT_EQ(h.init(1, 2), 0);
    // The second piece needs 4 x 4 = 16 elements and y1 holds 12.
    HostTensor x({4, 6}, ZVELA_INT32), y0({4, 2}, ZVELA_INT32), y1({4, 3}, ZVELA_INT32);
    EXPECT_EQ(h.forward({&x}, {&y0, &y1}), ZVELA_SHAPE_DISAGREES);
}

// Float64 is fatal for Split when there is data to move; with no elements the call returns 0
// without reaching that refusal.
TEST_F(ConcatSplit, SplitOfAnEmptyTensorCopiesNothingWhateverItsType) {
    OpHarness h("Split", split_attrs(1, {}));
    ASSERT_EQ(h.init(1, 2), 0);
    HostTensor empty({0, 2}, ZVELA_FLOAT64), y0({0, 1}, ZVELA_FLOAT64), y1({0, 1}, ZVELA_FLOAT64);
    EXPECT_EQ(h.forward({&empty}, {&y0, &y1}), 0);
}

TEST_F(ConcatSplitDeathTest, SplitOfFloat16OrFloat64IsFatal) {
    OpHarness h("Split", split_attrs(0, {}));
    ASSERT_EQ(h.init(1, 2), 0);
    HostTensor d({4, 2}, ZVELA_FLOAT64), h16({4, 2}, ZVELA_FLOAT16);
    // The same float64 outputs serve both calls, so the two different messages follow from the
    // input's type.
    HostTensor y0({2, 2}, ZVELA_FLOAT64), y1({2, 2}, ZVELA_FLOAT64);
    ZVT_EXPECT_ABORT(h.forward({&d}, {&y0, &y1}), "do not support this type!");
    ZVT_EXPECT_ABORT(h.forward({&h16}, {&y0, &y1}), "do not support Float16!");
}

}  // namespace
