/*
 * Checks the operators that change a tensor's storage layout: Align, which adds or removes gaps
 * between planes, and Packing and Transpacking, which regroup channels or blocks into lanes. They
 * are run both through small models and by direct calls on records over buffers owned by the test.
 * A round trip alone would pass if both directions made the same mistake, so the intermediate
 * storage is usually checked element by element as well. The direction of a conversion comes from
 * the two tensor records, their aligned flag, pack and layout, rather than from attributes. The
 * refusals of Align and Packing must also leave the destination's fill value in place.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "ops/arm/align.h"
#include "ops/arm/packing.h"
#include "support/dims.h"
#include "support/fatal_guard.h"
#include "support/model_builder.h"
#include "support/op_harness.h"
#include "support/runner.h"
#include "support/shape_query.h"
#include "support/tensor_record.h"

namespace {

using zvela::Tensor;
using zvt::count_of;
using zvt::Dims;

using zvt::record;

class LayoutOpsTest : public zvt::LibraryTest {};

// Dense to aligned and back through two Align nodes; the aligned tensor is also an output, so its
// first bytes (planes at the aligned step, zero gaps) are seen too.
TEST_F(LayoutOpsTest, AlignRoundTripsThroughAlignedPlanes) {
    struct {
        Dims dims;
        uint32_t dtype;
        // Planes are rounded up to 16 bytes: 9 floats become 12, 5 bytes become 16, and 3 uint16
        // become 8. A 2x2 float plane already fits at 4. The last case has no batches and must
        // pass with empty data.
        size_t step;  // aligned plane step in elements
    } cases[] = {{{1, 2, 3, 3}, ZVELA_FLOAT32, 12},
                 {{2, 3, 1, 5}, ZVELA_INT8, 16},
                 {{1, 2, 2, 2}, ZVELA_FLOAT32, 4},
                 {{1, 3, 3, 1}, ZVELA_UINT16, 8},
                 {{0, 2, 3, 3}, ZVELA_FLOAT32, 12}};
    for (auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.dtype) + " plane " + std::to_string(c.dims[2]) +
                     "x" + std::to_string(c.dims[3]));
        const size_t w = zvt::dtype_width(c.dtype), n = count_of(c.dims);
        zvt::Bytes data(n * w);
        // Bytes start at 1 and stay below 256 for these sizes, so no data byte is zero and a zero
        // gap cannot be mistaken for data.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
        zvt::ModelBuilder b;
        b.input("x", c.dims, c.dtype);
        // Only this flag tells the two nodes apart: the first sees dense to aligned, the second
        // aligned to dense.
        b.tensor("mid", c.dims, c.dtype).aligned = 1;
        b.tensor("y", c.dims, c.dtype);
        b.output("mid").output("y");
        b.node("Align", {"x"}, {"mid"});
        b.node("Align", {"mid"}, {"y"});
        zvt::TensorData x;
        x.dims = c.dims, x.dtype = c.dtype, x.data = data;
        const auto r = zvt::run_model(b.finish(), {x});
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[1].data, data);
        // The output copy holds the first n elements of the aligned storage.
        const size_t plane = c.dims[2] * c.dims[3];
        // ch runs on through the batches, since batches follow each other at the same step. With
        // 3x3 floats, elements 9 to 11 are gap and must be zero, and element 12 is the start of
        // channel 1, dense element 9.
        for (size_t i = 0; i < n; ++i) {
            const size_t ch = i / c.step, at = i % c.step;
            for (size_t k = 0; k < w; ++k) {
                const uint8_t want = at < plane ? data[(ch * plane + at) * w + k] : 0;
                ASSERT_EQ(r.outputs[0].data[i * w + k], want) << "element " << i;
            }
        }
    }
}

// Neither tensor sets the aligned flag. At rank 3 that is a plain copy, whereas equal flags at
// rank 4 stop the process.
TEST_F(LayoutOpsTest, AlignCopiesOtherRanksAndReportsTypes) {
    const Dims dims = {2, 3, 3};
    const std::vector<uint16_t> v = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    zvt::ModelBuilder b;
    b.input("x", dims, ZVELA_UINT16);
    b.tensor("y", dims, ZVELA_UINT16);
    b.output("y");
    b.node("Align", {"x"}, {"y"});
    const auto m = b.finish();
    const auto r = zvt::run_model(m, {zvt::make_tensor(dims, ZVELA_UINT16, v)});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outputs[0].as<uint16_t>(), v);
    const auto q = zvt::infer_typed_shapes(m, {zvt::make_tensor(dims, ZVELA_UINT16, v)});
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(q.outputs[0].dims, dims);
    EXPECT_EQ(q.outputs[0].dtype, uint32_t(ZVELA_UINT16));
}

TEST_F(LayoutOpsTest, AlignRefusals) {
    // 24 floats hold two 3x3 planes at the aligned step of 12, so the refusals below come from the
    // records and not from the buffers.
    std::vector<float> src(24, 1.0f), dst(24, -1.0f);
    // The output record is one channel short of the aligned result.
    Tensor in = record({1, 2, 3, 3}, ZVELA_FLOAT32, 1, 0, 0, src.data());
    Tensor out = record({1, 1, 3, 3}, ZVELA_FLOAT32, 1, 1, 0, dst.data());
    zvt::LogCapture log;
    // The two input channels do not fit the one-channel output record, and 10024 must come back
    // before anything is written.
    EXPECT_EQ(zvela::align_arm(&in, &out), 10024);
    EXPECT_EQ(dst, std::vector<float>(24, -1.0f));

    // Flags that name no direction: the fatal line, then -1 when the stop returns.
    zvt::AbortReturns survive;
    // Equal flags, both dense or both aligned, leave no direction to convert in.
    for (uint8_t flag : {0, 1}) {
        Tensor a = record({1, 2, 3, 3}, ZVELA_FLOAT32, 1, flag, 0, src.data());
        Tensor o = record({1, 2, 3, 3}, ZVELA_FLOAT32, 1, flag, 0, dst.data());
        EXPECT_EQ(zvela::align_arm(&a, &o), -1);
    }
    EXPECT_NE(log.text().find("error, please check graph!"), std::string::npos);
    EXPECT_EQ(dst, std::vector<float>(24, -1.0f));
}

// No guard is alive here, so the stop is real and the child process must end with SIGABRT.
// Googletest runs suites whose names end in DeathTest ahead of the others.
TEST(AlignDeathTest, FlagsWithoutDirectionStopTheProcess) {
    std::vector<float> src(18, 1.0f), dst(18);
    Tensor a = record({1, 2, 3, 3}, ZVELA_FLOAT32, 1, 0, 0, src.data());
    Tensor o = record({1, 2, 3, 3}, ZVELA_FLOAT32, 1, 0, 0, dst.data());
    EXPECT_EXIT(zvela::align_arm(&a, &o), testing::KilledBySignal(SIGABRT), "please check graph");
}

// Scalar index of channel ch at position p of batch b in a float tensor of pack P with
// `groups` channel groups and a plane step of `step` elements.
size_t packed_at(size_t b, size_t ch, size_t p, size_t pack, size_t groups, size_t step) {
    // Channel 5 at position 2 of batch 0, with pack 4, 2 groups and a step of 4, is group 1, lane
    // 1: ((0 + 1) * 4 + 2) * 4 + 1 = 25.
    return ((b * groups + ch / pack) * step + p) * pack + ch % pack;
}

TEST_F(LayoutOpsTest, PackingFloatGroupsFourChannels) {
    struct {
        Dims dims;  // N, C, H, W of the pack-1 tensor
        uint8_t aligned;
    } cases[] = {{{1, 8, 2, 2}, 0}, {{2, 4, 3, 3}, 0}, {{1, 8, 3, 3}, 1}, {{1, 6, 2, 2}, 0}};
    for (auto& c : cases) {
        const size_t n = c.dims[0], ch = c.dims[1], plane = c.dims[2] * c.dims[3];
        // The division drops a partial group, so 6 channels make one group. The pack-1 step is
        // rounded up to 4 floats when aligned, 9 to 12 for a 3x3 plane.
        const size_t groups = ch / 4, step1 = c.aligned ? (plane + 3) / 4 * 4 : plane;
        SCOPED_TRACE("C " + std::to_string(ch) + " aligned " + std::to_string(c.aligned));
        // The packed buffer needs no gaps even in the aligned case, because an element of four
        // floats is 16 bytes and each plane is a multiple of that already.
        std::vector<float> src(n * ch * step1, 0.0f), packed(n * groups * plane * 4, -1.0f);
        // Batch, channel and position each have their own decimal digits, so a mismatch in the
        // failure output tells which index went wrong.
        for (size_t b = 0; b < n; ++b)
            for (size_t k = 0; k < ch; ++k)
                for (size_t p = 0; p < plane; ++p)
                    src[(b * ch + k) * step1 + p] = float(b * 1000 + k * 100 + p);
        Tensor in = record(c.dims, ZVELA_FLOAT32, 1, c.aligned, 0, src.data());
        Tensor out = record({c.dims[0], uint32_t(groups), 1, 1}, ZVELA_FLOAT32, 4, c.aligned, 0,
                            packed.data());
        out.shape.dims[2] = c.dims[2], out.shape.dims[3] = c.dims[3];
        ASSERT_EQ(zvela::packing_arm(&in, &out), 0);
        for (size_t b = 0; b < n; ++b)
            for (size_t k = 0; k < groups * 4; ++k)
                for (size_t p = 0; p < plane; ++p)
                    ASSERT_EQ(packed[packed_at(b, k, p, 4, groups, plane)],
                              src[(b * ch + k) * step1 + p]);
        // And back; channels past the last whole group are not carried.
        std::vector<float> back(src.size(), -1.0f);
        Tensor again = record(c.dims, ZVELA_FLOAT32, 1, c.aligned, 0, back.data());
        ASSERT_EQ(zvela::packing_arm(&out, &again), 0);
        for (size_t i = 0; i < src.size(); ++i) {
            // Maps a flat index back to channel and position. Gap positions and, with 6 channels,
            // channels 4 and 5 must still hold -1, which shows that unpacking writes whole groups
            // only and skips the gaps.
            const size_t k = i / step1 % ch, p = i % step1;
            EXPECT_EQ(back[i], k < groups * 4 && p < plane ? src[i] : -1.0f) << i;
        }
    }
}

TEST_F(LayoutOpsTest, PackingThroughTheModel) {
    const Dims dims = {1, 8, 2, 2};
    std::vector<float> v(32);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(i);
    zvt::ModelBuilder b;
    b.input("x", dims);
    // The shape counts groups, so 8 channels become 2 and the lanes appear only in the pack.
    b.tensor("mid", {1, 2, 2, 2}).pack = 4;
    b.tensor("y", dims);
    b.output("mid").output("y");
    b.node("Packing", {"x"}, {"mid"});
    b.node("Packing", {"mid"}, {"y"});
    const auto r = zvt::run_model(b.finish(), {zvt::f32(dims, v)});
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[1].as<float>(), v);
    // Group 0, positions 0 and 1: channels 0 to 3 in the lanes.
    EXPECT_EQ(r.outputs[0].as<float>(), (std::vector<float>{0, 4, 8, 12, 1, 5, 9, 13}));
}

// At rank 3 packing runs along the last axis: 8 scalars become 2 elements of four lanes. Their
// order in memory does not change, so the packed buffer equals the source.
TEST_F(LayoutOpsTest, PackingFloatRankThree) {
    std::vector<float> src = {0, 1, 2, 3, 4, 5, 6, 7}, packed(8, -1.0f), back(8, -1.0f);
    Tensor in = record({1, 1, 8}, ZVELA_FLOAT32, 1, 0, 0, src.data());
    Tensor out = record({1, 1, 2}, ZVELA_FLOAT32, 4, 0, 0, packed.data());
    ASSERT_EQ(zvela::packing_arm(&in, &out), 0);
    EXPECT_EQ(packed, src);
    Tensor again = record({1, 1, 8}, ZVELA_FLOAT32, 1, 0, 0, back.data());
    ASSERT_EQ(zvela::packing_arm(&out, &again), 0);
    EXPECT_EQ(back, src);
}

TEST_F(LayoutOpsTest, PackingInt8Layouts) {
    // Planes (layout 0) to channel-last positions with channels rounded up to 4 (layout 4).
    std::vector<uint8_t> src(12), last(16, 0xEE), back(12, 0xEE);
    for (size_t i = 0; i < 12; ++i) src[i] = uint8_t(i + 1);
    Tensor in = record({1, 3, 2, 2}, ZVELA_INT8, 1, 0, 0, src.data());
    Tensor out = record({1, 3, 2, 2}, ZVELA_INT8, 1, 0, 4, last.data());
    ASSERT_EQ(zvela::packing_arm(&in, &out), 0);
    // Position 1 gathers source bytes 1, 5 and 9, the values 2, 6 and 10. The fourth byte of each
    // position is left unwritten and keeps 0xEE, so its content must not be relied on.
    for (size_t p = 0; p < 4; ++p) {
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(last[p * 4 + c], src[c * 4 + p]);
        EXPECT_EQ(last[p * 4 + 3], 0xEE);
    }
    Tensor planes = record({1, 3, 2, 2}, ZVELA_INT8, 1, 0, 0, back.data());
    ASSERT_EQ(zvela::packing_arm(&out, &planes), 0);
    EXPECT_EQ(back, src);

    // Pack 1 to pack 8 and back, two batches: byte k of element p of group g is channel 8g + k.
    std::vector<uint8_t> s16(2 * 16 * 3), p8(2 * 2 * 3 * 8), r16(s16.size());
    // 7 is odd and there are 96 bytes, so the values are distinct modulo 256 and a misplaced byte
    // cannot pass.
    for (size_t i = 0; i < s16.size(); ++i) s16[i] = uint8_t(i * 7 + 3);
    Tensor a = record({2, 16, 1, 3}, ZVELA_INT8, 1, 0, 0, s16.data());
    Tensor g8 = record({2, 2, 1, 3}, ZVELA_INT8, 8, 0, 0, p8.data());
    ASSERT_EQ(zvela::packing_arm(&a, &g8), 0);
    // For batch 1, channel 9, position 2 the packed index is ((2 + 1) * 3 + 2) * 8 + 1 = 89 and
    // the source index (16 + 9) * 3 + 2 = 77.
    for (size_t b = 0; b < 2; ++b)
        for (size_t ch = 0; ch < 16; ++ch)
            for (size_t p = 0; p < 3; ++p)
                ASSERT_EQ(p8[((b * 2 + ch / 8) * 3 + p) * 8 + ch % 8], s16[(b * 16 + ch) * 3 + p]);
    Tensor r = record({2, 16, 1, 3}, ZVELA_INT8, 1, 0, 0, r16.data());
    ASSERT_EQ(zvela::packing_arm(&g8, &r), 0);
    EXPECT_EQ(r16, s16);
}

TEST_F(LayoutOpsTest, PackingRefusals) {
    zvt::LogCapture log;
    std::vector<uint8_t> a(256, 1), b(256, 0xEE);
    struct {
        const char* what;
        Tensor in, out;
        // -1 answers an int8 layout pair without a conversion, 10014 a type, pack or rank that is
        // not handled, and 10024 an output with too few groups, such as one group of 8 for 16
        // channels.
        int status;
    } cases[] = {
        {"int8 layout 2 to layout 1", record({1, 8, 2, 2}, ZVELA_INT8, 1, 0, 2, a.data()),
         record({1, 8, 2, 2}, ZVELA_INT8, 1, 0, 1, b.data()), -1},
        {"int8 layout 1 to layout 0", record({1, 8, 2, 2}, ZVELA_INT8, 1, 0, 1, a.data()),
         record({1, 8, 2, 2}, ZVELA_INT8, 1, 0, 0, b.data()), -1},
        {"int32", record({1, 4, 2, 2}, ZVELA_INT32, 1, 0, 0, a.data()),
         record({1, 1, 2, 2}, ZVELA_INT32, 4, 0, 0, b.data()), 10014},
        {"float pack 1 to 8", record({1, 8, 2, 2}, ZVELA_FLOAT32, 1, 0, 0, a.data()),
         record({1, 1, 2, 2}, ZVELA_FLOAT32, 8, 0, 0, b.data()), 10014},
        {"int8 rank 3", record({8, 2, 2}, ZVELA_INT8, 1, 0, 0, a.data()),
         record({1, 2, 2}, ZVELA_INT8, 8, 0, 0, b.data()), 10014},
        {"float output one group short", record({1, 8, 2, 2}, ZVELA_FLOAT32, 1, 0, 0, a.data()),
         record({1, 1, 2, 2}, ZVELA_FLOAT32, 4, 0, 0, b.data()), 10024},
        {"int8 output one group short", record({1, 16, 2, 2}, ZVELA_INT8, 1, 0, 0, a.data()),
         record({1, 1, 2, 2}, ZVELA_INT8, 8, 0, 0, b.data()), 10024},
    };
    for (auto& c : cases) {
        EXPECT_EQ(zvela::packing_arm(&c.in, &c.out), c.status) << c.what;
        // The same b serves all cases in turn, so a write by one refused call would also fail the
        // cases after it.
        EXPECT_EQ(b, std::vector<uint8_t>(256, 0xEE)) << c.what;
    }
}

TEST_F(LayoutOpsTest, TranspackingMovesBlocks) {
    // 1 to 8 with out dims {1, 2, 3}: three rows of 16 bytes become two planes of three blocks.
    std::vector<uint8_t> rows(48), planes(48, 0xEE), back(48, 0xEE);
    for (size_t i = 0; i < 48; ++i) rows[i] = uint8_t(i);
    Tensor in = record({1, 3, 16}, ZVELA_INT8, 1, 0, 0, rows.data());
    Tensor out = record({1, 2, 3}, ZVELA_INT8, 8, 0, 0, planes.data());
    // This transposes blocks of 8 bytes while leaving the bytes inside a block in order. Block 1
    // of plane 0 comes from the start of row 1, so planes[8] is rows[16].
    ASSERT_EQ(zvela::transpacking_arm(&in, &out), 0);
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j)
            for (size_t k = 0; k < 8; ++k)
                EXPECT_EQ(planes[(i * 3 + j) * 8 + k], rows[j * 16 + i * 8 + k]);
    Tensor restored = record({1, 3, 16}, ZVELA_INT8, 1, 0, 0, back.data());
    ASSERT_EQ(zvela::transpacking_arm(&out, &restored), 0);
    EXPECT_EQ(back, rows);

    // Float pack 4 to 1: element (i, j) of R = 2 planes of S = 3 lands at scalar (j * 2 + i) * 4.
    std::vector<float> f(24), g(24, -1.0f);
    for (size_t i = 0; i < 24; ++i) f[i] = float(i);
    Tensor fin = record({1, 2, 3}, ZVELA_FLOAT32, 4, 0, 0, f.data());
    Tensor fout = record({1, 3, 8}, ZVELA_FLOAT32, 1, 0, 0, g.data());
    // The two pack-1 dimensions are S = 3 rows of R * 4 = 8 scalars. The first element of plane 1
    // follows directly after that of plane 0, so g[4] is f[12].
    ASSERT_EQ(zvela::transpacking_arm(&fin, &fout), 0);
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j)
            for (size_t k = 0; k < 4; ++k)
                EXPECT_EQ(g[(j * 2 + i) * 4 + k], f[(i * 3 + j) * 4 + k]);

    zvt::LogCapture log;
    Tensor wrong = record({1, 2, 3}, ZVELA_INT8, 4, 0, 0, planes.data());
    // A valid record is built first and its pack then set to 2, which leaves the pack as the
    // reason for the refusal.
    wrong.pack = 2;
    EXPECT_EQ(zvela::transpacking_arm(&in, &wrong), 10014);
    Tensor small = record({1, 2, 2}, ZVELA_INT8, 8, 0, 0, planes.data());
    small.shape.dims[2] = 3;
    small.shape.dims[1] = 4;  // asks for 96 bytes of a 48-byte input
    // The extents are 4 by 3 elements of 8 bytes. 10024 thus also covers an input that is too
    // short for what the output record asks, not only an output that is too small.
    EXPECT_EQ(zvela::transpacking_arm(&in, &small), 10024);
}

TEST_F(LayoutOpsTest, RepackShapeQueryKeepsTypes) {
    for (const char* op : {"Packing", "Transpacking"}) {
        zvt::ModelBuilder b;
        b.input("x", {1, 8, 2, 2}, ZVELA_INT8);
        b.tensor("y", {1, 1, 2, 2}, ZVELA_INT8).pack = 8;
        b.output("y");
        b.node(op, {"x"}, {"y"});
        const auto q = zvt::infer_typed_shapes(
            b.finish(), {zvt::make_tensor({1, 8, 2, 2}, ZVELA_INT8, std::vector<int8_t>(32, 1))});
        ASSERT_EQ(q.status, 0) << op;
        // The query returns the input's extents and not the {1, 1, 2, 2} declared for y, so the
        // packed extents have to come from the model's own tensor record.
        EXPECT_EQ(q.outputs[0].dims, (Dims{1, 8, 2, 2})) << op;
        EXPECT_EQ(q.outputs[0].dtype, uint32_t(ZVELA_INT8)) << op;
    }
}

}  // namespace
