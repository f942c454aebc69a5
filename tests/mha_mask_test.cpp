// MhaMask and MhaMaskWithoutRightWindow against the window rule written out per cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/attr_record.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"

namespace {

using Dims = std::vector<uint32_t>;
using zvt::HostTensor;
using zvt::OpHarness;

#pragma pack(push, 1)
// Byte image of the attributes handed to the operator through record_bytes. The members are read
// by position, so their order and their three 4-byte widths must stay as they are; the packing
// rules out padding.
struct MhaMaskRecord {
    uint32_t unused;
    float fill;
    // Signed on purpose: negative widths are legal input here and leave no cell kept.
    int32_t window;
};
#pragma pack(pop)

// Lies far outside the scores used below, which run from -3 to 14.25, so a filled cell cannot be
// taken for a kept one.
constexpr float kFill = -1e4f;

// A cell keeps its score when j lies in [i, i + window] and both positions are valid.
std::vector<float> ref_mask(const std::vector<float>& s, const std::vector<float>& mask, int64_t b,
                            int64_t t1, int64_t t2, int32_t window) {
    std::vector<float> y(s.size());
    for (int64_t n = 0; n < b; ++n)
        for (int64_t i = 0; i < t1; ++i)
            for (int64_t j = 0; j < t2; ++j) {
                // The subtraction is done in 64 bits because j is int64_t, so a window of
                // INT32_MAX or -100 cannot overflow. With window 1 and i = 2, j = 2 and j = 3
                // pass; with window -1 the two bounds contradict each other and the whole row is
                // filled. Both i and j index the same mask row of t2 entries, so t1 must not
                // exceed t2.
                const bool kept = j - window <= i && i <= j && mask[n * t2 + i] != 0.0f &&
                                  mask[n * t2 + j] != 0.0f;
                y[(n * t1 + i) * t2 + j] = kept ? s[(n * t1 + i) * t2 + j] : kFill;
            }
    return y;
}

class MhaMaskTest : public zvt::LibraryTest {};

// Both operators are held to the same reference, window included, over each pairing of window and
// mask.
TEST_F(MhaMaskTest, WindowsAndMaskValues) {
    const uint32_t b = 2, t1 = 5, t2 = 7;
    std::vector<float> scores(b * t1 * t2);
    // Steps of 0.25 are exact in float and give each cell its own value, so a score taken from a
    // wrong cell shows up.
    for (size_t k = 0; k < scores.size(); ++k) scores[k] = float(k) * 0.25f - 3;
    const float nan = std::nanf("");
    // Row 0: every position valid but one masked by 0.0 and one by -0.0; row 1: NaN counts valid.
    const std::vector<std::vector<float>> masks = {
        std::vector<float>(b * t2, 1.0f),
        {1, 0.0f, 1, 1, -0.0f, 1, 1, nan, 1, 0.0f, 1, nan, 1, 2},
        std::vector<float>(b * t2, 0.0f),
    };
    for (const char* op : {"MhaMask", "MhaMaskWithoutRightWindow"})
        for (int32_t window : {0, 1, 3, -1, -100, int32_t(t2), 1000, INT32_MAX})
            for (const auto& mask : masks) {
                SCOPED_TRACE(std::string(op) + " window " + std::to_string(window));
                zvt::NodeModel m{op,
                                 zvt::record_bytes(MhaMaskRecord{0, kFill, window}),
                                 {zvt::f32({b, t1, t2}, scores), zvt::f32({b, t2}, mask)},
                                 {{{b, t1, t2}, ZVELA_FLOAT32}}};
                const auto r = m.run();
                ASSERT_EQ(r.status, 0) << r.stage;
                // Exact comparison works even with NaN in the mask, because the mask value is
                // tested and does not reach the output.
                EXPECT_EQ(r.outputs[0].as<float>(), ref_mask(scores, mask, b, t1, t2, window));
            }
    zvt::NodeModel m{"MhaMask",
                     zvt::record_bytes(MhaMaskRecord{0, kFill, 2}),
                     {zvt::f32({b, t1, t2}, scores), zvt::f32({b, t2}, masks[0])},
                     {{{b, t1, t2}, ZVELA_FLOAT32}}};
    // Shape inference on its own: the output repeats the dimensions and type of the scores.
    const auto s = m.shapes();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.outputs[0].dims, (Dims{b, t1, t2}));
    EXPECT_EQ(s.outputs[0].dtype, uint32_t(ZVELA_FLOAT32));
}

