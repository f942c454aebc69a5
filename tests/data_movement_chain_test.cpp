/*
 * Builds a five-node graph from one 2x3 input, first asks for its output shapes and then runs it,
 * so both answers come from the same serialized model. Each node reads the tensor written by the
 * node before it, which makes a wrong layout anywhere show up in the final numbers.
 */
#include <gtest/gtest.h>

#include "support/attrs.h"
#include "support/runner.h"
#include "support/shape_query.h"

namespace {

using zvt::AxisAttrs;
using zvt::record_bytes;

class DataMovementChain : public zvt::LibraryTest {};

// Unsqueeze -> Concat -> Gather -> Flatten -> Split: the shape query and the forward pass agree
// with each other and with the data worked out by hand.
TEST_F(DataMovementChain, ShapeQueryAndForwardAgree) {
    zvt::ModelBuilder b;
    b.input("x", {2, 3});
    b.tensor("u", {1, 2, 3});
    b.node("Unsqueeze", {"x"}, {"u"}, record_bytes(zvt::UnsqueezeAttrs{{0}, 1}));
    b.tensor("c", {2, 2, 3});
    b.node("Concat", {"u", "u"}, {"c"}, record_bytes(AxisAttrs{0}));
    // On the last axis, -1 picks column 2 and 0 picks column 0, so the row 1 2 3 becomes 3 1.
    b.constant("idx", {2}, ZVELA_INT64, std::vector<int64_t>{-1, 0});
    b.tensor("g", {2, 2, 2});
    b.node("Gather", {"c", "idx"}, {"g"}, record_bytes(AxisAttrs{-1}));
    b.tensor("f", {2, 4});
    b.node("Flatten", {"g"}, {"f"}, record_bytes(AxisAttrs{1}));
    b.tensor("s0", {2, 2});
    b.tensor("s1", {2, 2});
    // With no sizes given, the four columns divide evenly over the two outputs: 3 1 6 4 becomes 3
    // 1 and 6 4.
    b.node("Split", {"f"}, {"s0", "s1"}, zvt::split_attrs(-1, {}));
    b.output("s0").output("s1");
    const zvt::Bytes model = b.finish();
    const auto x = zvt::f32({2, 3}, {1, 2, 3, 4, 5, 6});

    auto s = zvt::infer_typed_shapes(model, {x});
    ASSERT_EQ(s.status, 0);
    for (const zvt::TypedShape& t : s.outputs) {
        EXPECT_EQ(t.dims, (std::vector<uint32_t>{2, 2}));
        EXPECT_EQ(t.dtype, static_cast<uint32_t>(ZVELA_FLOAT32));
    }

    auto r = zvt::run_model(model, {x});
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{3, 1, 3, 1}));
    EXPECT_EQ(r.outputs[1].as<float>(), (std::vector<float>{6, 4, 6, 4}));
}

}  // namespace
