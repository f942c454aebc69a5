// The keyword-spotting example network through the exported interface: the channel-aligned build
// on the channel-packed engine against the same network and weights on plain tensors and the
// dense engine, and the int8 twin on the channel-packed int8 engine against the float network.
#include "support/kws_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ops/arm/kernel_ncnn/conv_float_routes.h"
#include "support/runner.h"

namespace {

std::vector<zvt::TensorData> features() {
    std::vector<float> f(49 * 10);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float& v : f) v = d(rng);
    return {zvt::f32({1, 1, 49, 10}, f)};
}

// Ten layers of sums of at most 576 terms, summed in other orders by the two engines: a few
// thousand units of 2^-24 of the logits' scale.
void expect_same_scores(const zvt::RunResult& packed, const zvt::RunResult& dense) {
    ASSERT_EQ(packed.status, 0) << packed.stage;
    ASSERT_EQ(dense.status, 0) << dense.stage;
    ASSERT_EQ(packed.outputs.size(), 2u);
    ASSERT_EQ(dense.outputs.size(), 2u);
    const std::vector<float> a = packed.outputs[0].as<float>(), b = dense.outputs[0].as<float>();
    ASSERT_EQ(a.size(), 12u);
    ASSERT_EQ(b.size(), 12u);
    double scale = 0.0;
    for (float v : b) scale = std::max(scale, std::fabs(double(v)));
    ASSERT_GT(scale, 0.01);  // the network does not collapse to its biases
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-4 * (1.0 + scale)) << "logit " << i;
    const std::vector<float> pa = packed.outputs[1].as<float>(), pb = dense.outputs[1].as<float>();
    for (size_t i = 0; i < pa.size(); ++i) EXPECT_NEAR(pa[i], pb[i], 1e-5) << "class " << i;
}

TEST(KwsModel, ChannelPackedEngineMatchesDenseEngine) {
    const zvela::PackRoute& first =
        zvela::pack_conv_route(zvela::pack_conv_choose(zvt::kws_first_layer_shape()));
    if (!first.run)
        GTEST_SKIP() << "the first layer's route " << first.name
                     << " (element pack 1 -> 4, 10x4 stride 2) is not in this build";
    expect_same_scores(zvt::run_model(zvt::kws_model(zvt::KwsBuild::kChannelPacked), features()),
                       zvt::run_model(zvt::kws_model(zvt::KwsBuild::kDense), features()));
}

// The depthwise and pointwise blocks, the pool of the channel-aligned map and the classifier on
// the channel-packed engine, after the first layer on the dense one.
TEST(KwsModel, ChannelPackedBlocksMatchDenseEngine) {
    expect_same_scores(
        zvt::run_model(zvt::kws_model(zvt::KwsBuild::kPackedAfterDenseFront), features()),
        zvt::run_model(zvt::kws_model(zvt::KwsBuild::kDense), features()));
}

// The int8 twin against the float network on the dense engine. Each of the ten quantised maps
// rounds to within half a step of its own scale, an error spread evenly over the step (variance
// step^2 / 12) and independent from position to position. A map's error reaches the last map
// scaled as the maps' magnitudes fall (from about 3 after the first layer to 0.2), so the sum of
// the maps' own variances covers what arrives there. The pool's mean over the 25 x 5 positions
// divides it by 125, and logit k sums the 64 pooled channels through column k of the classifier:
// four standard deviations of that sum bound each logit's error. The weights' rounding (to 127
// steps of each one's largest magnitude) is left to that margin. A wrong scale, bias or layout in
// any layer moves the logits by far more.
TEST(KwsModel, Int8TwinAgreesWithFloatWithinItsQuantisationError) {
    using namespace zvt::kws_detail;
    const zvt::KwsInt8Scales sc = zvt::kws_int8_scales();
    double var = 0.0;
    for (float s : sc.map) var += 1.0 / (12.0 * double(s) * double(s));
    var /= double(kH * kW);
    const Weights wt = weights();
    std::vector<double> tol(kClasses, 0.0);
    for (uint32_t k = 0; k < kClasses; ++k) {
        double col = 0.0;
        for (uint32_t c = 0; c < kChannels; ++c)
            col += double(wt.fc_w[c * kClasses + k]) * wt.fc_w[c * kClasses + k];
        tol[k] = 4.0 * std::sqrt(col * var);
    }
    const zvt::Bytes int8_model = zvt::kws_int8_model();
    const zvt::Bytes float_model = zvt::kws_model(zvt::KwsBuild::kDense);
    int clear = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("features seed " + std::to_string(seed));
        const std::vector<zvt::TensorData> in = {
            zvt::f32({1, 1, kFrames, kCoeffs}, zvt::kws_detail::features(seed))};
        const zvt::RunResult q = zvt::run_model(int8_model, in),
                             f = zvt::run_model(float_model, in);
        ASSERT_EQ(q.status, 0) << q.stage;
        ASSERT_EQ(f.status, 0) << f.stage;
        const std::vector<float> a = q.outputs[0].as<float>(), b = f.outputs[0].as<float>();
        ASSERT_EQ(a.size(), size_t(kClasses));
        for (size_t k = 0; k < kClasses; ++k) EXPECT_NEAR(a[k], b[k], tol[k]) << "logit " << k;
        // Where the float winner leads every other class by more than both tolerances, the int8
        // model picks it too.
        const size_t best = size_t(std::max_element(b.begin(), b.end()) - b.begin());
        bool margin = true;
        for (size_t k = 0; k < kClasses; ++k)
            if (k != best && b[best] - b[k] <= tol[best] + tol[k]) margin = false;
        if (!margin) continue;
        ++clear;
        EXPECT_EQ(size_t(std::max_element(a.begin(), a.end()) - a.begin()), best);
    }
    EXPECT_GE(clear, 3) << "too few inputs with a clear float winner to check the argmax";
}

}  // namespace
