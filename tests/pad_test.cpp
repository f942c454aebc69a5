#include "ops/arm/pad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fatal_guard.h"
#include "support/model_builder.h"
#include "support/op_harness.h"
#include "support/published_list_op.h"
#include "support/runner.h"

namespace {

using Dims = std::vector<uint32_t>;

// Pads X (dims, type) by `pads` (begins then ends) with the mode byte; `fill` as a third input
// of X's type when given.
zvt::Bytes pad_model(const Dims& x, uint32_t dtype, const std::vector<int64_t>& pads, const Dims& y,
                     uint8_t mode, const zvt::Bytes* fill = nullptr) {
    zvt::ModelBuilder b;
    b.input("x", x, dtype);
    b.constant("pads", {static_cast<uint32_t>(pads.size())}, ZVELA_INT64, pads);
    std::vector<std::string> ins = {"x", "pads"};
    if (fill) {
        b.constant("value", {1}, dtype, *fill);
        ins.push_back("value");
    }
    b.tensor("y", y, dtype);
    b.output("y");
    b.node("Pad", ins, {"y"}, zvt::AttrWriter().u8(mode));
    return b.finish();
}

// Reference: per axis, output coordinate i maps to source i - begin, mirrored about the edges
// (reflect) or clamped (edge); constant positions take the fill.
template <class T>
std::vector<T> reference(const Dims& x, const std::vector<T>& data, const std::vector<int64_t>& p,
                         uint8_t mode, T fill) {
    const size_t r = x.size();
    Dims y(r);
    size_t total = 1;
    for (size_t k = 0; k < r; ++k) total *= (y[k] = x[k] + p[k] + p[r + k]);
    std::vector<T> out(total);
    for (size_t o = 0; o < total; ++o) {
        size_t rest = o, src = 0, stride = 1;
        bool border = false;
        std::vector<int64_t> coord(r);
        for (size_t k = r; k-- > 0;) {
            coord[k] = static_cast<int64_t>(rest % y[k]);
            rest /= y[k];
        }
        for (size_t k = r; k-- > 0;) {
            const int64_t n = x[k];
            int64_t j = coord[k] - p[k];
            if (j < 0 || j >= n) {
                border = true;
                if (mode == 1) j = j < 0 ? -j : 2 * (n - 1) - j;
                if (mode == 2) j = j < 0 ? 0 : n - 1;
            }
            src += static_cast<size_t>(j) * stride;
            stride *= x[k];
        }
        out[o] = border && mode == 0 ? fill : data[src];
    }
    return out;
}

size_t count(const Dims& d) {
    size_t n = 1;
    for (uint32_t v : d) n *= v;
    return n;
}

Dims padded(const Dims& x, const std::vector<int64_t>& p) {
    Dims y = x;
    for (size_t k = 0; k < x.size(); ++k) y[k] += static_cast<uint32_t>(p[k] + p[x.size() + k]);
    return y;
}

template <class T>
void check_table(uint32_t dtype) {
    struct Case {
        Dims x;
        std::vector<int64_t> pads;
    } cases[] = {
        {{4}, {2, 1}},
        {{5}, {0, 4}},
        {{2, 2}, {1, 1, 1, 1}},
        {{3, 5}, {2, 0, 1, 4}},
        {{3, 2, 3}, {2, 1, 0, 2, 1, 2}},  // two-slice mirror on the outer axis
        {{4, 1, 2, 3}, {3, 0, 1, 2, 2, 0, 0, 1}},
        {{3, 2, 1, 2, 3}, {2, 1, 0, 1, 0, 1, 0, 0, 1, 2}},
        {{2, 3}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<T> data(count(c.x));
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<T>(i * 3 + 1);
        const T fill = static_cast<T>(7);
        zvt::Bytes fill_bytes(sizeof(T));
        std::memcpy(fill_bytes.data(), &fill, sizeof(T));
        for (uint8_t mode : {0, 1, 2}) {
            SCOPED_TRACE("rank " + std::to_string(c.x.size()) + " mode " + std::to_string(mode) +
                         " type " + std::to_string(dtype));
            const auto m = pad_model(c.x, dtype, c.pads, padded(c.x, c.pads), mode, &fill_bytes);
            const auto r = zvt::run_model(m, {zvt::make_tensor(c.x, dtype, data)});
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].template as<T>(), reference(c.x, data, c.pads, mode, fill));
        }
    }
}

