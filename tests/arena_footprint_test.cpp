// An executor costs the memory its plan uses, not what the model declares: a model of a few
// hundred bytes may declare an arena of gigabytes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>

#include "support/model_builder.h"
#include "support/runner.h"

namespace {

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST(ArenaFootprint, HugeDeclaredArenaOverSmallTensorsStaysSmall) {
    zvt::ModelBuilder b;
    b.input("x", {4});
    b.tensor("y", {4});
    b.node("Add", {"x", "x"}, {"y"});
    b.output("y");
    b.arena_size(int64_t{3} << 30);
    b.workspace_size(int64_t{1} << 30);
    const zvt::Bytes model = b.finish();

    const long before = peak_rss_kib();
    const zvt::RunResult r = zvt::run_model(model, {zvt::f32({4}, {1, 2, 3, -4})}, 2);
    const long growth_kib = peak_rss_kib() - before;
    ASSERT_EQ(r.status, 0) << r.stage;
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{2, 4, 6, -8}));
    EXPECT_LT(growth_kib, 32 * 1024) << "the declared arena or workspace was touched";
}

}  // namespace
