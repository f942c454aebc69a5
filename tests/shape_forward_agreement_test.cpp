// The runtime shape query and the forward pass read an operator's parameters the same way: the
// queried shape is the shape of the data the forward pass writes, and what one refuses the other
// refuses too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fatal_guard.h"
#include "support/movement.h"
#include "support/node_model.h"
#include "support/published_list_op.h"

namespace {

using zvt::Bytes;
using zvt::count_of;
using Dims = std::vector<uint32_t>;
using Rows = std::vector<std::vector<uint64_t>>;  // per axis: source rows in output order

// Source element of every output element of a slice taking rows[k] on axis k (empty: all rows).
std::vector<uint64_t> slice_ref(const Dims& x, const Rows& rows, Dims* y) {
    *y = x;
    for (size_t k = 0; k < x.size(); ++k)
        if (!rows[k].empty()) (*y)[k] = static_cast<uint32_t>(rows[k].size());
    const auto xs = zvt::strides_of(x), ys = zvt::strides_of(*y);
    std::vector<uint64_t> idx;
    for (uint64_t flat = 0; flat < count_of(*y); ++flat) {
        uint64_t src = 0;
        for (size_t k = 0; k < x.size(); ++k) {
            const uint64_t c = flat / ys[k] % (*y)[k];
            src += (rows[k].empty() ? c : rows[k][c]) * xs[k];
        }
        idx.push_back(src);
    }
    return idx;
}

class ShapeForwardAgreement : public zvt::PublishListTest {
  protected:
    // Runs with the fatal stop returning, so a refused pass reports its status.
    static zvt::RunResult run_refusable(const Bytes& model, const zvt::TensorData& x) {
        zvt::LogCapture log;
        zvt::AbortReturns survive;
        return zvt::run_model(model, {x});
    }
};

// Parameters come from shape computations, as in stored models: the query reads the published
// lists and the forward pass the int32 lists the same nodes write. A published list ends at its
// first negative entry, so negative starts and ends reach only the forward pass (see the Slice
// tests); here the ranges are clamped, empty, stepped and multi-axis.
TEST_F(ShapeForwardAgreement, SliceRanges) {
    const int32_t kBig = 2147483647;
    struct Case {
        Dims x;
        std::vector<int32_t> starts, ends, axes, steps;  // axes, steps: empty leaves the input out
        int status;
        Rows rows;
    };
    const Case cases[] = {
        {{4, 6}, {1}, {3}, {1}, {}, 0, {{}, {1, 2}}},
        {{4, 6}, {0}, {kBig}, {1}, {}, 0, {{}, {0, 1, 2, 3, 4, 5}}},
        {{7, 4}, {1, 0}, {7, 3}, {0, 1}, {2, 3}, 0, {{1, 3, 5}, {0}}},
        {{6, 5}, {5}, {100}, {0}, {3}, 0, {{5}, {}}},
        {{5, 2}, {1}, {5}, {0}, {100}, 0, {{1}, {}}},
        {{3, 4, 5}, {1, 0, 2}, {3, 2, 4}, {}, {}, 0, {{1, 2}, {0, 1}, {2, 3}}},
        {{2, 3, 4, 5},
         {1, 0, 1},
         {3, 5, 4},
         {1, 3, 2},
         {1, 2, 2},
         0,
         {{}, {1, 2}, {1, 3}, {0, 2, 4}}},
        // A start past the end, or at or beyond it, takes no rows: both refuse.
        {{6, 5}, {4}, {2}, {0}, {2}, ZVELA_BAD_SLICE, {}},
        {{7, 4}, {9}, {20}, {0}, {2}, ZVELA_BAD_SLICE, {}},
        {{4, 6}, {0, 1}, {2, 3}, {1, 1}, {2, 2}, ZVELA_BAD_SLICE, {}},  // axis listed twice
        {{4, 6}, {0}, {2}, {0}, {0}, ZVELA_BAD_SLICE, {}},              // step 0
        {{4, 6}, {0}, {2}, {2}, {2}, ZVELA_AXIS_OUT_OF_RANGE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        Dims want = c.x;
        std::vector<uint64_t> idx;
        if (c.status == 0) idx = slice_ref(c.x, c.rows, &want);
        const Bytes data = zvt::pattern(count_of(c.x), 4);
        const zvt::TensorData x = zvt::raw_tensor(c.x, ZVELA_INT32, data);
        auto model = [&](const Dims& recorded) {
            zvt::NodeModel m{"Slice", {}, {x}, {{recorded, ZVELA_INT32}}};
            auto list = [&](std::vector<int32_t> v) {
                v.push_back(-1);
                m.published.push_back(m.inputs.size());
                m.inputs.push_back(zvt::int32_list({static_cast<uint32_t>(v.size())}, v));
            };
            list(c.starts);
            list(c.ends);
            if (!c.axes.empty()) list(c.axes);
            if (!c.steps.empty()) list(c.steps);
            return m.model();
        };

        const auto q = zvt::infer_shapes(model(c.x), {x});
        ASSERT_EQ(q.status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(run_refusable(model(c.x), x).status, c.status);
            continue;
        }
        EXPECT_EQ(zvt::dims_of(q.shapes[0]), want);
        // A model that records the queried shape gets exactly those rows.
        const auto r = zvt::run_model(model(zvt::dims_of(q.shapes[0])), {x});
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].dims, want);
        EXPECT_EQ(r.outputs[0].data, zvt::pick(data, 4, idx));
    }
}