class PadTest : public zvt::LibraryTest {};

TEST_F(PadTest, ModesOnEveryRankAndWidth) {
    check_table<float>(ZVELA_FLOAT32);
    check_table<int8_t>(ZVELA_INT8);
    check_table<uint16_t>(ZVELA_UINT16);
    check_table<int64_t>(ZVELA_INT64);
}

TEST_F(PadTest, RowExamplesAndDefaultFill) {
    const Dims x = {4};
    const auto in = zvt::f32(x, {1, 2, 3, 4});
    const std::vector<int64_t> p = {2, 1};
    const zvt::Bytes half = {0, 0, 0, 0x3f};  // 0.5f
    struct {
        uint8_t mode;
        const zvt::Bytes* fill;
        std::vector<float> want;
    } cases[] = {
        {1, nullptr, {3, 2, 1, 2, 3, 4, 3}},
        {2, nullptr, {1, 1, 1, 2, 3, 4, 4}},
        {0, &half, {0.5f, 0.5f, 1, 2, 3, 4, 0.5f}},
        {0, nullptr, {0, 0, 1, 2, 3, 4, 0}},
    };
    for (auto& c : cases) {
        const auto r = zvt::run_model(pad_model(x, ZVELA_FLOAT32, p, {7}, c.mode, c.fill), {in});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.outputs[0].as<float>(), c.want) << int(c.mode);
    }
    // Edge mode on a 2x2 plane: the bottom row repeats the last source row with its side pads.
    const auto r = zvt::run_model(pad_model({2, 2}, ZVELA_FLOAT32, {1, 1, 1, 1}, {4, 4}, 2),
                                  {zvt::f32({2, 2}, {1, 2, 3, 4})});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<float>(),
              (std::vector<float>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

TEST_F(PadTest, RefusesPadsThatDoNotFit) {
    zvt::AbortReturns survive;
    zvt::LogCapture log;
    const auto x = zvt::f32({2, 3}, {1, 2, 3, 4, 5, 6});
    struct {
        const char* what;
        std::vector<int64_t> pads;
        Dims y;
        uint8_t mode;
        int status;
    } cases[] = {
        {"negative pad", {0, -1, 0, 2}, {2, 4}, 0, 10008},
        {"too few pad values", {1, 1, 1}, {4, 5}, 0, 10024},
        {"too many pad values", {1, 1, 1, 1, 0}, {4, 5}, 0, 10024},
        {"inner extent", {0, 1, 0, 1}, {2, 6}, 0, 10024},
        {"outer extent", {1, 0, 1, 0}, {5, 3}, 0, 10024},
        {"outer extent too small", {1, 0, 1, 0}, {3, 3}, 0, 10024},
        {"output rank", {0, 0, 0, 0}, {6}, 0, 10024},
        {"mirror wider than the rows", {2, 0, 0, 0}, {4, 3}, 1, 10024},
        {"mirror wider than the columns", {0, 0, 0, 3}, {2, 6}, 1, 10024},
    };
    for (auto& c : cases) {
        const auto r = zvt::run_model(pad_model({2, 3}, ZVELA_FLOAT32, c.pads, c.y, c.mode), {x});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.stage, "forward") << c.what;
    }
    // The amounts' upper 32 bits do not count: 2^32 + 1 pads by one.
    const auto r = zvt::run_model(
        pad_model({2, 3}, ZVELA_FLOAT32, {0, (int64_t(1) << 32) + 1, 0, 0}, {2, 4}, 2), {x});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{1, 1, 2, 3, 4, 4, 5, 6}));
}

