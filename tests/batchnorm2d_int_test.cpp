// BatchNorm2dInt: the fixed-point mode 6 bit for bit against its steps and near its nominal
// value, the float modes 0, 3 and 5, inputs below rank 4, the output type and the refusals.
#include "ops/arm/batchnorm2d_int.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/ref_iq.h"

namespace {

using zvt::BatchNorm2dIntAttrs;
using zvt::Dims;
using zvt::make_tensor;
using zvt::NodeModel;
using zvt::TensorData;

struct Scales {
    float s5, s6, s7, s8, s9;
};

NodeModel bn_node(uint8_t mode, const Dims& x_dims, const std::vector<int8_t>& x,
                  const std::vector<int8_t>& w, const std::vector<int32_t>& b, Scales s) {
    const auto f = [](float v) { return zvt::f32({1}, {v}); };
    const uint32_t C = static_cast<uint32_t>(w.size());
    NodeModel m{
        "BatchNorm2dInt",
        zvt::record_bytes(BatchNorm2dIntAttrs{mode}),
        {make_tensor(x_dims, ZVELA_INT8, x), make_tensor({C}, ZVELA_INT8, w),
         make_tensor({C}, ZVELA_INT32, b), f(0), f(0), f(s.s5), f(s.s6), f(s.s7), f(s.s8), f(s.s9)},
        {{x_dims, ZVELA_INT8}}};
    m.const_inputs = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    return m;
}

std::vector<int8_t> run_bn(const NodeModel& m) {
    const zvt::RunResult r = m.run();
    EXPECT_EQ(r.status, 0) << r.stage;
    return r.outputs.empty() ? std::vector<int8_t>{} : r.outputs[0].as<int8_t>();
}

std::vector<int8_t> ramp(size_t n, int mul, int add) {
    std::vector<int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int8_t>((i * mul + add) % 256 - 128);
    return v;
}

TEST(BatchNorm2dIntTest, FixedPointStatedVectors) {
    // s9 16, s8 32, s6 4: nominally floor((a * w + b) / 128).
    const std::vector<int8_t> x = {0, 64, -1, -128};
    EXPECT_EQ(run_bn(bn_node(6, {1, 1, 1, 4}, x, {1}, {0}, {1, 4, 1, 32, 16})),
              (std::vector<int8_t>{0, 0, -1, -1}));
}

// Planes around the 16-element vector steps, several channels and images, scale sets that reach
// each branch of the shift setup: bit for bit with the steps.
TEST(BatchNorm2dIntTest, FixedPointAgreesWithItsSteps) {
    // The steps stay within one code of the nominal value for ordinary scales; the last two sets
    // (a coarse output shift, an offset past the int32 range) are followed bit for bit only.
    const std::pair<Scales, bool> sets[] = {
        {{1, 4, 1, 32, 16}, true},  {{1, 0.05f, 1, 0.9f, 1.7f}, true},
        {{1, 1, 1, 1, 1}, true},    {{1, 1, 1, 128, 64}, true},
        {{1, 90, 1, 12, 3}, false}, {{1, 1, 1, 1024, 1024}, false}};
    const Dims shapes[] = {{1, 3, 1, 1}, {2, 3, 3, 5}, {1, 2, 4, 4}, {2, 2, 1, 17}, {1, 3, 5, 7}};
    for (const auto& set : sets) {
        const Scales& s = set.first;
        const zvt::BnFixedRef ref(s.s9, s.s8, s.s6);
        ASSERT_TRUE(ref.ok);
        for (const Dims& d : shapes) {
            const uint64_t n = zvt::count_of(d), plane = uint64_t{d[2]} * d[3];
            const auto x = ramp(n, 29, 3);
            const std::vector<int8_t> w = ramp(d[1], 71, 40);
            std::vector<int32_t> b(d[1]);
            for (uint32_t c = 0; c < d[1]; ++c) b[c] = static_cast<int32_t>(c * 613) - 700;
            std::vector<int8_t> want(n);
            for (uint64_t i = 0; i < n; ++i) {
                const uint32_t c = static_cast<uint32_t>(i / plane % d[1]);
                want[i] = ref(x[i], w[c], b[c]);
                const double nominal =
                    std::floor((double(x[i]) * w[c] + b[c]) * s.s6 / (double(s.s8) * s.s9));
                if (set.second) {
                    EXPECT_LE(std::fabs(want[i] - std::max(-128.0, std::min(127.0, nominal))), 1.0)
                        << "a " << int(x[i]) << " w " << int(w[c]) << " b " << b[c];
                }
            }
            EXPECT_EQ(run_bn(bn_node(6, d, x, w, b, s)), want) << d[1] << "x" << plane;
        }
    }
}

TEST(BatchNorm2dIntTest, FixedPointInPlace) {
    const std::vector<int8_t> x = ramp(2 * 40, 13, 7);
    std::vector<int8_t> apart(x.size()), inplace = x;
    const std::vector<int8_t> w = {3, -5};
    const std::vector<int32_t> b = {100, -900};
    ASSERT_EQ(zvela::batchnorm2d_int8_neon(x.data(), apart.data(), w.data(), b.data(), 8, 5, 2, 1,
                                           1.7f, 0.9f, 0.05f),
              0);
    ASSERT_EQ(zvela::batchnorm2d_int8_neon(inplace.data(), inplace.data(), w.data(), b.data(), 8, 5,
                                           2, 1, 1.7f, 0.9f, 0.05f),
              0);
    EXPECT_EQ(inplace, apart);
}

TEST(BatchNorm2dIntTest, FloatModes) {
    struct Case {
        uint8_t mode;
        std::vector<int8_t> x, w;
        std::vector<int32_t> b;
        Scales s;
        std::vector<int8_t> want;
    };
    const Case cases[] = {
        // Unit scales: sat8(round(sat8(a * w) + b)); 100 * 2 saturates the first step.
        {0, {100, 3}, {2}, {5}, {1, 1, 1, 1, 1}, {127, 11}},
        // a * w * M1 = 2.5: 3 away from zero, 2 to even.
        {0, {5}, {1}, {0}, {1, 1, 1, 2, 1}, {3}},
        {3, {5}, {1}, {0}, {1, 1, 1, 2, 1}, {2}},
        // Mode 5 at scale 64: (30 + 2) / 64 = 0.5 rounds to 0.
        {5, {10}, {3}, {2}, {1, 1, 1, 8, 8}, {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_bn(bn_node(c.mode, {1, 1, 1, uint32_t(c.x.size())}, c.x, c.w, c.b, c.s)),
                  c.want)
            << int(c.mode);
    // Every mode of the table over two images and three channels against the formulas: the
    // channel repeats every C * H * W elements.
    const Scales s{3.0f, 0.7f, 0.4f, 1.3f, 0.9f};
    const Dims d{2, 3, 2, 3};
    const auto x = ramp(36, 31, 11);
    const std::vector<int8_t> w = {7, -3, 12};
    const std::vector<int32_t> b = {40, -25, 300};
    for (int k = 0; k < zvela::kBnIntModeCount; ++k) {
        const uint8_t mode = zvela::kBnIntModes[k].mode;
        std::vector<int8_t> want;
        for (size_t i = 0; i < x.size(); ++i) {
            const size_t c = i / 6 % 3;
            const int32_t p = x[i] * w[c];
            if (mode == 5) {
                want.push_back(zvt::clamp8(
                    std::nearbyint(static_cast<float>(p + b[c]) * (s.s6 / (s.s9 * s.s8)))));
                continue;
            }
            const int kind = mode == 0 ? 0 : 3;
            const float m1 = s.s7 / (s.s8 * s.s9), m2 = s.s6 / s.s7, m3 = s.s6 / s.s5;
            const int8_t t = zvt::iq_round(static_cast<float>(p) * m1, kind);
            want.push_back(zvt::iq_round(std::fma(float(t), m2, float(b[c]) * m3), kind));
        }
        EXPECT_EQ(run_bn(bn_node(mode, d, x, w, b, s)), want) << zvela::kBnIntModes[k].name;
    }
}

// Below rank 4 the channel is dims[1] and the plane the product of the rest.
TEST(BatchNorm2dIntTest, FloatModesBelowRankFour) {
    const std::vector<int8_t> x = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(run_bn(bn_node(5, {1, 2, 3}, x, {1, 10}, {0, 0}, {1, 1, 1, 1, 1})),
              (std::vector<int8_t>{1, 2, 3, 40, 50, 60}));
    EXPECT_EQ(run_bn(bn_node(5, {3, 2}, x, {1, 10}, {0, 0}, {1, 1, 1, 1, 1})),
              (std::vector<int8_t>{1, 20, 3, 40, 5, 60}));
}

TEST(BatchNorm2dIntTest, OutputTypeAndRefusals) {
    // The query reports the int8 the kernels write (F2).
    const zvt::TypedShapeResult s =
        bn_node(6, {1, 1, 2, 2}, {1, 2, 3, 4}, {1}, {0}, {1, 4, 1, 32, 16}).shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dtype, uint32_t{ZVELA_INT8});
    EXPECT_EQ(s.outputs[0].dims, (Dims{1, 1, 2, 2}));

    zvt::AbortReturns keep_running;
    zvt::LogCapture log;
    const Scales unit{1, 4, 1, 32, 16};
    for (uint8_t mode : {1, 2, 4, 7})
        EXPECT_EQ(bn_node(mode, {1, 1, 1, 2}, {1, 2}, {1}, {0}, unit).run().status,
                  ZVELA_UNSUPPORTED_KEY_OR_TYPE)
            << int(mode);
    EXPECT_EQ(bn_node(6, {1, 1, 2}, {1, 2}, {1}, {0}, unit).run().status,
              ZVELA_UNSUPPORTED_KEY_OR_TYPE);
    EXPECT_EQ(bn_node(0, {2}, {1, 2}, {1}, {0}, unit).run().status, ZVELA_UNSUPPORTED_KEY_OR_TYPE);
    // An output multiplier whose shift falls outside 1..29 answers with a log line (F16).
    EXPECT_EQ(bn_node(6, {1, 1, 1, 2}, {1, 2}, {1}, {0}, {1, 4e9f, 1, 1, 1}).run().status,
              ZVELA_UNSUPPORTED_KEY_OR_TYPE);
    EXPECT_NE(log.text().find("outside 1..29"), std::string::npos);
    // One weight for two channels; fewer than ten inputs.
    EXPECT_EQ(bn_node(5, {1, 2, 1, 2}, {1, 2, 3, 4}, {1}, {0}, unit).run().status,
              ZVELA_SHAPE_DISAGREES);
    NodeModel few = bn_node(5, {1, 1, 1, 2}, {1, 2}, {1}, {0}, unit);
    few.node_inputs = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(few.run().status, ZVELA_WRONG_INPUT_COUNT);
}

}  // namespace
