// GlobalAveragePool, GlobalMaxPool and GlobalLpPool: plain against packed, the int8 mean, the
// maximum's start value, Lp norms, the shape rule and the refusals.
#include <gtest/gtest.h>

#include <cfloat>
#include <random>
#include <string>

#include "ops/arm/global_pool.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_pool.h"

namespace {

using zvt::pool::plain;

using Dims = std::vector<uint32_t>;

// Adds nothing to the library fixture beyond a suite name of its own.
class PoolGlobalTest : public zvt::LibraryTest {};

using Kernel = int (*)(const zvela::Tensor*, zvela::Tensor*);

// Plain and packed (pack 1 aligned and the vector pack) give the same values, batch 2.
TEST_F(PoolGlobalTest, PackedEqualsPlain) {
    // A fixed seed keeps the random planes the same from run to run.
    std::mt19937 rng(8);
    struct {
        const char* name;
        Kernel fn;
    } ops[] = {{"average", zvela::globalaveragepool_arm}, {"max", zvela::globalmaxpool_arm}};
    for (const auto& op : ops)
        for (uint32_t dtype : {zvela::kFloat32, zvela::kInt8})
            for (Dims hw : {Dims{1, 1}, Dims{3, 5}, Dims{7, 7}, Dims{4, 9}}) {
                // Eight channels divide evenly by the packs used here, 1, 4 and 8, so no group has
                // unused lanes.
                const uint32_t n = 2, c = 8, h = hw[0], w = hw[1];
                const size_t es = zvela::dtype_width(dtype), count = size_t(n) * c * h * w;
                std::vector<uint8_t> x(count * es), y(size_t(n) * c * es, 0xEE);
                if (dtype == zvela::kFloat32) {
                    std::uniform_real_distribution<float> d(-100, 100);
                    for (size_t k = 0; k < count; ++k) {
                        const float v = d(rng);
                        std::memcpy(&x[k * 4], &v, 4);
                    }
                } else {
                    for (auto& b : x) b = uint8_t(rng());
                }
                // The plain result is computed first and serves as the reference for both packed
                // runs.
                zvela::Tensor X = plain(dtype, {n, c, h, w}, x.data());
                zvela::Tensor Y = plain(dtype, {n, c, 1, 1}, y.data());
                ASSERT_EQ(op.fn(&X, &Y), 0) << op.name;
                // The vector pack fills 16 bytes with four floats and 8 bytes with eight int8
                // values.
                for (uint32_t pack : {1u, dtype == zvela::kFloat32 ? 4u : 8u}) {
                    auto P = zvt::pool::pack_planes(x.data(), dtype, pack, n, c, h, w);
                    // The output is declared 5x5 although pooling yields a single element per
                    // group. The results must still lie back to back at the start of the buffer,
                    // so n * c values can be read from there.
                    auto Q = zvt::pool::packed_tensor(dtype, pack, n, c / pack, 5, 5);
                    ASSERT_EQ(op.fn(&P.t, &Q.t), 0) << op.name;
                    // One stored element per channel group, image after image: the lanes
                    // then follow the plain channel order.
                    const std::vector<uint8_t> got(Q.buf.begin(), Q.buf.begin() + y.size());
                    const std::string where =
                        std::string(op.name) + " " + zvela::dtype_name(dtype) + " pack " +
                        std::to_string(pack) + " " + std::to_string(h) + "x" + std::to_string(w);
                    // Int8 results must match byte for byte; the tolerance further down is for
                    // float.
                    if (dtype == zvela::kInt8) {
                        EXPECT_EQ(got, y) << where;
                        continue;
                    }
                    // The pack-4 mean multiplies by the reciprocal of the plane size where the
                    // others divide: one rounding apart.
                    std::vector<float> gf(n * c), yf(n * c);
                    std::memcpy(gf.data(), got.data(), got.size());
                    std::memcpy(yf.data(), y.data(), y.size());
                    // The tolerance scales with the value, at less than two float epsilons, and an
                    // expected 0 must be met exactly.
                    for (size_t k = 0; k < yf.size(); ++k)
                        EXPECT_NEAR(gf[k], yf[k], 2e-7f * std::fabs(yf[k])) << where << " " << k;
                }
            }
}

TEST_F(PoolGlobalTest, ValuesAtTheEdges) {
    // The int8 mean truncates toward zero: {-3, -2} gives -2, plain and packed alike.
    std::vector<int8_t> b = {-3, -2}, yb(1, 0);
    // The sum is -5 over 2 values, -2.5, where rounding down would give -3.
    zvela::Tensor X = plain(zvela::kInt8, {1, 1, 1, 2}, b.data());
    zvela::Tensor Y = plain(zvela::kInt8, {1, 1, 1, 1}, yb.data());
    ASSERT_EQ(zvela::globalaveragepool_arm(&X, &Y), 0);
    EXPECT_EQ(yb[0], -2);
    auto P = zvt::pool::pack_planes(b.data(), zvela::kInt8, 1, 1, 1, 1, 2);
    ASSERT_EQ(zvela::globalaveragepool_arm(&P.t, &Y), 0);
    EXPECT_EQ(yb[0], -2);
    // Sixteen values of 100 average to 100 in every lane of pack 8.
    std::vector<int8_t> hundred(8 * 16, 100);
    // Each lane sums to 1600 before the division by 16, far beyond int8, so the running sum needs
    // a wider type.
    auto P8 = zvt::pool::pack_planes(hundred.data(), zvela::kInt8, 8, 1, 8, 4, 4);
    std::vector<int8_t> y8(8, 0);
    zvela::Tensor Y8 = plain(zvela::kInt8, {1, 8, 1, 1}, y8.data());
    ASSERT_EQ(zvela::globalaveragepool_arm(&P8.t, &Y8), 0);
    EXPECT_EQ(y8, std::vector<int8_t>(8, 100));
    // The plain float maximum starts at the most negative finite float.
    std::vector<float> low(4, -FLT_MAX), y(1, 0.0f);
    // With all inputs at the lowest finite value, a maximum that started from 0 or from the
    // smallest positive float would return its start value instead.
    zvela::Tensor L = plain(zvela::kFloat32, {1, 1, 2, 2}, low.data());
    zvela::Tensor YF = plain(zvela::kFloat32, {1, 1, 1, 1}, y.data());
    ASSERT_EQ(zvela::globalmaxpool_arm(&L, &YF), 0);
    EXPECT_EQ(y[0], -FLT_MAX);
    // The plain int8 maximum, over more than one vector of values.
    std::vector<int8_t> v(37, -100);
    // Index 33 lies past two 16-byte vectors, so the peak is found only if the last 5 values are
    // looked at too. As all values are negative, a start of 0 would also fail.
    v[33] = -7;
    zvela::Tensor V = plain(zvela::kInt8, {1, 1, 1, 37}, v.data());
    ASSERT_EQ(zvela::globalmaxpool_arm(&V, &Y), 0);
    EXPECT_EQ(yb[0], -7);
}

TEST_F(PoolGlobalTest, ThroughTheModel) {
    // GlobalAveragePool with no record at all, packed float output dims 1 x 1.
    const auto x = zvt::f32({1, 2, 2, 2}, {1, 2, 3, 4, -1, -2, -3, -10});
    // The planes are 1 2 3 4 and -1 -2 -3 -10. Their means are 10 / 4 and -16 / 4, and their
    // squares sum to 30 and 114. A one-byte record holding 1 selects p = 1, which adds absolute
    // values to 10 and 16.
    struct {
        const char* op;
        zvt::Bytes attrs;
        std::vector<float> want;
    } cases[] = {
        {"GlobalAveragePool", {}, {2.5f, -4.0f}},
        {"GlobalMaxPool", {}, {4.0f, -1.0f}},
        {"GlobalLpPool", {}, {std::sqrt(30.0f), std::sqrt(114.0f)}},  // p = 2 by default
        {"GlobalLpPool", {1}, {10.0f, 16.0f}},
    };
    for (const auto& c : cases) {
        const zvt::NodeModel m{c.op, c.attrs, {x}, {{{1, 2, 1, 1}, zvela::kFloat32}}};
        const auto r = m.run();
        ASSERT_EQ(r.status, 0) << c.op;
        const auto got = r.outputs[0].as<float>();
        // A small tolerance is needed because the norms involve a root and do not come out exact.
        for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-5) << c.op;
        // Shape inference on the same model must agree with the dims declared for the run.
        EXPECT_EQ(m.shapes().outputs[0].dims, (Dims{1, 2, 1, 1})) << c.op;
    }
    // int8: the truncated mean and the maximum, plain.
    const auto xi =
        zvt::make_tensor<int8_t>({1, 2, 1, 3}, zvela::kInt8, {-3, -2, -2, 7, 100, -128});
    // The first channel sums to -7, and -7 / 3 truncates to -2. The second gives -21 / 3 = -7
    // exactly, and its maximum is 100, which -128 must not disturb.
    for (const auto& c :
         {std::pair<const char*, std::vector<int8_t>>{"GlobalAveragePool", {-2, -7}},
          {"GlobalMaxPool", {-2, 100}}}) {
        const zvt::NodeModel m{c.first, {}, {xi}, {{{1, 2, 1, 1}, zvela::kInt8}}};
        const auto r = m.run();
        ASSERT_EQ(r.status, 0) << c.first;
        EXPECT_EQ(r.outputs[0].as<int8_t>(), c.second) << c.first;
    }
    // The packed float mean writes Y's spatial dims as 1 whatever the record holds.
    std::vector<float> seven(4 * 49, 2.0f), out(4, 0.0f);
    auto P = zvt::pool::pack_planes(seven.data(), zvela::kFloat32, 4, 1, 4, 7, 7);
    // Y claims 7x7 but its buffer holds just one element of four lanes, so the kernel may write
    // only that element. It corrects the dims in the tensor itself, which the next checks read
    // back.
    zvela::Tensor Y = plain(zvela::kFloat32, {1, 1, 7, 7}, out.data());
    ASSERT_EQ(zvela::globalaveragepool_arm(&P.t, &Y), 0);
    EXPECT_EQ(Y.shape.dims[2], 1u);
    EXPECT_EQ(Y.shape.dims[3], 1u);
    EXPECT_EQ(out, std::vector<float>(4, 2.0f));
}

