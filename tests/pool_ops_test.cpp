// MaxPool and AveragePool through the exported interface: results, the runtime shape query, the
// record checks and a packed chain through the Packing operator.
#include <gtest/gtest.h>

#include <random>

#include "ops/arm/pool2d.h"
#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_pool.h"

namespace {

using zvt::pool::attr_of;

using Dims = std::vector<uint32_t>;
using zvt::pool::Window;

// The fixture holds nothing itself; each test builds its own models or harnesses, so none depends
// on another having run.
class PoolOpsTest : public zvt::LibraryTest {};

// Wraps one pooling node in a model. The caller must work out y beforehand, since it becomes the
// recorded output shape; the output type is copied from x, which lets float and int8 cases share
// the helper.
zvt::NodeModel pool_model(const char* op, const zvela::PoolAttr& a, const zvt::TensorData& x,
                          Dims y) {
    return {op, zvt::record_bytes(a), {x}, {{std::move(y), x.dtype}}, {}, 1 << 16};
}

TEST_F(PoolOpsTest, RunsEndToEnd) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-5, 5);
    // The ceil byte stands beside the window because the record stores a byte while the reference
    // reads a flag; both are set from this one value in the loop.
    struct {
        Window w;
        uint8_t ceil;
        Dims x;
    } cases[] = {
        {{3, 3, 2, 2, 1, 1, 1, 1}, 0, {2, 3, 7, 7}},
        {{2, 2, 2, 2, 0, 0, 1, 1}, 0, {1, 2, 5, 5}},  // "SAME" pads on one side
        {{2, 2, 2, 2, 0, 0, 0, 0}, 1, {1, 2, 5, 6}},
        {{3, 2, 1, 2, 1, 0, 1, 1}, 1, {2, 1, 4, 7}},
    };
    for (const auto& c : cases)
        for (const char* op : {"MaxPool", "AveragePool"})
            for (uint32_t dtype : {zvela::kFloat32, zvela::kInt8}) {
                Window w = c.w;
                w.ceil = c.ceil != 0;
                const int N = int(c.x[0]), C = int(c.x[1]), H = int(c.x[2]), W = int(c.x[3]);
                std::vector<float> xf(size_t(N) * C * H * W);
                std::vector<int8_t> xi(xf.size());
                for (size_t k = 0; k < xf.size(); ++k) {
                    xf[k] = d(rng);
                    // Inputs lie within -5 to 5, so the product stays within -125 to 125 and the
                    // cast to int8 cannot overflow.
                    xi[k] = int8_t(xf[k] * 25);
                }
                // The two operator names differ in their first letter, which is enough to pick the
                // reference's mode.
                const bool max = op[0] == 'M';
                const auto ref = dtype == zvela::kFloat32
                                     ? zvt::pool::reference(xf, N, C, H, W, w, max)
                                     : zvt::pool::reference(xi, N, C, H, W, w, max);
                // The output dims come from the reference, not from the library, so the shape
                // query below is checked against an independent result.
                const Dims y = {c.x[0], c.x[1], uint32_t(ref.OH), uint32_t(ref.OW)};
                const auto x = dtype == zvela::kFloat32 ? zvt::make_tensor(c.x, dtype, xf)
                                                        : zvt::make_tensor(c.x, dtype, xi);
                const auto m = pool_model(op, attr_of(w, c.ceil), x, y);
                const auto r = m.run();
                ASSERT_EQ(r.status, 0) << op << " " << r.stage;
                const auto s = m.shapes();
                ASSERT_EQ(s.status, 0);
                EXPECT_EQ(s.outputs[0].dims, y) << op;
                for (size_t k = 0; k < ref.v.size(); ++k) {
                    // Floats are compared with a small tolerance. An int8 maximum is one of the
                    // inputs, so its cast is exact; an int8 average must match the rounding of the
                    // plain path in mode 0.
                    if (dtype == zvela::kFloat32)
                        EXPECT_NEAR(r.outputs[0].as<float>()[k], ref.v[k], 1e-5) << op << k;
                    else
                        EXPECT_EQ(r.outputs[0].as<int8_t>()[k],
                                  max ? int8_t(ref.v[k]) : zvt::pool::round_plain(ref.v[k], 0))
                            << op << k;
                }
            }
}

TEST_F(PoolOpsTest, ShapeRule) {
    // Size 7 with kernel 3, stride 2 and pads 1 + 1 gives (9 - 3) / 2 + 1 = 4. Size 6 without pads
    // leaves 3 / 2 steps: floor gives 2, ceil gives 3, and byte 255 counts as ceil just like 1.
    // The rank 3 row has one pad in total: 5 + 1 - 2 + 1 = 5.
    struct {
        Window w;
        uint8_t ceil;
        Dims in;
        int status;
        Dims out;
    } cases[] = {
        {{3, 3, 2, 2, 1, 1, 1, 1}, 0, {1, 3, 7, 7}, 0, {1, 3, 4, 4}},
        {{3, 3, 2, 2, 0, 0, 0, 0}, 0, {1, 1, 6, 6}, 0, {1, 1, 2, 2}},
        {{3, 3, 2, 2, 0, 0, 0, 0}, 1, {1, 1, 6, 6}, 0, {1, 1, 3, 3}},
        {{3, 3, 2, 2, 0, 0, 0, 0}, 255, {1, 1, 6, 6}, 0, {1, 1, 3, 3}},
        {{2, 2, 1, 1, 1, 0, 0, 0}, 0, {2, 4, 5}, 0, {2, 4, 5}},  // one axis: pads 0 and 1
        {{3, 3, 1, 1, 0, 0, 0, 0}, 0, {1, 1, 1, 4}, 10023, {1, 1, 1, 4}},
        {{2, 2, 2, 2, 0, 0, 0, 0}, 0, {1, 1, 4, 4, 4}, 10022, {1, 1, 4, 4, 4}},
        {{2, 2, 2, 2, 0, 0, 0, 0}, 0, {4, 4}, 10022, {4, 4}},
    };
    for (const char* op : {"MaxPool", "AveragePool"})
        for (const auto& c : cases) {
            // Init accepts all these records, including those whose inference fails, because
            // whether a window fits depends on the input's dims.
            zvt::OpHarness h(op, zvt::record_bytes(attr_of(c.w, c.ceil)));
            ASSERT_EQ(h.init(1, 1), 0);
            auto in = zvt::desc(c.in), out = zvt::desc({9});
            EXPECT_EQ(h.infer({&in}, {&out}), c.status) << op;
            EXPECT_EQ(zvt::dims_of(out.shape), c.out) << op;
            // Two inputs: refused, with the input's shape already copied.
            auto in2 = zvt::desc({1}), out2 = zvt::desc({9});
            // This holds for the rows that fail with 10022 or 10023 too, so the number of inputs
            // is checked before rank and window.
            EXPECT_EQ(h.infer({&in, &in2}, {&out2}), 10021) << op;
            EXPECT_EQ(zvt::dims_of(out2.shape), c.in) << op;
        }
}

