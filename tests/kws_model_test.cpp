// The keyword-spotting example network through the exported interface: the channel-aligned build
// on the channel-packed engine against the same network and weights on plain tensors and the
// dense engine.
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

}  // namespace
