/*
 * Runs the Cast operator in small models and compares its output with expected bytes. Most checks
 * share one path: bytes_of() turns typed values into raw bytes, data() wraps them as a tensor, and
 * cast_model() builds a one-node model whose record and output type are set separately, so that
 * they can be made to disagree. The tests cover value conversion, rank-0 and empty tensors, and
 * refused inputs, both with the host surviving the fatal path and with the process aborting. The
 * last test places Cast between other operators and checks the inferred shapes and types before
 * the computed values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"

namespace {

using zvt::Bytes;
using zvt::Dims;
using zvt::TensorData;

// Copies the values in their in-memory form, so expected and actual outputs can be compared bit
// for bit.
template <class T>
Bytes bytes_of(std::initializer_list<T> v) {
    Bytes b(v.size() * sizeof(T));
    // An empty list may have a null begin(), which must not be passed to memcpy even for zero
    // bytes.
    if (v.size()) std::memcpy(b.data(), v.begin(), b.size());
    return b;
}

// Nothing here checks that the byte count matches the dimensions and type, so the caller must keep
// them consistent.
TensorData data(const Dims& d, uint32_t type, Bytes b) {
    TensorData t;
    t.dims = d;
    t.dtype = type;
    t.data = std::move(b);
    return t;
}

// x -> Cast -> y with the record's target type `to`, cut to `record_size` bytes.
zvt::NodeModel cast_model(const TensorData& x, const Dims& y, uint32_t out_type, int64_t to,
                          size_t record_size = 8) {
    // The helper takes the number of bytes to drop, not to keep: a record_size of 4 drops 4 of the
    // 8. A record_size above 8 would wrap around in the unsigned subtraction.
    return {
        "Cast", zvt::record_bytes_cut(zvt::CastAttrs{to}, 8 - record_size), {x}, {{y, out_type}}};
}

// The element count is not stored; it follows from the size of `in` and the width of `from`. Both
// byte strings must therefore describe the same number of elements.
struct Row {
    uint32_t from, to;
    Bytes in, want;
};

TEST(Cast, ConversionTable) {
    using L32 = std::numeric_limits<int32_t>;
    using L64 = std::numeric_limits<int64_t>;
    const float nan = NAN, inf = INFINITY;
    const uint64_t u64max = std::numeric_limits<uint64_t>::max();
    const uint32_t u32max = std::numeric_limits<uint32_t>::max();
    // A quiet NaN with extra payload bits. It is built through memcpy so that its exact bits are
    // known, and the float-to-float row can show that they pass through unchanged.
    uint32_t payload_bits = 0x7FC01234u;
    float payload_nan;
    std::memcpy(&payload_nan, &payload_bits, 4);
    // Narrow targets take two steps. For uint8, 300.7 becomes 300 (0x12C), whose low byte is 44,
    // while -1.5 stops at 0 and 1e10 saturates to 0xFFFFFFFF, giving 255. For int8 the first step
    // is signed: 200 (0xC8) reads as -56, -129 (0xFFFFFF7F) as 127, and 3e9 saturates to
    // 0x7FFFFFFF, giving -1. Integer sources do not saturate: 70000 (0x11170) to uint16 keeps
    // 0x1170, which is 4464.
    const std::vector<Row> rows = {
        // float32 sources: toward zero, saturating at the 32/64-bit limits, NaN to 0, then the
        // low bits for narrow targets.
        {ZVELA_FLOAT32, ZVELA_INT32,
         bytes_of<float>({2.9f, -2.9f, 3e9f, -3e9f, nan, inf, -0.0f, 2147483520.0f}),
         bytes_of<int32_t>({2, -2, L32::max(), L32::min(), 0, L32::max(), 0, 2147483520})},
        {ZVELA_FLOAT32, ZVELA_UINT8, bytes_of<float>({300.7f, -1.5f, 255.9f, nan, 1e10f}),
         bytes_of<uint8_t>({44, 0, 255, 0, 255})},
        {ZVELA_FLOAT32, ZVELA_INT8, bytes_of<float>({-1.5f, 200.0f, -129.0f, 3e9f}),
         bytes_of<int8_t>({-1, -56, 127, -1})},
        {ZVELA_FLOAT32, ZVELA_INT16, bytes_of<float>({70000.0f, -32769.0f, -0.5f}),
         bytes_of<int16_t>({4464, 32767, 0})},
        {ZVELA_FLOAT32, ZVELA_UINT16, bytes_of<float>({70000.0f, -3.0f, 65535.9f}),
         bytes_of<uint16_t>({4464, 0, 65535})},
        {ZVELA_FLOAT32, ZVELA_UINT32, bytes_of<float>({-5.0f, 4.5e9f, 4294967040.0f, nan}),
         bytes_of<uint32_t>({0, u32max, 4294967040u, 0})},
        {ZVELA_FLOAT32, ZVELA_INT64,
         bytes_of<float>({-9.3e18f, 9.3e18f, -0x1p63f, 123456.75f, nan, -inf}),
         bytes_of<int64_t>({L64::min(), L64::max(), L64::min(), 123456, 0, L64::min()})},
        {ZVELA_FLOAT32, ZVELA_UINT64, bytes_of<float>({0x1p63f, 0x1p64f, 3.5f, -1.0f, -inf, nan}),
         bytes_of<uint64_t>({uint64_t(1) << 63, u64max, 3, 0, 0, 0})},
        {ZVELA_FLOAT32, ZVELA_FLOAT32, bytes_of<float>({-0.0f, payload_nan, -inf}),
         bytes_of<float>({-0.0f, payload_nan, -inf})},
        // Integer sources: wrap to narrow targets, extend by the source's sign.
        {ZVELA_UINT8, ZVELA_INT8, bytes_of<uint8_t>({255, 7}), bytes_of<int8_t>({-1, 7})},
        {ZVELA_UINT8, ZVELA_INT64, bytes_of<uint8_t>({200}), bytes_of<int64_t>({200})},
        {ZVELA_UINT8, ZVELA_FLOAT32, bytes_of<uint8_t>({255}), bytes_of<float>({255.0f})},
        {ZVELA_INT8, ZVELA_UINT16, bytes_of<int8_t>({-1}), bytes_of<uint16_t>({65535})},
        {ZVELA_INT8, ZVELA_UINT32, bytes_of<int8_t>({-1}), bytes_of<uint32_t>({u32max})},
        {ZVELA_INT8, ZVELA_UINT64, bytes_of<int8_t>({-1}), bytes_of<uint64_t>({u64max})},
        {ZVELA_INT8, ZVELA_INT16, bytes_of<int8_t>({-2}), bytes_of<int16_t>({-2})},
        {ZVELA_INT8, ZVELA_FLOAT32, bytes_of<int8_t>({-128}), bytes_of<float>({-128.0f})},
        {ZVELA_UINT16, ZVELA_INT16, bytes_of<uint16_t>({65535}), bytes_of<int16_t>({-1})},
        {ZVELA_UINT16, ZVELA_INT32, bytes_of<uint16_t>({65535}), bytes_of<int32_t>({65535})},
        {ZVELA_UINT16, ZVELA_UINT8, bytes_of<uint16_t>({0x1234}), bytes_of<uint8_t>({0x34})},
        {ZVELA_INT16, ZVELA_UINT8, bytes_of<int16_t>({-1}), bytes_of<uint8_t>({255})},
        {ZVELA_INT16, ZVELA_INT64, bytes_of<int16_t>({-300}), bytes_of<int64_t>({-300})},
        {ZVELA_INT16, ZVELA_FLOAT32, bytes_of<int16_t>({-32768}), bytes_of<float>({-32768.0f})},
        // Nearest, ties to even: 16777217 and 16777219 lie halfway between floats.
        {ZVELA_INT32, ZVELA_FLOAT32, bytes_of<int32_t>({16777217, 16777219, L32::min()}),
         bytes_of<float>({16777216.0f, 16777220.0f, -2147483648.0f})},
        {ZVELA_INT32, ZVELA_UINT64, bytes_of<int32_t>({-1}), bytes_of<uint64_t>({u64max})},
        {ZVELA_INT32, ZVELA_UINT16, bytes_of<int32_t>({70000}), bytes_of<uint16_t>({4464})},
        {ZVELA_INT32, ZVELA_UINT32, bytes_of<int32_t>({-1}), bytes_of<uint32_t>({u32max})},
        {ZVELA_INT64, ZVELA_FLOAT32, bytes_of<int64_t>({9007199254740993, 16777217}),
         bytes_of<float>({9007199254740992.0f, 16777216.0f})},
        {ZVELA_INT64, ZVELA_INT32, bytes_of<int64_t>({0x100000005}), bytes_of<int32_t>({5})},
        {ZVELA_INT64, ZVELA_UINT16, bytes_of<int64_t>({-1}), bytes_of<uint16_t>({65535})},
        {ZVELA_INT64, ZVELA_UINT32, bytes_of<int64_t>({-1}), bytes_of<uint32_t>({u32max})},
        {ZVELA_INT64, ZVELA_INT64, bytes_of<int64_t>({L64::min(), -1}),
         bytes_of<int64_t>({L64::min(), -1})},
        {ZVELA_UINT32, ZVELA_INT64, bytes_of<uint32_t>({u32max}), bytes_of<int64_t>({4294967295})},
        {ZVELA_UINT32, ZVELA_FLOAT32, bytes_of<uint32_t>({u32max}), bytes_of<float>({0x1p32f})},
        {ZVELA_UINT32, ZVELA_INT8, bytes_of<uint32_t>({0x180}), bytes_of<int8_t>({-128})},
        {ZVELA_UINT64, ZVELA_FLOAT32, bytes_of<uint64_t>({u64max}), bytes_of<float>({0x1p64f})},
        {ZVELA_UINT64, ZVELA_INT8, bytes_of<uint64_t>({0x1FF}), bytes_of<int8_t>({-1})},
        {ZVELA_UINT64, ZVELA_INT32, bytes_of<uint64_t>({0xFFFFFFFF00000007}),
         bytes_of<int32_t>({7})},
        {ZVELA_UINT64, ZVELA_INT64, bytes_of<uint64_t>({u64max}), bytes_of<int64_t>({-1})},
    };
    for (const Row& r : rows) {
        const uint32_t n = static_cast<uint32_t>(r.in.size() / zvt::dtype_width(r.from));
        // The target type is passed twice, for the output tensor and for the record, because Cast
        // refuses a model where the two differ.
        const auto out = cast_model(data({n}, r.from, r.in), {n}, r.to, r.to).run();
        // Stops at the first failed run, since its outputs cannot be relied on below.
        ASSERT_EQ(out.status, 0) << r.from << " -> " << r.to << " " << out.stage;
        // Compares bytes, not floats: a NaN never equals itself, and -0.0 equals 0.0, so a float
        // comparison would fail on correct rows and miss a lost sign.
        EXPECT_EQ(out.outputs[0].data, r.want) << r.from << " -> " << r.to;
    }
}

TEST(Cast, RankZeroConvertsOneElementAndEmptyConvertsNone) {
    // Empty dimensions mean a scalar, which has one element, not none. -7.9 is cut toward zero to
    // -7.
    auto r =
        cast_model(data({}, ZVELA_FLOAT32, bytes_of<float>({-7.9f})), {}, ZVELA_INT32, ZVELA_INT32)
            .run();
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].data, bytes_of<int32_t>({-7}));
    // Without elements even an unsupported pair passes: nothing is converted.
    r = cast_model(data({0}, ZVELA_FLOAT64, {}), {0}, ZVELA_BOOL, ZVELA_BOOL).run();
    // Both types here are refused in the Refusals test when there are elements to convert, so it
    // is the zero count alone that lets this model through.
    EXPECT_EQ(r.status, 0) << r.stage;
}

// Fatal conditions log their line and, once the host's handler returns, answer a status.
TEST(Cast, Refusals) {
    // Held for the whole test: without it the first fatal case would abort the process before its
    // status could be checked.
    zvt::AbortReturns abort_returns;
    // `stage` tells where the run must fail, and `message` is a fragment that must appear in the
    // log.
    struct Case {
        uint32_t from;
        uint32_t n, out_n, out_type;
        int64_t to;
        size_t record_bytes;
        int status;
        const char* stage;
        const char* message;
    };
    // In the second case the low 32 bits of the target equal the output type 6 and only bit 32
    // differs, so a comparison cut to 32 bits would wrongly accept it. The last case leaves 4 of
    // the record's 8 bytes and must fail while the executor is set up; the others get as far as
    // forward.
    const std::vector<Case> cases = {
        {1, 2, 2, ZVELA_INT32, 1, 8, 10008, "forward", "to type must same as output"},
        {1, 2, 2, 6, 6 + (int64_t(1) << 32), 8, 10008, "forward", "to type must same as output"},
        {ZVELA_FLOAT64, 2, 2, 6, 6, 8, 10014, "forward", "do not support this type!"},
        {ZVELA_FLOAT16, 2, 2, 6, 6, 8, 10014, "forward", "do not support Float16!"},
        {6, 2, 2, ZVELA_FLOAT16, ZVELA_FLOAT16, 8, 10014, "forward", "do not support Float16!"},
        {6, 2, 2, ZVELA_BOOL, ZVELA_BOOL, 8, 10014, "forward", "do not support this type!"},
        {1, 4, 3, 6, 6, 8, 10024, "forward", "holds 3 elements, 4 needed"},
        {1, 2, 2, 6, 6, 4, 10008, "executor", "needs 8"},
    };
    for (const auto& c : cases) {
        // Zero-filled input is enough, because these refusals depend on types, element counts and
        // the record, not on values.
        const Bytes in(c.n * zvt::dtype_width(c.from));
        const auto model =
            cast_model(data({c.n}, c.from, in), {c.out_n}, c.out_type, c.to, c.record_bytes);
        // A new capture for each case, so a message logged by an earlier one cannot satisfy the
        // search below.
        zvt::LogCapture log;
        const auto r = model.run();
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.stage, c.stage) << c.message;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

TEST(CastDeathTest, MismatchedTargetAborts) {
    // Eight zero bytes, which is two float32 elements.
    const TensorData x = data({2}, ZVELA_FLOAT32, Bytes(8));
    const Bytes model = cast_model(x, {2}, ZVELA_INT32, ZVELA_FLOAT32).model();
    EXPECT_EXIT(
        {
            zvt::log_to_stderr();
            zvt::run_model(model, {x});
        },
        testing::KilledBySignal(SIGABRT), "to type must same as output");
}

// The shape query through a chain of these operators: each reports what the next one reads.
TEST(Cast, ShapeQueryThroughTransposeCastCompare) {
    zvt::ModelBuilder m;
    m.input("x", {2, 3, 4});
    m.tensor("t", {4, 2, 3});
    m.tensor("c", {4, 2, 3}, ZVELA_INT8);
    // Three values along the last axis, which broadcast over the {4, 2, 3} tensors in both Greater
    // and And.
    m.constant<int8_t>("k", {3}, ZVELA_INT8, {0, 5, 10});
    m.tensor("g", {4, 2, 3}, ZVELA_INT8);
    m.tensor("a", {4, 2, 3}, ZVELA_INT8);
    // The permutation names the source axis for each output axis: {2, 3, 4} read in the order 2,
    // 0, 1 gives {4, 2, 3}.
    m.node("Transpose", {"x"}, {"t"}, zvt::record_bytes(zvt::TransposeAttrs{3, {2, 0, 1}}));
    m.node("Cast", {"t"}, {"c"}, zvt::record_bytes(zvt::CastAttrs{ZVELA_INT8}));
    m.node("Greater", {"c", "k"}, {"g"});
    m.node("And", {"c", "k"}, {"a"});
    m.output("t").output("c").output("g").output("a");
    const Bytes model = m.finish();
    std::vector<float> v(24);
    // Values run from 0.5 to 23.5. The half makes truncation visible, and the results 0 to 23 fit
    // in int8.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) + 0.5f;
    const TensorData x = zvt::f32({2, 3, 4}, v);

    const auto q = zvt::infer_typed_shapes(model, {x});
    ASSERT_EQ(q.status, 0);
    // The third entry differs from the model on purpose: g is declared as ZVELA_INT8, but the
    // query must report the ZVELA_BOOL that Greater infers.
    const uint32_t types[] = {ZVELA_FLOAT32, ZVELA_INT8, ZVELA_BOOL, ZVELA_INT8};
    for (int i = 0; i < 4; ++i) {
        // The shapes are all equal because the broadcast constant adds no dimension of its own.
        EXPECT_EQ(q.outputs[i].dims, (Dims{4, 2, 3})) << i;
        EXPECT_EQ(q.outputs[i].dtype, types[i]) << i;
    }

    const auto r = zvt::run_model(model, {x});
    ASSERT_EQ(r.status, 0) << r.stage;
    // t[i][j][k] = x[j][k][i] = 12j + 4k + i + 0.5; the cast truncates the half.
    const auto c = r.outputs[1].as<int8_t>(), g = r.outputs[2].as<int8_t>();
    const auto a = r.outputs[3].as<int8_t>();
    const int8_t k[] = {0, 5, 10};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j)
            for (int kk = 0; kk < 3; ++kk) {
                // Row-major position in {4, 2, 3}: i = 1, j = 1, kk = 2 gives (2 + 1) * 3 + 2 =
                // 11.
                const int p = (i * 2 + j) * 3 + kk;
                // For the same indices the source element is 21.5, so the cast gives 12 + 8 + 1 =
                // 21. Greater then compares 21 with 10 and yields 1.
                const int8_t want = static_cast<int8_t>(12 * j + 4 * kk + i);
                EXPECT_EQ(c[p], want) << p;
                EXPECT_EQ(g[p], want > k[kk] ? 1 : 0) << p;
                // And works on bits, not truth values: at i = 3, j = 1, kk = 2 the operands are 23
                // and 10, and the result is 2, where a logical and would give 1.
                EXPECT_EQ(a[p], want & k[kk]) << p;
            }
}

}  // namespace
