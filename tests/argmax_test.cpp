// ArgMax and ArgMin: the row path, the strided path (in place and through the workspace) against
// a plain scan, with ties, select_last_index and int8, and the refusals.
#include <gtest/gtest.h>

#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_reduce.h"

namespace {

using Dims = std::vector<uint32_t>;
using zvt::HostTensor;
using zvt::OpHarness;

#pragma pack(push, 1)
// Compares ArgMax and ArgMin with a plain scan, with hand-worked results and with expected
// refusals. The attribute records are packed so that their bytes have no trailing padding: 9 for
// ArgMax, where natural alignment would give 12, and 2 for ArgMin. The scan and the fixed results
// run whole one-node models, while the refusals call forward on the operator itself, which lets a
// case choose the workspace size and see the returned code.
struct ArgMaxRecord {
    int32_t axis;
    uint32_t keepdims;
    int8_t select_last_index;
};
// Narrower than the ArgMax record: axis is a single byte, and there is no field for choosing the
// last index among ties.
struct ArgMinRecord {
    int8_t axis;
    int8_t keepdims;
};
#pragma pack(pop)

class ArgReduceTest : public zvt::LibraryTest {};

// Expected output dims: {2, 3, 4} reduced on axis 1 becomes {2, 1, 4} with keepdims and {2, 4}
// without. A rank-1 input without keepdims gives empty dims, that is rank 0.
Dims arg_out(const Dims& d, size_t axis, bool keepdims) {
    Dims o;
    for (size_t i = 0; i < d.size(); ++i)
        if (i != axis || keepdims) o.push_back(i == axis ? 1 : d[i]);
    return o;
}

// Small value range, so every slice holds ties.
template <class T>
std::vector<T> tied_values(size_t n, uint32_t seed) {
    std::vector<T> v(n);
    uint32_t s = seed;
    for (T& x : v) {
        // The arithmetic is unsigned, so the overflow wraps by definition and a given seed yields
        // the same values on each run.
        s = s * 1103515245u + 12345u;
        // Leaves only -2 to 2, which float and int8 both represent exactly, so one generator
        // serves both types.
        x = T(int((s >> 16) % 5) - 2);
    }
    return v;
}

template <class T>
void check_against_scan(uint32_t dtype) {
    const std::vector<Dims> shapes = {{4, 6}, {6, 1}, {2, 3, 4}, {3, 1, 5, 2}, {7}};
    for (const Dims& d : shapes) {
        size_t n = 1;
        for (uint32_t v : d) n *= v;
        const auto x = tied_values<T>(n, uint32_t(d.size() * 31 + d[0]));
        // Visits each axis twice, once by its negative and once by its non-negative number: rank 2
        // runs -2, -1, 0, 1.
        for (int32_t axis = -int32_t(d.size()); axis < int32_t(d.size()); ++axis) {
            // The operator gets the signed axis, while the helpers need the index: -1 at rank 3 is
            // 2.
            const size_t a = size_t(axis < 0 ? axis + int32_t(d.size()) : axis);
            // One flag drives both keepdims and select_last_index, so both settings of each are
            // covered without another loop.
            for (int8_t last : {0, 1}) {
                for (bool smallest : {false, true}) {
                    // ArgMin is run at rank 2 only, because other ranks are not supported
                    // (Refusals expects that for rank 3), and only with the first index, because
                    // its record cannot ask for the last.
                    if (smallest && (d.size() != 2 || last)) continue;
                    SCOPED_TRACE(std::string(smallest ? "ArgMin" : "ArgMax") + " rank " +
                                 std::to_string(d.size()) + " axis " + std::to_string(axis) +
                                 " last " + std::to_string(last));
                    const Dims out = arg_out(d, a, last == 1);
                    zvt::NodeModel m{
                        smallest ? "ArgMin" : "ArgMax",
                        smallest ? zvt::record_bytes(ArgMinRecord{int8_t(axis), 0})
                                 : zvt::record_bytes(ArgMaxRecord{axis, uint32_t(last), last}),
                        {zvt::make_tensor<T>(d, dtype, x)},
                        {{smallest ? arg_out(d, a, false) : out, ZVELA_INT64}}};
                    // As large as the whole input, enough for the axes that must be moved through
                    // scratch memory.
                    m.workspace = int64_t(x.size() * sizeof(T));
                    const auto r = m.run();
                    ASSERT_EQ(r.status, 0) << r.stage;
                    EXPECT_EQ(r.outputs[0].as<int64_t>(),
                              zvt::ref_arg(x, d, a, smallest, last == 1));
                    // Shape inference is checked apart from the run: the reduced dims, and int64
                    // indices whatever the input type.
                    const auto s = m.shapes();
                    ASSERT_EQ(s.status, 0);
                    EXPECT_EQ(s.outputs[0].dims, smallest ? arg_out(d, a, false) : out);
                    EXPECT_EQ(s.outputs[0].dtype, uint32_t(ZVELA_INT64));
                }
            }
        }
    }
}

TEST_F(ArgReduceTest, EveryAxisAgainstAPlainScan) {
    check_against_scan<float>(ZVELA_FLOAT32);
    check_against_scan<int8_t>(ZVELA_INT8);
}

TEST_F(ArgReduceTest, Goldens) {
    struct Case {
        const char* op;
        zvt::Bytes attrs;
        zvt::TensorData x;
        std::vector<int64_t> want;
    };
    const float lowest = -3.4028235e38f;
    // Ties carry most of these cases. In {1, 5, 5} and {7, 0, 7} the first maximum is at 1 and 0,
    // the last at 2 and 2. Input {1, 3, 2} on axis 1 compares the columns 1, 4, 4 and 9, 9, 2,
    // giving 1, 0 or 2, 1. Slices made only of -128 check that a maximum equal to the type's
    // lowest value still yields a proper index.
    const Case cases[] = {
        {"ArgMax",
         zvt::record_bytes(ArgMaxRecord{1, 0, 0}),
         zvt::f32({2, 3}, {1, 5, 5, 7, 0, 7}),
         {1, 0}},
        {"ArgMax",
         zvt::record_bytes(ArgMaxRecord{-1, 0, 1}),
         zvt::f32({2, 3}, {1, 5, 5, 7, 0, 7}),
         {2, 2}},
        {"ArgMin",
         zvt::record_bytes(ArgMinRecord{1, 0}),
         zvt::f32({2, 3}, {3, 1, 1, 0, 2, -1}),
         {1, 2}},
        {"ArgMax",
         zvt::record_bytes(ArgMaxRecord{1, 0, 0}),
         zvt::make_tensor<int8_t>({2, 2}, ZVELA_INT8, {-128, -128, 5, 7}),
         {0, 1}},
        {"ArgMax",
         zvt::record_bytes(ArgMaxRecord{1, 0, 0}),
         zvt::f32({1, 3, 2}, {1, 9, 4, 9, 4, 2}),
         {1, 0}},
        {"ArgMax",
         zvt::record_bytes(ArgMaxRecord{1, 0, 1}),
         zvt::f32({1, 3, 2}, {1, 9, 4, 9, 4, 2}),
         {2, 1}},
        {"ArgMax", zvt::record_bytes(ArgMaxRecord{0, 0, 0}), zvt::f32({3}, {-3, -1, -2}), {1}},
        {"ArgMax",
         zvt::record_bytes(ArgMaxRecord{0, 0, 1}),
         zvt::make_tensor<int8_t>({3}, ZVELA_INT8, {-128, -128, -128}),
         {2}},
        // The strided scan starts below every finite value: the lowest one only ties.
        {"ArgMax",
         zvt::record_bytes(ArgMaxRecord{0, 0, 0}),
         zvt::f32({2}, {-INFINITY, lowest}),
         {0}},
        // Axis 0 of a rank-2 input: one index per column, never one per row.
        {"ArgMax",
         zvt::record_bytes(ArgMaxRecord{0, 0, 0}),
         zvt::f32({3, 2}, {1, 6, 5, 2, 3, 4}),
         {1, 0}},
        {"ArgMin",
         zvt::record_bytes(ArgMinRecord{0, 0}),
         zvt::f32({3, 2}, {1, 6, 5, 2, 3, 4}),
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(&c - cases));
        // The output is declared flat, one entry per expected index: {1, 3, 2} reduced on axis 1
        // is recorded as {2} and not as {1, 2}.
        zvt::NodeModel m{c.op, c.attrs, {c.x}, {{{uint32_t(c.want.size())}, ZVELA_INT64}}};
        m.workspace = 64;
        const auto r = m.run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<int64_t>(), c.want);
    }
}

