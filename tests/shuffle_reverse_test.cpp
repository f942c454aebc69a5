/*
 * Tests ShuffleChannel, which interleaves groups of planes or row elements, and ReverseSequence,
 * which reverses the first steps of each sequence by its own length. Expected results are lists of
 * source positions, and a shared helper applies them to patterned data for several types and also
 * checks the shape query. Refusals call forward through OpHarness. Errors that would abort a whole
 * model run are checked twice for the shuffle axis: once with the abort held back to read the log,
 * once as a real process death.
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
using zvt::Bytes;
using zvt::count_of;
using zvt::Dims;
using zvt::HostTensor;
using zvt::OpHarness;
using zvt::record_bytes;
using zvt::ReverseSequenceAttrs;
using zvt::ShuffleChannelAttrs;

class ShuffleChannelTest : public zvt::LibraryTest {};
class ReverseSequenceTest : public zvt::LibraryTest {};
class ShuffleReverseDeathTest : public zvt::LibraryTest {};

// For every type: the output holds the data's elements at `src`, and the shape query repeats the
// data's shape and type. `make` builds the model for a type and its data.
template <class Make>
void expect_moves(const Dims& dims, std::initializer_list<uint32_t> types,
                  const std::vector<uint64_t>& src, Make make) {
    for (uint32_t dtype : types) {
        SCOPED_TRACE("type " + std::to_string(dtype));
        const size_t w = zvt::dtype_width(dtype);
        // The source list counts elements, not bytes, so the same list serves each type once the
        // width is known.
        const Bytes data = zvt::pattern(count_of(dims), w);
        const zvt::NodeModel m = make(dtype, data);
        auto r = m.run();
        // A failed assertion leaves only this helper, and the calling test goes on with its next
        // case.
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].data, zvt::pick(data, w, src));
        auto s = m.shapes();
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(s.outputs[0].dims, dims);
        EXPECT_EQ(s.outputs[0].dtype, dtype);
    }
}

// The output is declared with the input's shape and type, since a shuffle only changes the order
// of elements.
zvt::NodeModel shuffle(const Dims& dims, uint32_t dtype, const Bytes& data, uint8_t group,
                       int8_t axis) {
    return {"ShuffleChannel",
            record_bytes(ShuffleChannelAttrs{group, axis}),
            {zvt::raw_tensor(dims, dtype, data)},
            {{dims, dtype}}};
}

TEST_F(ShuffleChannelTest, TransposesGroupsOfPlanesOrOfRowElements) {
    struct Case {
        Dims dims;
        int8_t axis;
        uint8_t group;
        std::vector<uint64_t> order;  // source unit of each output unit, planes or row elements
    };
    // The units are split into groups and then read one from each group in turn. Six planes in
    // three groups are (0,1), (2,3), (4,5) and come out as 0, 2, 4, 1, 3, 5. Six row elements in
    // two groups give 0, 3, 1, 4, 2, 5. One group, or as many groups as units, leaves the order
    // unchanged.
    const Case cases[] = {
        {{1, 4, 1, 1}, 1, 2, {0, 2, 1, 3}},       {{2, 6, 2, 1}, 1, 3, {0, 2, 4, 1, 3, 5}},
        {{1, 2, 3, 6}, 3, 2, {0, 3, 1, 4, 2, 5}}, {{2, 3, 1, 2}, 1, 1, {0, 1, 2}},
        {{1, 1, 2, 4}, 3, 4, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        // Spreads the order of planes or row elements over the whole tensor, giving one source
        // position for each output element.
        const auto src = zvt::reorder_sources(c.dims, c.axis == 1 ? 1 : 3, c.order);
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        expect_moves(c.dims, {ZVELA_FLOAT32, ZVELA_INT8, ZVELA_UINT16, ZVELA_UINT64}, src,
                     [&](uint32_t dtype, const Bytes& data) {
                         return shuffle(c.dims, dtype, data, c.group, c.axis);
                     });
    }
}

TEST_F(ShuffleChannelTest, OutputTakesTheInputsHeaderAndScale) {
    OpHarness h("ShuffleChannel", record_bytes(ShuffleChannelAttrs{2, 1}));
    ASSERT_EQ(h.init(1, 1), 0);
    // The output starts with another shape and type but has the two bytes needed, so the checks
    // below show that forward replaces its header. Two channels in two groups keep their order,
    // hence 5 and -7 again.
    HostTensor x({1, 2, 1, 1}, ZVELA_INT8, std::vector<int8_t>{5, -7}), y({2}, ZVELA_UINT8);
    x.t.scale = 0.25f;
    ASSERT_EQ(h.forward({&x}, {&y}), 0);
    EXPECT_EQ(y.t.scale, 0.25f);
    EXPECT_EQ(y.t.dtype, ZVELA_INT8);
    EXPECT_EQ(zvt::dims_of(y.t.shape), (Dims{1, 2, 1, 1}));
    EXPECT_EQ(y.as<int8_t>(), (std::vector<int8_t>{5, -7}));
}

TEST_F(ShuffleChannelTest, Refusals) {
    struct Case {
        Dims dims;
        uint32_t dtype;
        uint8_t group;
        int8_t axis;
        Dims y;
        int status;
    };
    // The group must not be zero and must divide the shuffled dimension: 4 by 3 and 6 by 4 both
    // leave a remainder. A rank 3 input is also refused, and an output of three elements cannot
    // take four.
    const Case cases[] = {
        {{1, 4, 1, 1}, ZVELA_FLOAT32, 0, 1, {1, 4, 1, 1}, ZVELA_BAD_ARGUMENT},
        {{1, 4, 1, 1}, ZVELA_FLOAT32, 3, 1, {1, 4, 1, 1}, ZVELA_BAD_ARGUMENT},
        {{1, 1, 1, 6}, ZVELA_FLOAT32, 4, 3, {1, 1, 1, 6}, ZVELA_BAD_ARGUMENT},
        {{4, 2, 2}, ZVELA_FLOAT32, 2, 1, {4, 2, 2}, ZVELA_BAD_ARGUMENT},
        {{1, 4, 1, 1}, ZVELA_FLOAT32, 2, 1, {1, 3, 1, 1}, ZVELA_SHAPE_DISAGREES},
        {{1, 4, 1, 1}, 8, 2, 1, {1, 4, 1, 1}, ZVELA_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        OpHarness h("ShuffleChannel", record_bytes(ShuffleChannelAttrs{c.group, c.axis}));
        // Init succeeds for all of these records, even with group 0, so the refusals come from
        // forward.
        ASSERT_EQ(h.init(1, 1), 0);
        HostTensor x(c.dims, c.dtype, count_of(c.dims) * 4), y(c.y, c.dtype, count_of(c.y) * 4);
        EXPECT_EQ(h.forward({&x}, {&y}), c.status);
    }
    // The record holds the group but ends before the axis byte.
    OpHarness short_record("ShuffleChannel", AttrWriter().u8(2));
    EXPECT_EQ(short_record.init(1, 1), ZVELA_BAD_ARGUMENT);

    zvt::AbortReturns abort_returns;
    // Axis -1 is not wrapped to 3, so it is as unsupported as 2. With the abort held back, the run
    // returns and its stage and log can be read.
    for (int8_t axis : {int8_t(2), int8_t(-1)}) {
        zvt::LogCapture log;
        const Dims dims{1, 2, 2, 2};
        auto r = shuffle(dims, ZVELA_FLOAT32, Bytes(32), 2, axis).run();
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.stage, "forward");
        EXPECT_NE(log.text().find("Unsupported axis!"), std::string::npos) << log.text();
    }
}

TEST_F(ShuffleReverseDeathTest, AnUnsupportedShuffleAxisAborts) {
    // Nothing holds the abort back here, so the same bad axis must end the process with the same
    // message.
    ZVT_EXPECT_ABORT(shuffle({1, 2, 2, 2}, ZVELA_FLOAT32, Bytes(32), 2, 2).run(),
                     "Unsupported axis!");
}

// The record names the batch axis first and the time axis second: 0 and 1 for batch-major data, 1
// and 0 for time-major. Lengths go in as int64, one for each sequence in the batch.
zvt::NodeModel reverse(const Dims& dims, uint32_t dtype, const Bytes& data,
                       const std::vector<int64_t>& lens, bool batch_major) {
    return {
        "ReverseSequence",
        record_bytes(
            ReverseSequenceAttrs{uint8_t(batch_major ? 0 : 1), uint8_t(batch_major ? 1 : 0)}),
        {zvt::raw_tensor(dims, dtype, data),
         zvt::raw_tensor({static_cast<uint32_t>(lens.size())}, ZVELA_INT64, zvt::i64_bytes(lens))},
        {{dims, dtype}}};
}

TEST_F(ReverseSequenceTest, ReversesTheLeadingStepsOfEverySequence) {
    {
        auto r = zvt::NodeModel{"ReverseSequence",
                                record_bytes(ReverseSequenceAttrs{0, 1}),
                                {zvt::f32({2, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                                 zvt::raw_tensor({2}, ZVELA_INT64, zvt::i64_bytes({3, 5}))},
                                {{{2, 5}, ZVELA_FLOAT32}}}
                     .run();
        ASSERT_EQ(r.status, 0) << r.stage;
        // The first row reverses three of its five steps, so 4 and 5 stay where they are. The
        // second has length 5 and is reversed completely.
        EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{3, 2, 1, 4, 5, 10, 9, 8, 7, 6}));
    }
    {
        const std::vector<int8_t> x{1, -1, 2, -2, 3, -3, 4, -4};  // [time 4, batch 2]
        Bytes data(x.size());
        std::memcpy(data.data(), x.data(), x.size());
        auto r = reverse({4, 2}, ZVELA_INT8, data, {2, 0}, false).run();
        ASSERT_EQ(r.status, 0) << r.stage;
        // Each column is a sequence here. The first, 1, 2, 3, 4, swaps its two leading steps, and
        // the second has length 0 and does not change.
        EXPECT_EQ(r.outputs[0].as<int8_t>(), (std::vector<int8_t>{2, -1, 1, -2, 3, -3, 4, -4}));
    }

    // Against a reference; axes after the first two make up one step.
    struct Case {
        bool batch_major;
        Dims dims;
        std::vector<int64_t> lens;
    };
    // Lengths 0 and 1 change nothing and a length equal to the time axis reverses it all. In [3,
    // 2, 2, 2] a step is 2*2 = 4 elements, which move together in their own order.
    const Case cases[] = {
        {true, {3, 4}, {0, 1, 4}},
        {false, {5, 3}, {5, 2, 1}},
        {true, {2, 3, 2}, {2, 3}},
        {false, {3, 2, 2, 2}, {3, 0}},
    };
    for (const Case& c : cases) {
        const auto src = zvt::reverse_sequence_sources(c.dims, c.lens, c.batch_major);
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        expect_moves(c.dims, {ZVELA_FLOAT32, ZVELA_INT8}, src,
                     [&](uint32_t dtype, const Bytes& data) {
                         return reverse(c.dims, dtype, data, c.lens, c.batch_major);
                     });
    }
}

TEST_F(ReverseSequenceTest, Refusals) {
    struct Case {
        Dims dims;
        std::vector<int64_t> lens;
        int status;
    };
    // A length must lie between 0 and the 3 time steps, so -1 and 4 are refused. Two sequences
    // need two lengths, and the data needs both a batch and a time axis, which a rank 1 tensor
    // lacks.
    const Case cases[] = {
        {{2, 3}, {3, -1}, ZVELA_INDEX_OUT_OF_RANGE},
        {{2, 3}, {4, 0}, ZVELA_INDEX_OUT_OF_RANGE},
        {{2, 3}, {3}, ZVELA_SHAPE_DISAGREES},
        {{6}, {3}, ZVELA_SHAPE_DISAGREES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        OpHarness h("ReverseSequence", record_bytes(ReverseSequenceAttrs{0, 1}));
        ASSERT_EQ(h.init(2, 1), 0);
        HostTensor x(c.dims, ZVELA_FLOAT32), y(c.dims, ZVELA_FLOAT32);
        HostTensor lens({static_cast<uint32_t>(c.lens.size())}, ZVELA_INT64, c.lens);
        EXPECT_EQ(h.forward({&x, &lens}, {&y}), c.status);
    }
    // One byte covers only the batch axis, so init refuses the record.
    OpHarness short_record("ReverseSequence", AttrWriter().u8(0));
    EXPECT_EQ(short_record.init(2, 1), ZVELA_BAD_ARGUMENT);

    zvt::AbortReturns abort_returns;
    // These types have the widths of int8 and float32, which work above, so the refusal depends on
    // the type itself and not on its size. The lengths are valid, leaving the type as the only
    // cause.
    for (uint32_t dtype : {ZVELA_UINT8, ZVELA_INT32}) {
        // A new capture for each type, so the message has to come from the current run.
        zvt::LogCapture log;
        auto r = reverse({2, 2}, dtype, Bytes(4 * zvt::dtype_width(dtype)), {1, 1}, true).run();
        EXPECT_EQ(r.status, ZVELA_NOT_SUPPORTED);
        EXPECT_EQ(r.stage, "forward");
        EXPECT_NE(log.text().find("ReverseSequence: Unsupported data type!"), std::string::npos);
    }
}

}  // namespace