TEST_F(PoolGlobalTest, LpNorms) {
    // Negative values show that magnitudes are summed: with p = 3, -2 and 2 give 8 + 8 = 16, where
    // signed cubes would cancel to 0. With p = 1, -1 and 2 give 3 and not 1.
    struct {
        int8_t p;
        std::vector<float> plane;
        float want;
    } cases[] = {{2, {3, 4}, 5.0f}, {1, {-1, 2}, 3.0f}, {3, {-2, 2}, std::cbrt(16.0f)}};
    for (const auto& c : cases) {
        std::vector<float> x = c.plane, y(1, 0.0f);
        zvela::Tensor X = plain(zvela::kFloat32, {1, 1, 1, uint32_t(x.size())}, x.data());
        zvela::Tensor Y = plain(zvela::kFloat32, {1, 1, 1, 1}, y.data());
        ASSERT_EQ(zvela::globallppool_arm(&X, &Y, c.p), 0);
        EXPECT_NEAR(y[0], c.want, 1e-6) << int(c.p);
    }
}

TEST_F(PoolGlobalTest, ShapeRuleAndRefusals) {
    for (const char* op : {"GlobalAveragePool", "GlobalMaxPool", "GlobalLpPool"}) {
        zvt::OpHarness h(op);
        ASSERT_EQ(h.init(1, 1), 0);
        // The output starts as {9}, so both its rank and its dims have to be replaced.
        auto in = zvt::desc({1, 64, 7, 7}), out = zvt::desc({9});
        EXPECT_EQ(h.infer({&in}, {&out}), 0);
        EXPECT_EQ(zvt::dims_of(out.shape), (Dims{1, 64, 1, 1}));
        // A rank 2 input has no spatial axes to collapse and passes through unchanged.
        auto two = zvt::desc({3, 5});
        EXPECT_EQ(h.infer({&two}, {&out}), 0);
        EXPECT_EQ(zvt::dims_of(out.shape), (Dims{3, 5}));
        // A second input is refused, yet the output already carries the first input's dims with
        // 7x7 not reduced.
        auto extra = zvt::desc({1});
        EXPECT_EQ(h.infer({&in, &extra}, {&out}), 10021);
        EXPECT_EQ(zvt::dims_of(out.shape), (Dims{1, 64, 7, 7}));
    }
    zvt::AbortReturns survive;
    zvt::LogCapture log;
    std::vector<int32_t> i32(16);
    std::vector<uint8_t> y(64, 0x11);
    // A snapshot of the output, compared after the int32 calls to show that the refusals wrote
    // nothing.
    const auto before = y;
    zvela::Tensor X = plain(zvela::kInt32, {1, 1, 4, 4}, i32.data());
    zvela::Tensor Y = plain(zvela::kInt32, {1, 1, 1, 1}, y.data());
    EXPECT_EQ(zvela::globalaveragepool_arm(&X, &Y), 10014);
    // The plain maximum also prints its refusal to standard output, so the capture covers that
    // call alone.
    testing::internal::CaptureStdout();
    EXPECT_EQ(zvela::globalmaxpool_arm(&X, &Y), 10014);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "do not support data type!\n");
    EXPECT_EQ(zvela::globallppool_arm(&X, &Y, 2), 10014);
    // Turns the same int32 tensor into a packed one by hand, so that the type check is exercised
    // for packed input as well.
    X.aligned = 1;
    X.pack = 4;
    EXPECT_EQ(zvela::globalaveragepool_arm(&X, &Y), 10014);
    EXPECT_EQ(zvela::globalmaxpool_arm(&X, &Y), 10014);
    EXPECT_EQ(y, before);
    // GlobalLpPool: packed input, p below 1, a wrong tensor count.
    std::vector<float> f(16, 1.0f), fy(4, 7.0f);
    // Even pack 1 counts as packed once the tensor is aligned, and the Lp kernel takes plain input
    // only.
    auto P = zvt::pool::pack_planes(f.data(), zvela::kFloat32, 1, 1, 1, 4, 4);
    zvela::Tensor FY = plain(zvela::kFloat32, {1, 1, 1, 1}, fy.data());
    EXPECT_EQ(zvela::globallppool_arm(&P.t, &FY), 10001);
    zvela::Tensor F = plain(zvela::kFloat32, {1, 1, 4, 4}, f.data());
    // A p of 0 has no root 1 / p, and it is refused with a different code from the packed input.
    EXPECT_EQ(zvela::globallppool_arm(&F, &FY, 0), 10008);
    zvt::OpHarness h("GlobalLpPool", {2});
    zvt::HostTensor a({1, 1, 2, 2}, zvela::kFloat32), b({1, 1, 2, 2}, zvela::kFloat32),
        o({1, 1, 1, 1}, zvela::kFloat32, std::vector<float>{7.0f});
    // The wrong input count is reported as -1, and the preset 7 shows that the output was not
    // written.
    EXPECT_EQ(h.forward({&a, &b}, {&o}), -1);
    EXPECT_EQ(o.as<float>()[0], 7.0f);
}

}  // namespace