TEST_F(PadTest, RefusesRanksTypesAndShortRecords) {
    zvt::AbortReturns survive;
    zvt::LogCapture log;
    const Dims six = {1, 1, 1, 1, 1, 2};
    testing::internal::CaptureStdout();
    auto r = zvt::run_model(pad_model(six, ZVELA_FLOAT32, std::vector<int64_t>(12, 0), six, 0),
                            {zvt::f32(six, {1, 2})});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dim < 4 support only.");
    EXPECT_EQ(r.status, 10001);

    // Code 8 (string) has no storage width.
    r = zvt::run_model(pad_model({2}, 8, {1, 1}, {4}, 0),
                       {zvt::make_tensor<uint8_t>({2}, 8, {1, 2})});
    EXPECT_EQ(r.status, 10014);

    zvt::ModelBuilder b;
    b.input("x", {2});
    b.constant("pads", {2}, ZVELA_INT64, std::vector<int64_t>{1, 1});
    b.tensor("y", {4});
    b.output("y");
    b.node("Pad", {"x", "pads"}, {"y"});
    r = zvt::run_model(b.finish(), {zvt::f32({2}, {1, 2})});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(log.text().find("attribute record has 0 bytes, needs 1"), std::string::npos);
}

TEST_F(PadTest, UnknownModeLeavesTheBorderAsItWas) {
    zvt::OpHarness h("Pad", zvt::AttrWriter().u8(5));
    ASSERT_EQ(h.init(2, 1), 0);
    zvt::HostTensor x({2}, ZVELA_FLOAT32, std::vector<float>{1, 2});
    zvt::HostTensor p({2}, ZVELA_INT64, std::vector<int64_t>{1, 2});
    zvt::HostTensor y({5}, ZVELA_FLOAT32, std::vector<float>{-1, -1, -1, -1, -1});
    ASSERT_EQ(h.forward({&x, &p}, {&y}), 0);
    EXPECT_EQ(y.as<float>(), (std::vector<float>{-1, 1, 2, -1, -1}));
}

TEST_F(PadTest, ShapeInferenceFromPublishedPads) {
    zvt::PublishList::register_type();
    auto model = [](std::vector<int32_t> pads) {
        zvt::ModelBuilder b;
        b.input("x", {2, 3});
        zvt::AttrWriter w;
        for (int32_t v : pads) w.i32(v);
        b.tensor("pads", {static_cast<uint32_t>(pads.size())}, ZVELA_INT32);
        b.node(zvt::PublishList::kType, {}, {"pads"}, w);
        b.tensor("y", {5, 6});
        b.output("y");
        b.node("Pad", {"x", "pads"}, {"y"}, zvt::AttrWriter().u8(0));
        return b.finish();
    };
    const auto x = zvt::f32({2, 3}, {1, 2, 3, 4, 5, 6});
    auto s = zvt::infer_shapes(model({1, 2, 2, 1}), {x});
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(zvt::dims_of(s.shapes[0]), (Dims{5, 6}));

    s = zvt::infer_shapes(model({1, 2, -2, 1}), {x});
    EXPECT_EQ(s.status, 10008);

    // Pads from a plain constant are only known at forward.
    s = zvt::infer_shapes(pad_model({2, 3}, ZVELA_FLOAT32, {1, 2, 2, 1}, {5, 6}, 0), {x});
    EXPECT_EQ(s.status, 10014);
}

TEST(PadKernel, ExtentMismatchIsFatal) {
    zvt::AbortReturns survive;
    zvt::LogCapture log;
    const uint32_t src[2] = {1, 2};
    uint32_t dst[6] = {};
    EXPECT_NE(zvela::pad_1d_impl_float(src, 2, dst, 5, 1, 1, 0, 0.0f), 0);
    EXPECT_NE(log.text().find("slen:2 + lpad:1 + rpad:1 ==dlen 5"), std::string::npos);
    const uint32_t sd[2] = {1, 2}, dd[2] = {4, 4};
    const int64_t pads[4] = {1, 1, 1, 1};
    EXPECT_NE(zvela::pad_2d_impl_float(src, sd, dst, dd, pads, 0, 0.0f), 0);
    EXPECT_NE(log.text().find("tpad:1 + sshape[0]:1 + bpad:1 ===  dshape[0]:4"), std::string::npos);
    EXPECT_EQ(std::vector<uint32_t>(dst, dst + 6), std::vector<uint32_t>(6, 0));
}

}  // namespace
