// The Q15 activation tables and their pipelines: the committed tables against their rule, the
// fixed-point helpers, iqSigmoid's table and float paths, iqTanh, and the refusals.
#include "ops/arm/iq_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "iq_lut_rule.h"
#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"

namespace {

using zvt::IqActivationAttrs;
using zvt::make_tensor;
using zvt::NodeModel;
using zvt::TensorData;

// Used as the input codes of StatedPipelineValues. At 16 codes per unit they stand for -8, -1, 0,
// 1 and 7.94, so both ends lie past the last table keys and the middle three fall inside the
// table.
const std::vector<int8_t> kStatedCodes = {-128, -16, 0, 16, 127};

// Builds a one-input node over a rank-1 tensor. The attributes hold the output scale, the input
// scale and the mode, in that order, and mode 5 takes its scales from there. x_scale and y_scale
// go on the tensor records instead, where modes 0 and 3 of iqSigmoid read them, so each test fills
// one pair and leaves the other at zero.
NodeModel act_node(const char* op, const std::vector<int8_t>& x, IqActivationAttrs attrs,
                   uint32_t y_type = ZVELA_INT8, float x_scale = 0, float y_scale = 0) {
    TensorData t = make_tensor({static_cast<uint32_t>(x.size())}, ZVELA_INT8, x);
    t.scale = x_scale;
    NodeModel m = zvt::unary_node(op, t, zvt::record_bytes(attrs));
    m.outputs[0].dtype = y_type;
    m.outputs[0].scale = y_scale;
    return m;
}

template <class T>
std::vector<T> run_act(const NodeModel& m) {
    // A failed run is recorded with EXPECT because ASSERT cannot be used in a function that
    // returns a value. The empty vector returned then fails the caller's comparison instead of
    // indexing a missing output.
    const zvt::RunResult r = m.run();
    EXPECT_EQ(r.status, 0) << m.op << " failed at " << r.stage;
    return r.outputs.empty() ? std::vector<T>{} : r.outputs[0].as<T>();
}

std::vector<int8_t> all_codes() {
    std::vector<int8_t> v;
    // The counter is an int because an int8_t can never reach 128 and the loop would not end.
    // Entry i holds code i - 128.
    for (int q = -128; q < 128; ++q) v.push_back(static_cast<int8_t>(q));
    return v;
}

// The committed tables are what the rule generates, key by key, and so is their source text.
TEST(IqLutTables, MatchTheirRuleAndItsConstraints) {
    // This order must follow lut_rules(), sigmoid then tanh, since both are indexed by the same t.
    // The size check below keeps t inside this two-entry array.
    const int32_t* tables[] = {zvela::sigmoid_lut_table, zvela::tanh_lut_table};
    const auto& rules = zvela_tools::lut_rules();
    ASSERT_EQ(rules.size(), 2u);
    for (size_t t = 0; t < rules.size(); ++t) {
        const std::vector<int32_t> v = zvela_tools::lut_values(rules[t]);
        EXPECT_EQ(zvela_tools::lut_check(rules[t], v), "") << rules[t].name;
        for (int32_t i = 0; i < zvela::kLutPairs; ++i) {
            // The table is flat pairs: word 2i is the key and word 2i + 1 its value. Keys rise by
            // one without gaps, which is what lets a lookup compute the index instead of
            // searching.
            ASSERT_EQ(tables[t][2 * i], zvela::kLutFirstKey + i) << rules[t].name;
            ASSERT_EQ(tables[t][2 * i + 1], v[i]) << rules[t].name << " key " << i - 16384;
        }
    }
    std::ifstream in(std::string(ZVELA_SOURCE_DIR) +
                     "/source/executor/core/ops/arm/iq_lut_tables.cpp");
    ASSERT_TRUE(in) << "committed table source not found";
    std::stringstream text;
    text << in.rdbuf();
    // The texts are compared inside EXPECT_TRUE so that a mismatch prints the hint below rather
    // than both complete sources.
    EXPECT_TRUE(text.str() == zvela_tools::lut_source())
        << "regenerate with the iq_luts build target";
}

TEST(IqLutHelpers, Q15AndFixedPoint) {
    struct Case {
        float v;
        bool ok;
        int16_t m;
        uint32_t s;
    };
    // A value v is held as m / 2^s with the magnitude of m from 16384 to 32767, zero apart.
    // 176.55173 * 128 = 22598.6 gives 22599 and shift 7. 0.99999994 * 32768 rounds to 32768, which
    // int16 cannot hold, so it is halved to 16384 and the shift drops to 14. 32767.6 rounds to the
    // same 32768 at shift 0, where no smaller shift is left, and is refused.
    const Case cases[] = {
        {0.0f, true, 0, 0},         {1.0f, true, 16384, 14},      {0.5f, true, 16384, 15},
        {-1.0f, true, -16384, 14},  {176.55173f, true, 22599, 7}, {0.99999994f, true, 16384, 14},
        {-0.75f, true, -24576, 15}, {32767.0f, true, 32767, 0},   {32767.6f, false, 0, 0},
        {32768.0f, false, 0, 0},    {-1e6f, false, 0, 0},         {INFINITY, false, 0, 0},
        {NAN, false, 0, 0},         {1e-30f, true, 20769, 114}};
    for (const Case& c : cases) {
        int16_t m = 7;
        uint32_t s = 7;
        EXPECT_EQ(zvela::float_to_q15(&m, &s, c.v), c.ok) << c.v;
        // After a refusal m and s are not looked at, so callers may rely on them only when the
        // result is true.
        if (!c.ok) continue;
        EXPECT_EQ(m, c.m) << c.v;
        EXPECT_EQ(s, c.s) << c.v;
    }
    // Ties to even, offsets, int32 clamping, shifts taken mod 64.
    EXPECT_EQ(zvela::fixed_requantize(3, 1, 1, 0), 2);
    // 5 / 2 = 2.5 goes down to the even 2, while 3 / 2 = 1.5 above goes up to it. Rounding half up
    // would give 3 here.
    EXPECT_EQ(zvela::fixed_requantize(5, 1, 1, 0), 2);
    EXPECT_EQ(zvela::fixed_requantize(5, 1, 1, -128), -126);
    EXPECT_EQ(zvela::fixed_requantize(int64_t{1} << 40, 32767, 0, 0), INT32_MAX);
    // A shift of 65 acts as 1, so 6 becomes 3. This matters because float_to_q15 can return shifts
    // above 63, such as the 114 for 1e-30.
    EXPECT_EQ(zvela::fixed_requantize(6, 1, 65, 0), 3);
    // The zero point comes off before scaling: (7 - 4) * 2 / 4 = 1.5, which rounds to 2.
    EXPECT_EQ(zvela::fixed_lut_index(7, 2, 2, 4), 2);
    EXPECT_EQ(zvela::fixed_lut_index(-3, 1, 1, 0), -2);
    // The end pairs stand for every key beyond them.
    const int32_t* t = zvela::sigmoid_lut_table;
    // Key -99999 is clamped to -16384 and reads the first value, 99, not 0. Sigmoid outputs
    // therefore never quite reach the ends of the Q15 range.
    EXPECT_EQ(zvela::lut_lookup(t, zvela::kLutWords, -99999, -16384, 16384), 99);
    EXPECT_EQ(zvela::lut_lookup(t, zvela::kLutWords, 99999, -16384, 16384), 32668);
    EXPECT_EQ(zvela::lut_lookup(t, zvela::kLutWords, -1, -16384, 16384), 16381);
}

TEST(IqLutHelpers, PipelineMultipliers) {
    zvela::LutParams p = zvela::lut_params_by_kind(zvela::kLutSigmoid);
    int16_t m;
    uint32_t s;
    int64_t o;
    // One input code moves the key by 176.55, which is 22599 / 2^7. At 16 codes per unit, the last
    // key 16384 is reached near code 93, or 5.8 in real terms.
    ASSERT_TRUE(zvela::lut_input_params(&p, 0, 1.0f / 16.0f, &m, &s, &o));
    EXPECT_EQ(m, 22599);
    EXPECT_EQ(s, 7u);
    EXPECT_EQ(o, 0);
    // This ratio turns a Q15 table value into output codes: 16384 / 2^21 is 1 / 128, so the
    // full-scale value 32767 lands just under 256.
    const float w = static_cast<float>(zvela::lut_output_step(p) / (1.0 / 256.0));
    ASSERT_TRUE(zvela::float_to_q15(&m, &s, w));
    EXPECT_EQ(m, 16384);
    EXPECT_EQ(s, 21u);
    // A kind that names neither table still returns usable neutral parameters instead of failing.
    const zvela::LutParams d = zvela::lut_params_by_kind(7);
    EXPECT_EQ(d.in_range, 32768);
    EXPECT_EQ(d.multiplier, 1);
}

// A 256-byte map over every length around the 16-byte steps.
TEST(IqLutHelpers, ByteMapEveryLength) {
    zvela::IqByteMap map;
    // 7 is odd, so u * 7 + 3 modulo 256 gives each byte a different image and a wrong lookup
    // cannot match by chance.
    for (int u = 0; u < 256; ++u) map[u] = static_cast<uint8_t>(u * 7 + 3);
    std::vector<uint8_t> x(70);
    // The inputs start at 255 and step by 53 modulo 256, which gives 70 distinct bytes from both
    // halves of the map.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint8_t>(i * 53 + 255);
    for (size_t n = 0; n <= x.size(); ++n) {
        // One guard byte follows the n results. Its 0xEE must survive, which shows that the tail
        // after the last 16-byte step does not write too far, and that n = 0 writes nothing.
        std::vector<uint8_t> y(n + 1, 0xEE);
        zvela::iq_apply_byte_map(x.data(), y.data(), n, map);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(y[i], map[x[i]]) << "n " << n << " i " << i;
        EXPECT_EQ(y[n], 0xEE);
    }
}

class IqLutOps : public zvt::LibraryTest {};

TEST_F(IqLutOps, StatedPipelineValues) {
    // Code -16 is -1 in real terms, and 256 * sigmoid(-1) = 68.8 gives 69. Code -128 gives key
    // -22599, clamped to -16384, whose value 99 / 128 = 0.77 rounds to 1 where the true sigmoid
    // would give 0. For tanh, code 16 is 0.5 and 127 * 0.462 = 58.7 gives 59.
    EXPECT_EQ(run_act<uint8_t>(act_node("iqSigmoid", kStatedCodes, {256, 16, 5}, ZVELA_UINT8)),
              (std::vector<uint8_t>{1, 69, 128, 187, 255}));
    EXPECT_EQ(run_act<int8_t>(act_node("iqTanh", kStatedCodes, {127, 32, 5})),
              (std::vector<int8_t>{-126, -59, 0, 59, 126}));
    // Large steps per code read the end pairs.
    const auto y = run_act<uint8_t>(act_node("iqSigmoid", {-128, 127}, {256, 1, 5}));
    EXPECT_EQ(y, (std::vector<uint8_t>{1, 255}));
}

// Every code against the pipeline written out per element on the committed tables.
TEST_F(IqLutOps, PipelinesAgreeWithPerCodeReference) {
    // Each pair is the input scale, then the output scale, both in codes per unit. Note that the
    // attributes take them the other way round.
    const std::pair<float, float> scales[] = {{16, 256}, {32, 127}, {5.5f, 100}, {64, 3}};
    const auto x = all_codes();
    for (int kind : {0, 1}) {
        for (const auto& sc : scales) {
            const zvela::LutParams p = zvela::lut_params_by_kind(kind);
            const double step = p.step;
            int16_t mo;
            uint32_t so;
            // The narrowing to float is part of the result. For scale 256 the ratio times 2^21 is
            // 16384.500015 in double, but exactly 16384.5 once in float, and that tie goes to the
            // even 16384. Left in double it would round to 16385.
            ASSERT_TRUE(zvela::float_to_q15(
                &mo, &so, static_cast<float>((1.0 / 32767.0) / double(1.0f / sc.second))));
            const int32_t* table = kind == 0 ? zvela::sigmoid_lut_table : zvela::tanh_lut_table;
            int16_t mi;
            uint32_t si;
            ASSERT_TRUE(
                zvela::float_to_q15(&mi, &si, (1.0f / sc.first) * static_cast<float>(step)));
            std::vector<int8_t> want;
            for (int8_t q : x) {
                // Dividing by a power of two is exact in double, and nearbyint takes ties to even
                // in the default rounding mode, as the integer helpers do. The clamp after it
                // keeps the index below within the table.
                double k = std::nearbyint(double(q) * mi / std::ldexp(1.0, int(si)));
                k = std::max(-16384.0, std::min(16384.0, k));
                const int32_t t = table[2 * (int(k) + 16384) + 1];
                const double r = std::nearbyint(double(t) * mo / std::ldexp(1.0, int(so)));
                const double c = kind == 0 ? r : std::max(-128.0, std::min(127.0, r));
                // iqSigmoid in mode 5 writes unsigned codes even though the node declares int8
                // here. The expected byte is therefore clamped to 0..255 and then reinterpreted,
                // so 187 is compared as -69.
                want.push_back(kind == 0 ? static_cast<int8_t>(static_cast<uint8_t>(
                                               std::max(0.0, std::min(255.0, c))))
                                         : static_cast<int8_t>(c));
            }
            const char* op = kind == 0 ? "iqSigmoid" : "iqTanh";
            EXPECT_EQ(run_act<int8_t>(act_node(op, x, {sc.second, sc.first, 5})), want)
                << op << " in " << sc.first << " out " << sc.second;
        }
    }
}

TEST_F(IqLutOps, FloatPath) {
    // X scale 1, Y scale 127: q = 0 gives 63.5, rounded to 64 by both modes; q = 127 gives 127.
    for (uint8_t mode : {0, 3})
        EXPECT_EQ(
            run_act<int8_t>(act_node("iqSigmoid", {0, 127}, {0, 0, mode}, ZVELA_INT8, 1, 127)),
            (std::vector<int8_t>{64, 127}))
            << int(mode);
    // Ties of the two modes, and every code against the formula.
    const auto x = all_codes();
    for (uint8_t mode : {0, 3}) {
        for (uint32_t y_type : {ZVELA_INT8, ZVELA_UINT8}) {
            // Both output scales overshoot their type, so the upper clamp is exercised: at 250 a
            // sigmoid above 0.508 passes 127, and at 300 one above 0.85 passes 255.
            const float xs = 13.0f, ys = y_type == ZVELA_INT8 ? 250.0f : 300.0f;
            std::vector<int8_t> want;
            for (int8_t q : x) {
                const float v = (1.0f / (std::exp(-((1.0f / xs) * q)) + 1.0f)) * ys;
                const double lo = y_type == ZVELA_INT8 ? -128 : 0, hi = lo + 255;
                // Mode 0 adds a half and truncates, which rounds half up because v is positive
                // here. Mode 3 takes ties to even, so 2.5 would be 3 in mode 0 and 2 in mode 3.
                double r = mode == 0 ? std::trunc(v + 0.5f) : std::nearbyint(v);
                r = std::max(lo, std::min(hi, r));
                // The step through int32 keeps the low byte for unsigned outputs, so 200 is
                // expected as -56. Results of both types can then be compared as int8.
                want.push_back(static_cast<int8_t>(static_cast<int32_t>(r)));
            }
            EXPECT_EQ(run_act<int8_t>(act_node("iqSigmoid", x, {0, 0, mode}, y_type, xs, ys)), want)
                << int(mode) << " " << y_type;
        }
    }
}

TEST_F(IqLutOps, ShapeQueryReportsTheWrittenTypes) {
    struct Case {
        const char* op;
        uint8_t mode;
        uint32_t y_type, want;
    };
    // Only iqSigmoid in mode 5 overrides the declared type, since it writes uint8. The modes 0 and
    // 3 keep the type of the output record, and iqTanh reports int8.
    const Case cases[] = {{"iqSigmoid", 5, ZVELA_INT8, ZVELA_UINT8},
                          {"iqSigmoid", 0, ZVELA_UINT8, ZVELA_UINT8},
                          {"iqSigmoid", 3, ZVELA_INT8, ZVELA_INT8},
                          {"iqTanh", 5, ZVELA_INT8, ZVELA_INT8}};
    for (const Case& c : cases) {
        const zvt::TypedShapeResult r =
            act_node(c.op, {1, 2, 3}, {256, 16, c.mode}, c.y_type, 1, 1).shapes();
        ASSERT_EQ(r.status, 0) << c.op;
        EXPECT_EQ(r.outputs.at(0).dtype, c.want) << c.op << " mode " << int(c.mode);
        EXPECT_EQ(r.outputs.at(0).dims, (std::vector<uint32_t>{3}));
    }
}

TEST_F(IqLutOps, Refusals) {
    // While this guard lives, a fatal stop returns to the caller, so the status codes below can be
    // read instead of losing the process.
    zvt::AbortReturns keep_running;
    zvt::LogCapture log;
    const std::vector<int8_t> x = {1, 2};
    EXPECT_EQ(act_node("iqSigmoid", x, {256, 16, 4}).run().status, ZVELA_UNSUPPORTED_KEY_OR_TYPE);
    // iqTanh has no float path, so the two modes that iqSigmoid accepts for it are refused here.
    EXPECT_EQ(act_node("iqTanh", x, {256, 16, 0}).run().status, ZVELA_NOT_SUPPORTED);
    EXPECT_EQ(act_node("iqTanh", x, {256, 16, 3}).run().status, ZVELA_NOT_SUPPORTED);
    // An input scale so small that s * step passes 32767 has no Q15 multiplier.
    EXPECT_EQ(act_node("iqTanh", x, {127, 1e-4f, 5}).run().status, ZVELA_BAD_ARGUMENT);
    // A zero input scale has no finite reciprocal, and so no multiplier.
    EXPECT_EQ(act_node("iqSigmoid", x, {256, 0, 5}).run().status, ZVELA_BAD_ARGUMENT);
    // The float path writes only 8-bit outputs; int32 is turned away with a plain -1.
    EXPECT_EQ(act_node("iqSigmoid", x, {0, 0, 0}, ZVELA_INT32, 1, 1).run().status, -1);
    NodeModel u8 = act_node("iqSigmoid", x, {256, 16, 5});
    u8.inputs[0].dtype = ZVELA_UINT8;
    EXPECT_EQ(u8.run().status, ZVELA_UNSUPPORTED_KEY_OR_TYPE);
    NodeModel small = act_node("iqTanh", x, {127, 32, 5});
    // Two input codes need two output elements. The one-element record must be caught before the
    // kernel writes past it.
    small.outputs[0].dims = {1};
    EXPECT_EQ(small.run().status, ZVELA_SHAPE_DISAGREES);
    // A shortened attribute record is already refused at init, before there are tensors to look
    // at.
    zvt::OpHarness h("iqTanh", zvt::record_bytes_cut(IqActivationAttrs{1, 1, 5}, 1));
    EXPECT_EQ(h.init(1, 1), ZVELA_BAD_ARGUMENT);
}

}  // namespace
