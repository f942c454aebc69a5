// BitShift through the C interface: every unsigned width, counts at and past the width,
// broadcasting, the direction byte and the refusals.
#include <gtest/gtest.h>

#include <csignal>
#include <limits>

#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"

namespace {

using zvt::Bytes;
using zvt::Dims;
using zvt::TensorData;

// The operator's whole attribute record is this one byte: 1 shifts left, 0 shifts right.
Bytes direction(int8_t d) { return zvt::record_bytes(zvt::BitShiftAttrs{d}); }

// The caller states the output shape and type instead of having them derived, so that a test can
// declare an output that disagrees with its inputs.
zvt::NodeModel shift_model(const TensorData& a, const TensorData& b, const Dims& y_dims,
                           uint32_t y_type, const Bytes& attrs) {
    zvt::NodeModel m = zvt::binary_node("BitShift", a, b, y_dims, y_type);
    m.attrs = attrs;
    return m;
}

// Runs values and counts of one type and length through a full model. A failed run yields an empty
// vector, so the caller's comparison fails instead of indexing a missing output.
template <class T>
std::vector<T> shift(uint32_t dtype, const std::vector<T>& v, const std::vector<T>& c, bool left) {
    const Dims d = {static_cast<uint32_t>(v.size())};
    const TensorData a = zvt::make_tensor(d, dtype, v), b = zvt::make_tensor(d, dtype, c);
    const zvt::RunResult r = shift_model(a, b, d, dtype, direction(left ? 1 : 0)).run();
    EXPECT_EQ(r.status, 0) << r.stage;
    return r.outputs.empty() ? std::vector<T>{} : r.outputs[0].template as<T>();
}

// A count of the element width or more shifts every bit out, in both directions.
TEST(BitShift, EveryWidthAndLargeCounts) {
    // 200 >> 3 is 25, and 200 << 3 is 1600, which keeps its low eight bits, 64. The last three
    // counts are at or past the width. A plain C++ shift promotes to int and is undefined from 32
    // on, so 255 cannot be left to the language.
    const std::vector<uint8_t> v8 = {200, 200, 255, 1, 255, 255, 255};
    const std::vector<uint8_t> c8 = {3, 0, 7, 7, 8, 31, 255};
    EXPECT_EQ(shift<uint8_t>(ZVELA_UINT8, v8, c8, false),
              (std::vector<uint8_t>{25, 200, 1, 0, 0, 0, 0}));
    EXPECT_EQ(shift<uint8_t>(ZVELA_UINT8, v8, c8, true),
              (std::vector<uint8_t>{64, 200, 128, 128, 0, 0, 0}));

    const std::vector<uint16_t> v16 = {0xFFFF, 0x8001, 0xFFFF, 0xFFFF};
    // 0x8001 loses its low bit to the right, giving 0x4000, and its high bit to the left, giving
    // 0x0002. The count 40000 also shows that large counts are not reduced modulo the width.
    const std::vector<uint16_t> c16 = {15, 1, 16, 40000};
    EXPECT_EQ(shift<uint16_t>(ZVELA_UINT16, v16, c16, false),
              (std::vector<uint16_t>{1, 0x4000, 0, 0}));
    EXPECT_EQ(shift<uint16_t>(ZVELA_UINT16, v16, c16, true),
              (std::vector<uint16_t>{0x8000, 0x0002, 0, 0}));

    const std::vector<uint32_t> v32 = {0xFFFFFFFFu, 0x80000001u, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // A C++ shift of a 32-bit value by 32 is undefined, and processors that mask the count would
    // return the value unchanged; zero is required here.
    const std::vector<uint32_t> c32 = {31, 1, 32, 0xFFFFFFFFu};
    EXPECT_EQ(shift<uint32_t>(ZVELA_UINT32, v32, c32, false),
              (std::vector<uint32_t>{1, 0x40000000u, 0, 0}));
    EXPECT_EQ(shift<uint32_t>(ZVELA_UINT32, v32, c32, true),
              (std::vector<uint32_t>{0x80000000u, 2, 0, 0}));

    const uint64_t all = std::numeric_limits<uint64_t>::max();
    const std::vector<uint64_t> v64 = {all, 1, all, all, all};
    // 1 << 32 has zero in its low 32 bits, so a count cut to 32 bits would leave the value as it
    // was instead of clearing it.
    const std::vector<uint64_t> c64 = {63, 40, 64, 1ull << 32, all};
    EXPECT_EQ(shift<uint64_t>(ZVELA_UINT64, v64, c64, false),
              (std::vector<uint64_t>{1, 0, 0, 0, 0}));
    EXPECT_EQ(shift<uint64_t>(ZVELA_UINT64, v64, c64, true),
              (std::vector<uint64_t>{1ull << 63, 1ull << 40, 0, 0, 0}));
}

// Values (4) against counts (2, 4): each output row uses its own counts.
TEST(BitShift, BroadcastRowsAndShapeInference) {
    const TensorData a = zvt::make_tensor<uint16_t>({4}, ZVELA_UINT16, {1, 2, 3, 0x8000});
    const TensorData b =
        zvt::make_tensor<uint16_t>({2, 4}, ZVELA_UINT16, {0, 1, 2, 3, 15, 14, 13, 16});
    // The first row gives 1 << 0, 2 << 1, 3 << 2 = 12 and 0x8000 << 3 = 0. The second gives 1 <<
    // 15 and 2 << 14, both 0x8000, then 3 << 13 = 0x6000, and zero for the count of 16.
    const zvt::NodeModel m = shift_model(a, b, {2, 4}, ZVELA_UINT16, direction(1));
    const auto r = m.run();
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<uint16_t>(),
              (std::vector<uint16_t>{1, 4, 12, 0, 0x8000, 0x8000, 0x6000, 0}));
    const auto s = m.shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dims, (Dims{2, 4}));
    EXPECT_EQ(s.outputs[0].dtype, static_cast<uint32_t>(ZVELA_UINT16));
}

