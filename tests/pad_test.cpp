/*
 * Checks the Pad operator against a reference and hand-written results, from whole-model runs down
 * to direct kernel calls. The pad amounts are the second input, begins for all axes followed by
 * ends, and a one-byte record picks the mode: 0 fills with a constant, 1 mirrors, 2 repeats the
 * edge. A shared builder makes the models and takes the output dims from the caller, so refusal
 * tests can ask for dims that do not fit. Those tests keep an abort guard and a log capture in
 * scope while the failing calls run, then check status or message.
 */
#include "ops/arm/pad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/movement.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/ref_movement.h"

namespace {

using zvt::Dims;

// Pads x by `pads` (begins then ends) with the mode byte; `fill` as a third input of x's type
// when given.
zvt::NodeModel pad_model(const zvt::TensorData& x, const std::vector<int64_t>& pads, const Dims& y,
                         uint8_t mode, const zvt::Bytes* fill = nullptr) {
    zvt::NodeModel m{"Pad",
                     zvt::record_bytes(zvt::PadAttrs{mode}),
                     {x, zvt::make_tensor({static_cast<uint32_t>(pads.size())}, ZVELA_INT64, pads)},
                     {{y, x.dtype}},
                     {1}};
    // The fill becomes input 2, after x and the pads, and its index is listed in const_inputs as
    // the pads' index 1 is. Without it the operator falls back to a fill of zero.
    if (fill) {
        m.const_inputs.push_back(2);
        m.inputs.push_back(zvt::raw_tensor({1}, x.dtype, *fill));
    }
    return m;
}

// Adds both pads of an axis to its extent: {3, 5} with {2, 0, 1, 4} becomes {6, 9}. It needs two
// pad values per axis.
Dims padded(const Dims& x, const std::vector<int64_t>& p) {
    Dims y = x;
    for (size_t k = 0; k < x.size(); ++k) y[k] += static_cast<uint32_t>(p[k] + p[x.size() + k]);
    return y;
}

// Runs the table for one element type in all three modes and compares with the reference. A fatal
// failure leaves this function, skipping the type's remaining cases, but the caller goes on to the
// next type.
template <class T>
void check_table(uint32_t dtype) {
    // No pad exceeds its extent minus one, because mode 1 mirrors without repeating the edge and
    // has no more elements to take. {5} with an end pad of 4 sits exactly at that limit.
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
        std::vector<T> data(zvt::count_of(c.x));
        // The values differ within a case, so a misplaced element shows. The largest case has 36
        // elements and ends at 35 * 3 + 1 = 106, which still fits int8.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<T>(i * 3 + 1);
        const T fill = static_cast<T>(7);
        zvt::Bytes fill_bytes(sizeof(T));
        std::memcpy(fill_bytes.data(), &fill, sizeof(T));
        for (uint8_t mode : {0, 1, 2}) {
            SCOPED_TRACE("rank " + std::to_string(c.x.size()) + " mode " + std::to_string(mode) +
                         " type " + std::to_string(dtype));
            const auto m = pad_model(zvt::make_tensor(c.x, dtype, data), c.pads,
                                     padded(c.x, c.pads), mode, &fill_bytes);
            const auto r = m.run();
            ASSERT_EQ(r.status, 0) << r.stage;
            EXPECT_EQ(r.outputs[0].template as<T>(),
                      zvt::pad_reference(c.x, data, c.pads, mode, fill));
        }
    }
}

class PadTest : public zvt::LibraryTest {};

// The four types cover element widths of 4, 1, 2 and 8 bytes.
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
    // With pads 2 and 1 around 1 2 3 4, mirroring puts 3 2 in front and 3 behind, while edge mode
    // repeats 1 and 4. Constant mode without a fill tensor gives zeros.
    for (auto& c : cases) {
        const auto r = pad_model(in, p, {7}, c.mode, c.fill).run();
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.outputs[0].as<float>(), c.want) << int(c.mode);
    }
    // Edge mode on a 2x2 plane: the bottom row repeats the last source row with its side pads.
    const auto r = pad_model(zvt::f32({2, 2}, {1, 2, 3, 4}), {1, 1, 1, 1}, {4, 4}, 2).run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<float>(),
              (std::vector<float>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

TEST_F(PadTest, RefusesPadsThatDoNotFit) {
    zvt::AbortReturns survive;
    zvt::LogCapture log;
    const auto x = zvt::f32({2, 3}, {1, 2, 3, 4, 5, 6});
    // Most rows break one rule and keep the rest consistent. The negative pad still adds up, 3 - 1
    // + 2 = 4, so its sign alone is refused, with a code of its own. The flat output has the right
    // 6 elements but the wrong rank. Mirroring 2 rows allows a pad of 1 and mirroring 3 columns a
    // pad of 2.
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
        const auto r = pad_model(x, c.pads, c.y, c.mode).run();
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.stage, "forward") << c.what;
    }
    // The amounts' upper 32 bits do not count: 2^32 + 1 pads by one.
    const auto r = pad_model(x, {0, (int64_t(1) << 32) + 1, 0, 0}, {2, 4}, 2).run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{1, 1, 2, 3, 4, 4, 5, 6}));
}

