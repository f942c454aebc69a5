/*
 * Exercises ScatterElements, ScatterND, Compress and NonZero on literal cases and on raw byte
 * patterns of several element widths. The helpers scatter and compress build a one-operator model;
 * run gives its output and shapes its inferred shape, while the expected bytes are assembled here
 * by copying whole elements. Most refusals go through OpHarness, where init comes before forward
 * and the output can be inspected afterwards. Unsupported element types are tested with an
 * AbortReturns guard alive, and the logged message is checked as well as the status.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/movement.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_movement.h"

namespace {

using zvt::AttrWriter;
using zvt::Bytes;
using zvt::CompressAttrs;
using zvt::count_of;
using zvt::Dims;
using zvt::HostTensor;
using zvt::OpHarness;
using zvt::record_bytes;
using zvt::ScatterElementsAttrs;

class ScatterTest : public zvt::LibraryTest {};
using CompressTest = zvt::PublishListTest;
class NonZeroTest : public zvt::LibraryTest {};

// Covers element widths of 1, 2, 4 and 8 bytes, with two types of width 4. The expected results
// are built as bytes, so only the width matters to them.
const uint32_t kTypes[] = {ZVELA_FLOAT32, ZVELA_INT8, ZVELA_UINT16, ZVELA_UINT32, ZVELA_INT64};

// Inputs go in the order data, indices, updates. Data and updates share one type, indices are
// int64, and the output is declared with the data's shape and type because scattering changes
// values, never the layout.
zvt::NodeModel scatter(const char* op, Bytes attrs, const Dims& x, uint32_t dtype, Bytes xd,
                       const Dims& i, const std::vector<int64_t>& idx, const Dims& u, Bytes ud) {
    return {op,
            std::move(attrs),
            {zvt::raw_tensor(x, dtype, std::move(xd)),
             zvt::raw_tensor(i, ZVELA_INT64, zvt::i64_bytes(idx)),
             zvt::raw_tensor(u, dtype, std::move(ud))},
            {{x, dtype}}};
}

// The fixed parameter type lets callers write a braced list such as {5, 6}.
Bytes f32_bytes(const std::vector<float>& v) { return zvt::bytes_of(v); }

TEST_F(ScatterTest, ScatterElementsReplacesOneCoordinatePerUpdate) {
    struct Literal {
        uint8_t axis;
        std::vector<int64_t> idx;
        std::vector<float> want;
    };
    // The updates are 5 and 6 over a 2 x 3 block of zeros. Indices 2, 0 put 5 in column 2 and 6 in
    // column 0 of row 0; row 1 stays zero because the indices have a single row. 0xFF becomes -1
    // once cast to int8_t, so the third literal repeats the first with a negative axis.
    const Literal literals[] = {
        {1, {2, 0}, {6, 0, 5, 0, 0, 0}},
        {1, {-1, -1}, {0, 0, 6, 0, 0, 0}},  // both hit the last column, the second stays
        {0xFF, {2, 0}, {6, 0, 5, 0, 0, 0}},
    };
    for (const Literal& c : literals) {
        SCOPED_TRACE("literal " + std::to_string(&c - literals));
        auto r = scatter("ScatterElements",
                         record_bytes(ScatterElementsAttrs{static_cast<int8_t>(c.axis)}), {2, 3},
                         ZVELA_FLOAT32, f32_bytes(std::vector<float>(6)), {1, 2}, c.idx, {1, 2},
                         f32_bytes({5, 6}))
                     .run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<float>(), c.want);
    }

    // The update tensors have the index tensors' shape.
    std::vector<zvt::ElementIndexCase> cases = zvt::element_index_cases();
    cases.push_back({{2, 3}, 1, {0, 3}, {}});  // no updates: a copy
    for (const auto& c : cases) {
        // Gives, for each index entry, the flat element of the data that it addresses. Here that
        // is where update p is written.
        const auto dst = zvt::element_sources(c.x, c.axis, c.i, c.idx);
        for (uint32_t dtype : kTypes) {
            SCOPED_TRACE("case " + std::to_string(&c - cases.data()) + " type " +
                         std::to_string(dtype));
            const size_t w = zvt::dtype_width(dtype);
            const Bytes xd = zvt::pattern(count_of(c.x), w), ud = zvt::pattern(count_of(c.i), w, 3);
            Bytes want = xd;
            // Updates are applied in index order, so where two address the same element the later
            // one stays, as in the second literal.
            for (uint64_t p = 0; p < dst.size(); ++p)
                std::memcpy(want.data() + dst[p] * w, ud.data() + p * w, w);
            const auto m = scatter("ScatterElements", record_bytes(ScatterElementsAttrs{c.axis}),
                                   c.x, dtype, xd, c.i, c.idx, c.i, ud);
            auto res = m.run();
            ASSERT_EQ(res.status, 0) << res.stage;
            // Compares raw bytes, so a type whose values were converted on the way would fail.
            EXPECT_EQ(res.outputs[0].data, want);
            auto s = m.shapes();
            ASSERT_EQ(s.status, 0);
            EXPECT_EQ(s.outputs[0].dims, c.x);
            EXPECT_EQ(s.outputs[0].dtype, dtype);
        }
    }
}

TEST_F(ScatterTest, ScatterNDWritesOneSlicePerTuple) {
    struct Literal {
        Dims x, i;
        std::vector<int64_t> idx;
        Dims u;
        std::vector<float> updates, want;
    };
    const std::vector<float> x8{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> x16(16);
    for (size_t k = 0; k < 16; ++k) x16[k] = static_cast<float>(k);
    // In the first literal the updates 9, 10, 11, 12 go to elements 4, 3, 1 and 7. In the second a
    // tuple has one number on a 4 x 4 tensor, so each addresses a whole row of four. The last one
    // shows that -1 means element 7.
    const Literal literals[] = {
        {{8}, {4, 1}, {4, 3, 1, 7}, {4}, {9, 10, 11, 12}, {1, 11, 3, 10, 9, 6, 7, 12}},
        {{4, 4},
         {2, 1},
         {0, 2},
         {2, 4},
         {-1, -2, -3, -4, -5, -6, -7, -8},
         {-1, -2, -3, -4, 4, 5, 6, 7, -5, -6, -7, -8, 12, 13, 14, 15}},
        {{8}, {0, 1}, {}, {0}, {}, x8},  // no tuples: a copy
        {{8}, {2, 1}, {-1, 0}, {2}, {20, 30}, {30, 2, 3, 4, 5, 6, 7, 20}},
    };
    for (const Literal& c : literals) {
        SCOPED_TRACE("literal " + std::to_string(&c - literals));
        // The data is chosen by rank alone: a new literal of rank 1 must have 8 elements and any
        // other 16.
        const auto& xv = c.x.size() == 1 ? x8 : x16;
        auto r = scatter("ScatterND", {}, c.x, ZVELA_FLOAT32, f32_bytes(xv), c.i, c.idx, c.u,
                         f32_bytes(c.updates))
                     .run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<float>(), c.want);
    }

    // Tuples of two on [2, 3, 2]: each addresses a row of two; every width keeps its bytes.
    const Dims x{2, 3, 2};
    // The tuples are (1, 2), (0, -3) and (1, 2). The first and third name the same row, so the
    // third update must win.
    const std::vector<int64_t> idx{1, 2, 0, -3, 1, 2};
    for (uint32_t dtype : kTypes) {
        SCOPED_TRACE("type " + std::to_string(dtype));
        const size_t w = zvt::dtype_width(dtype);
        const Bytes xd = zvt::pattern(12, w), ud = zvt::pattern(6, w, 5);
        Bytes want = xd;
        for (uint64_t t = 0; t < 3; ++t) {
            // Flattens a tuple to a row number: (1, 2) gives 1 * 3 + 2 = 5, and (0, -3) wraps to
            // (0, 0), row 0. Only the second coordinate is wrapped because the first is never
            // negative in idx. Row 5 starts at element 10.
            const int64_t row =
                idx[2 * t] * 3 + (idx[2 * t + 1] < 0 ? idx[2 * t + 1] + 3 : idx[2 * t + 1]);
            std::memcpy(want.data() + row * 2 * w, ud.data() + t * 2 * w, 2 * w);
        }
        auto r = scatter("ScatterND", {}, x, dtype, xd, {3, 2}, idx, {3, 2}, ud).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].data, want);
    }
}

TEST_F(ScatterTest, Refusals) {
    struct Case {
        const char* op;
        int8_t axis;
        Dims x, i;
        std::vector<int64_t> idx;
        Dims u;
        int status;
    };
    // The bad indices sit just past the limits: an extent of 3 accepts -3 to 2, so 3 and -4 fail,
    // and an extent of 4 fails at 4 and -5. The shape cases include a scalar target, more index
    // rows than data rows, differing ranks, a tuple longer than the data's rank, and updates that
    // do not match the number of tuples.
    const Case cases[] = {
        {"ScatterElements", 1, {2, 3}, {1, 2}, {3, 0}, {1, 2}, ZVELA_INDEX_OUT_OF_RANGE},
        {"ScatterElements", 1, {2, 3}, {1, 2}, {0, -4}, {1, 2}, ZVELA_INDEX_OUT_OF_RANGE},
        {"ScatterElements", 2, {2, 3}, {1, 2}, {0, 0}, {1, 2}, ZVELA_AXIS_OUT_OF_RANGE},
        {"ScatterElements", 0, {}, {1}, {0}, {1}, ZVELA_SHAPE_DISAGREES},
        {"ScatterElements", 1, {2, 3}, {3, 1}, {0, 0, 0}, {3, 1}, ZVELA_SHAPE_DISAGREES},
        {"ScatterElements", 0, {2, 3}, {2}, {0, 0}, {2}, ZVELA_SHAPE_DISAGREES},
        {"ScatterElements", 0, {2, 3}, {1}, {0}, {1, 2}, ZVELA_SHAPE_DISAGREES},
        {"ScatterND", 0, {4, 2}, {2, 1}, {4, 0}, {2, 2}, ZVELA_INDEX_OUT_OF_RANGE},
        {"ScatterND", 0, {4, 2}, {2, 1}, {0, -5}, {2, 2}, ZVELA_INDEX_OUT_OF_RANGE},
        {"ScatterND", 0, {4, 2}, {1, 3}, {0, 0, 0}, {1}, ZVELA_SHAPE_DISAGREES},
        {"ScatterND", 0, {4, 2}, {}, {0}, {2}, ZVELA_SHAPE_DISAGREES},
        {"ScatterND", 0, {4, 2}, {2, 1}, {0, 1}, {1, 2}, ZVELA_SHAPE_DISAGREES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        OpHarness h(c.op, record_bytes(ScatterElementsAttrs{c.axis}));
        ASSERT_EQ(h.init(3, 1), 0);
        HostTensor x(c.x, ZVELA_FLOAT32), u(c.u, ZVELA_FLOAT32), y(c.x, ZVELA_FLOAT32);
        HostTensor i(c.i, ZVELA_INT64, c.idx);
        // Non-zero data makes even a plain copy into the output visible. In several cases the bad
        // index comes second, so the valid first one must not have been written either.
        std::fill(x.buf.begin(), x.buf.end(), 1);
        EXPECT_EQ(h.forward({&x, &i, &u}, {&y}), c.status);
        // Indices are checked before anything is written.
        EXPECT_TRUE(std::all_of(y.buf.begin(), y.buf.end(), [](uint8_t b) { return b == 0; }));
    }
    OpHarness h("ScatterElements", record_bytes(ScatterElementsAttrs{0}));
    ASSERT_EQ(h.init(3, 1), 0);
    HostTensor x({2}, ZVELA_FLOAT32), y({2}, ZVELA_FLOAT32), u({1}, ZVELA_FLOAT32);
    // Indices have to be an integer type; float ones are refused although the value 0 would be in
    // range.
    HostTensor fi({1}, ZVELA_FLOAT32, std::vector<float>{0});
    EXPECT_EQ(h.forward({&x, &fi, &u}, {&y}), ZVELA_NOT_SUPPORTED);
    OpHarness empty_record("ScatterElements");
    EXPECT_EQ(empty_record.init(3, 1), ZVELA_BAD_ARGUMENT);

    // Has to stay alive for the whole loop: with it, an unsupported element type comes back as a
    // status that can be compared together with the logged message.
    zvt::AbortReturns abort_returns;
    struct Fatal {
        const char* op;
        uint32_t dtype;
        const char* message;
    };
    for (const Fatal& f : {Fatal{"ScatterElements", ZVELA_FLOAT16, "do not support Float16!"},
                           Fatal{"ScatterND", ZVELA_FLOAT64, "do not support this type!"},
                           Fatal{"ScatterND", ZVELA_BOOL, "do not support this type!"}}) {
        SCOPED_TRACE(std::string(f.op) + " type " + std::to_string(f.dtype));
        // Each pass has its own capture, so a message is looked for in the log of the operator
        // that should have written it.
        zvt::LogCapture log;
        const size_t w = zvt::dtype_width(f.dtype);
        // Indices of shape {1, 1} suit ScatterND on rank 1, but their rank does not match for
        // ScatterElements. That case still expects the type refusal, so the type is judged before
        // the shapes.
        auto r = scatter(f.op, record_bytes(ScatterElementsAttrs{0}), {2}, f.dtype, Bytes(2 * w),
                         {1, 1}, {0}, {1}, Bytes(w))
                     .run();
        EXPECT_EQ(r.status, ZVELA_NOT_SUPPORTED);
        EXPECT_EQ(r.stage, "forward");
        EXPECT_NE(log.text().find(f.message), std::string::npos) << log.text();
    }
}

// The caller states the output shape, since it depends on the values of the condition. The
// condition bytes are copied unchanged into the bool tensor, so a 2 arrives as a 2.
zvt::NodeModel compress(const Dims& x, uint32_t dtype, Bytes xd, const std::vector<uint8_t>& cond,
                        int8_t axis, bool flatten, const Dims& y) {
    return {"Compress",
            record_bytes(CompressAttrs{axis, flatten}),
            {zvt::raw_tensor(x, dtype, std::move(xd)),
             zvt::raw_tensor({static_cast<uint32_t>(cond.size())}, ZVELA_BOOL,
                             Bytes(cond.begin(), cond.end()))},
            {{y, dtype}}};
}

TEST_F(CompressTest, KeepsTheSlicesTheConditionSelects) {
    struct Case {
        std::vector<uint8_t> cond;
        int8_t axis;
        bool flatten;
        Dims y;
        std::vector<uint64_t> src;  // kept elements of the 3 x 2 data 0..5
    };
    // The data is three rows, {0, 1}, {2, 3}, {4, 5}. Condition 0, 1, 1 on axis 0 keeps the last
    // two rows; 0, 1 on axis 1 keeps the second column, 1, 3, 5. When flattened, the condition
    // runs over all six elements. A byte of 2 counts as true, and keeping nothing gives an empty
    // output, not an error.
    const Case cases[] = {
        {{0, 1, 1}, 0, false, {2, 2}, {2, 3, 4, 5}},
        {{0, 1}, 1, false, {3, 1}, {1, 3, 5}},
        {{0, 1, 1, 0, 1}, 0, true, {3}, {1, 2, 4}},
        {{1, 0}, 0, false, {1, 2}, {0, 1}},  // a short condition drops the remaining slices
        {{0, 1}, -1, false, {3, 1}, {1, 3, 5}},
        {{2, 0}, -2, false, {1, 2}, {0, 1}},
        {{1, 0, 1}, 1, false, {3, 1}, {0, 2, 4}},  // entries past the extent are not read
        {{0, 0, 0, 0, 0, 1, 1, 1}, 0, true, {1}, {5}},
        {{0, 0, 0}, 0, false, {0, 2}, {}},
    };
    for (const Case& c : cases) {
        for (uint32_t dtype : kTypes) {
            SCOPED_TRACE("case " + std::to_string(&c - cases) + " type " + std::to_string(dtype));
            const size_t w = zvt::dtype_width(dtype);
            const Bytes xd = zvt::pattern(6, w);
            auto r = compress({3, 2}, dtype, xd, c.cond, c.axis, c.flatten, c.y).run();
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].data, zvt::pick(xd, w, c.src));
        }
    }
}

TEST_F(CompressTest, ShapeQueryCountsThePublishedCondition) {
    struct Case {
        std::vector<int32_t> cond;
        int8_t axis;
        bool flatten;
        Dims want;
    };
    // The published condition is an int32 list with -1 after its last entry. The flattened case
    // shows that the -1 is not counted as a selected element: 1, 1, 0, -1 over six elements gives
    // 2, not 3.
    const Case cases[] = {
        {{0, 1, 1, -1}, 0, false, {2, 2}},
        {{1, 1, 0, -1}, 0, true, {2}},
        {{1, 1, 1, 1, -1}, 1, false, {3, 2}},  // only the first two count
        {{0, 1, -1}, -1, false, {3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        zvt::NodeModel m{
            "Compress",
            record_bytes(CompressAttrs{c.axis, c.flatten}),
            {zvt::raw_tensor({3, 2}, ZVELA_INT16, Bytes(12)), zvt::int32_list({8}, c.cond)},
            {{{3, 2}, ZVELA_INT16}}};
        // Publishes input 1, the condition, so that the shape query has its values to count.
        m.published = {1};
        auto s = m.shapes();
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(s.outputs[0].dims, c.want);
        EXPECT_EQ(s.outputs[0].dtype, ZVELA_INT16);
    }
}

TEST_F(CompressTest, Refusals) {
    struct Case {
        int8_t axis;
        uint32_t cond_type;
        Dims y;
        int status;
    };
    const Case cases[] = {
        {0, ZVELA_BOOL, {2, 2}, ZVELA_SHAPE_DISAGREES},  // three slices kept, room for two
        {2, ZVELA_BOOL, {3, 2}, ZVELA_AXIS_OUT_OF_RANGE},
        {0, ZVELA_INT32, {3, 2}, ZVELA_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        OpHarness h("Compress", record_bytes(CompressAttrs{c.axis, 0}));
        ASSERT_EQ(h.init(2, 1), 0);
        HostTensor x({3, 2}, ZVELA_FLOAT32), y(c.y, ZVELA_FLOAT32);
        // On a little-endian machine 0x010101 is stored as the bytes 1, 1, 1, 0, so a bool tensor
        // of three reads three true entries. The same initialiser also fills the int32 case, which
        // is refused for its type.
        HostTensor cond({3}, c.cond_type, std::vector<int32_t>{0x010101, 0, 0});
        EXPECT_EQ(h.forward({&x, &cond}, {&y}), c.status);
    }
    // A single byte holds the axis but not the flatten flag, so init refuses the record.
    OpHarness short_record("Compress", AttrWriter().u8(0));
    EXPECT_EQ(short_record.init(2, 1), ZVELA_BAD_ARGUMENT);

    // The guard and the capture have to exist before the run, because the refusal and its message
    // happen inside it.
    zvt::AbortReturns abort_returns;
    zvt::LogCapture log;
    auto r = compress({2}, ZVELA_FLOAT16, Bytes(4), {1, 1}, 0, false, {2}).run();
    EXPECT_EQ(r.status, ZVELA_NOT_SUPPORTED);
    EXPECT_EQ(r.stage, "forward");
    EXPECT_NE(log.text().find("do not support Float16!"), std::string::npos);
}

TEST_F(NonZeroTest, WritesCoordinateRowsOfTheNonZeroElements) {
    {
        OpHarness h("NonZero");
        ASSERT_EQ(h.init(1, 1), 0);
        HostTensor x({2, 2}, ZVELA_FLOAT32, std::vector<float>{1, 0, 0, 3}), y({2, 4}, ZVELA_INT64);
        // Bytes of 0xFF read as -1 in int64, which marks the slots that were never written.
        std::fill(y.buf.begin(), y.buf.end(), 0xFF);
        ASSERT_EQ(h.forward({&x}, {&y}), 0);
        // The output has one row per dimension and one column per possible element. The non-zero
        // elements are (0, 0) and (1, 1), so both rows begin 0, 1, and the unused columns keep
        // their -1.
        EXPECT_EQ(y.as<int64_t>(), (std::vector<int64_t>{0, 1, -1, -1, 0, 1, -1, -1}));
        HostTensor f({4}, ZVELA_FLOAT32, std::vector<float>{0.0f, -0.0f, NAN, 2.0f});
        HostTensor yf({1, 4}, ZVELA_INT64);
        ASSERT_EQ(h.forward({&f}, {&yf}), 0);
        // NaN counts as non-zero and negative zero does not, which leaves elements 2 and 3. The
        // tail is 0 here and -1 above because the operator leaves unused columns as it finds them.
        EXPECT_EQ(yf.as<int64_t>(), (std::vector<int64_t>{2, 3, 0, 0}));
    }
    // Every width is tested whole: a single non-zero byte anywhere counts.
    const Dims x{2, 3, 2};
    for (uint32_t dtype : {ZVELA_INT8, ZVELA_UINT16, ZVELA_INT32, ZVELA_INT64, ZVELA_UINT64}) {
        SCOPED_TRACE("type " + std::to_string(dtype));
        const size_t w = zvt::dtype_width(dtype);
        Bytes data(12 * w, 0);
        const std::vector<uint64_t> nz{1, 4, 5, 11};
        // Sets only the top bit of one byte, at a position that varies with the element: for a
        // width of 8 these are bytes 1, 4, 5 and 3. A test of only the low byte or low half would
        // miss some of them.
        for (uint64_t e : nz) data[e * w + (e % w)] = 0x80;
        const zvt::NodeModel m{
            "NonZero", {}, {zvt::raw_tensor(x, dtype, data)}, {{{3, 12}, ZVELA_INT64}}};
        auto r = m.run();
        ASSERT_EQ(r.status, 0) << r.stage;
        const auto got = r.outputs[0].as<int64_t>();
        const auto st = zvt::strides_of(x);
        // Derives each coordinate from the flat position. With strides 6, 2, 1, element 11 is 11 /
        // 6 % 2 = 1, 11 / 2 % 3 = 2 and 11 % 2 = 1. Rows are 12 apart, the full capacity, although
        // only four columns are used.
        for (size_t k = 0; k < nz.size(); ++k)
            for (int d = 0; d < 3; ++d)
                EXPECT_EQ(got[d * 12 + k], static_cast<int64_t>(nz[k] / st[d] % x[d]));
        // The shape query reports the most the layout can occupy.
        auto s = m.shapes();
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(s.outputs[0].dims, (Dims{3, 12}));
        EXPECT_EQ(s.outputs[0].dtype, ZVELA_INT64);
    }
}

TEST_F(NonZeroTest, Refusals) {
    OpHarness h("NonZero");
    ASSERT_EQ(h.init(1, 1), 0);
    HostTensor x({2, 2}, ZVELA_FLOAT32, std::vector<float>{1, 0, 0, 3}), small({2, 3}, ZVELA_INT64);
    // The two non-zero elements would fit in three columns, but the output must have room for all
    // four elements, so the refusal does not depend on the data.
    EXPECT_EQ(h.forward({&x}, {&small}), ZVELA_SHAPE_DISAGREES);
    HostTensor none({0, 2}, ZVELA_FLOAT16), y0({2, 0}, ZVELA_INT64);
    EXPECT_EQ(h.forward({&none}, {&y0}), 0);  // nothing to test, so no type to refuse

    zvt::AbortReturns abort_returns;
    zvt::LogCapture log;
    // Unlike the empty tensor above, this one has elements to test, so its type is refused.
    HostTensor half({2}, ZVELA_FLOAT16), y({1, 2}, ZVELA_INT64);
    EXPECT_EQ(h.forward({&half}, {&y}), ZVELA_NOT_SUPPORTED);
    EXPECT_NE(log.text().find("do not support Float16!"), std::string::npos);
}

}  // namespace