TEST_F(ShapeForwardAgreement, GatherAxes) {
    const Dims x = {2, 3, 4};
    const std::vector<int64_t> idx = {1, 0, -1};
    const Bytes data = zvt::pattern(count_of(x), 4);
    for (int32_t axis = -4; axis <= 3; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        const bool valid = axis >= -3 && axis <= 2;
        const int a = axis < 0 ? axis + 3 : axis;
        Dims want;
        if (valid) {
            want = x;
            want[a] = static_cast<uint32_t>(idx.size());
        }
        auto model = [&](const Dims& recorded) {
            zvt::ModelBuilder b;
            b.input("x", x, ZVELA_INT32);
            b.input("i", {static_cast<uint32_t>(idx.size())}, ZVELA_INT64);
            b.tensor("y", recorded, ZVELA_INT32);
            b.node("Gather", {"x", "i"}, {"y"}, zvt::AttrWriter().i32(axis));
            b.output("y");
            return b.finish();
        };
        const std::vector<zvt::TensorData> in = {
            zvt::raw_tensor(x, ZVELA_INT32, data),
            zvt::raw_tensor({static_cast<uint32_t>(idx.size())}, ZVELA_INT64, zvt::i64_bytes(idx))};
        const auto q = zvt::infer_shapes(model(x), in);
        if (!valid) {
            EXPECT_EQ(q.status, ZVELA_AXIS_OUT_OF_RANGE);
            zvt::LogCapture log;
            zvt::AbortReturns survive;
            EXPECT_EQ(zvt::run_model(model(x), in).status, ZVELA_AXIS_OUT_OF_RANGE);
            continue;
        }
        ASSERT_EQ(q.status, 0);
        EXPECT_EQ(zvt::dims_of(q.shapes[0]), want);
        const auto r = zvt::run_model(model(want), in);
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].dims, want);
        // Output element (o, p, rest) is data element (o, idx[p], rest) along the axis.
        const auto xs = zvt::strides_of(x), ys = zvt::strides_of(want);
        std::vector<uint64_t> src;
        for (uint64_t flat = 0; flat < count_of(want); ++flat) {
            uint64_t s = 0;
            for (int k = 0; k < 3; ++k) {
                uint64_t ck = flat / ys[k] % want[k];
                if (k == a) ck = static_cast<uint64_t>(idx[ck] < 0 ? idx[ck] + x[k] : idx[ck]);
                s += ck * xs[k];
            }
            src.push_back(s);
        }
        EXPECT_EQ(r.outputs[0].data, zvt::pick(data, 4, src));
    }
}

}  // namespace