TEST_F(PoolOpsTest, RefusesRecordsAndTensors) {
    zvt::AbortReturns survive;
    zvt::LogCapture log;
    const Window w{2, 2, 2, 2, 0, 0, 0, 0};
    for (const char* op : {"MaxPool", "AveragePool"}) {
        zvt::OpHarness shortrec(op, zvt::record_bytes_cut(attr_of(w), 1));
        EXPECT_EQ(shortrec.init(1, 1), 10008) << op;
        // One fault each: a zero kernel height, a zero stride, which the output size formula would
        // divide by, and a negative pad.
        for (zvela::PoolAttr bad :
             {attr_of({0, 2, 2, 2}), attr_of({2, 2, 0, 2}), attr_of({2, 2, 2, 2, 0, -1, 0, 0})}) {
            zvt::OpHarness h(op, zvt::record_bytes(bad));
            EXPECT_EQ(h.init(1, 1), 10008) << op;
        }
        const auto x4 = zvt::f32({1, 1, 4, 4}, std::vector<float>(16, 1.0f));
        // Here the refusal comes when the model runs. Rank 3 passes the shape rule, as ShapeRule
        // shows, yet the kernel answers 10014 for it just as for int32. In the last row the window
        // yields 2x2 values and Y has room for two.
        struct {
            zvt::TensorData x;
            Dims y;
            int status;
        } cases[] = {
            {zvt::f32({1, 4, 4}, std::vector<float>(16, 1.0f)), {1, 2, 2}, 10014},
            {zvt::make_tensor<int32_t>({1, 1, 4, 4}, zvela::kInt32, std::vector<int32_t>(16)),
             {1, 1, 2, 2},
             10014},
            {x4, {1, 1, 2, 1}, 10024},
        };
        for (const auto& c : cases)
            EXPECT_EQ(pool_model(op, attr_of(w), c.x, c.y).run().status, c.status) << op;
    }
}

TEST_F(PoolOpsTest, PackedChainThroughPacking) {
    // Plain (1, 8, 8, 8) -> Packing -> packed MaxPool / AveragePool 3x3 s2 pads 1 -> Packing.
    std::mt19937 rng(6);
    // All inputs are negative, so a zero border that leaked into a maximum would win and show up
    // as 0.
    std::uniform_real_distribution<float> d(-4, -1);
    std::vector<float> x(8 * 8 * 8);
    for (float& v : x) v = d(rng);
    const Window w{3, 3, 2, 2, 1, 1, 1, 1};
    for (const char* op : {"MaxPool", "AveragePool"}) {
        zvt::ModelBuilder b;
        b.input("x", {1, 8, 8, 8});
        auto& p = b.tensor("p", {1, 2, 8, 8});
        // Four channels share one element, so 8 channels become 2 groups and an element takes 4 *
        // 4 = 16 bytes. These fields have to agree with the dims given above.
        p.pack = 4, p.elem_size = 16, p.aligned = 1;
        auto& q = b.tensor("q", {1, 2, 4, 4});
        // The spatial size is (8 + 2 - 3) / 2 + 1 = 4, rounding down.
        q.pack = 4, q.elem_size = 16, q.aligned = 1;
        b.tensor("y", {1, 8, 4, 4});
        b.node("Packing", {"x"}, {"p"});
        b.node(op, {"p"}, {"q"}, zvt::record_bytes(attr_of(w)));
        b.node("Packing", {"q"}, {"y"});
        b.output("y");
        // Room for one bordered image: 2 groups of 10x10 elements, 8 plus a pad on each side, at
        // 16 bytes.
        b.workspace_size(2 * 10 * 10 * 16);
        const auto r = zvt::run_model(b.finish(), {zvt::f32({1, 8, 8, 8}, x)});
        ASSERT_EQ(r.status, 0) << r.stage;
        // The reference pools the unpacked input, so a mistake in either Packing step fails the
        // comparison as well.
        const auto ref = zvt::pool::reference(x, 1, 8, 8, 8, w, op[0] == 'M');
        const auto y = r.outputs[0].as<float>();
        ASSERT_EQ(y.size(), ref.v.size());
        for (size_t k = 0; k < y.size(); ++k) EXPECT_NEAR(y[k], ref.v[k], 1e-5) << op << k;
    }
}

}  // namespace
