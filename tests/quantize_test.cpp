// Quantisers end to end: float32/int8/int32 to int8 codes, the offset quantiser, the int8/uint8
// conversion, dequantisation and requantisation, with their shape results and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/ref_quant.h"

namespace {

using zvt::make_tensor;
using zvt::NodeModel;
using zvt::QRound;
using zvt::TensorData;

#pragma pack(push, 1)
// Attribute bytes of QuantizeConvert: one 32-bit word that names the type to convert to. The
// struct is packed and serialised by record_bytes, so field order and widths are the layout the
// operator reads.
struct QuantizeConvertRecord {
    uint32_t target = ZVELA_UINT8;
};
// Two 32-bit words, with the rounding mode in the second. The first word has to stay, or mode
// would move to offset 0.
struct RequantizeLinearRecord {
    uint32_t unused = 0;
    uint32_t mode = 0;
};
#pragma pack(pop)

// Shapes are brace-initialised lists of uint32_t, where a bare size_t would be a narrowing
// conversion, hence the explicit cast.
uint32_t len(size_t n) { return static_cast<uint32_t>(n); }

// A scale passed as a node input, a float tensor of one element. This is separate from the scale
// field that a tensor carries itself, which codes() sets.
TensorData scale_of(float s) { return zvt::f32({1}, {s}); }

// Builds a rank-1 tensor of integer codes. The type tag is passed apart from T, so both must agree
// in width. The scale argument fills the tensor's own scale field, which the int8 rescaling of
// QuantizeLinear needs; the other tests leave it at 0.
template <class T>
TensorData codes(uint32_t type, const std::vector<T>& v, float scale = 0.0f) {
    TensorData t = make_tensor({len(v.size())}, type, v);
    t.scale = scale;
    return t;
}

// One QuantizeLinear node over a rank-1 input: the output shape is taken from dims[0] alone. The
// refusal cases reuse it by overriding the bit width or the output type.
NodeModel quantize_node(TensorData x, float s, uint8_t mode, uint8_t bits = 8,
                        uint32_t y_type = ZVELA_INT8) {
    // Read before x is moved into the input list below, since the output shape still needs it
    // afterwards.
    const uint32_t n = x.dims[0];
    return NodeModel{"QuantizeLinear",
                     zvt::record_bytes(zvt::QuantizeLinearAttrs{bits, mode}),
                     {std::move(x), scale_of(s)},
                     {{{n}, y_type}}};
}

// Runs the model and returns its first output as int8. A failed run is recorded with EXPECT,
// because ASSERT cannot be used in a function that returns a value; with no outputs the result is
// empty, so callers check the size before they index.
std::vector<int8_t> run_codes(const NodeModel& m) {
    const zvt::RunResult r = m.run();
    EXPECT_EQ(r.status, 0) << r.stage;
    return r.outputs.empty() ? std::vector<int8_t>{} : r.outputs[0].as<int8_t>();
}

// Halfway products and their neighbours, repeated so that blocks of eight and remainders both
// meet them.
std::vector<float> halfway_values(size_t n) {
    // 0.49999997 is the float just below 0.5: adding 0.5 to it in float rounds up to 1.0, so a
    // plain add-then-floor would give 1 instead of 0. 126.5 and -127.5 are ties at the edges of
    // int8, and 300 and -300 must saturate.
    const float base[] = {2.5f,        -2.5f,        0.5f,   -0.5f,   1.5f,   -1.5f,   3.5f, -3.5f,
                          0.49999997f, -0.49999997f, 126.5f, -127.5f, 300.0f, -300.0f, 0.0f};
    std::vector<float> v(n);
    // 7 and 15 share no factor, so each run of 15 elements visits every base value once (indices
    // 0, 7, 14, 6, ...). The i / 15 term shifts the next run by one, so a value does not keep the
    // same place in the pattern.
    for (size_t i = 0; i < n; ++i) v[i] = base[(i * 7 + i / 15) % 15];
    return v;
}

TEST(QuantizeLinearTest, FloatModesRoundTiesByTheirRule) {
    struct Case {
        uint8_t mode;
        QRound rule;
        int8_t at_2_5, at_minus_2_5;
    };
    // The two ties separate the three rules: 2.5 gives 3 away from zero and 2 to even, while
    // floor(v + 0.5) gives 3 for 2.5 but -2 for -2.5. Modes 3 and 5 share a rule.
    const Case cases[] = {{0, QRound::kAway, 3, -3},
                          {3, QRound::kEven, 2, -2},
                          {5, QRound::kEven, 2, -2},
                          {4, QRound::kFloorHalf, 3, -2}};
    for (const Case& c : cases) {
        // 2 and 7 are remainder only, 8 is exactly one block, and 19 is two blocks and a remainder
        // of three.
        for (size_t n : {2u, 7u, 8u, 19u}) {
            // The first two elements are the ties of the table at either length.
            std::vector<float> x = halfway_values(n);
            x[0] = 2.5f;
            x[1] = -2.5f;
            const auto y = run_codes(quantize_node(zvt::f32({len(n)}, x), 1.0f, c.mode));
            ASSERT_EQ(y.size(), n);
            EXPECT_EQ(y[0], c.at_2_5) << int(c.mode) << " n=" << n;
            EXPECT_EQ(y[1], c.at_minus_2_5) << int(c.mode) << " n=" << n;
            // The reference comparison covers the elements after the first two, including those in
            // the remainder.
            EXPECT_EQ(y, zvt::quantize_faithful(x, 1.0f, c.rule)) << int(c.mode) << " n=" << n;
        }
    }
}

// Mode 4 adds the half inside one fused multiply-add in the one-by-one remainder, after the
// rounded product in the blocks of eight: -0.50000006 x 0.99999994 is just below -0.5 exactly, but
// rounds to -0.5 as a product.
TEST(QuantizeLinearTest, FloorHalfFusesTheHalfOnlyInTheRemainder) {
    // The exact product is about -0.50000003, less than half a float step away from -0.5, so a
    // separate multiply rounds it to -0.5. Adding 0.5 then gives 0 and floor 0, whereas the fused
    // form keeps a tiny negative sum and floors to -1.
    const float v = -0.50000006f, s = 0.99999994f;
    EXPECT_EQ(run_codes(quantize_node(zvt::f32({1}, {v}), s, 4)), (std::vector<int8_t>{-1}));
    // Nine copies of one value make a block of eight and a remainder of one, so both results show
    // up in a single output.
    const std::vector<int8_t> y =
        run_codes(quantize_node(zvt::f32({9}, std::vector<float>(9, v)), s, 4));
    EXPECT_EQ(y, (std::vector<int8_t>{0, 0, 0, 0, 0, 0, 0, 0, -1}));
}

TEST(QuantizeLinearTest, FloatModesAgreeWithReferenceOnScaledSweep) {
    // A scale that makes inexact products, over lengths hitting both the blocks and a tail.
    std::vector<float> x(37);
    // The inputs run from -12.89 to 13.39, about -40 to 41.5 after scaling, so no code saturates
    // and a difference can only come from rounding.
    for (size_t i = 0; i < x.size(); ++i) x[i] = (static_cast<float>(i) - 18.0f) * 0.73f + 0.25f;
    const float s = 3.1f;
    const std::pair<uint8_t, QRound> modes[] = {
        {0, QRound::kAway}, {3, QRound::kEven}, {4, QRound::kFloorHalf}};
    for (const auto& m : modes)
        EXPECT_EQ(run_codes(quantize_node(zvt::f32({len(x.size())}, x), s, m.first)),
                  zvt::quantize_faithful(x, s, m.second))
            << int(m.first);
}

TEST(QuantizeLinearTest, OffsetQuantiserKnownPoints) {
    const std::vector<float> x = {0.0f, 1.0f, -1.0f, 2.5f, 1000.0f, -1000.0f, -0.0f};
    // In mode 6 the whole values at scale 1 come out one code lower: 0 gives -1 and 1 gives 0.
    // Both signs of zero agree, and 1000 and -1000 saturate at 127 and -128.
    const auto y = run_codes(quantize_node(zvt::f32({len(x.size())}, x), 1.0f, 6));
    EXPECT_EQ(y, (std::vector<int8_t>{-1, 0, -2, 2, 127, -128, -1}));
}

TEST(QuantizeLinearTest, OffsetQuantiserStaysWithinOneCodeOfNominal) {
    for (float s : {1.0f, 0.37f, 12.5f}) {
        std::vector<float> x(41);
        // Dividing by s cancels the scale, so each pass covers products from about -146 to 146 and
        // runs past both ends of the int8 range.
        for (size_t i = 0; i < x.size(); ++i) x[i] = (static_cast<float>(i) - 20.0f) * 7.3f / s;
        const auto y = run_codes(quantize_node(zvt::f32({len(x.size())}, x), s, 6));
        ASSERT_EQ(y.size(), x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const int nominal = zvt::offset_nominal(x[i], s);
            // The check allows a difference of one code from the nominal value, so this sweep
            // bounds the error and the known points above pin exact results.
            EXPECT_LE(std::abs(y[i] - nominal), 1) << "s=" << s << " v=" << x[i];
        }
    }
}

// The multiplier is the scale input over the tensor's own scale field, here 2 / 4. The mode is
// ignored on this path: even mode 1, which float input refuses, gives the same codes.
TEST(QuantizeLinearTest, Int8InputRescalesHalfAwayWhateverTheMode) {
    std::vector<int8_t> x(11);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int8_t>(static_cast<int>(i) * 25 - 127);
    // 5 and -5 become 2.5 and -2.5, the ties that would differ between rounding rules. The other
    // elements step by 25 from -77 to 123 and stay inside int8.
    x[0] = 5;
    x[1] = -5;
    for (uint8_t mode : {0, 1, 3, 4, 6}) {
        for (size_t n : {3u, 11u}) {
            std::vector<int8_t> xs(x.begin(), x.begin() + n);
            // Scale 4 to 2: M = 0.5.
            const auto y = run_codes(quantize_node(codes(ZVELA_INT8, xs, 4.0f), 2.0f, mode));
            ASSERT_EQ(y.size(), n);
            EXPECT_EQ(y[0], 3);
            EXPECT_EQ(y[1], -3);
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(y[i], zvt::round_naive(xs[i] * 0.5, QRound::kAway)) << i;
            // The same scale copies the codes.
            EXPECT_EQ(run_codes(quantize_node(codes(ZVELA_INT8, xs, 2.0f), 2.0f, mode)), xs);
        }
    }
}

TEST(QuantizeLinearTest, Int32InputRoundsHalfAwayAndSaturates) {
    // With int32 input the scale input is the whole multiplier; the tensor's own scale stays 0. So
    // 5 gives 2.5 and then 3, 254 gives exactly 127, and -255 gives -127.5 and then -128. Modes 3
    // and 4 would both turn -2.5 into -2 on float input, so the -3 shows that the mode is not
    // used.
    const std::vector<int32_t> x = {5, -5, 1000, -1000, 7, 0, 254, -255, 3, 1};
    for (uint8_t mode : {3, 4}) {
        const auto y = run_codes(quantize_node(codes(ZVELA_INT32, x), 0.5f, mode));
        EXPECT_EQ(y, (std::vector<int8_t>{3, -3, 127, -128, 4, 0, 127, -128, 2, 1}));
    }
}

TEST(QuantizeLinearTest, Refusals) {
    // A failing forward is fatal; the host handler returns so the status can be checked.
    zvt::AbortReturns abort_returns;
    const TensorData f = zvt::f32({3}, {1.0f, 2.0f, 3.0f});
    // The element type is spelled out because T cannot be deduced from a braced list.
    const TensorData i8 = codes<int8_t>(ZVELA_INT8, {1, 2, 3}, 1.0f);
    struct Case {
        const char* what;
        NodeModel m;
        int status;
    };
    NodeModel no_scale = quantize_node(f, 1.0f, 0);
    // Only the first tensor is wired to the node; the scale tensor stays in the model but is not
    // one of the node's inputs.
    no_scale.node_inputs = {0};
    const Case cases[] = {
        {"float mode 1", quantize_node(f, 1.0f, 1), ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"float mode 2", quantize_node(f, 1.0f, 2), ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"float mode 7", quantize_node(f, 1.0f, 7), ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"float to int32", quantize_node(f, 1.0f, 0, 8, ZVELA_INT32),
         ZVELA_UNSUPPORTED_KEY_OR_TYPE},
        {"bit width 7", quantize_node(f, 1.0f, 0, 7), -1},
        {"bit width 16", quantize_node(f, 1.0f, 0, 16), -1},
        {"int8 bit width 16", quantize_node(i8, 1.0f, 0, 16), -1},
        {"int8 to uint8", quantize_node(i8, 1.0f, 0, 8, ZVELA_UINT8), -1},
        {"uint8 input", quantize_node(codes<uint8_t>(ZVELA_UINT8, {1, 2, 3}), 1.0f, 0), -1},
        {"no scale", no_scale, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.m.run().status, c.status) << c.what;

    NodeModel short_record = quantize_node(f, 1.0f, 0);
    // Cuts the attribute record to a single byte. Here the test asks only for some nonzero status,
    // not a particular one.
    short_record.attrs.resize(1);
    EXPECT_NE(short_record.run().status, 0);
}

TEST(QuantizeConvertTest, FlipsTheTopBitBothWays) {
    // A short and a longer run of the same conversion. The first three elements are then set to
    // the ends and the middle of the range, so each length checks them.
    for (size_t n : {3u, 40u}) {
        std::vector<int8_t> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = static_cast<int8_t>(static_cast<int>(i * 37 % 256) - 128);
        x[0] = -128;
        x[1] = 0;
        x[2] = 127;
        NodeModel to_u8{"QuantizeConvert",
                        zvt::record_bytes(QuantizeConvertRecord{ZVELA_UINT8}),
                        {codes(ZVELA_INT8, x)},
                        {{{len(n)}, ZVELA_UINT8}}};
        const zvt::RunResult r = to_u8.run();
        ASSERT_EQ(r.status, 0) << r.stage;
        const auto u = r.outputs[0].as<uint8_t>();
        ASSERT_EQ(u.size(), n);
        EXPECT_EQ(u[0], 0);
        EXPECT_EQ(u[1], 128);
        EXPECT_EQ(u[2], 255);
        // x[i] + 128 is computed in int, so it cannot overflow, and it lies in 0 to 255. For a
        // byte this equals flipping the top bit.
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(u[i], static_cast<uint8_t>(x[i] + 128)) << i;

        // Feeds the uint8 result back through the opposite conversion, which must restore the
        // original codes exactly.
        NodeModel back{"QuantizeConvert",
                       zvt::record_bytes(QuantizeConvertRecord{ZVELA_INT8}),
                       {codes(ZVELA_UINT8, u)},
                       {{{len(n)}, ZVELA_INT8}}};
        const zvt::RunResult b = back.run();
        ASSERT_EQ(b.status, 0) << b.stage;
        EXPECT_EQ(b.outputs[0].as<int8_t>(), x);
    }
}

TEST(QuantizeConvertTest, RefusesMismatchedSourceAndOtherTargets) {
    // A failing forward is fatal; the host handler returns so the status can be checked.
    zvt::AbortReturns abort_returns;
    // The data are the same two bytes whatever type tag is given; int8 and uint8 have equal width,
    // so only the tag differs between cases.
    const auto node = [](uint32_t target, uint32_t x_type) {
        return NodeModel{"QuantizeConvert",
                         zvt::record_bytes(QuantizeConvertRecord{target}),
                         {codes<uint8_t>(x_type, {1, 2})},
                         {{{2}, ZVELA_INT8}}};
    };
    // The source must be the opposite signedness of the target, so uint8 to uint8 and int8 to int8
    // are refused rather than copied.
    EXPECT_EQ(node(ZVELA_UINT8, ZVELA_UINT8).run().status, -1);
    EXPECT_EQ(node(ZVELA_INT8, ZVELA_INT8).run().status, -1);
    EXPECT_EQ(node(ZVELA_INT16, ZVELA_INT8).run().status, -1);
}

TEST(DequantizeLinearTest, ConvertsEachCodeTypeWithoutZeroPoint) {
    const auto run = [](TensorData x, float s) {
        const uint32_t n = x.dims[0];
        NodeModel m{"DequantizeLinear", {}, {std::move(x), scale_of(s)}, {{{n}, ZVELA_FLOAT32}}};
        const zvt::RunResult r = m.run();
        EXPECT_EQ(r.status, 0) << r.stage;
        return r.outputs.empty() ? std::vector<float>{} : r.outputs[0].as<float>();
    };
    // Dequantising divides by the scale: -128 at scale 64 is -2. Scale 64 is a power of two, so
    // its reciprocal is exact and the expected values can be compared for equality.
    EXPECT_EQ(run(codes<int8_t>(ZVELA_INT8, {-128, 0, 127, 1}), 64.0f),
              (std::vector<float>{-2.0f, 0.0f, 127.0f / 64.0f, 1.0f / 64.0f}));
    // 255 must be read as unsigned: it gives 127.5 here, where the same byte read as int8 would be
    // -1 and give -0.5.
    EXPECT_EQ(run(codes<uint8_t>(ZVELA_UINT8, {255, 0, 3}), 2.0f),
              (std::vector<float>{127.5f, 0.0f, 1.5f}));
    // Int32 codes convert to the nearest float before the multiply by the reciprocal.
    const float inv = 1.0f / 3.0f;
    // 16777217 is 2^24 + 1, which float cannot hold, so it becomes 16777216. The expected values
    // multiply by the rounded reciprocal because a direct division by 3 could differ in the last
    // bit.
    EXPECT_EQ(run(codes<int32_t>(ZVELA_INT32, {16777217, -7, 0}), 3.0f),
              (std::vector<float>{16777216.0f * inv, -7.0f * inv, 0.0f}));
}

TEST(DequantizeLinearTest, RefusesZeroPointAndOtherTypes) {
    // A failing forward is fatal; the host handler returns so the status can be checked.
    zvt::AbortReturns abort_returns;
    NodeModel zp{
        "DequantizeLinear",
        {},
        {codes<int8_t>(ZVELA_INT8, {1, 2}), scale_of(2.0f), codes<int8_t>(ZVELA_INT8, {0})},
        {{{2}, ZVELA_FLOAT32}}};
    // The zero point here is 0 and would change nothing, yet the third input alone is enough for a
    // refusal.
    EXPECT_EQ(zp.run().status, -1);
    NodeModel f{
        "DequantizeLinear", {}, {zvt::f32({2}, {1, 2}), scale_of(2.0f)}, {{{2}, ZVELA_FLOAT32}}};
    EXPECT_EQ(f.run().status, -1);
    NodeModel int_scale{"DequantizeLinear",
                        {},
                        {codes<int8_t>(ZVELA_INT8, {1, 2}), codes<int32_t>(ZVELA_INT32, {2})},
                        {{{2}, ZVELA_FLOAT32}}};
    EXPECT_EQ(int_scale.run().status, -1);
    // An output recorded as int8 has no room for the floats.
    NodeModel narrow{"DequantizeLinear",
                     {},
                     {codes<int8_t>(ZVELA_INT8, {1, 2}), scale_of(2.0f)},
                     {{{2}, ZVELA_INT8}}};
    // Two codes produce two floats, 8 bytes, while the recorded int8 [2] output holds only 2.
    EXPECT_EQ(narrow.run().status, ZVELA_SHAPE_DISAGREES);
}

TEST(DequantizeLinearTest, OutputRecordTakesFloatTypeAndInputShape) {
    // Recorded as int32 [4]: the same bytes, so the floats fit and the record is rewritten.
    NodeModel m{"DequantizeLinear",
                {},
                {make_tensor<int8_t>({2, 2}, ZVELA_INT8, {-128, 4, 2, 0}), scale_of(64.0f)},
                {{{4}, ZVELA_INT32}}};
    const zvt::RunResult r = m.run();
    ASSERT_EQ(r.status, 0) << r.stage;
    // Both the type and the shape of the record change: int32 [4] becomes float32 [2, 2], which
    // takes the same 16 bytes.
    EXPECT_EQ(r.outputs[0].dtype, uint32_t{ZVELA_FLOAT32});
    EXPECT_EQ(r.outputs[0].dims, (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{-2.0f, 0.0625f, 0.03125f, 0.0f}));
}

// Unlike the int8 path of QuantizeLinear, both scales arrive as node inputs. The multiplier is
// s_out / s_in, so 2 and 1 give 0.5.
NodeModel requant_node(TensorData x, float s_in, float s_out, uint32_t mode,
                       uint32_t y_type = ZVELA_INT8) {
    const uint32_t n = x.dims[0];
    return NodeModel{"RequantizeLinear",
                     zvt::record_bytes(RequantizeLinearRecord{0, mode}),
                     {std::move(x), scale_of(s_in), scale_of(s_out)},
                     {{{n}, y_type}}};
}

TEST(RequantizeLinearTest, ModesByInputType) {
    // M = 0.5 throughout: codes 5, -5, 7 and -7 land on ties.
    const std::vector<int8_t> x8 = {5, -5, 7, -7, 3, -3, 100, -128, 1, -1, 9};
    std::vector<int32_t> x32(x8.begin(), x8.end());
    // 1000 becomes 500, which only an int32 input can reach, so the table also checks saturation
    // at 127.
    x32.push_back(1000);
    struct Case {
        uint32_t mode;
        QRound int8_rule, int32_rule;
    };
    // 4 floors after adding a half for int8 codes but rounds int32 sums to even; 5 and 6 are
    // read as 3 and 4, and unknown modes round to even.
    const Case cases[] = {
        {0, QRound::kAway, QRound::kAway},      {4, QRound::kFloorHalf, QRound::kEven},
        {6, QRound::kFloorHalf, QRound::kEven}, {3, QRound::kEven, QRound::kEven},
        {5, QRound::kEven, QRound::kEven},      {9, QRound::kEven, QRound::kEven}};
    for (const Case& c : cases) {
        for (size_t n : {4u, 11u}) {
            std::vector<int8_t> a(x8.begin(), x8.begin() + n);
            // The reference takes floats; these small integers convert exactly, so the conversion
            // adds no rounding of its own.
            const std::vector<float> af(a.begin(), a.end());
            EXPECT_EQ(run_codes(requant_node(codes(ZVELA_INT8, a), 2.0f, 1.0f, c.mode)),
                      zvt::quantize_faithful(af, 0.5f, c.int8_rule))
                << c.mode << " n=" << n;
        }
        const std::vector<float> bf(x32.begin(), x32.end());
        // In mode 4 the code 5 separates the two input types: 2.5 gives 2 here, rounded to even,
        // but 3 for int8 codes.
        EXPECT_EQ(run_codes(requant_node(codes(ZVELA_INT32, x32), 2.0f, 1.0f, c.mode)),
                  zvt::quantize_faithful(bf, 0.5f, c.int32_rule))
            << c.mode;
    }
    // These literal checks do not depend on the reference function. In mode 4, -2.5 + 0.5 floors
    // to -2 and 2.5 + 0.5 to 3.
    const auto y4 = run_codes(requant_node(codes<int8_t>(ZVELA_INT8, {-5, 5}), 2.0f, 1.0f, 4));
    EXPECT_EQ(y4, (std::vector<int8_t>{-2, 3}));
    const auto y32 = run_codes(requant_node(codes<int32_t>(ZVELA_INT32, {-5, 7}), 2.0f, 1.0f, 4));
    EXPECT_EQ(y32, (std::vector<int8_t>{-2, 4}));
    const auto y0 = run_codes(requant_node(codes<int8_t>(ZVELA_INT8, {5, -5}), 2.0f, 1.0f, 0));
    EXPECT_EQ(y0, (std::vector<int8_t>{3, -3}));
}

TEST(RequantizeLinearTest, SaturatesLargeAccumulators) {
    const auto y = run_codes(
        requant_node(codes<int32_t>(ZVELA_INT32, {1000000, 1000, -1000000}), 1000.0f, 1.0f, 3));
    // The multiplier is 1 / 1000, so the products are 1000, 1 and -1000; the outer two clamp to
    // the int8 limits.
    EXPECT_EQ(y, (std::vector<int8_t>{127, 1, -128}));
}

TEST(RequantizeLinearTest, Refusals) {
    // A failing forward is fatal; the host handler returns so the status can be checked.
    zvt::AbortReturns abort_returns;
    const TensorData x = codes<int8_t>(ZVELA_INT8, {1, 2});
    EXPECT_EQ(requant_node(x, 1.0f, 1.0f, 0, ZVELA_FLOAT32).run().status, ZVELA_NOT_SUPPORTED);
    EXPECT_EQ(requant_node(zvt::f32({2}, {1, 2}), 1.0f, 1.0f, 0).run().status, ZVELA_NOT_SUPPORTED);
    NodeModel int_scale = requant_node(x, 1.0f, 1.0f, 0);
    // Replaces the output scale with an int32 tensor, so the type check must reach the third input
    // as well as the data.
    int_scale.inputs[2] = codes<int32_t>(ZVELA_INT32, {1});
    EXPECT_EQ(int_scale.run().status, -1);
    NodeModel two_inputs = requant_node(x, 1.0f, 1.0f, 0);
    // Leaves the output scale unwired. The input count has its own status, different from the -1
    // for a scale of the wrong type.
    two_inputs.node_inputs = {0, 1};
    EXPECT_EQ(two_inputs.run().status, ZVELA_WRONG_INPUT_COUNT);
}

TEST(QuantizeShapesTest, InferShapeReportsTheTypesTheKernelsWrite) {
    const std::vector<uint32_t> dims = {2, 3};
    const TensorData f = zvt::f32(dims, std::vector<float>(6, 1.0f));
    TensorData i8 = make_tensor(dims, ZVELA_INT8, std::vector<int8_t>(6, 1));
    struct Case {
        const char* what;
        NodeModel m;
        uint32_t type;
    };
    // Each model records an output type that differs from the expected one, so a pass shows that
    // inference sets the type itself instead of repeating the record.
    const Case cases[] = {
        {"QuantizeLinear",
         {"QuantizeLinear",
          zvt::record_bytes(zvt::QuantizeLinearAttrs{8, 0}),
          {f, scale_of(1.0f)},
          {{dims, ZVELA_FLOAT32}}},
         ZVELA_INT8},
        {"QuantizeConvert",
         {"QuantizeConvert",
          zvt::record_bytes(QuantizeConvertRecord{ZVELA_UINT8}),
          {i8},
          {{dims, ZVELA_INT8}}},
         ZVELA_UINT8},
        {"DequantizeLinear",
         {"DequantizeLinear", {}, {i8, scale_of(1.0f)}, {{dims, ZVELA_INT8}}},
         ZVELA_FLOAT32},
        {"RequantizeLinear",
         {"RequantizeLinear",
          zvt::record_bytes(RequantizeLinearRecord{0, 3}),
          {i8, scale_of(1.0f), scale_of(1.0f)},
          {{dims, ZVELA_FLOAT32}}},
         ZVELA_INT8},
    };
    for (const Case& c : cases) {
        // Only shape inference runs here, not the kernels. Dims of rank 2 also show that the full
        // input shape is passed on.
        const auto q = c.m.shapes();
        ASSERT_EQ(q.status, 0) << c.what;
        ASSERT_EQ(q.outputs.size(), 1u) << c.what;
        EXPECT_EQ(q.outputs[0].dims, dims) << c.what;
        EXPECT_EQ(q.outputs[0].dtype, c.type) << c.what;
    }
}

}  // namespace