// For tests that call init, infer and forward one at a time instead of running a whole model.
class BitShiftOp : public zvt::LibraryTest {};

// A direction byte other than 0 or 1 leaves the output as it was.
TEST_F(BitShiftOp, OtherDirectionsDoNothing) {
    for (int8_t d : {int8_t(2), int8_t(-1)}) {
        zvt::OpHarness h("BitShift", direction(d));
        ASSERT_EQ(h.init(2, 1), 0);
        zvt::HostTensor a({3}, ZVELA_UINT8, std::vector<uint8_t>{1, 2, 3});
        zvt::HostTensor b({3}, ZVELA_UINT8, std::vector<uint8_t>{1, 1, 1});
        // The output is filled with 9 beforehand, so any write would show. The call still reports
        // success.
        zvt::HostTensor y({3}, ZVELA_UINT8, std::vector<uint8_t>{9, 9, 9});
        EXPECT_EQ(h.forward({&a, &b}, {&y}), 0);
        EXPECT_EQ(y.as<uint8_t>(), (std::vector<uint8_t>{9, 9, 9}));
    }
}

TEST_F(BitShiftOp, InitAndInferenceStatuses) {
    zvt::OpHarness empty("BitShift");
    EXPECT_EQ(empty.init(2, 1), ZVELA_BAD_ARGUMENT);  // no direction byte
    zvt::OpHarness h("BitShift", direction(0));
    // The attribute is valid this time, so the refusal comes from the third input alone.
    EXPECT_EQ(h.init(3, 1), ZVELA_BAD_ARGUMENT);
    // Aligned from the right, 3 meets 2 and 2 meets 3. Neither side is 1, so no common shape
    // exists.
    zvela::TensorDesc a = zvt::desc({2, 3}, ZVELA_UINT8), b = zvt::desc({3, 2}, ZVELA_UINT8), y{};
    EXPECT_EQ(h.infer({&a}, {&y}), ZVELA_INPUT_NOT_FOUND);
    EXPECT_EQ(h.infer({&a, &b}, {&y}), ZVELA_NOT_BROADCASTABLE);
}

TEST(BitShift, RefusalsStopTheRun) {
    // Fatal reports return to the caller while this object lives, which lets the statuses be read;
    // the death test below goes without it.
    zvt::AbortReturns keep_running;
    const TensorData u32 = zvt::make_tensor<uint32_t>({3}, ZVELA_UINT32, {1, 2, 3});
    const TensorData u8 = zvt::make_tensor<uint8_t>({3}, ZVELA_UINT8, {1, 2, 3});
    const TensorData u8x = zvt::make_tensor<uint8_t>({2}, ZVELA_UINT8, {1, 2});
    // Counts stored narrower than the values would be read past their end.
    EXPECT_EQ(shift_model(u32, u8, {3}, ZVELA_UINT32, direction(0)).run().status,
              ZVELA_INPUT_MISMATCH);
    EXPECT_EQ(shift_model(u8, u8x, {3}, ZVELA_UINT8, direction(0)).run().status,
              ZVELA_NOT_BROADCASTABLE);
    // The inputs agree on three elements, but the declared output has room for two.
    EXPECT_EQ(shift_model(u8, u8, {2}, ZVELA_UINT8, direction(0)).run().status,
              ZVELA_SHAPE_DISAGREES);
    {
        zvt::LogCapture log;
        const TensorData i8 = zvt::make_tensor<int8_t>({3}, ZVELA_INT8, {1, 2, 3});
        EXPECT_EQ(shift_model(i8, i8, {3}, ZVELA_INT8, direction(1)).run().status,
                  ZVELA_NOT_SUPPORTED);
        EXPECT_NE(log.text().find("only support unsigned int type!"), std::string::npos);
    }
    {
        // The type is looked at per element: nothing to shift, nothing refused.
        zvt::LogCapture log;
        // With zero elements the same signed type as above succeeds, so this status depends on the
        // shape as well as the type.
        const TensorData e = zvt::make_tensor<int8_t>({0}, ZVELA_INT8, {});
        EXPECT_EQ(shift_model(e, e, {0}, ZVELA_INT8, direction(1)).run().status, 0);
        EXPECT_EQ(log.text().find("only support"), std::string::npos);
    }
}

TEST(BitShiftDeathTest, SignedValuesAreFatal) {
    const TensorData i8 = zvt::make_tensor<int8_t>({3}, ZVELA_INT8, {1, 2, 3});
    // The child process sends its log to stderr, where the pattern is looked for, before it runs
    // the model that aborts.
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            shift_model(i8, i8, {3}, ZVELA_INT8, direction(1)).run();
        },
        testing::KilledBySignal(SIGABRT), "only support unsigned int type!");
}

}  // namespace