TEST_F(PadTest, RefusesRanksTypesAndShortRecords) {
    zvt::AbortReturns survive;
    zvt::LogCapture log;
    const Dims six = {1, 1, 1, 1, 1, 2};
    // This message goes to standard output, not to the log, so it is captured around the run and
    // compared in full.
    testing::internal::CaptureStdout();
    auto r = pad_model(zvt::f32(six, {1, 2}), std::vector<int64_t>(12, 0), six, 0).run();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dim < 4 support only.");
    EXPECT_EQ(r.status, 10001);

    // Code 8 (string) has no storage width.
    r = pad_model(zvt::make_tensor<uint8_t>({2}, 8, {1, 2}), {1, 1}, {4}, 0).run();
    EXPECT_EQ(r.status, 10014);

    zvt::NodeModel no_record = pad_model(zvt::f32({2}, {1, 2}), {1, 1}, {4}, 0);
    // Removes the mode byte, so reading the record fails before any padding; the log names the
    // missing size.
    no_record.attrs.clear();
    r = no_record.run();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(log.text().find("attribute record has 0 bytes, needs 1"), std::string::npos);
}

TEST_F(PadTest, UnknownModeLeavesTheBorderAsItWas) {
    zvt::OpHarness h("Pad", zvt::record_bytes(zvt::PadAttrs{5}));
    ASSERT_EQ(h.init(2, 1), 0);
    zvt::HostTensor x({2}, ZVELA_FLOAT32, std::vector<float>{1, 2});
    zvt::HostTensor p({2}, ZVELA_INT64, std::vector<int64_t>{1, 2});
    // The harness lets the test supply the output buffer, and the -1 marks show what was written.
    // With pads 1 and 2 the source still lands at offset 1 and the call succeeds, but the three
    // border cells keep their marks.
    zvt::HostTensor y({5}, ZVELA_FLOAT32, std::vector<float>{-1, -1, -1, -1, -1});
    ASSERT_EQ(h.forward({&x, &p}, {&y}), 0);
    EXPECT_EQ(y.as<float>(), (std::vector<float>{-1, 1, 2, -1, -1}));
}

TEST_F(PadTest, ShapeInferenceFromPublishedPads) {
    zvt::PublishList::register_type();
    const auto x = zvt::f32({2, 3}, {1, 2, 3, 4, 5, 6});
    auto model = [&](std::vector<int32_t> pads) {
        zvt::NodeModel m{"Pad",
                         zvt::record_bytes(zvt::PadAttrs{0}),
                         {x, zvt::int32_list({static_cast<uint32_t>(pads.size())}, pads)},
                         {{{5, 6}, ZVELA_FLOAT32}}};
        // Marks the pads as published, which lets shape inference read them: 2 + 1 + 2 = 5 and 3 +
        // 2 + 1 = 6.
        m.published = {1};
        return m;
    };
    auto s = model({1, 2, 2, 1}).shape_blocks();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(zvt::dims_of(s.shapes[0]), (Dims{5, 6}));

    // The first axis would still come to 2 + 1 - 2 = 1, so the negative amount itself is refused,
    // with the code that forward uses.
    s = model({1, 2, -2, 1}).shape_blocks();
    EXPECT_EQ(s.status, 10008);

    // Pads from a plain constant are only known at forward.
    s = pad_model(x, {1, 2, 2, 1}, {5, 6}, 0).shape_blocks();
    EXPECT_EQ(s.status, 10014);
}

TEST(PadKernel, ExtentMismatchIsFatal) {
    zvt::AbortReturns survive;
    zvt::LogCapture log;
    const uint32_t src[2] = {1, 2};
    uint32_t dst[6] = {};
    EXPECT_NE(zvela::pad_1d_impl_float(src, 2, dst, 5, 1, 1, 0, 0.0f), 0);
    EXPECT_NE(log.text().find("slen:2 + lpad:1 + rpad:1 ==dlen 5"), std::string::npos);
    // Columns fit, 1 + 2 + 1 = 4, but rows give 1 + 1 + 1 = 3 against 4. The buffer has 6 words
    // where 4x4 needs 16, so the check must come before any write; the last line confirms that it
    // stayed zero.
    const uint32_t sd[2] = {1, 2}, dd[2] = {4, 4};
    const int64_t pads[4] = {1, 1, 1, 1};
    EXPECT_NE(zvela::pad_2d_impl_float(src, sd, dst, dd, pads, 0, 0.0f), 0);
    EXPECT_NE(log.text().find("tpad:1 + sshape[0]:1 + bpad:1 ===  dshape[0]:4"), std::string::npos);
    EXPECT_EQ(std::vector<uint32_t>(dst, dst + 6), std::vector<uint32_t>(6, 0));
}

}  // namespace