TEST_F(ArgReduceTest, Refusals) {
    zvt::AbortReturns keep_running;
    struct Case {
        const char* op;
        zvt::Bytes attrs;
        Dims dims;
        uint32_t type;
        int64_t workspace;
        int want;
    };
    const auto amax = [](int32_t axis) { return zvt::record_bytes(ArgMaxRecord{axis, 0, 0}); };
    // Rank 3 accepts axes -3 to 2, so 3 and -4 are the nearest values outside on either side. The
    // scratch cases likewise sit one byte below the need, with 24 bytes for int8 as the exact fit
    // that must succeed.
    const Case cases[] = {
        {"ArgMax", amax(1), {2, 3, 4}, ZVELA_INT16, 96, ZVELA_NOT_SUPPORTED},
        {"ArgMin",
         zvt::record_bytes(ArgMinRecord{1, 0}),
         {2, 3},
         ZVELA_INT16,
         96,
         ZVELA_NOT_SUPPORTED},
        {"ArgMin",
         zvt::record_bytes(ArgMinRecord{1, 0}),
         {2, 3, 4},
         ZVELA_FLOAT32,
         96,
         ZVELA_NOT_SUPPORTED},
        {"ArgMax", amax(3), {2, 3, 4}, ZVELA_FLOAT32, 96, ZVELA_AXIS_OUT_OF_RANGE},
        {"ArgMax", amax(-4), {2, 3, 4}, ZVELA_FLOAT32, 96, ZVELA_AXIS_OUT_OF_RANGE},
        // Axis 1 of [2, 3, 4] has to move through the scratch: 96 bytes of float32, 24 of int8.
        {"ArgMax", amax(1), {2, 3, 4}, ZVELA_FLOAT32, 95, ZVELA_BAD_ARGUMENT},
        {"ArgMax", amax(1), {2, 3, 4}, ZVELA_INT8, 23, ZVELA_BAD_ARGUMENT},
        {"ArgMax", amax(1), {2, 3, 4}, ZVELA_INT8, 24, 0},
        // Leading and trailing axes are scanned in place and need none.
        {"ArgMax", amax(0), {2, 3, 4}, ZVELA_FLOAT32, 0, 0},
        {"ArgMax", amax(2), {2, 3, 4}, ZVELA_FLOAT32, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(&c - cases));
        OpHarness h(c.op, c.attrs);
        ASSERT_EQ(h.init(1, 1), 0);
        HostTensor in(c.dims, c.type, std::vector<float>(24, 1.0f));
        // Only the type tag changes. The buffer still holds 24 floats, 96 bytes, which is enough
        // for the narrower types in the table.
        in.t.dtype = uint16_t(c.type);
        // 12 entries fit the largest result here, axis 0 of {2, 3, 4}. The value 42 marks entries
        // that were not written.
        HostTensor out({12}, ZVELA_INT64, std::vector<int64_t>(12, 42));
        std::vector<uint8_t> ws(96);
        zvela::Tensor* io[] = {&in.t, &out.t};
        // forward gets a node without attributes, so it has to work from what init took from the
        // record.
        zvela::NodeDesc node{nullptr, 0, 1, 1};
        // The buffer is always 96 bytes and only the size passed differs, so the refusals test the
        // stated size.
        EXPECT_EQ(h.op()->forward(&node, io, 2, ws.data(), c.workspace), c.want);
        if (c.want) {
            EXPECT_EQ(out.as<int64_t>(), std::vector<int64_t>(12, 42));
        }
    }
    // A scratch tensor after the outputs serves instead of the workspace.
    OpHarness h("ArgMax", amax(1));
    ASSERT_EQ(h.init(1, 1), 0);
    // On axis 1 the first block has columns 1, 3, 5 and 2, 4, 6 with the maximum at 2; the second
    // falls in both columns, so its maximum is at 0.
    HostTensor in({2, 3, 2}, ZVELA_FLOAT32, std::vector<float>{1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1});
    HostTensor out({4}, ZVELA_INT64), scratch({12}, ZVELA_FLOAT32);
    // The node declares one input and one output, so the third entry is what marks the scratch;
    // its 12 floats match the input's size.
    zvela::Tensor* io[] = {&in.t, &out.t, &scratch.t};
    zvela::NodeDesc node{nullptr, 0, 1, 1};
    EXPECT_EQ(h.op()->forward(&node, io, 3, nullptr, 0), 0);
    EXPECT_EQ(out.as<int64_t>(), (std::vector<int64_t>{2, 2, 0, 0}));
    // Short records, and an output too small for the indices.
    EXPECT_EQ(OpHarness("ArgMax", zvt::record_bytes_cut(ArgMaxRecord{}, 1)).init(1, 1),
              ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(OpHarness("ArgMin", zvt::record_bytes_cut(ArgMinRecord{}, 1)).init(1, 1),
              ZVELA_BAD_ARGUMENT);
    HostTensor small({1}, ZVELA_INT64);
    // There is neither scratch nor workspace here, yet the code expected is the one for the output
    // size, so that check has to win.
    zvela::Tensor* io2[] = {&in.t, &small.t};
    EXPECT_EQ(h.op()->forward(&node, io2, 2, nullptr, 0), ZVELA_SHAPE_DISAGREES);
}

}  // namespace
