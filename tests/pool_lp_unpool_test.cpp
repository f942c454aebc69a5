// LpPool against the naive norm over a table of windows, its int8 saturation and shape rule;
// MaxUnPool's scatter, index check and shape rule.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ops/arm/lppool.h"
#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_pool.h"

namespace {

using zvt::pool::lp_attr;
using zvt::pool::plain;

using Dims = std::vector<uint32_t>;
using zvt::pool::Window;

// The fixture adds no state of its own, so whatever the tests here share comes from
// zvt::LibraryTest, and the tests can run in any order.
class PoolLpUnpoolTest : public zvt::LibraryTest {};

// Four windows, three values of p, three ceil bytes and four plane sizes give 144 combinations.
// Each one gets fresh random input and is run as float and as int8, with the naive norm as judge.
// The generator has a fixed seed, so a failure repeats on the next run.
TEST_F(PoolLpUnpoolTest, LpPoolMatchesTheNorm) {
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> d(-3, 3);
    const Window windows[] = {{2, 2, 2, 2, 0, 0, 0, 0},
                              {3, 3, 1, 1, 1, 1, 1, 1},
                              {2, 3, 2, 1, 0, 1, 1, 0},
                              {3, 2, 2, 2, 1, 0, 0, 1}};
    // The window is taken by value because its ceil flag is rewritten inside the loops while the
    // table is const.
    for (Window w : windows)
        for (int8_t p : {1, 2, 3})
            for (uint8_t ceil_byte : {0, 1, 2})
                for (Dims hw : {Dims{4, 4}, Dims{4, 5}, Dims{5, 7}, Dims{3, 3}}) {
                    // The reference knows only a yes or no, whereas the record carries the raw
                    // byte. Bytes 1 and 2 must therefore both match the same ceil result.
                    w.ceil = ceil_byte != 0;
                    const int N = 2, C = 2, H = int(hw[0]), W = int(hw[1]);
                    std::vector<float> x(size_t(N) * C * H * W);
                    std::vector<int8_t> xi(x.size());
                    for (size_t k = 0; k < x.size(); ++k) {
                        x[k] = d(rng);
                        // The product stays within -9 to 9 and is cut toward zero, so 2.9 becomes
                        // 8.7 and then 8. The largest window has 9 cells, which bounds the p = 1
                        // sum at 81; the clamp at 127 is not reached here, and LpPoolValues covers
                        // it.
                        xi[k] = int8_t(x[k] * 3);
                    }
                    const auto ref = zvt::pool::lp_reference(x, N, C, H, W, w, p);
                    const auto refi = zvt::pool::lp_reference(xi, N, C, H, W, w, p);
                    // Both outputs get one element more than their dims describe. It keeps the
                    // value 123 unless the kernel writes too far, which is checked after the
                    // comparison.
                    std::vector<float> y(ref.v.size() + 1, 123.0f);
                    std::vector<int8_t> yi(ref.v.size() + 1, 123);
                    const zvela::LpPoolAttr a = lp_attr(p, w, ceil_byte);
                    const Dims yd = {uint32_t(N), uint32_t(C), uint32_t(ref.OH), uint32_t(ref.OW)};
                    zvela::Tensor X = plain(zvela::kFloat32, {2, 2, hw[0], hw[1]}, x.data());
                    zvela::Tensor Y = plain(zvela::kFloat32, yd, y.data());
                    zvela::Tensor XI = plain(zvela::kInt8, {2, 2, hw[0], hw[1]}, xi.data());
                    zvela::Tensor YI = plain(zvela::kInt8, yd, yi.data());
                    const std::string where = "k" + std::to_string(w.kh) + "x" +
                                              std::to_string(w.kw) + " p" + std::to_string(p) +
                                              " ceil " + std::to_string(ceil_byte) + " " +
                                              std::to_string(H) + "x" + std::to_string(W);
                    ASSERT_EQ(zvela::lppool_arm(&X, &Y, &a), 0) << where;
                    ASSERT_EQ(zvela::lppool_arm(&XI, &YI, &a), 0) << where;
                    for (size_t k = 0; k < ref.v.size(); ++k) {
                        // The tolerance is relative above 1 and absolute below it: a norm of 20
                        // may be off by 2e-4, a norm of 0.5 by 1e-5.
                        EXPECT_NEAR(y[k], ref.v[k], 1e-5 * std::max(1.0, ref.v[k])) << where;
                        // A norm within float rounding of an integer may truncate either way.
                        const double v = refi.v[k];
                        // With p = 2 a true 3 may be computed as 2.9999998, which truncates to 2.
                        const bool near_int = std::fabs(v - std::round(v)) < 1e-4;
                        // int8 results are truncated, not rounded: 5.7 must give exactly 5. Only a
                        // norm next to an integer may differ by one.
                        EXPECT_NEAR(yi[k], std::min(127.0, std::trunc(v)), near_int ? 1 : 0)
                            << where;
                    }
                    EXPECT_EQ(y.back(), 123.0f) << where;  // nothing past the planes
                    EXPECT_EQ(yi.back(), 123) << where;
                }
}

TEST_F(PoolLpUnpoolTest, LpPoolValues) {
    // p = 1 sums magnitudes; int8 norms saturate; the 2x2 kernel leaves a fifth column out.
    std::vector<float> x = {-1, 2, 3, 4}, y(1);
    zvela::Tensor X = plain(zvela::kFloat32, {1, 1, 2, 2}, x.data());
    zvela::Tensor Y = plain(zvela::kFloat32, {1, 1, 1, 1}, y.data());
    const zvela::LpPoolAttr one = lp_attr(1, {2, 2, 2, 2});
    ASSERT_EQ(zvela::lppool_arm(&X, &Y, &one), 0);
    // The signs drop out before summing: 1 + 2 + 3 + 4 = 10, where a plain sum would give 8.
    EXPECT_EQ(y[0], 10.0f);
    std::vector<int8_t> b = {3, 3, 3, 3}, big = {100, 100, 100, 100}, yb(1);
    zvela::Tensor B = plain(zvela::kInt8, {1, 1, 2, 2}, b.data());
    zvela::Tensor YB = plain(zvela::kInt8, {1, 1, 1, 1}, yb.data());
    const zvela::LpPoolAttr two = lp_attr(2, {2, 2, 2, 2});
    ASSERT_EQ(zvela::lppool_arm(&B, &YB, &two), 0);
    // Four threes under p = 2 give sqrt(4 * 9) = 6.
    EXPECT_EQ(yb[0], 6);
    // Only the data pointer changes. The norm is now sqrt(4 * 10000) = 200, which does not fit
    // int8 and must stop at 127 instead of wrapping.
    B.data = big.data();
    ASSERT_EQ(zvela::lppool_arm(&B, &YB, &two), 0);
    EXPECT_EQ(yb[0], 127);
    // FY describes four values; the fifth stays -1 to show that nothing is written past them.
    std::vector<float> f(20, 1.0f), fy(5, -1.0f);
    // Column 4 is filled with 100. Width 5 with kernel 2 and stride 2 gives (5 - 2) / 2 + 1 = 2
    // windows over columns 0 to 3, so each result is sqrt(4) = 2 and a single stray read of column
    // 4 would be obvious.
    for (int r = 0; r < 4; ++r) f[r * 5 + 4] = 100.0f;
    zvela::Tensor F = plain(zvela::kFloat32, {1, 1, 4, 5}, f.data());
    zvela::Tensor FY = plain(zvela::kFloat32, {1, 1, 2, 2}, fy.data());
    ASSERT_EQ(zvela::lppool_arm(&F, &FY, &two), 0);
    EXPECT_EQ(fy, (std::vector<float>{2, 2, 2, 2, -1}));
    // Through the model, with the shape query.
    const zvt::NodeModel m{"LpPool",
                           zvt::record_bytes(lp_attr(2, {3, 3, 1, 1, 1, 1, 1, 1})),
                           {zvt::f32({1, 1, 2, 2}, {3, 3, 3, 3})},
                           {{{1, 1, 2, 2}, zvela::kFloat32}}};
    const auto r = m.run();
    ASSERT_EQ(r.status, 0) << r.stage;
    // With one pad on each side, all four 3x3 windows cover the whole 2x2 input, so each gives
    // sqrt(4 * 9) = 6. The pads add nothing.
    EXPECT_EQ(r.outputs[0].as<float>(), std::vector<float>(4, 6.0f));
    EXPECT_EQ(m.shapes().outputs[0].dims, (Dims{1, 1, 2, 2}));
    const zvt::NodeModel mi{
        "LpPool",
        zvt::record_bytes(lp_attr(2, {2, 2, 2, 2})),
        {zvt::make_tensor<int8_t>({1, 1, 2, 4}, zvela::kInt8, {3, -3, 100, 100, -3, 3, 100, 100})},
        {{{1, 1, 1, 2}, zvela::kInt8}}};
    const auto ri = mi.run();
    ASSERT_EQ(ri.status, 0) << ri.stage;
    // The rows interleave two windows: the left one holds 3, -3, -3, 3 and gives 6, the right one
    // holds four hundreds and saturates.
    EXPECT_EQ(ri.outputs[0].as<int8_t>(), (std::vector<int8_t>{6, 127}));
}

TEST_F(PoolLpUnpoolTest, LpPoolShapeRuleAndRefusals) {
    // Height 5 with kernel 2 and stride 2 leaves half a step over: floor gives 2, ceil gives 3,
    // and ceil bytes 1 and 2 agree. A kernel of 3 on height 1 answers 10023, and ranks 2 and 5
    // answer 10022.
    struct {
        zvela::LpPoolAttr a;
        Dims in;
        int status;
        // For a refused case these are the input's own dims, because the output shape has been
        // overwritten with them by the time the call fails.
        Dims out;
    } cases[] = {
        {lp_attr(2, {2, 2, 2, 2}), {1, 1, 5, 4}, 0, {1, 1, 2, 2}},
        {lp_attr(2, {2, 2, 2, 2}, 1), {1, 1, 5, 4}, 0, {1, 1, 3, 2}},
        {lp_attr(2, {2, 2, 2, 2}, 2), {1, 1, 5, 4}, 0, {1, 1, 3, 2}},
        {lp_attr(2, {3, 3, 1, 1}), {1, 1, 1, 4}, 10023, {1, 1, 1, 4}},
        {lp_attr(2, {2, 2, 2, 2}), {4, 4}, 10022, {4, 4}},
        {lp_attr(2, {2, 2, 2, 2}), {1, 1, 4, 4, 4}, 10022, {1, 1, 4, 4, 4}},
    };
    for (const auto& c : cases) {
        zvt::OpHarness h("LpPool", zvt::record_bytes(c.a));
        ASSERT_EQ(h.init(1, 1), 0);
        // The output starts as a one-dimensional 9, which no case expects, so a shape that was
        // never written is noticed.
        auto in = zvt::desc(c.in), out = zvt::desc({9});
        EXPECT_EQ(h.infer({&in}, {&out}), c.status);
        EXPECT_EQ(zvt::dims_of(out.shape), c.out);
    }
    // A record that is cut short must already fail at init, before there is any shape to infer.
    zvt::OpHarness shortrec("LpPool", zvt::record_bytes_cut(lp_attr(2, {2, 2, 2, 2}), 4));
    EXPECT_EQ(shortrec.init(1, 1), 10008);
    zvt::LogCapture log;
    std::vector<float> x(16, 1.0f), y(4, 0.0f);
    zvela::Tensor X = plain(zvela::kFloat32, {1, 1, 4, 4}, x.data());
    zvela::Tensor Y = plain(zvela::kFloat32, {1, 1, 2, 2}, y.data());
    // A norm takes the 1/p root, which does not exist for p = 0.
    const zvela::LpPoolAttr zero_p = lp_attr(0, {2, 2, 2, 2});
    EXPECT_EQ(zvela::lppool_arm(&X, &Y, &zero_p), 10008);
    const zvela::LpPoolAttr wide = lp_attr(2, {2, 2, 1, 1});
    EXPECT_EQ(zvela::lppool_arm(&X, &Y, &wide), 10024);  // 3x3 outputs do not fit 2x2
    // The next window fits Y, so the changed type is the one thing left to refuse.
    X.dtype = zvela::kInt32;
    const zvela::LpPoolAttr ok = lp_attr(2, {2, 2, 2, 2});
    EXPECT_EQ(zvela::lppool_arm(&X, &Y, &ok), 10014);
}

TEST_F(PoolLpUnpoolTest, MaxUnPoolScatters) {
    // An index is a flat position in Y. With {3, 0} the 5 lands at 3 and the 7 at 0, and untouched
    // cells become 0. With {1, 1} both values hit the same cell and the later one, 7, stays.
    struct {
        std::vector<int64_t> idx;
        std::vector<float> want;
    } cases[] = {{{3, 0}, {7, 0, 0, 5}}, {{1, 1}, {0, 7, 0, 0}}};
    for (const auto& c : cases) {
        const zvt::NodeModel m{
            "MaxUnPool",
            zvt::record_bytes(zvela::MaxUnPoolAttr{{2, 2, 1}, {}, {2, 2, 1}}),
            {zvt::f32({1, 1, 1, 2}, {5, 7}), zvt::make_tensor({1, 1, 1, 2}, zvela::kInt64, c.idx)},
            {{{1, 1, 2, 2}, zvela::kFloat32}}};
        const auto r = m.run();
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<float>(), c.want);
    }
    // Indices outside Y are refused before anything is written.
    zvt::LogCapture log;
    // Y has four elements, so 4 is the first index past the end. The low 32 bits of 1 << 40 are
    // zero, so an index narrowed to 32 bits before the check would wrongly pass as 0.
    for (int64_t bad : {int64_t(-1), int64_t(4), int64_t(1) << 40}) {
        std::vector<float> x = {5, 7}, y(4, 9.0f);
        // The valid index comes first on purpose: a kernel that checked while it wrote would
        // already have put 5 into y[0].
        std::vector<int64_t> idx = {0, bad};
        zvela::Tensor X = plain(zvela::kFloat32, {1, 1, 1, 2}, x.data());
        zvela::Tensor I = plain(zvela::kInt64, {1, 1, 1, 2}, idx.data());
        zvela::Tensor Y = plain(zvela::kFloat32, {1, 1, 2, 2}, y.data());
        EXPECT_EQ(zvela::maxunpool_arm(&X, &I, &Y), 10015) << bad;
        EXPECT_EQ(y, std::vector<float>(4, 9.0f)) << bad;
    }
    std::vector<float> x = {5, 7}, y(4);
    std::vector<int64_t> idx = {0};
    zvela::Tensor X = plain(zvela::kFloat32, {1, 1, 1, 2}, x.data());
    zvela::Tensor I = plain(zvela::kInt64, {1, 1, 1, 1}, idx.data());
    zvela::Tensor Y = plain(zvela::kFloat32, {1, 1, 2, 2}, y.data());
    EXPECT_EQ(zvela::maxunpool_arm(&X, &I, &Y), 10024);
    // The count mismatch is still there, so the answer 10014 also shows that types are checked
    // before sizes.
    I.dtype = zvela::kInt32;
    EXPECT_EQ(zvela::maxunpool_arm(&X, &I, &Y), 10014);
}

