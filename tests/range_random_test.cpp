/*
 * Drives the Range operator and four random generator operators through small one-node models and
 * compares what comes back. The Range tests feed start, limit and delta as tensors: the value
 * tests fix the output size in advance, while the shape test has the library work the size out
 * from published operands. The generator tests check the reported shape and type, then expect
 * forward to refuse. Tests that expect a refusal hold an AbortReturns guard, so a fatal path comes
 * back as a status; the death test leaves the guard out and lets the process abort.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/movement.h"
#include "support/node_model.h"
#include "support/op_harness.h"

namespace {

using zvt::Bytes;
using zvt::Dims;
using zvt::NodeModel;
using zvt::TensorData;

// The type code travels separately from T, so a caller must pass the code that belongs to T: the
// tables below pair 1 with float, 6 with int32_t and 7 with int64_t. Passing {} as dims makes a
// rank-0 operand.
template <class T>
TensorData one(uint32_t type, T v, Dims dims = {1}) {
    return zvt::make_tensor(dims, type, std::vector<T>{v});
}

// Expected values become bytes, so the comparison is exact and also covers element width and
// count. A float that is one rounding step off fails: 0.3f added three times gives 0.90000004f,
// not 0.9f.
template <class T>
Bytes raw(const std::vector<T>& v) {
    return zvt::bytes_of(v);
}

class RangeTest : public zvt::PublishListTest {};

TEST_F(RangeTest, Sequences) {
    struct Case {
        const char* what;
        uint32_t out_type;
        TensorData start, limit, delta;
        // Number of elements in the declared output. It is set by hand because a wrapping or
        // stalling output has no length that follows from the operands.
        uint32_t capacity;
        Bytes want;
    };
    // One more than the largest int64, so these operands have no positive signed equivalent.
    const uint64_t big = uint64_t(1) << 63;
    // The truncating case shows how the sum is kept: 2.7 is stored as 2, then 3.5 as 3, 4.5 as 4
    // and 5.5 as 5. Summing in float and truncating at the end would give 2, 4, 5 instead. In the
    // int16 case 65530 has the bits of -6, and the steps of 2 continue from there.
    const std::vector<Case> cases = {
        {"float32 steps, rank-0 operands", ZVELA_FLOAT32, one(1, 0.0f, {}), one(1, 5.0f, {}),
         one(1, 2.0f, {}), 3, raw<float>({0, 2, 4})},
        {"negative delta", ZVELA_INT64, one<int64_t>(7, 10), one<int64_t>(7, 0),
         one<int64_t>(7, -3), 4, raw<int64_t>({10, 7, 4, 1})},
        {"running float sum", ZVELA_FLOAT32, one(1, 0.0f), one(1, 1.0f), one(1, 0.3f), 4,
         raw<float>({0.0f, 0.3f, 0.6f, 0.90000004f})},
        // Each step adds to the already truncated value.
        {"int32 output of float32 operands", ZVELA_INT32, one(1, 2.7f), one(1, 6.0f), one(1, 1.5f),
         4, raw<int32_t>({2, 3, 4, 5})},
        // The output wraps before it reaches the limit: its capacity ends the sequence.
        {"uint8 output wraps", ZVELA_UINT8, one<int32_t>(6, 250), one<int32_t>(6, 300),
         one<int32_t>(6, 3), 5, raw<uint8_t>({250, 253, 0, 3, 6})},
        {"int8 output of int64 operands", ZVELA_INT8, one<int64_t>(7, 120), one<int64_t>(7, 130),
         one<int64_t>(7, 5), 4, raw<int8_t>({120, 125, -126, -121})},
        {"int16 output of uint16 operands", ZVELA_INT16, one<uint16_t>(4, 65530),
         one<uint16_t>(4, 65535), one<uint16_t>(4, 2), 3, raw<int16_t>({-6, -4, -2})},
        {"uint64 above 2^63", ZVELA_UINT64, one<uint64_t>(13, big), one<uint64_t>(13, big + 3),
         one<uint64_t>(13, 1), 3, raw<uint64_t>({big, big + 1, big + 2})},
        // float32 cannot step past 2^24 by 1.
        {"float32 output stalls", ZVELA_FLOAT32, one<int32_t>(6, 16777215),
         one<int32_t>(6, 16777219), one<int32_t>(6, 1), 4,
         raw<float>({16777215.0f, 16777216.0f, 16777216.0f, 16777216.0f})},
        {"uint32 of int32 operands", ZVELA_UINT32, one<int32_t>(6, 7), one<int32_t>(6, 12),
         one<int32_t>(6, 2), 3, raw<uint32_t>({7, 9, 11})},
    };
    for (const auto& c : cases) {
        const std::vector<TensorData> ins = {c.start, c.limit, c.delta};
        const auto r = NodeModel{"Range", {}, ins, {{{c.capacity}, c.out_type}}}.run();
        // Must be an ASSERT, since the next line reads outputs[0].
        ASSERT_EQ(r.status, 0) << c.what << " " << r.stage;
        EXPECT_EQ(r.outputs[0].data, c.want) << c.what;
    }
}

// Sequences that end before the first element leave the output as it was.
TEST_F(RangeTest, EmptySequencesWriteNothing) {
    struct Case {
        const char* what;
        uint32_t out_type, in_type;
        int32_t start, limit, delta;
    };
    const std::vector<Case> cases = {
        {"zero delta", ZVELA_INT32, ZVELA_INT32, 0, 5, 0},
        {"start at the limit", ZVELA_INT32, ZVELA_INT32, 5, 5, 1},
        {"start above the limit", ZVELA_INT32, ZVELA_INT32, 9, 2, 1},
        {"rising to a lower limit", ZVELA_INT32, ZVELA_INT32, 1, 3, -1},
        // -1 becomes the largest uint32 in the common unsigned type.
        {"uint32 output of a negative start", ZVELA_UINT32, ZVELA_INT32, -1, 5, 1},
    };
    for (const auto& c : cases) {
        zvt::OpHarness h("Range");
        zvt::HostTensor s({1}, c.in_type, std::vector<int32_t>{c.start});
        zvt::HostTensor l({1}, c.in_type, std::vector<int32_t>{c.limit});
        zvt::HostTensor d({1}, c.in_type, std::vector<int32_t>{c.delta});
        // The harness lets the test own the output buffer and fill it beforehand. No case starts
        // at -7, so even one written element would show. The bits read back the same through
        // int32_t when the output type is uint32.
        zvt::HostTensor y({2}, c.out_type, std::vector<int32_t>{-7, -7});
        ASSERT_EQ(h.init(3, 1), 0);
        EXPECT_EQ(h.forward({&s, &l, &d}, {&y}), 0) << c.what;
        EXPECT_EQ(y.as<int32_t>(), (std::vector<int32_t>{-7, -7})) << c.what;
    }
}

// The length is computed from published start, limit and delta, each falling back to the first
// dimension of its descriptor when it has no published list.
TEST_F(RangeTest, ShapeQueryFromPublishedValues) {
    struct Case {
        std::vector<int32_t> start, limit, delta;  // empty: a model input of shape {2} or {3}
        // Expected length: (limit - start) / delta rounded up, or 0 when delta is 0 or start is
        // not below limit. For 0, 7, 3 that is 7 / 3, so 3. In the last case start and delta are
        // unpublished and take their dimensions 2 and 3, giving (7 - 2) / 3, so 2.
        uint32_t n;
    };
    const std::vector<Case> cases = {
        {{0, -1}, {5, -1}, {2, -1}, 3}, {{0, -1}, {7, -1}, {3, -1}, 3},
        {{0, -1}, {5, -1}, {0, -1}, 0}, {{5, -1}, {5, -1}, {1, -1}, 0},
        {{9, -1}, {2, -1}, {1, -1}, 0}, {{}, {7, -1}, {}, 2},
    };
    for (const auto& c : cases) {
        // The declared length 8 matches no expected n, so a query that merely echoed the
        // declaration would fail. The output type is expected to follow start.
        NodeModel m{"Range", {}, {}, {{{8}, c.start.empty() ? ZVELA_INT64 : ZVELA_INT32}}};
        auto operand = [&](const std::vector<int32_t>& v, uint32_t dim) {
            if (v.empty()) {
                m.inputs.push_back(zvt::make_tensor({dim}, ZVELA_INT64, std::vector<int64_t>(dim)));
                return;
            }
            // The index has to be taken before the push, while size() is still the position the
            // operand is about to get.
            m.published.push_back(m.inputs.size());
            m.inputs.push_back(zvt::int32_list({8}, v));
        };
        operand(c.start, 2);
        // The 0 is unused: limit has a published list in all of the cases.
        operand(c.limit, 0);
        operand(c.delta, 3);
        const auto r = m.shapes();
        ASSERT_EQ(r.status, 0) << &c - cases.data();
        EXPECT_EQ(r.outputs[0].dims, Dims{c.n}) << &c - cases.data();
        EXPECT_EQ(r.outputs[0].dtype, c.start.empty() ? ZVELA_INT64 : ZVELA_INT32);
    }
}

TEST_F(RangeTest, Refusals) {
    // Without this guard the fatal cases below would end the test process, as the death test
    // further down shows for a Float16 output.
    zvt::AbortReturns abort_returns;
    const auto i64 = one<int64_t>(7, 1);
    const auto i8 = one<int8_t>(3, 1);
    // A node of two inputs: refused by the query and by forward.
    const std::vector<TensorData> two = {i64, i64};
    const auto model2 = NodeModel{"Range", {}, two, {{{4}, ZVELA_INT64}}};
    EXPECT_EQ(model2.shape_blocks().status, ZVELA_WRONG_INPUT_COUNT);
    EXPECT_EQ(model2.run().status, ZVELA_WRONG_INPUT_COUNT);
    // Limit is read in start's width: a one-byte limit cannot supply an int64.
    const std::vector<TensorData> narrow = {i64, i8, i64};
    EXPECT_EQ((NodeModel{"Range", {}, narrow, {{{4}, ZVELA_INT64}}}).run().status,
              ZVELA_SHAPE_DISAGREES);

    struct Fatal {
        uint32_t out_type, start_type;
        const char* message;
    };
    for (const Fatal& f : {Fatal{ZVELA_FLOAT16, ZVELA_INT64, "do not support Float16!"},
                           Fatal{ZVELA_INT64, ZVELA_BOOL, "do not support this type!"},
                           Fatal{ZVELA_FLOAT64, ZVELA_INT64, "do not support this type!"}}) {
        // A new capture for each case, so a message logged by an earlier case cannot satisfy the
        // search.
        zvt::LogCapture log;
        const auto s = zvt::make_tensor({1}, f.start_type, std::vector<int64_t>{1});
        const std::vector<TensorData> ins = {s, s, s};
        EXPECT_EQ((NodeModel{"Range", {}, ins, {{{4}, f.out_type}}}).run().status,
                  ZVELA_NOT_SUPPORTED);
        EXPECT_NE(log.text().find(f.message), std::string::npos) << log.text();
    }
}

TEST(RangeDeathTest, Float16OutputAborts) {
    const auto s = one(1, 0.0f);
    const std::vector<TensorData> ins = {s, s, s};
    // The model is built in the parent, so the child process has just the run to perform and an
    // abort can come from nowhere else.
    const auto model = NodeModel{"Range", {}, ins, {{{4}, ZVELA_FLOAT16}}}.model();
    // The pattern is matched against the child's stderr, which is why logging is redirected there
    // before the run.
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            zvt::run_model(model, ins);
        },
        testing::KilledBySignal(SIGABRT), "do not support Float16!");
}

class RandomTest : public zvt::LibraryTest {};

// Builds an attribute record and keeps its first size bytes. Shape entries that are not given stay
// zero, which ends the list early. The shape must fit the record's array, and size must not exceed
// the record, or the unsigned subtraction wraps.
Bytes random_attrs(std::vector<uint32_t> shape, uint32_t type, size_t size = 40) {
    zvt::RandomAttrs a{{11, 22, 33}, {}, type};
    for (size_t k = 0; k < shape.size(); ++k) a.shape[k] = shape[k];
    return zvt::record_bytes_cut(a, sizeof a - size);
}

// A null input makes a node without inputs, as the two generators that take their shape from
// attributes need. Otherwise the tensor is copied into the model.
NodeModel random_model(const std::string& op, Bytes attrs, const TensorData* input, Dims y,
                       uint32_t y_type) {
    NodeModel m{op, std::move(attrs), {}, {{std::move(y), y_type}}};
    if (input) m.inputs.push_back(*input);
    return m;
}

// The generators report their output shapes but refuse to run.
TEST_F(RandomTest, ShapesAndRefusedForward) {
    zvt::AbortReturns abort_returns;
    // The input is int8 while the expected output type is float32, so the Like operators are seen
    // to take the shape from the input but not the type.
    const auto x = zvt::make_tensor({4, 4}, ZVELA_INT8, std::vector<int8_t>(16));
    struct Case {
        std::string op;
        Bytes attrs;
        const TensorData* input;
        Dims out;
        uint32_t type;
    };
    const std::vector<Case> cases = {
        // The first zero ends the shape list.
        {"RandomNormal", random_attrs({2, 3, 0, 5}, ZVELA_FLOAT32), nullptr, {2, 3}, ZVELA_FLOAT32},
        {"RandomUniform",
         random_attrs({4, 1, 2, 3, 5, 6}, ZVELA_INT64),
         nullptr,
         {4, 1, 2, 3, 5, 6},
         ZVELA_INT64},
        {"RandomNormalLike", {}, &x, {4, 4}, ZVELA_FLOAT32},
        {"RandomUniformLike", {}, &x, {4, 4}, ZVELA_FLOAT32},
    };
    for (const auto& c : cases) {
        const auto model = random_model(c.op, c.attrs, c.input, c.out, c.type);
        const auto q = model.shapes();
        ASSERT_EQ(q.status, 0) << c.op;
        EXPECT_EQ(q.outputs[0].dims, c.out) << c.op;
        EXPECT_EQ(q.outputs[0].dtype, c.type) << c.op;
        const auto r = model.run();
        EXPECT_EQ(r.status, ZVELA_NOT_SUPPORTED) << c.op;
        // The stage shows that the model was created normally and that the refusal comes from
        // forward itself.
        EXPECT_EQ(r.stage, "forward") << c.op;
    }
}

TEST_F(RandomTest, ShortRecordIsRefusedAtInit) {
    zvt::AbortReturns abort_returns;
    for (const std::string op : {"RandomNormal", "RandomUniform"}) {
        // Keeps 36 bytes, four fewer than the records used above. The refusal must come while the
        // executor is made, before any forward.
        const auto r =
            random_model(op, random_attrs({2}, ZVELA_FLOAT32, 36), nullptr, {2}, ZVELA_FLOAT32)
                .run();
        EXPECT_EQ(r.status, ZVELA_BAD_ARGUMENT) << op;
        EXPECT_EQ(r.stage, "executor") << op;
    }
}

}  // namespace
