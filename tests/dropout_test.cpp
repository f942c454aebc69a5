/*
 * Runs a single Dropout node in its copying and its training modes and checks values, mask, shapes
 * and refusals. A small model description holds the shape, type and attribute record, and turns
 * them into input tensors and a node to run or query. The mask output changes what training does
 * with dropped elements, so both variants are exercised. Fixed seeds make runs comparable, and the
 * test of the generator also guards the random sequence of the host program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/movement.h"
#include "support/node_model.h"

namespace {

using zvt::AttrWriter;
using zvt::Bytes;
using zvt::Dims;

// x (plus ratio and training flag when `ratio` is set) -> Dropout -> y (and the mask).
struct DropoutModel {
    // The tests fill these members by position in braces, so their order must not change.
    Dims x;
    uint32_t dtype = ZVELA_FLOAT32;
    bool three_inputs = true;
    bool with_mask = false;
    Bytes record = zvt::record_bytes(zvt::DropoutAttrs{7});
    Dims y = {};  // empty: x

    // The data arrives as raw bytes so that one helper serves each element type; its length must
    // match the shape times the type's width. Without the two extra inputs, the ratio and training
    // arguments are ignored.
    std::vector<zvt::TensorData> inputs(const Bytes& data, float ratio, int8_t training) const {
        std::vector<zvt::TensorData> v = {zvt::raw_tensor(x, dtype, data)};
        if (three_inputs) {
            v.push_back(zvt::f32({1}, {ratio}));
            v.push_back(zvt::make_tensor<int8_t>({1}, ZVELA_INT8, {training}));
        }
        return v;
    }
    zvt::NodeModel node(const Bytes& data, float ratio, int8_t training) const {
        zvt::NodeModel m{
            "Dropout", record, inputs(data, ratio, training), {{y.empty() ? x : y, dtype}}};
        // The mask keeps the shape of the input even when a different output shape is set, so a
        // bad output shape can be tried on its own.
        if (with_mask) m.outputs.push_back({x, ZVELA_BOOL});
        return m;
    }
    zvt::RunResult run(const Bytes& data, float ratio, int8_t training, int passes = 1) const {
        return node(data, ratio, training).run(passes);
    }
};

// Yields 1, -1.25, 1.5, -1.75 and so on. No value is zero, so a zero in the output can only mean a
// dropped element, and the alternating signs let the tests tell 0 from -0.
Bytes ramp(uint32_t n) {
    std::vector<float> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = (i % 2 ? -1.0f : 1.0f) * (1.0f + i * 0.25f);
    Bytes b(n * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

class DropoutTest : public zvt::LibraryTest {};

TEST_F(DropoutTest, InferenceUseCopiesEveryType) {
    struct Case {
        bool three_inputs;
        float ratio;
        int8_t training;
    };
    // Three ways to end up copying: no ratio or training inputs at all, training with a ratio of
    // 0, and a ratio of 0.5 with training off. The 0.5 and 1 in the first row never reach the
    // node.
    const Case modes[] = {{false, 0.5f, 1}, {true, 0.0f, 1}, {true, 0.5f, 0}};
    const uint32_t types[] = {ZVELA_FLOAT32, ZVELA_INT8,   ZVELA_UINT16, ZVELA_INT64,
                              ZVELA_UINT32,  ZVELA_UINT64, ZVELA_BOOL};
    for (const Case& m : modes) {
        for (uint32_t type : types) {
            SCOPED_TRACE("mode " + std::to_string(&m - modes) + " type " + std::to_string(type));
            DropoutModel d{{3, 5}, type, m.three_inputs};
            const Bytes data = zvt::pattern(15, zvt::dtype_width(type));
            const auto r = d.run(data, m.ratio, m.training);
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].data, data);
        }
    }
}

TEST_F(DropoutTest, TrainingKeepsOneMinusRatioAndScales) {
    const uint32_t n = 4000;
    const Bytes data = ramp(n);
    std::vector<float> d(n);
    std::memcpy(d.data(), data.data(), data.size());
    for (float ratio : {0.5f, 0.9f, 0.2f}) {
        SCOPED_TRACE("ratio " + std::to_string(ratio));
        DropoutModel m{{n}};
        m.with_mask = true;
        const auto r = m.run(data, ratio, 1);
        ASSERT_EQ(r.status, 0) << r.stage;
        const auto y = r.outputs[0].as<float>();
        const auto mask = r.outputs[1].as<uint8_t>();
        // Kept values are compared exactly, so the expected value has to be this float subtraction
        // followed by a division. Multiplying by a reciprocal could round differently for ratios
        // such as 0.9.
        const float scale = 1.0f - ratio;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_LE(mask[i], 1);
            if (mask[i]) {
                ++kept;
                EXPECT_EQ(y[i], d[i] / scale) << i;
            } else {
                EXPECT_EQ(y[i], 0.0f) << i;
                // With a mask output, dropped elements become positive zero even where the input
                // was negative. Equality alone cannot show this, because -0 equals 0.
                EXPECT_FALSE(std::signbit(y[i])) << i;
            }
        }
        // Binomial spread: five standard deviations.
        const double expect = n * (1.0 - ratio), sd = std::sqrt(n * ratio * (1.0 - ratio));
        // For a ratio of 0.5 the expected count is 2000 with a deviation of about 31.6, so some
        // 158 either way is accepted.
        EXPECT_NEAR(kept, expect, 5 * sd);
        // The same seed gives the same output on every pass.
        const auto again = m.run(data, ratio, 1, 3);
        ASSERT_EQ(again.status, 0);
        EXPECT_EQ(again.outputs[0].data, r.outputs[0].data);
        EXPECT_EQ(again.outputs[1].data, r.outputs[1].data);
    }
}

TEST_F(DropoutTest, TrainingWithoutMaskAndTheGeneratorItUses) {
    const Bytes data = ramp(64);
    DropoutModel m{{64}};
    // Seed 7 as above: the kept elements are those the mask marks, dropped ones keep their sign.
    DropoutModel masked = m;
    masked.with_mask = true;
    const auto with = masked.run(data, 0.5f, 1);
    ASSERT_EQ(with.status, 0);
    const auto mask = with.outputs[1].as<uint8_t>();

    std::srand(1234);
    // The first number after seeding is recorded, then the seed is set again. If the run called
    // rand or srand itself, the next number would no longer be this one.
    const int host_first = std::rand();
    std::srand(1234);
    const auto r = m.run(data, 0.5f, 1);
    EXPECT_EQ(std::rand(), host_first);  // the host's sequence is not touched
    ASSERT_EQ(r.status, 0);
    const auto y = r.outputs[0].as<float>();
    for (uint32_t i = 0; i < 64; ++i) {
        float d;
        std::memcpy(&d, data.data() + 4 * i, 4);
        // At a ratio of 0.5, dividing by 0.5 is the same as doubling, and exact.
        EXPECT_EQ(y[i], mask[i] ? d * 2.0f : 0.0f) << i;
        if (!mask[i]) {
            // Without a mask a dropped -1.25 turns into -0, unlike in the masked case, so the sign
            // needs its own check.
            EXPECT_EQ(std::signbit(y[i]), std::signbit(d)) << i;
        }
    }

    // A negative seed continues the generator, so a second pass differs from the first.
    DropoutModel unseeded = masked;
    unseeded.record = zvt::record_bytes(zvt::DropoutAttrs{-1});
    const auto one = unseeded.run(data, 0.5f, 1, 1);
    const auto two = unseeded.run(data, 0.5f, 1, 2);
    ASSERT_EQ(one.status, 0);
    ASSERT_EQ(two.status, 0);
    // With 64 elements and a ratio of 0.5, two independent masks agree with a chance of 2^-64, so
    // equality would mean the generator restarted.
    EXPECT_NE(one.outputs[1].data, two.outputs[1].data);
}

TEST_F(DropoutTest, ShapeQueryReportsDataAndMaskTypes) {
    DropoutModel m{{2, 3}, ZVELA_UINT16};
    m.with_mask = true;
    // 12 bytes are six uint16 values. The query succeeds with training on although the data is not
    // float32, and the mask is reported as bool whatever the data type.
    const auto q = m.node(Bytes(12), 0.5f, 1).shapes();
    ASSERT_EQ(q.status, 0);
    ASSERT_EQ(q.outputs.size(), 2u);
    EXPECT_EQ(q.outputs[0].dims, (Dims{2, 3}));
    EXPECT_EQ(q.outputs[0].dtype, static_cast<uint32_t>(ZVELA_UINT16));
    EXPECT_EQ(q.outputs[1].dims, (Dims{2, 3}));
    EXPECT_EQ(q.outputs[1].dtype, static_cast<uint32_t>(ZVELA_BOOL));
}

TEST_F(DropoutTest, Refusals) {
    zvt::AbortReturns abort_returns;
    struct Case {
        DropoutModel m;
        float ratio;
        int status;
        const char* stage;
        const char* message;
    };
    DropoutModel ints{{4}, ZVELA_INT32};
    DropoutModel short_record{{4}};
    // Two bytes where the record needs four. This case is stopped at the executor stage, before
    // the node's forward pass.
    short_record.record = AttrWriter().u16(7);
    DropoutModel small{{4}};
    // Three output elements for four inputs. The cases use it with ratios 0.5 and 0 so that both
    // the training path and the copying path must check the size.
    small.y = {3};
    const Case cases[] = {
        {ints, 0.5f, 10014, "forward", "training needs float32"},
        {short_record, 0.5f, 10008, "executor", "needs 4"},
        {small, 0.5f, 10024, "forward", "do not fit"},
        {small, 0.0f, 10024, "forward", "do not fit"},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps the message of an earlier case from satisfying the
        // search.
        zvt::LogCapture log;
        // 16 bytes are four elements for int32 and float32 alike.
        const auto r = c.m.run(Bytes(16), c.ratio, 1);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.stage, c.stage) << c.message;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
}

}  // namespace
