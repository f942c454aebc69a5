/*
 * Checks the operators that fill an output from an attribute record or a shape: Constant,
 * ConstantOfShape and EyeLike. Attributes are packed into bytes and then take one of two routes. A
 * NodeModel goes through the whole library, with run() giving the outputs and shapes() the
 * inferred shapes, while an OpHarness calls the operator's init, infer and forward directly, init
 * first. Filled outputs are mostly compared as raw bytes, so element width and exact bits count.
 * Tests of fatal refusals keep an AbortReturns alive while they run and look for the message in a
 * LogCapture.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/movement.h"
#include "support/node_model.h"
#include "support/op_harness.h"

namespace {

using zvt::AttrWriter;
using zvt::Bytes;
using zvt::bytes_of;
using zvt::ConstantOfShapeAttrs;
using zvt::Dims;
using zvt::EyeLikeAttrs;
using zvt::HostTensor;
using zvt::OpHarness;
using zvt::record_bytes;

// The claimed count n is independent of values.size(), and type is independent of T. That lets a
// test build records whose header disagrees with their contents.
template <class T>
Bytes constant_record(uint8_t n, uint16_t type, const std::vector<T>& values) {
    return zvt::record_bytes(zvt::ConstantHead{n, 0, type, 0}, values);
}

// The node has no inputs. y and y_type are what the model declares for the output, which may
// differ from what the record holds.
zvt::NodeModel constant_model(const Bytes& record, Dims y, uint32_t y_type) {
    return {"Constant", record, {}, {{std::move(y), y_type}}};
}

using FillOps = zvt::PublishListTest;

TEST_F(FillOps, ConstantWritesItsRecordAndReportsTheWrittenType) {
    struct Case {
        Bytes record;
        Dims y;
        uint32_t y_type;
        Dims inferred;
        uint32_t out_type;
        Bytes expect;
    };
    // -1e40 lies beyond the float32 range of about 3.4e38, so narrowing gives minus infinity. In
    // the last case the model declares 2 elements and the record holds 3: the run writes only 2
    // values, while the shape query answers with the record's 3.
    const Case cases[] = {
        {constant_record<int64_t>(3, 7, {4, 5, -6}), {3}, 7, {3}, 7, bytes_of<int64_t>({4, 5, -6})},
        // float64 values are narrowed to float32, and the output's type becomes float32.
        {constant_record<double>(2, 11, {1.5, -1e40}),
         {2},
         11,
         {2},
         1,
         bytes_of<float>({1.5f, -INFINITY})},
        {constant_record<double>(3, 1, {0.1, 2, 3}), {3}, 1, {3}, 1, bytes_of<float>({0.1f, 2, 3})},
        // As many values as the output's extent asks for.
        {constant_record<int64_t>(3, 7, {4, 5, 6}), {2}, 7, {3}, 7, bytes_of<int64_t>({4, 5})},
    };
    for (const Case& c : cases) {
        // c is a reference into the array, so the pointer difference is the index of the case. A
        // copy in the loop would break this.
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        const auto model = constant_model(c.record, c.y, c.y_type);
        const auto r = model.run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].dtype, c.out_type);
        EXPECT_EQ(r.outputs[0].data, c.expect);
        const auto q = model.shapes();
        ASSERT_EQ(q.status, 0);
        EXPECT_EQ(q.outputs[0].dims, c.inferred);
        EXPECT_EQ(q.outputs[0].dtype, c.out_type);
    }
}

TEST_F(FillOps, ConstantRefusesRecordsThatDoNotHoldTheValues) {
    zvt::AbortReturns abort_returns;
    struct Case {
        Bytes record;
        Dims y;
        int status;
        const char* stage;
        const char* message;
    };
    // In the last case the record is 4 bytes long where the message asks for 8, and it is refused
    // while the executor is created rather than in forward.
    const Case cases[] = {
        {constant_record<int64_t>(0, 7, {}), {1}, -1, "forward", "holds no value"},
        {constant_record<int32_t>(1, 6, {5, 0}),
         {1},
         10014,
         "forward",
         "Constant: do not support this type!"},
        // Three values claimed, two present; four asked of three.
        {constant_record<int64_t>(3, 7, {1, 2}), {2}, 10024, "forward", "record of 3 values"},
        {constant_record<int64_t>(3, 7, {1, 2, 3}), {4}, 10024, "forward", "4 values asked"},
        {AttrWriter().u8(1).u8(0).u16(7), {1}, 10008, "executor", "needs 8"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a message logged by an earlier one can't satisfy the
        // search.
        zvt::LogCapture log;
        const auto r = constant_model(c.record, c.y, ZVELA_INT64).run();
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.stage, c.stage) << c.message;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

// shape -> ConstantOfShape -> y, the shape published by a shape computation.
zvt::NodeModel constant_of_shape_model(const std::vector<int32_t>& published, Dims y,
                                       uint32_t y_type, float value) {
    // The list's own length becomes the input's shape, so a closing -1 counts as an element: {2,
    // 3, -1} is declared as {3}.
    zvt::NodeModel m{"ConstantOfShape",
                     record_bytes(ConstantOfShapeAttrs{value}),
                     {zvt::int32_list({static_cast<uint32_t>(published.size())}, published)},
                     {{std::move(y), y_type}}};
    // Marks input 0 as the one whose values are published as a shape.
    m.published = {0};
    return m;
}

TEST_F(FillOps, ConstantOfShapeConvertsItsValueToTheOutputType) {
    struct Case {
        float value;
        uint32_t type;
        Bytes element;  // the value as one element of the type
    };
    // Fractions are cut toward zero, so -7.5 gives -7. Too large a value stops at the maximum for
    // INT32, but INT8 and UINT16 keep the low bits: 300 - 256 = 44 and 65537 - 65536 = 1. Negative
    // values become 0 in the unsigned types. 0x1p63 is one more than INT64_MAX, so it would not
    // survive a detour through int64.
    const Case cases[] = {
        {2.7f, ZVELA_FLOAT32, bytes_of<float>({2.7f})},
        {2.7f, ZVELA_INT32, bytes_of<int32_t>({2})},
        {-2.7f, ZVELA_INT32, bytes_of<int32_t>({-2})},
        {3e9f, ZVELA_INT32, bytes_of<int32_t>({INT32_MAX})},
        {-2.7f, ZVELA_UINT8, bytes_of<uint8_t>({0})},
        {300.0f, ZVELA_INT8, bytes_of<int8_t>({44})},  // low bits of 300
        {-7.5f, ZVELA_INT16, bytes_of<int16_t>({-7})},
        {65537.0f, ZVELA_UINT16, bytes_of<uint16_t>({1})},
        {3e9f, ZVELA_UINT32, bytes_of<uint32_t>({3000000000u})},
        {-5e9f, ZVELA_INT64, bytes_of<int64_t>({-5000000000ll})},
        {-1.0f, ZVELA_UINT64, bytes_of<uint64_t>({0})},
        {0x1p63f, ZVELA_UINT64, bytes_of<uint64_t>({0x8000000000000000ull})},
    };
    // These hold 6, 7 and 15 elements, none a multiple of 4, so a fill that works in blocks has a
    // remainder to finish.
    const Dims shapes[] = {{2, 3}, {7}, {1, 1, 5, 3}};
    for (const Case& c : cases) {
        for (const Dims& y : shapes) {
            SCOPED_TRACE("case " + std::to_string(&c - cases) + " rank " +
                         std::to_string(y.size()));
            std::vector<int32_t> published(y.begin(), y.end());
            // The closing marker; without it the list would not be read and the declared shape
            // would answer instead.
            published.push_back(-1);
            const auto model = constant_of_shape_model(published, y, c.type, c.value);
            const auto r = model.run();
            ASSERT_EQ(r.status, 0) << r.stage;
            Bytes expect;
            for (uint64_t k = 0; k < zvt::count_of(y); ++k)
                expect.insert(expect.end(), c.element.begin(), c.element.end());
            EXPECT_EQ(r.outputs[0].data, expect);
            const auto q = model.shapes();
            ASSERT_EQ(q.status, 0);
            EXPECT_EQ(q.outputs[0].dims, y);
            EXPECT_EQ(q.outputs[0].dtype, c.type);  // the model's record of the output
        }
    }
}

TEST_F(FillOps, ConstantOfShapeInference) {
    // A list without its closing marker is not read: the record's own shape serves.
    auto q = constant_of_shape_model({2, 3}, {2}, ZVELA_FLOAT32, 1).shapes();
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(q.outputs[0].dims, (Dims{2}));
    // Only -1 ends the list. The 0 is an ordinary extent and is kept in the result.
    q = constant_of_shape_model({4, 0, 2, -1}, {4, 0, 2}, 1, 1).shapes();
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(q.outputs[0].dims, (Dims{4, 0, 2}));

    OpHarness h("ConstantOfShape", record_bytes(ConstantOfShapeAttrs{1}));
    ASSERT_EQ(h.init(1, 1), 0);
    zvela::TensorDesc in = zvt::desc({3, 0x80000000u}, ZVELA_INT64), other = zvt::desc({2}), out{};
    EXPECT_EQ(h.infer({&in}, {&out}), ZVELA_BAD_RANK);
    EXPECT_EQ(h.infer({&other, &other}, {&out}), ZVELA_WRONG_INPUT_COUNT);
    // The call with two inputs reports an error and yet leaves the first input's shape in out, so
    // a failing status does not mean the output is untouched.
    EXPECT_EQ(zvt::dims_of(out.shape), (Dims{2}));
    // Two bytes are too few for the float value, so init has to refuse the record before forward
    // can read it.
    OpHarness no_value("ConstantOfShape", AttrWriter().u16(0));
    EXPECT_EQ(no_value.init(1, 1), ZVELA_BAD_ARGUMENT);
}

TEST_F(FillOps, FillsRefuseTypesWithoutAnIntegerOrFloat32Form) {
    zvt::AbortReturns abort_returns;
    struct Case {
        const char* op;
        Bytes attrs;
        uint32_t type;
        const char* message;
    };
    const Case cases[] = {
        {"ConstantOfShape", record_bytes(ConstantOfShapeAttrs{1}), ZVELA_FLOAT16,
         "do not support Float16!"},
        {"ConstantOfShape", record_bytes(ConstantOfShapeAttrs{1}), ZVELA_BOOL,
         "do not support this type!"},
        {"EyeLike", record_bytes(EyeLikeAttrs{0, 0}), ZVELA_FLOAT16, "do not support Float16!"},
        {"EyeLike", record_bytes(EyeLikeAttrs{0, 0}), ZVELA_FLOAT64, "do not support this type!"},
    };
    for (const Case& c : cases) {
        OpHarness h(c.op, c.attrs);
        ASSERT_EQ(h.init(1, 1), 0);
        // The shapes agree and the input type is the same in each case, which leaves the output
        // type as the only ground for refusal.
        HostTensor x({2, 2}, ZVELA_INT64), y({2, 2}, c.type);
        zvt::LogCapture log;
        EXPECT_EQ(h.forward({&x}, {&y}), ZVELA_NOT_SUPPORTED) << c.op << " " << c.type;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

TEST_F(FillOps, EyeLikeZeroesEveryTypeAndShiftsTheDiagonal) {
    struct Case {
        int32_t k;
        std::vector<std::pair<int, int>> ones;
    };
    // The ones sit at column = row + k in a matrix of 3 rows and 4 columns. 4 and -3 are the first
    // offsets on either side that miss it entirely. INT32_MIN has no positive counterpart in 32
    // bits, so code that negates k would overflow.
    const Case cases[] = {
        {0, {{0, 0}, {1, 1}, {2, 2}}},
        {1, {{0, 1}, {1, 2}, {2, 3}}},
        {-1, {{1, 0}, {2, 1}}},
        {4, {}},
        {-3, {}},
        {INT32_MIN, {}},
    };
    const uint32_t types[] = {ZVELA_FLOAT32, ZVELA_UINT8,  ZVELA_UINT16, ZVELA_INT32,
                              ZVELA_INT64,   ZVELA_UINT32, ZVELA_UINT64};
    for (const Case& c : cases) {
        for (uint32_t type : types) {
            SCOPED_TRACE("k " + std::to_string(c.k) + " type " + std::to_string(type));
            OpHarness h("EyeLike", record_bytes(EyeLikeAttrs{0, c.k}));
            ASSERT_EQ(h.init(1, 1), 0);
            HostTensor x({3, 4}, ZVELA_FLOAT32), y({3, 4}, type);
            std::fill(y.buf.begin(), y.buf.end(), 0xA5);  // stale contents
            ASSERT_EQ(h.forward({&x}, {&y}), 0);
            const size_t w = zvt::dtype_width(type);
            uint8_t one[8] = {};
            if (type == ZVELA_FLOAT32) {
                const float f = 1.0f;
                std::memcpy(one, &f, 4);
            } else {
                // For the integer types a 1 in the lowest byte is the value one at any width,
                // given a little-endian host.
                one[0] = 1;
            }
            Bytes expect(12 * w, 0);
            // Row r, column j starts at byte (r * 4 + j) * w. For k = 1 the one at (1, 2) is
            // element 6, so in a 4-byte type it starts at byte 24.
            for (auto [r, j] : c.ones) std::memcpy(expect.data() + (r * 4 + j) * w, one, w);
            EXPECT_EQ(y.buf, expect);
        }
    }
}

TEST_F(FillOps, EyeLikeThroughAModelAndItsRefusals) {
    // The 48 bytes are 2 * 3 elements of 8 bytes. The output is declared UINT16 although the input
    // is INT64, and the declared type is the one expected. With k = 1 the ones fall at (0, 1) and
    // (1, 2), flat indexes 1 and 5.
    const zvt::NodeModel model{"EyeLike",
                               record_bytes(EyeLikeAttrs{0, 1}),
                               {zvt::raw_tensor({2, 3}, ZVELA_INT64, Bytes(48))},
                               {{{2, 3}, ZVELA_UINT16}}};
    const auto r = model.run();
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<uint16_t>(), (std::vector<uint16_t>{0, 1, 0, 0, 0, 1}));
    const auto q = model.shapes();
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(q.outputs[0].dims, (Dims{2, 3}));
    EXPECT_EQ(q.outputs[0].dtype, static_cast<uint32_t>(ZVELA_UINT16));

    OpHarness h("EyeLike", record_bytes(EyeLikeAttrs{0, 0}));
    ASSERT_EQ(h.init(1, 1), 0);
    // x3 holds the same 12 elements as y, so comparing counts alone would miss the difference in
    // rank.
    HostTensor x3({3, 4, 1}, ZVELA_FLOAT32), x({3, 4}, ZVELA_FLOAT32);
    HostTensor y({3, 4}, ZVELA_FLOAT32), small({2, 4}, ZVELA_FLOAT32);
    EXPECT_EQ(h.forward({&x3}, {&y}), ZVELA_SHAPE_DISAGREES);
    EXPECT_EQ(h.forward({&x}, {&small}), ZVELA_SHAPE_DISAGREES);
    // A single 32-bit field leaves no room for the diagonal offset, so init must refuse the
    // record.
    OpHarness no_k("EyeLike", AttrWriter().i32(0));
    EXPECT_EQ(no_k.init(1, 1), ZVELA_BAD_ARGUMENT);
}

}  // namespace
