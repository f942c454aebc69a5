// The shipped shared library as a host links it: its function table and one model end to end.
#include <gtest/gtest.h>

#include <vector>

#include "support/model_builder.h"
#include "zvela_asr.h"

// Drives a host's whole sequence through the function table: Initialize, model, executor, input,
// Forward, output, then executor, model and library released in reverse order. The model is one
// Add of a {2, 3} input and a three-element constant, so a correct result also needs constant
// loading and broadcasting to work.
TEST(SharedLibrary, FunctionTableRunsAModel) {
    const zVelaApi* api = zVelaGetApi();
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->Initialize(), 0);

    zvt::ModelBuilder b;
    b.input("x", {2, 3});
    b.constant("y", {3}, ZVELA_FLOAT32, std::vector<float>{10, 20, 30});
    b.tensor("z", {2, 3});
    b.node("Add", {"x", "y"}, {"z"});
    b.output("z");
    const zvt::Bytes bytes = b.finish();

    zModel* model = nullptr;
    ASSERT_EQ(api->ModelInitWithOption(&model, bytes.data(), bytes.size(), nullptr), 0);
    zExecInst* exec = nullptr;
    ASSERT_EQ(api->CreateExecutor(model, &exec), 0);
    std::vector<float> x = {1, 2, 3, 4, 5, 6};
    zTensor in{};
    in.data = x.data();
    in.dtype = ZVELA_FLOAT32;
    in.shape = ShapeBlock{2, {2, 3}};
    ASSERT_EQ(api->SetInput(exec, 0, &in), 0);
    ASSERT_EQ(api->Forward(exec), 0);
    zTensor out{};
    ASSERT_EQ(api->GetOutput(exec, 0, &out), 0);
    const float* z = static_cast<const float*>(out.data);
    // The constant is added to both rows of x: 1+10, 2+20, 3+30, then 4+10, 5+20, 6+30.
    EXPECT_EQ(std::vector<float>(z, z + 6), (std::vector<float>{11, 22, 33, 14, 25, 36}));
    EXPECT_EQ(api->ReleaseExecutor(exec), 0);
    EXPECT_EQ(api->ModelFini(model), 0);
    EXPECT_EQ(api->Uninitialize(), 0);
}
