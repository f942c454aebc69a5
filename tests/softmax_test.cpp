// Softmax, LogSoftmax and Hardmax through the C interface against double references, and their
// refusals on the operator directly.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_norm.h"

namespace {

using zvt::Dims;
using zvt::HostTensor;
using zvt::OpHarness;

#pragma pack(push, 1)
// Softmax and LogSoftmax read a four-byte axis. Packing keeps the record at exactly the bytes the
// operator is given.
struct AxisRecord {
    int32_t axis;
};
// Hardmax reads its axis from a single byte, so test values have to fit in an int8.
struct ByteAxisRecord {
    int8_t axis;
};
#pragma pack(pop)

class SoftmaxTest : public zvt::LibraryTest {};

// The record layout has to follow the operator, because the two axis fields differ in width.
zvt::NodeModel row_model(const std::string& op, int32_t axis, const Dims& dims,
                         const std::vector<float>& x) {
    zvt::Bytes attrs = op == "Hardmax" ? zvt::record_bytes(ByteAxisRecord{int8_t(axis)})
                                       : zvt::record_bytes(AxisRecord{axis});
    return {op, attrs, {zvt::f32(dims, x)}, {{dims, ZVELA_FLOAT32}}};
}

// All dims from the axis to the end form one row. For {2, 3, 4}, axis 1 gives rows of 12, axis -1
// gives rows of 4, and axis 3, equal to the rank, gives rows of a single element. A scalar counts
// as rank 1 when a negative axis is resolved, so -1 becomes 0.
uint64_t row_length(const Dims& dims, int32_t axis) {
    const int32_t r = static_cast<int32_t>(dims.size());
    const int32_t a = axis < 0 ? axis + std::max(r, 1) : axis;
    return zvt::dims_count(dims, static_cast<size_t>(std::min(std::max(a, 0), r)));
}

TEST_F(SoftmaxTest, RowsOfEveryAxisAgainstTheReference) {
    struct Case {
        Dims dims;
        int32_t axis;
    };
    // The cases include an axis equal to the rank, negative axes, a scalar, and row lengths such
    // as 37 that are not a multiple of four.
    const Case cases[] = {{{2, 3, 4}, 0},  {{2, 3, 4}, 1},  {{2, 3, 4}, 2},  {{2, 3, 4}, 3},
                          {{2, 3, 4}, -1}, {{2, 3, 4}, -2}, {{2, 3, 4}, -3}, {{5, 37}, -1},
                          {{3, 1000}, 1},  {{7}, 0},        {{}, -1},        {{1, 2, 1, 9}, 2}};
    for (const Case& c : cases) {
        for (const char* op : {"Softmax", "LogSoftmax", "Hardmax"}) {
            SCOPED_TRACE(std::string(op) + " rank " + std::to_string(c.dims.size()) + " axis " +
                         std::to_string(c.axis));
            const auto x = zvt::random_values(zvt::dims_count(c.dims), -30, 30);
            const auto m = row_model(op, c.axis, c.dims, x);
            const auto r = m.run();
            ASSERT_EQ(r.status, 0) << r.stage;
            const auto y = r.outputs[0].as<float>();
            const uint64_t inner = row_length(c.dims, c.axis);
            if (std::string(op) == "Hardmax") {
                for (uint64_t row = 0; row < x.size() / inner; ++row) {
                    uint64_t best = 0;
                    // The strict comparison keeps the first of several equal maxima, which is the
                    // element Hardmax has to mark.
                    for (uint64_t k = 1; k < inner; ++k)
                        if (x[row * inner + k] > x[row * inner + best]) best = k;
                    for (uint64_t k = 0; k < inner; ++k)
                        EXPECT_EQ(y[row * inner + k], k == best ? 1.0f : 0.0f);
                }
            } else {
                const bool log = std::string(op) == "LogSoftmax";
                const auto want = zvt::ref_softmax(x, inner, log);
                for (size_t i = 0; i < y.size(); ++i) {
                    // The rounding of x - max carries into the exponential: the bound grows
                    // with the distance from the row's maximum.
                    const size_t row = i / inner * inner;
                    const float m = *std::max_element(x.begin() + row, x.begin() + row + inner);
                    // The softmax bound scales with the expected value: an input 10 below its
                    // row's maximum is allowed 11 times the magnitude of that value. LogSoftmax
                    // uses a fixed 60, as wide as the input range from -30 to 30.
                    const double mag = log ? 60.0 : want[i] * (1.0 + std::fabs(x[i] - m));
                    ASSERT_TRUE(zvt::near_ulps(y[i], want[i], mag, 8))
                        << i << ": " << y[i] << " vs " << want[i];
                }
            }
            // The shape query uses the same model and has to keep the input's dims and type.
            const auto s = m.shapes();
            ASSERT_EQ(s.status, 0);
            EXPECT_EQ(s.outputs[0].dims, c.dims);
            EXPECT_EQ(s.outputs[0].dtype, uint32_t(ZVELA_FLOAT32));
        }
    }
}

TEST_F(SoftmaxTest, ExtremeRowsStayFinite) {
    // The maximum is subtracted first, and the log-probability of an underflowed value is still
    // its distance from the maximum.
    auto r = row_model("Softmax", -1, {2}, {1000, 1000}).run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{0.5f, 0.5f}));
    // The exponential of -200 underflows to 0 in a float, so taking the logarithm of the finished
    // softmax would give -inf instead of -200.
    r = row_model("LogSoftmax", -1, {1, 2}, {0, -200}).run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{0.0f, -200.0f}));
    // The two maxima are close to FLT_MAX and share the result, while the other inputs lie so far
    // below them that their exponentials are 0.
    r = row_model("Softmax", 1, {1, 4}, {-1e30f, 0, 3e38f, 3e38f}).run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{0, 0, 0.5f, 0.5f}));
    // A row of two vectors whose maximum sits in the last lane of the first: a maximum that
    // missed it would overflow the exponential.
    r = row_model("Softmax", -1, {8}, {0, 0, 0, 1000, 0, 0, 0, 0}).run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 0}));
    const float inf = std::numeric_limits<float>::infinity();
    // The first row has two equal maxima, and only the earlier one is marked. In the other two
    // rows nothing exceeds -FLT_MAX, and Hardmax then marks no element at all.
    for (const std::vector<float>& row : {std::vector<float>{1, 3, 3, 2},
                                          {-inf, -inf, -inf, -inf},
                                          {-3.4028235e38f, -inf, -inf, -inf}}) {
        r = row_model("Hardmax", 0, {4}, row).run();
        ASSERT_EQ(r.status, 0);
        // Only the first row has a 3 at index 1, so this tells the row with a winner from the two
        // without one.
        const bool any = row[1] == 3;
        EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{0, any ? 1.0f : 0.0f, 0, 0}));
    }
}

