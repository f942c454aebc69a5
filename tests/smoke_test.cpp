/*
 * Builds and runs a single Add model from start to finish, with a three-value constant broadcast
 * over both rows of the input.
 */
#include "support/runner.h"
TEST(Smoke, AddRuns) {
    zvt::ModelBuilder b;
    b.input("x", {2, 3});
    b.constant("y", {3}, ZVELA_FLOAT32, std::vector<float>{10, 20, 30});
    b.tensor("z", {2, 3});
    b.node("Add", {"x", "y"}, {"z"});
    b.output("z");
    auto r = zvt::run_model(b.finish(), {zvt::f32({2, 3}, {1, 2, 3, 4, 5, 6})});
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{11, 22, 33, 14, 25, 36}));
}