// The refusals in their order: what reaches Y before each one.
TEST_F(MhaMaskTest, RefusalsInOrder) {
    struct Case {
        const char* op;
        // Number of inputs given both to init and to forward.
        int n_in;
        Dims scores, y, mask;
        uint32_t type;
        int want;
        bool copied;  // Y holds the scores' bytes after the refusal
    };
    const Dims s3 = {1, 2, 3}, m = {1, 3};
    // The rows show where each operator writes. MhaMaskWithoutRightWindow checks input count,
    // output shape and rank before it copies the scores, then type, t1 <= t2 and mask length after
    // it. MhaMask refuses with Y untouched in each of its rows.
    const Case cases[] = {
        {"MhaMaskWithoutRightWindow", 3, s3, s3, m, ZVELA_FLOAT32, ZVELA_NOT_SUPPORTED, false},
        {"MhaMaskWithoutRightWindow", 1, s3, s3, m, ZVELA_FLOAT32, ZVELA_NOT_SUPPORTED, false},
        {"MhaMaskWithoutRightWindow",
         2,
         s3,
         {1, 2, 4},
         m,
         ZVELA_FLOAT32,
         ZVELA_NOT_SUPPORTED,
         false},
        {"MhaMaskWithoutRightWindow",
         2,
         {1, 1, 2, 3},
         {1, 1, 2, 3},
         m,
         ZVELA_FLOAT32,
         ZVELA_NOT_SUPPORTED,
         false},
        {"MhaMaskWithoutRightWindow", 2, s3, s3, m, ZVELA_INT32, ZVELA_NOT_SUPPORTED, true},
        {"MhaMaskWithoutRightWindow",
         2,
         {1, 3, 2},
         {1, 3, 2},
         {1, 2},
         ZVELA_FLOAT32,
         ZVELA_SHAPE_DISAGREES,
         true},
        {"MhaMaskWithoutRightWindow",
         2,
         s3,
         s3,
         {1, 2},
         ZVELA_FLOAT32,
         ZVELA_SHAPE_DISAGREES,
         true},
        {"MhaMask", 3, s3, s3, m, ZVELA_FLOAT32, ZVELA_WRONG_INPUT_COUNT, false},
        {"MhaMask", 2, s3, s3, m, ZVELA_INT32, ZVELA_NOT_SUPPORTED, false},
        {"MhaMask", 2, {1, 3, 2}, {1, 3, 2}, {1, 2}, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES, false},
        {"MhaMask", 2, s3, s3, {1, 2}, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES, false},
        {"MhaMask", 2, s3, {1, 2, 2}, m, ZVELA_FLOAT32, ZVELA_SHAPE_DISAGREES, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(&c - cases));
        OpHarness h(c.op, zvt::record_bytes(MhaMaskRecord{0, kFill, 1}));
        ASSERT_EQ(h.init(c.n_in, 1), 0);
        // Each scores shape in the table has 6 cells. The bytes are those of 5.0f whatever type
        // the case declares, so a raw copy can be recognised.
        HostTensor s(c.scores, c.type, std::vector<float>(6, 5.0f));
        s.t.dtype = uint16_t(c.type);
        HostTensor mask(c.mask, ZVELA_FLOAT32, std::vector<float>(3, 1.0f));
        HostTensor extra({1}, ZVELA_FLOAT32);
        // Filled with 42 as a marker for untouched cells; 8 values cover the largest Y shape, {1,
        // 2, 4}.
        HostTensor y(c.y, c.type, std::vector<float>(8, 42.0f));
        y.t.dtype = uint16_t(c.type);
        std::vector<HostTensor*> in = {&s, &mask, &extra};
        // Trims the list to the case's count: 1 leaves the scores alone, 3 adds the surplus
        // tensor.
        in.resize(size_t(c.n_in));
        EXPECT_EQ(h.forward(in, {&y}), c.want);
        const auto got = y.as<float>();
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k], c.copied && k < 6 ? 5.0f : 42.0f) << k;
    }
    // A cut record is refused at init, before there are any tensors to look at.
    OpHarness shorter("MhaMask", zvt::record_bytes_cut(MhaMaskRecord{}, 1));
    EXPECT_EQ(shorter.init(2, 1), ZVELA_BAD_ARGUMENT);
}

}  // namespace