// The attribute record is shared model data: a run with a negative axis must not write it. The
// record lives on a read-only page, so a store would fault.
TEST_F(SoftmaxTest, LeavesTheRecordUntouched) {
    // Protection applies to whole pages, so the four-byte record gets a page of its own.
    const long page = sysconf(_SC_PAGESIZE);
    void* mem =
        mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    const int32_t axis = -1;
    // The axis has to be stored before the page is made read-only; afterwards this write would
    // fault as well.
    std::memcpy(mem, &axis, 4);
    ASSERT_EQ(mprotect(mem, size_t(page), PROT_READ), 0);
    OpHarness h("Softmax");
    // The node points straight at the protected page, and the operator is called through h.op() so
    // that it reads this record.
    zvela::NodeDesc node{static_cast<const uint8_t*>(mem), 4, 1, 1};
    HostTensor x({2, 3, 4}, ZVELA_FLOAT32, zvt::random_values(24, -1, 1)),
        y({2, 3, 4}, ZVELA_FLOAT32);
    zvela::Tensor* io[] = {&x.t, &y.t};
    EXPECT_EQ(h.op()->init(&node, io, 2, nullptr), 0);
    // The second pass reads the same record again, so the negative axis has to be resolved anew on
    // each pass instead of being stored back.
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(h.op()->forward(&node, io, 2, nullptr, 0), 0);
    int32_t after;
    std::memcpy(&after, mem, 4);
    EXPECT_EQ(after, -1);
    const auto y0 = y.as<float>();
    float sum = 0;
    // Axis -1 makes rows of four values, so the first four outputs must sum to 1. This shows that
    // the axis was resolved correctly and not merely left alone.
    for (int k = 0; k < 4; ++k) sum += y0[k];
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    // The node still points into this page, so it may be unmapped only after the last pass.
    munmap(mem, size_t(page));
}