TEST_F(PoolLpUnpoolTest, MaxUnPoolShapeRule) {
    // Each spatial dim becomes (in - 1) * stride + kernel - pads, with the kernel first in the
    // record and the stride last. Height 2 with 2 and 2 gives 4, or 2 once the pads 1 and 1 come
    // off; length 4 with kernel 3, stride 2 and one pad gives 6 + 3 - 1 = 8.
    struct {
        zvela::MaxUnPoolAttr a;
        Dims in;
        int status;
        Dims out;
    } cases[] = {
        {{{2, 2, 0}, {0, 0, 0, 0}, {2, 2, 0}}, {1, 1, 2, 3}, 0, {1, 1, 4, 6}},
        // Rank 4: begins (1, 0), then ends (1, 0) right after them.
        {{{2, 2, 0}, {1, 0, 1, 0}, {2, 2, 0}}, {1, 1, 2, 3}, 0, {1, 1, 2, 6}},
        {{{3, 0, 0}, {1, 0}, {2, 0, 0}}, {1, 1, 4}, 0, {1, 1, 8}},
        {{{2, 2, 2}, {}, {2, 2, 2}}, {1, 1, 2, 2, 2}, 0, {1, 1, 4, 4, 4}},
        {{{2, 2, 0}, {}, {2, 2, 0}}, {4, 4}, 10022, {4, 4}},
    };
    for (const auto& c : cases) {
        zvt::OpHarness h("MaxUnPool", zvt::record_bytes(c.a));
        ASSERT_EQ(h.init(2, 1), 0);
        auto in = zvt::desc(c.in), idx = zvt::desc(c.in), out = zvt::desc({9});
        EXPECT_EQ(h.infer({&in, &idx}, {&out}), c.status);
        EXPECT_EQ(zvt::dims_of(out.shape), c.out);
    }
    // With an output-shape input its dims 2 onward are taken, and no record is needed.
    zvt::OpHarness h("MaxUnPool");
    ASSERT_EQ(h.init(3, 1), 0);
    auto in = zvt::desc({1, 2, 2, 3}), idx = zvt::desc({1, 2, 2, 3}),
         shape = zvt::desc({1, 2, 5, 7}), out = zvt::desc({9});
    EXPECT_EQ(h.infer({&in, &idx, &shape}, {&out}), 0);
    EXPECT_EQ(zvt::dims_of(out.shape), (Dims{1, 2, 5, 7}));
    // With only two inputs the output size has to come from the record, so init refuses to go on
    // without one.
    zvt::OpHarness none("MaxUnPool");
    EXPECT_EQ(none.init(2, 1), 10008);
}

}  // namespace
