/*
 * Runs OneHot and CumSum from attribute record to output bytes and checks what they refuse.
 * OneHotModel::node and cumsum_model turn a case into a NodeModel, whose run gives a status, a
 * stage and output data, and whose shapes gives the inferred dims and type. OneHot results are
 * compared with bytes written out by hand, CumSum results mostly with cumsum_reference. Some
 * refusals drive an OpHarness directly, where init has to succeed before infer or forward is
 * called.
 */
#include <gtest/gtest.h>

#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/movement.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_movement.h"

namespace {

using zvt::AttrWriter;
using zvt::AxisAttrs;
using zvt::Bytes;
using zvt::bytes_of;
using zvt::count_of;
using zvt::CumSumAttrs;
using zvt::Dims;
using zvt::HostTensor;
using zvt::OpHarness;
using zvt::record_bytes;

using OneHotCumSum = zvt::PublishListTest;

// indices, depth (published) and values -> OneHot -> y.
struct OneHotModel {
    // The shape of the indices. The output shape is not stored but derived from it by y().
    Dims x;
    uint32_t x_type;
    int32_t axis;
    int32_t depth;
    uint32_t v_type, y_type;

    // The indices' shape with an axis of length depth inserted. The axis counts in the output's
    // rank, one more than that of x, hence the + 1: for x = [2] and axis -1 the position is -1 + 1
    // + 1 = 1, giving [2, depth]. The axis must lie in range, as insert does not check it.
    Dims y() const {
        Dims d = x;
        const int a = axis < 0 ? axis + static_cast<int>(x.size()) + 1 : axis;
        d.insert(d.begin() + a, static_cast<uint32_t>(depth));
        return d;
    }
    // idx and values are raw bytes in x_type and v_type, and values holds the off value before the
    // on value. With publish_depth the depth is an Int32 list ended by -1 and marked as published;
    // without it, a one-element Int64 constant, which shape inference refuses.
    zvt::NodeModel node(const Bytes& idx, const Bytes& values, bool publish_depth = true) const {
        zvt::NodeModel m{
            "OneHot",
            record_bytes(AxisAttrs{axis}),
            {zvt::raw_tensor(x, x_type, idx),
             publish_depth ? zvt::int32_list({2}, {depth, -1})
                           : zvt::make_tensor({1}, ZVELA_INT64, std::vector<int64_t>{depth}),
             zvt::raw_tensor({2}, v_type, values)},
            {{y(), y_type}}};
        (publish_depth ? m.published : m.const_inputs) = {1};
        return m;
    }
};

TEST_F(OneHotCumSum, OneHotMarksOnePositionPerIndex) {
    struct Case {
        OneHotModel m;
        Bytes idx, values;
        Bytes expect;
    };
    // The first case marks positions 0 and 2 of rows of 3, giving 1 0 0 and 0 0 1. Float values
    // are cut towards zero for integer outputs: -1.5 and 2.7 become -1 and 2 as Int32, but 0 and 2
    // as Uint8, which has no negatives. Float indices are cut the same way: 1.9, -0.5 and -1.2
    // name positions 1, 0 and -1, and -1 is the last of 3.
    const Case cases[] = {
        {{{2}, ZVELA_INT64, -1, 3, ZVELA_FLOAT32, ZVELA_FLOAT32},
         bytes_of<int64_t>({0, 2}),
         bytes_of<float>({0, 1}),
         bytes_of<float>({1, 0, 0, 0, 0, 1})},
        {{{2}, ZVELA_INT32, 0, 2, ZVELA_FLOAT32, ZVELA_FLOAT32},
         bytes_of<int32_t>({1, 0}),
         bytes_of<float>({0, 1}),
         bytes_of<float>({0, 1, 1, 0})},
        // -1 counts from the end; 3 and -4 are outside an extent of 3 and leave their rows off.
        {{{4}, ZVELA_INT64, 1, 3, ZVELA_FLOAT32, ZVELA_INT32},
         bytes_of<int64_t>({-1, 3, -4, 1}),
         bytes_of<float>({-1.5f, 2.7f}),
         bytes_of<int32_t>({-1, -1, 2, -1, -1, -1, -1, -1, -1, -1, 2, -1})},
        {{{2}, ZVELA_UINT16, 1, 2, ZVELA_FLOAT32, ZVELA_UINT8},
         bytes_of<uint16_t>({1, 0}),
         bytes_of<float>({-1.5f, 2.7f}),
         bytes_of<uint8_t>({0, 2, 2, 0})},
        // Values pass through float32: 2^25 + 1 becomes 2^25.
        {{{1}, ZVELA_UINT64, -1, 2, ZVELA_INT64, ZVELA_INT64},
         bytes_of<uint64_t>({1}),
         bytes_of<int64_t>({7, (1 << 25) + 1}),
         bytes_of<int64_t>({7, 1 << 25})},
        {{{3}, ZVELA_FLOAT32, -1, 3, ZVELA_UINT32, ZVELA_UINT16},
         bytes_of<float>({1.9f, -0.5f, -1.2f}),
         bytes_of<uint32_t>({5, 9}),
         bytes_of<uint16_t>({5, 9, 5, 9, 5, 5, 5, 5, 9})},
        // A middle axis: y is [2, 3, 2]; y[i][idx][j] is on for x[i][j].
        {{{2, 2}, ZVELA_INT8, 1, 3, ZVELA_INT8, ZVELA_UINT64},
         bytes_of<int8_t>({0, 2, 1, -1}),
         bytes_of<int8_t>({0, 1}),
         bytes_of<uint64_t>({1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        const auto model = c.m.node(c.idx, c.values);
        const auto r = model.run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].data, c.expect);
        // The shape query works on these models because node publishes the depth by default.
        const auto q = model.shapes();
        ASSERT_EQ(q.status, 0);
        EXPECT_EQ(q.outputs[0].dims, c.m.y());
        // Inference reports this type even where the run writes another: the third case infers
        // Float32 while its output is Int32.
        EXPECT_EQ(q.outputs[0].dtype, c.m.v_type);  // the values' type
    }
}

TEST_F(OneHotCumSum, OneHotShapeQueryAndRefusals) {
    const OneHotModel m{{2, 4}, ZVELA_INT64, 1, 5, ZVELA_FLOAT32, ZVELA_FLOAT32};
    // 64 bytes are the 8 Int64 indices of [2, 4], and 8 bytes the two Float32 values. Their
    // contents do not matter for a shape query.
    auto q = m.node(Bytes(64), Bytes(8)).shapes();
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(q.outputs[0].dims, (Dims{2, 5, 4}));
    // With the depth left unpublished, inference cannot know the length of the new axis and has to
    // refuse.
    EXPECT_EQ(m.node(Bytes(64), Bytes(8), false).shapes().status, ZVELA_BAD_INFER_INPUT);

    // For indices of rank 2 the axis may run from -3 to 2. init accepts 3 because it sees no
    // shapes; infer is the first step that can refuse it.
    OpHarness bad_axis("OneHot", record_bytes(AxisAttrs{3}));
    ASSERT_EQ(bad_axis.init(3, 1), 0);
    int32_t depth[8] = {5, -1};
    zvela::TensorDesc x = zvt::desc({2, 4}, ZVELA_INT64), d = zvt::desc({2}, ZVELA_INT32),
                      v = zvt::desc({2}), y{};
    // infer reads the depth through this pointer, so the array must stay alive until the call
    // returns.
    d.values = depth;
    EXPECT_EQ(bad_axis.infer({&x, &d, &v}, {&y}), ZVELA_AXIS_OUT_OF_RANGE);
    EXPECT_EQ(OpHarness("OneHot", AttrWriter().u16(1)).init(3, 1), ZVELA_BAD_ARGUMENT);

    zvt::AbortReturns abort_returns;
    // y is given by hand here and not derived, so that forward can be offered output shapes that
    // do not match the indices.
    struct Case {
        int32_t axis;
        Dims y;
        uint32_t x_type, v_type, y_type;
        uint32_t n_values;
        int status;
        const char* message;
    };
    // Axis -3 is the first position, as -3 + 3 = 0, and turns [2, 4] into [3, 2, 4]. The axes 3
    // and -4 are the nearest ones outside the range on either side.
    const Case cases[] = {
        {1, {2, 3, 4}, ZVELA_INT64, ZVELA_FLOAT32, ZVELA_FLOAT32, 2, 0, ""},
        {-3, {3, 2, 4}, ZVELA_INT64, ZVELA_FLOAT32, ZVELA_FLOAT32, 2, 0, ""},
        {3, {2, 4, 3}, ZVELA_INT64, ZVELA_FLOAT32, ZVELA_FLOAT32, 2, 10027, "axis 3"},
        {-4, {2, 4, 3}, ZVELA_INT64, ZVELA_FLOAT32, ZVELA_FLOAT32, 2, 10027, "axis -4"},
        // The output must be the indices' shape with one axis inserted.
        {1, {2, 3, 5}, ZVELA_INT64, ZVELA_FLOAT32, ZVELA_FLOAT32, 2, 10024, "inserted"},
        {1, {2, 3}, ZVELA_INT64, ZVELA_FLOAT32, ZVELA_FLOAT32, 2, 10024, "inserted"},
        {1, {2, 3, 4}, ZVELA_INT64, ZVELA_FLOAT32, ZVELA_FLOAT32, 1, 10024, "do not fit"},
        {1, {2, 3, 4}, ZVELA_INT64, ZVELA_FLOAT16, ZVELA_FLOAT32, 2, 10014, "Float16!"},
        {1, {2, 3, 4}, ZVELA_INT64, ZVELA_FLOAT32, ZVELA_BOOL, 2, 10014, "this type!"},
        {1, {2, 3, 4}, ZVELA_FLOAT64, ZVELA_FLOAT32, ZVELA_FLOAT32, 2, 10014, "this type!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        OpHarness h("OneHot", record_bytes(AxisAttrs{c.axis}));
        ASSERT_EQ(h.init(3, 1), 0);
        // The depth tensor gets just a shape and a type here, no value; the length of the new axis
        // comes in with the shape of hy.
        HostTensor hx({2, 4}, c.x_type), hd({1}, ZVELA_INT64), hv({c.n_values}, c.v_type);
        HostTensor hy(c.y, c.y_type);
        // Must exist before forward runs, so that the message logged during the call can be
        // searched afterwards.
        zvt::LogCapture log;
        EXPECT_EQ(h.forward({&hx, &hd, &hv}, {&hy}), c.status);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

// The axis travels as a one-element input tensor, while the two modes are attributes. An Int64
// axis is passed whole; any other axis_type gives an Int32 tensor holding the narrowed value.
zvt::NodeModel cumsum_model(const zvt::TensorData& x, uint32_t axis_type, int64_t axis,
                            bool exclusive, bool reverse) {
    return {"CumSum",
            record_bytes(CumSumAttrs{exclusive, reverse}),
            {x, axis_type == ZVELA_INT64
                    ? zvt::make_tensor({1}, ZVELA_INT64, std::vector<int64_t>{axis})
                    : zvt::make_tensor({1}, ZVELA_INT32,
                                       std::vector<int32_t>{static_cast<int32_t>(axis)})},
            {{x.dims, x.dtype}},
            {1}};
}

TEST_F(OneHotCumSum, CumSumFourModes) {
    const Dims x{4};
    const std::vector<float> v{1, 2, 3, 4};
    const std::vector<float> expect[4] = {{1, 3, 6, 10}, {0, 1, 3, 6}, {10, 9, 7, 4}, {9, 7, 4, 0}};
    // Bit 0 of mode is exclusive and bit 1 is reverse. Mode 3 sums what follows each element of 1
    // 2 3 4, so the first output is 2 + 3 + 4 = 9 and the last is 0.
    for (int mode = 0; mode < 4; ++mode) {
        const auto r = cumsum_model(zvt::f32(x, v), ZVELA_INT64, 0, mode & 1, mode & 2).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<float>(), expect[mode]) << "mode " << mode;
    }
}

TEST_F(OneHotCumSum, CumSumAlongEveryAxisAndType) {
    struct Case {
        Dims x;
        int64_t axis;
        uint32_t axis_type;
    };
    // Axis 1 of [3, 1, 5] has length 1, so an inclusive sum repeats the input and an exclusive one
    // gives zeros.
    const Case cases[] = {
        {{2, 3}, 1, ZVELA_INT64},
        {{2, 3}, -2, ZVELA_INT32},
        {{3, 1, 5}, -1, ZVELA_INT64},
        {{3, 1, 5}, 1, ZVELA_INT32},
        {{2, 3, 4, 5}, 2, ZVELA_INT64},
        {{7}, 0x100000000ll, ZVELA_INT64},  // the low 32 bits name axis 0
    };
    for (const Case& c : cases) {
        const int r = static_cast<int>(c.x.size());
        // Applies the operator's rule to get the reference axis: only the low 32 bits count, and a
        // negative value has the rank added. -2 in rank 2 becomes 0, and 0x100000000 becomes 0 as
        // well.
        const int a =
            static_cast<int>(static_cast<int32_t>(c.axis) < 0 ? c.axis + r : int32_t(c.axis));
        const uint64_t n = count_of(c.x);
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE("case " + std::to_string(&c - cases) + " mode " + std::to_string(mode));
            const bool ex = mode & 1, rev = mode & 2;
            // float32: small integers, exact in any order of addition.
            std::vector<float> f(n);
            std::vector<int32_t> i32(n);
            std::vector<uint64_t> u64(n);
            for (uint64_t k = 0; k < n; ++k) {
                f[k] = static_cast<float>(static_cast<int>(k % 7) - 3);
                i32[k] = static_cast<int32_t>(0x7FFFFFF0 - 3 * k);  // sums wrap
                // Starts 16 below 2^64, so the values themselves wrap from k = 4 on, and sums of
                // them wrap earlier still.
                u64[k] = 0xFFFFFFFFFFFFFFF0ull + k * 5;
            }
            // A failed run may leave no outputs. Returning empty bytes then makes the comparison
            // fail instead of indexing an empty vector.
            auto run = [&](uint32_t type, const Bytes& data) {
                const auto res =
                    cumsum_model(zvt::raw_tensor(c.x, type, data), c.axis_type, c.axis, ex, rev)
                        .run();
                EXPECT_EQ(res.status, 0) << res.stage;
                return res.outputs.empty() ? Bytes{} : res.outputs[0].data;
            };
            EXPECT_EQ(run(ZVELA_FLOAT32, bytes_of(f)),
                      bytes_of(zvt::cumsum_reference(f, c.x, a, ex, rev)));
            // The Int32 sums are formed in uint32_t, where wrapping is defined; signed overflow in
            // the reference would be undefined behaviour. The bits are the same in two's
            // complement, so one expected result serves both Int32 and Uint32.
            std::vector<uint32_t> u32(i32.begin(), i32.end());
            const Bytes i32_expect = bytes_of(zvt::cumsum_reference(u32, c.x, a, ex, rev));
            EXPECT_EQ(run(ZVELA_INT32, bytes_of(i32)), i32_expect);
            EXPECT_EQ(run(ZVELA_UINT32, bytes_of(i32)), i32_expect);
            // The same sharing holds for 64 bits: Uint64 and Int64 runs get the same input bytes
            // and must return the same output bytes.
            const Bytes u64_expect = bytes_of(zvt::cumsum_reference(u64, c.x, a, ex, rev));
            EXPECT_EQ(run(ZVELA_UINT64, bytes_of(u64)), u64_expect);
            EXPECT_EQ(run(ZVELA_INT64, bytes_of(u64)), u64_expect);
        }
    }
    const auto q =
        cumsum_model(zvt::raw_tensor({2, 3}, ZVELA_UINT64, Bytes(48)), ZVELA_INT64, 1, 0, 0)
            .shapes();
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(q.outputs[0].dims, (Dims{2, 3}));
    EXPECT_EQ(q.outputs[0].dtype, static_cast<uint32_t>(ZVELA_UINT64));
}

TEST_F(OneHotCumSum, CumSumRefusals) {
    zvt::AbortReturns abort_returns;
    struct Case {
        uint32_t type;
        int64_t axis;
        int status;
        const char* message;
    };
    // In rank 2 the axis may run from -2 to 1, so 2 and -3 are the nearest values outside. The
    // type rows use axis 0, which is in range, so that only the type can be at fault.
    const Case cases[] = {
        {ZVELA_FLOAT32, 2, 10027, "axis 2 outside rank 2"},
        {ZVELA_FLOAT32, -3, 10027, "axis -3 outside rank 2"},
        {ZVELA_INT8, 0, 10014, " do not support !"},
        {ZVELA_FLOAT64, 0, 10014, " do not support !"},
    };
    for (const Case& c : cases) {
        // The six elements are sized by the width of the type under test, so the buffer always
        // matches the dims.
        const size_t w = zvt::dtype_width(c.type);
        zvt::LogCapture log;
        const auto r =
            cumsum_model(zvt::raw_tensor({2, 3}, c.type, Bytes(6 * w)), ZVELA_INT64, c.axis, 0, 0)
                .run();
        EXPECT_EQ(r.status, c.status) << c.message;
        // The steps before forward must accept the model; a refusal at an earlier stage would fail
        // here even with the right status.
        EXPECT_EQ(r.stage, "forward");
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
    OpHarness h("CumSum", record_bytes(CumSumAttrs{0, 0}));
    ASSERT_EQ(h.init(2, 1), 0);
    // An axis tensor of length 0 has no element to read, and a Float32 axis is neither Int32 nor
    // Int64. Both give the same status as a shape mismatch.
    HostTensor x({3}, ZVELA_FLOAT32), y({3}, ZVELA_FLOAT32), empty_axis({0}, ZVELA_INT64);
    HostTensor float_axis({1}, ZVELA_FLOAT32);
    EXPECT_EQ(h.forward({&x, &empty_axis}, {&y}), ZVELA_SHAPE_DISAGREES);
    EXPECT_EQ(h.forward({&x, &float_axis}, {&y}), ZVELA_SHAPE_DISAGREES);
    // One byte cannot hold both mode fields, so init refuses the record before any tensor is seen.
    EXPECT_EQ(OpHarness("CumSum", AttrWriter().u8(1)).init(2, 1), ZVELA_BAD_ARGUMENT);
}

}  // namespace