TEST_F(SoftmaxTest, RefusalsLeaveTheOutputUnwritten) {
    zvt::AbortReturns keep_running;
    struct Case {
        const char* op;
        int32_t axis;
        uint32_t in_type, out_type;
        Dims dims;
        int want;
    };
    // For rank 2 the valid axes run from -2 to 2, since an axis equal to the rank is accepted.
    // That makes 3 and -3 the nearest values on either side that are refused.
    const Case cases[] = {
        {"Softmax", 1, ZVELA_INT8, ZVELA_INT8, {2, 3}, ZVELA_NOT_SUPPORTED},
        {"Softmax", 1, ZVELA_FLOAT32, ZVELA_INT8, {2, 3}, ZVELA_NOT_SUPPORTED},
        {"Softmax", 1, ZVELA_INT8, ZVELA_FLOAT32, {2, 3}, ZVELA_NOT_SUPPORTED},
        {"LogSoftmax", 1, ZVELA_INT8, ZVELA_INT8, {2, 3}, ZVELA_NOT_SUPPORTED},
        {"LogSoftmax", 1, ZVELA_FLOAT32, ZVELA_INT32, {2, 3}, ZVELA_NOT_SUPPORTED},
        {"Hardmax", 1, ZVELA_INT8, ZVELA_INT8, {2, 3}, ZVELA_NOT_SUPPORTED},
        {"Softmax", 3, ZVELA_FLOAT32, ZVELA_FLOAT32, {2, 3}, ZVELA_AXIS_OUT_OF_RANGE},
        {"Softmax", -3, ZVELA_FLOAT32, ZVELA_FLOAT32, {2, 3}, ZVELA_AXIS_OUT_OF_RANGE},
        {"LogSoftmax", 8, ZVELA_FLOAT32, ZVELA_FLOAT32, {2, 3}, ZVELA_AXIS_OUT_OF_RANGE},
        {"Hardmax", 100, ZVELA_FLOAT32, ZVELA_FLOAT32, {2, 3}, ZVELA_AXIS_OUT_OF_RANGE},
        {"Hardmax", -4, ZVELA_FLOAT32, ZVELA_FLOAT32, {2, 3}, ZVELA_AXIS_OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " axis " + std::to_string(c.axis));
        const auto attrs = std::string(c.op) == "Hardmax"
                               ? zvt::record_bytes(ByteAxisRecord{int8_t(c.axis)})
                               : zvt::record_bytes(AxisRecord{c.axis});
        OpHarness h(c.op, attrs);
        ASSERT_EQ(h.init(1, 1), 0);
        // Both tensors are backed by six floats even when their type is int8, so the output can be
        // read back as floats and compared with the 42 it was filled with.
        HostTensor x(c.dims, c.in_type, std::vector<float>(6, 1.0f));
        HostTensor y(c.dims, c.out_type, std::vector<float>(6, 42.0f));
        x.t.dtype = uint16_t(c.in_type);
        y.t.dtype = uint16_t(c.out_type);
        EXPECT_EQ(h.forward({&x}, {&y}), c.want);
        EXPECT_EQ(y.as<float>(), std::vector<float>(6, 42.0f));
    }
    // A record too short for the axis, and an output smaller than the input.
    OpHarness shorter("Softmax", zvt::record_bytes_cut(AxisRecord{1}, 1));
    // The record is checked at init, before any tensor is seen.
    EXPECT_EQ(shorter.init(1, 1), ZVELA_BAD_ARGUMENT);
    OpHarness small("Softmax", zvt::record_bytes(AxisRecord{1}));
    ASSERT_EQ(small.init(1, 1), 0);
    HostTensor x({2, 3}, ZVELA_FLOAT32), y({2, 2}, ZVELA_FLOAT32);
    // Here the record is complete and init succeeds, so the mismatch of six input elements against
    // four output elements only shows up in the forward pass.
    EXPECT_EQ(small.forward({&x}, {&y}), ZVELA_SHAPE_DISAGREES);
}

}  // namespace
