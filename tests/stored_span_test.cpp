// The stored span of a tensor: what the loader bounds every tensor by, and what every layout kernel
// stays inside (each kernel runs here on buffers that end at a protected page).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "border.h"
#include "layout.h"
#include "ops/arm/align.h"
#include "ops/arm/packing.h"
#include "support/fatal_guard.h"
#include "support/guard_page.h"
#include "support/model_builder.h"
#include "support/movement.h"
#include "support/runner.h"
#include "support/tensor_record.h"
#include "tensor_helpers.h"
#include "workspace_padding.h"

namespace {

using Dims = std::vector<uint32_t>;
using zvela::Tensor;

using zvt::record;

// A record whose data is a guarded buffer of exactly its stored span.
struct Guarded {
    // The buffer is sized from the record as it is passed in, so pack, elem_size, aligned and
    // layout must be final by then. Changing them on `t` afterwards would leave `buf` at the old
    // size and move the protected page away from the real end of the span.
    Guarded(Tensor r, uint8_t fill = 0) : t(r), buf(zvela::tensor_span_bytes(&r), fill) {
        t.data = buf.data();
    }
    Tensor t;
    zvt::GuardedBuffer buf;
};

// Multiplying by 7, an odd number, gives 256 different values before the pattern repeats, so a
// plane or element copied to a wrong nearby offset shows up in a byte comparison. Byte 36 becomes
// 253 and byte 37 wraps to 4. Bytes between aligned planes get the pattern too.
void fill_pattern(Guarded& g) {
    for (size_t i = 0; i < g.buf.size(); ++i) g.buf.data()[i] = static_cast<uint8_t>(i * 7 + 1);
}

TEST(StoredSpan, CountsTheBytesKernelsWalk) {
    struct Case {
        const char* what;
        Tensor t;
        uint64_t bytes;
    };
    // With no element size the span falls back to the width of the dtype: 2 * 3 elements of 4
    // bytes make 24.
    Tensor unset = record({2, 3}, ZVELA_FLOAT32, 1);
    unset.elem_size = 0;
    // A pack of 0 counts as 1 here, giving 8 elements of 4 bytes. The load check is stricter and
    // refuses a zero pack at rank 4.
    Tensor no_pack = record({1, 2, 2, 2}, ZVELA_FLOAT32, 1);
    no_pack.pack = 0;
    no_pack.elem_size = 0;
    // The product of these dims does not fit 64 bits. The span has to stick at UINT64_MAX, because
    // a wrapped product could come out small and pass a bounds check.
    Tensor huge = record({0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}, ZVELA_FLOAT32, 4, 1);
    // Aligned rank-4 planes are rounded up to 16 bytes one by one: a 3x3 float plane is 36 bytes,
    // steps by 48, and two of them span 96. Grouped layouts instead round the channels up to a
    // multiple of 4: 3 int8 channels of 2x2 count as 4, so 16 bytes. With both set, 1x5 int8
    // planes take 3 * 16 = 48 bytes, not the 4 * 5 = 20 of the grouped rule.
    const Case cases[] = {
        {"dense float", record({2, 3, 5}, ZVELA_FLOAT32, 1), 120},
        {"element size left out", unset, 24},
        {"pack left out still counts", no_pack, 32},
        {"rank 3 of pack-4 elements", record({1, 1, 2}, ZVELA_FLOAT32, 4), 32},
        {"aligned float planes", record({1, 2, 3, 3}, ZVELA_FLOAT32, 1, 1), 96},
        {"aligned pack-4 planes", record({2, 2, 3, 3}, ZVELA_FLOAT32, 4, 1), 576},
        {"aligned int8 planes", record({1, 3, 1, 5}, ZVELA_INT8, 1, 1), 48},
        {"grouped channels round up", record({1, 3, 2, 2}, ZVELA_INT8, 1, 0, 4), 16},
        {"grouped layout 6", record({2, 5, 1, 1}, ZVELA_FLOAT32, 1, 0, 6), 64},
        {"aligned wins over grouped", record({1, 3, 1, 5}, ZVELA_INT8, 1, 1, 4), 48},
        {"bool by its storage width", record({4}, ZVELA_BOOL, 1), 4},
        {"scalar", record({}, ZVELA_INT64, 1), 8},
        {"saturates", huge, UINT64_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(zvela::tensor_span_bytes(&c.t), c.bytes) << c.what;
}

class LoadCheck : public zvt::LibraryTest {
  protected:
    // Returns the status of loading alone: no executor is created and no kernel runs, so a refusal
    // seen here comes from the load checks. A model that loads is released at once. A temporary
    // passed as `model` lives until the whole calling expression ends, which covers both calls.
    static int load(const zvt::Bytes& model) {
        zModel* m = nullptr;
        const int rc = zModelInitWithOption(&m, model.data(), model.size(), nullptr);
        if (rc == 0) zModelFini(m);
        return rc;
    }
};

TEST_F(LoadCheck, RefusesPlansKernelsWouldOverrun) {
    {
        // Packing rank 3 to pack 4 writes two 16-byte elements: 32 bytes into a 16-byte arena.
        zvt::ModelBuilder b;
        b.input("x", {1, 1, 8});
        b.tensor("y", {1, 1, 2}).pack = 4;
        b.node("Packing", {"x"}, {"y"});
        b.output("y");
        b.arena_size(16);
        zvt::LogCapture log;
        EXPECT_EQ(load(b.finish()), ZVELA_BAD_ARGUMENT);
        // The status alone could come from a different check, so the message is matched as well to
        // tie the refusal to the arena bound.
        EXPECT_NE(log.text().find("passes the arena"), std::string::npos) << log.text();
    }
    {
        // An element-size byte of 200 on pack-1 float tensors would make Align walk 200-byte
        // elements through a block of 4-byte ones.
        zvt::ModelBuilder b;
        b.input("x", {1, 1, 3, 3}).elem_size = 200;
        zvt::TensorSpec& y = b.tensor("y", {1, 1, 3, 3});
        y.elem_size = 200;
        y.aligned = 1;
        b.node("Align", {"x"}, {"y"});
        b.output("y");
        zvt::LogCapture log;
        EXPECT_EQ(load(b.finish()), ZVELA_BAD_ARGUMENT);
        EXPECT_NE(log.text().find("element size does not match"), std::string::npos) << log.text();
    }
}

// The tensor under test, t, is not used by any node, so its record is judged by itself and not
// through an operator. An accepted element size equals pack times dtype width, as in 4 * 4 = 16
// for float pack 4. A pack of 0 passes for the dense rank-2 tensor but not at rank 4 or with the
// aligned flag.
TEST_F(LoadCheck, ElementRecordsMustAgree) {
    struct Case {
        const char* what;
        Dims dims;
        uint32_t dtype;
        uint8_t pack, elem_size, aligned;
        bool accepted;
    };
    const Case cases[] = {
        {"float pack 1", {1, 2, 3, 3}, ZVELA_FLOAT32, 1, 4, 0, true},
        {"float pack 4 aligned", {1, 2, 3, 3}, ZVELA_FLOAT32, 4, 16, 1, true},
        {"int8 pack 8 aligned", {1, 2, 3, 3}, ZVELA_INT8, 8, 8, 1, true},
        {"pack left out of a rank-2 tensor", {3, 5}, ZVELA_FLOAT32, 0, 4, 0, true},
        {"bool", {6}, ZVELA_BOOL, 1, 1, 0, true},
        {"element size of another type", {1, 2, 3, 3}, ZVELA_FLOAT32, 1, 8, 0, false},
        {"element size without the pack", {1, 2, 3, 3}, ZVELA_FLOAT32, 4, 4, 1, false},
        {"pack left out of a rank-4 tensor", {1, 2, 3, 3}, ZVELA_FLOAT32, 0, 4, 0, false},
        {"pack left out of an aligned tensor", {2, 3, 3}, ZVELA_FLOAT32, 0, 0, 1, false},
        {"pack of 3", {1, 2, 3, 3}, ZVELA_INT8, 3, 3, 0, false},
        {"flag of 2", {1, 2, 3, 3}, ZVELA_FLOAT32, 1, 4, 2, false},
    };
    for (const Case& c : cases) {
        // Both kinds of tensor go through the same table, so a constant, which brings its own
        // bytes, has to meet the same record rules as a tensor without data.
        for (bool constant : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (constant ? " (constant)" : ""));
            zvt::ModelBuilder b;
            b.input("x", {1});
            // 4096 bytes exceed the largest span in the table, 288 bytes for the aligned float
            // pack-4 case, so a refused constant is not refused for being short of data.
            zvt::TensorSpec& t = constant ? b.constant("t", c.dims, c.dtype, zvt::Bytes(4096))
                                          : b.tensor("t", c.dims, c.dtype);
            t.pack = c.pack;
            t.elem_size = c.elem_size;
            t.aligned = c.aligned;
            b.tensor("y", {1});
            b.node("Identity", {"x"}, {"y"});
            b.output("y");
            zvt::LogCapture log;
            EXPECT_EQ(load(b.finish()), c.accepted ? 0 : ZVELA_BAD_ARGUMENT);
            if (!c.accepted) {
                // The message must name t, which rules out a refusal caused by x or y.
                EXPECT_NE(log.text().find("model: tensor t"), std::string::npos);
            }
        }
    }
}

TEST_F(LoadCheck, ConstantsHoldTheirStoredSpan) {
    // Two aligned 3x3 float planes span 96 bytes though they hold 72 bytes of values.
    zvt::LogCapture log;
    // 72 bytes hold the values without the gaps between planes, 95 is one byte short and 96 is the
    // exact span, so the limit is pinned from both sides.
    for (size_t have : {72u, 95u, 96u}) {
        zvt::ModelBuilder b;
        b.constant("c", {1, 2, 3, 3}, ZVELA_FLOAT32, zvt::Bytes(have)).aligned = 1;
        b.tensor("y", {1, 2, 3, 3});
        b.node("Align", {"c"}, {"y"});
        b.output("y");
        EXPECT_EQ(load(b.finish()), have == 96 ? 0 : ZVELA_BAD_ARGUMENT) << have;
    }
}

// Int8 layout conversions through a model: plain planes to planes of 8-channel elements (layout
// 3), those to channel-last positions (layout 4), and channel-last back to plain planes directly
// and through pack-8 planes.
TEST_F(LoadCheck, Int8PackingPathsThroughTheModel) {
    // 16 channels divide evenly by 8, giving two groups, and are already a multiple of 4, so the
    // channel-last tensor needs no rounding and its positions lie exactly `c` bytes apart. The
    // comparison below depends on that.
    const uint32_t c = 16, h = 1, w = 3, plane = h * w;
    const Dims dims = {1, c, h, w}, grouped = {1, c / 8, h, w};
    zvt::Bytes x(c * plane);
    // The largest value is 47 * 5 + 1 = 236, so nothing wraps and all 48 bytes differ; any swapped
    // pair would be noticed.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint8_t>(i * 5 + 1);

    zvt::ModelBuilder b;
    b.input("x", dims, ZVELA_INT8);
    zvt::TensorSpec& g8 = b.tensor("g8", grouped, ZVELA_INT8);
    g8.pack = 8, g8.layout = 3;
    b.tensor("last", dims, ZVELA_INT8).layout = 4;
    b.tensor("planes", dims, ZVELA_INT8);
    b.tensor("q8", grouped, ZVELA_INT8).pack = 8;
    b.tensor("y", dims, ZVELA_INT8);
    b.node("Packing", {"x"}, {"g8"});
    b.node("Packing", {"g8"}, {"last"});
    b.node("Packing", {"last"}, {"planes"});
    b.node("Packing", {"last"}, {"q8"});
    b.node("Packing", {"q8"}, {"y"});
    // The order of these calls fixes the indexes used below: 0 is last, 1 is planes and 2 is y.
    b.output("last").output("planes").output("y");
    zvt::TensorData xd;
    xd.dims = dims, xd.dtype = ZVELA_INT8, xd.data = x;
    const auto r = zvt::run_model(b.finish(), {xd});
    ASSERT_EQ(r.status, 0) << r.stage;
    // Channel-last data keeps the channels of one position together, while `x` keeps the positions
    // of one channel together. For p = 1 and ch = 2, output byte 18 must equal x[7], which is 36.
    for (uint32_t p = 0; p < plane; ++p)
        for (uint32_t ch = 0; ch < c; ++ch)
            EXPECT_EQ(r.outputs[0].data[p * c + ch], x[ch * plane + p]) << p << " " << ch;
    EXPECT_EQ(r.outputs[1].data, x);
    EXPECT_EQ(r.outputs[2].data, x);
}

TEST_F(LoadCheck, FloatPackingThroughTheModelAtRankThreeAndAlignedRankFour) {
    {
        std::vector<float> v = {0, 1, 2, 3, 4, 5, 6, 7};
        zvt::ModelBuilder b;
        b.input("x", {1, 1, 8});
        // The last axis counts elements of four floats, so 2 here holds the same 8 values as the 8
        // of x and y.
        b.tensor("mid", {1, 1, 2}).pack = 4;
        b.tensor("y", {1, 1, 8});
        b.node("Packing", {"x"}, {"mid"});
        b.node("Packing", {"mid"}, {"y"});
        b.output("y");
        const auto r = zvt::run_model(b.finish(), {zvt::f32({1, 1, 8}, v)});
        ASSERT_EQ(r.status, 0) << r.stage;
        // The packed tensor is not an output, so this checks the round trip and not the order of
        // values inside `mid`.
        EXPECT_EQ(r.outputs[0].as<float>(), v);
    }
    {
        // Aligned 3x3 planes through pack 4 and back, fed and read through Align.
        const Dims dims = {1, 8, 3, 3};
        std::vector<float> v(72);
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(i);
        zvt::ModelBuilder b;
        b.input("x", dims);
        b.tensor("a", dims).aligned = 1;
        // The 8 channels become 2 groups of 4. A 3x3 plane of 16-byte elements is 144 bytes,
        // already a multiple of 16, so `mid` has no gaps, while the planes of a and back step by
        // 48 bytes for 36 bytes of values. The Packing nodes therefore have to step differently on
        // their two sides.
        zvt::TensorSpec& m = b.tensor("mid", {1, 2, 3, 3});
        m.pack = 4, m.aligned = 1;
        b.tensor("back", dims).aligned = 1;
        b.tensor("y", dims);
        b.node("Align", {"x"}, {"a"});
        b.node("Packing", {"a"}, {"mid"});
        b.node("Packing", {"mid"}, {"back"});
        b.node("Align", {"back"}, {"y"});
        b.output("y");
        const auto r = zvt::run_model(b.finish(), {zvt::f32(dims, v)});
        ASSERT_EQ(r.status, 0) << r.stage;
        EXPECT_EQ(r.outputs[0].as<float>(), v);
    }
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so keep the suffix when
// renaming.
class PackingDeathTest : public zvt::LibraryTest {};

TEST_F(PackingDeathTest, ChannelLastToPlanesOfPackEightLayoutsStopsThePass) {
    // Both tensors hold 16 bytes and the model loads; it is the forward pass that stops with -1.
    // The same conversion into pack-8 planes with the layout left at its default works in the
    // tests around this one.
    for (uint8_t layout : {2, 3}) {
        zvt::ModelBuilder b;
        b.input("x", {1, 8, 1, 2}, ZVELA_INT8).layout = 4;
        zvt::TensorSpec& y = b.tensor("y", {1, 1, 1, 2}, ZVELA_INT8);
        y.pack = 8, y.layout = layout;
        b.node("Packing", {"x"}, {"y"});
        b.output("y");
        const zvt::Bytes model = b.finish();
        zvt::TensorData x;
        x.dims = {1, 8, 1, 2}, x.dtype = ZVELA_INT8, x.data = zvt::Bytes(16, 1);
        ZVT_EXPECT_ABORT(zvt::run_model(model, {x}), "forward error code :-1");
    }
}

TEST(GuardedBufferDeathTest, OneBytePastTheEndFaults) {
    zvt::GuardedBuffer b(13);
    // Index 12 is the last valid byte. Writing it first shows that the protected page starts right
    // after the 13 bytes and not earlier, even at such an odd size. The kernel tests below need
    // this to turn an overrun of one byte into a crash.
    b.data()[12] = 1;
    EXPECT_DEATH(b.data()[13] = 1, "");
}

// Every layout kernel on tensors whose storage ends at a protected page.
TEST(KernelsStayInTheirSpan, Align) {
    // The first two cases have gaps when aligned: 36-byte planes step by 48 and 5-byte planes by
    // 16. The two packed cases have 48-byte planes, so their dense and aligned spans are equal.
    const struct {
        Dims dims;
        uint32_t dtype;
        uint8_t pack;
    } cases[] = {{{1, 2, 3, 3}, ZVELA_FLOAT32, 1},
                 {{2, 3, 1, 5}, ZVELA_INT8, 1},
                 {{1, 2, 3, 1}, ZVELA_FLOAT32, 4},
                 {{1, 1, 2, 3}, ZVELA_INT8, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dtype) + " pack " + std::to_string(c.pack));
        Guarded dense(record(c.dims, c.dtype, c.pack)), aligned(record(c.dims, c.dtype, c.pack, 1));
        Guarded back(record(c.dims, c.dtype, c.pack));
        fill_pattern(dense);
        ASSERT_EQ(zvela::align_arm(&dense.t, &aligned.t), 0);
        ASSERT_EQ(zvela::align_arm(&aligned.t, &back.t), 0);
        // The aligned copy in the middle is not compared, since its gaps hold no tensor values.
        // Both ends are dense, so their whole buffers can be compared.
        EXPECT_EQ(back.buf.bytes(), dense.buf.bytes());
        // Other ranks copy their dense bytes.
        Guarded flat(record({3, 5}, c.dtype, 1)), copy(record({3, 5}, c.dtype, 1));
        fill_pattern(flat);
        ASSERT_EQ(zvela::align_arm(&flat.t, &copy.t), 0);
        EXPECT_EQ(copy.buf.bytes(), flat.buf.bytes());
    }
}

TEST(KernelsStayInTheirSpan, Packing) {
    struct Case {
        const char* what;
        Tensor in, out;
    };
    // Packing divides the channel count by the pack, and the rank-3 cases divide the last axis.
    // The channel-last records with 3 and 6 channels have spans rounded up to 4 and 8 channels, so
    // their buffers are larger than the plane side: 32 bytes against 24, and 24 against 18.
    const Case cases[] = {
        {"float rank 3, 1 to 4", record({1, 1, 8}, ZVELA_FLOAT32, 1),
         record({1, 1, 2}, ZVELA_FLOAT32, 4)},
        {"float rank 3, 4 to 1", record({1, 1, 2}, ZVELA_FLOAT32, 4),
         record({1, 1, 8}, ZVELA_FLOAT32, 1)},
        {"float 1 to 4", record({2, 8, 3, 3}, ZVELA_FLOAT32, 1),
         record({2, 2, 3, 3}, ZVELA_FLOAT32, 4)},
        {"float 1 to 4 aligned", record({1, 8, 3, 3}, ZVELA_FLOAT32, 1, 1),
         record({1, 2, 3, 3}, ZVELA_FLOAT32, 4, 1)},
        {"float 4 to 1 aligned", record({1, 2, 3, 3}, ZVELA_FLOAT32, 4, 1),
         record({1, 8, 3, 3}, ZVELA_FLOAT32, 1, 1)},
        {"int8 1 to 8", record({2, 16, 1, 3}, ZVELA_INT8, 1), record({2, 2, 1, 3}, ZVELA_INT8, 8)},
        {"int8 8 to 1 aligned", record({1, 2, 3, 3}, ZVELA_INT8, 8, 1),
         record({1, 16, 3, 3}, ZVELA_INT8, 1, 1)},
        {"int8 planes to channel-last", record({2, 3, 2, 2}, ZVELA_INT8, 1),
         record({2, 3, 2, 2}, ZVELA_INT8, 1, 0, 4)},
        {"int8 channel-last to planes", record({1, 6, 1, 3}, ZVELA_INT8, 1, 0, 4),
         record({1, 6, 1, 3}, ZVELA_INT8, 1)},
        {"int8 channel-last to pack 8", record({1, 16, 1, 3}, ZVELA_INT8, 1, 0, 4),
         record({1, 2, 1, 3}, ZVELA_INT8, 8)},
        {"int8 pack-8 planes to channel-last", record({1, 2, 1, 3}, ZVELA_INT8, 8, 0, 3),
         record({1, 16, 1, 3}, ZVELA_INT8, 1, 0, 4)},
    };
    for (const Case& c : cases) {
        Guarded in(c.in), out(c.out, 0xEE);
        fill_pattern(in);
        // Just the status is checked, together with the absence of a fault at the protected page.
        // The converted values are compared in the tests that run Packing through a model.
        EXPECT_EQ(zvela::packing_arm(&in.t, &out.t), 0) << c.what;
    }
}

TEST(KernelsStayInTheirSpan, Transpacking) {
    struct Case {
        Tensor in, out;
    };
    // The conversion swaps the last two axes while packing: the 16 values of the last axis become
    // 2 groups of 8 on axis 1, and the 3 moves to the end. Input and output spans match in each
    // case, 48 bytes for int8 and 96 for float.
    const Case cases[] = {
        {record({1, 3, 16}, ZVELA_INT8, 1), record({1, 2, 3}, ZVELA_INT8, 8)},
        {record({1, 2, 3}, ZVELA_INT8, 8), record({1, 3, 16}, ZVELA_INT8, 1)},
        {record({1, 2, 3}, ZVELA_FLOAT32, 4), record({1, 3, 8}, ZVELA_FLOAT32, 1)},
    };
    for (const Case& c : cases) {
        Guarded in(c.in), out(c.out, 0xEE);
        fill_pattern(in);
        // The cast makes the pack print as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(zvela::transpacking_arm(&in.t, &out.t), 0) << int(c.in.pack);
    }
}

TEST(KernelsStayInTheirSpan, BorderPaddingAndCropping) {
    const struct {
        uint8_t pack, aligned;
        int type;
    } cases[] = {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 2}, {4, 1, 0}, {4, 1, 1}, {4, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE("pack " + std::to_string(c.pack) + " aligned " + std::to_string(c.aligned) +
                     " type " + std::to_string(c.type));
        const uint32_t groups = c.pack == 4 ? 2 : 3;
        // With pack 1 and the aligned flag, a 3 x 5 plane is 60 bytes in a 64-byte step. With pack
        // 4 it is 240 bytes and leaves no gap.
        Guarded src(record({1, groups, 3, 5}, ZVELA_FLOAT32, c.pack, c.aligned));
        fill_pattern(src);
        // Borders 1, 2, 2, 1 make a 6 x 8 plane.
        Guarded dst(record({1, groups, 6, 8}, ZVELA_FLOAT32, c.pack, c.aligned));
        zvela::copy_make_border(&src.t, &dst.t, 1, 2, 2, 1, c.type, 0.5f);
        EXPECT_EQ(zvt::dims_of(dst.t.shape), (Dims{1, groups, 6, 8}));
        Guarded same(record({1, groups, 3, 5}, ZVELA_FLOAT32, c.pack, c.aligned));
        // Zero borders must give a plain copy for each border type. The comparison covers the
        // whole span, so with aligned pack-1 planes the 4 patterned bytes after each plane have to
        // arrive too.
        zvela::copy_make_border(&src.t, &same.t, 0, 0, 0, 0, c.type, 0.0f);
        EXPECT_EQ(same.buf.bytes(), src.buf.bytes());
        // The cut is tried on pack-4 tensors only. Those cases are all aligned, which is why the
        // record for `cut` can fix the flag at 1; an unaligned pack-4 case would need it passed
        // through.
        if (c.pack != 4) continue;
        // And cut back to the source plane.
        Guarded cut(record({1, groups, 3, 5}, ZVELA_FLOAT32, 4, 1));
        ASSERT_EQ(zvela::copy_cut_border(&dst.t, &cut.t, 1, 2, 2, 1), 0);
        EXPECT_EQ(cut.buf.bytes(), src.buf.bytes());
    }
}

TEST(KernelsStayInTheirSpan, PadIntoWorkspace) {
    const struct {
        uint8_t pack, src_aligned, dst_aligned;
    } cases[] = {{1, 0, 0}, {1, 1, 1}, {1, 1, 0}, {8, 0, 0}, {8, 1, 1}, {8, 0, 1}};
    zvt::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE("pack " + std::to_string(c.pack) + " aligned " +
                     std::to_string(c.src_aligned) + std::to_string(c.dst_aligned));
        Guarded src(record({1, 2, 3, 3}, ZVELA_INT8, c.pack, c.src_aligned));
        fill_pattern(src);
        // A workspace of exactly what the call asks for: one byte less is refused.
        Tensor want = record({1, 2, 4, 6}, ZVELA_INT8, c.pack, c.dst_aligned);
        // The padding 0, 1, 1, 2 turns 3x3 into 4x6. For pack 1 that is 2 * 24 = 48 bytes dense,
        // or 2 * 32 = 64 aligned; for pack 8 it is 384 either way.
        uint64_t need = zvela::tensor_span_bytes(&want);
        // The byte planes follow the source's aligned steps: the second starts at 32.
        if (c.src_aligned && !c.dst_aligned) need = 32 + 24;
        for (uint64_t room : {need - 1, need}) {
            zvt::GuardedBuffer ws(room, 0x55);
            // The destination starts with the unpadded 3x3 dims; the call is given the padding and
            // works out the larger plane from it.
            Tensor dst = record({1, 2, 3, 3}, ZVELA_INT8, c.pack, c.dst_aligned);
            dst.data = ws.data();
            // The cursor is an address held as an integer, and the limit passed with it is the end
            // of the same buffer. It is set afresh for each room size, since the call receives a
            // pointer to it and can move it.
            uint64_t cursor = reinterpret_cast<uintptr_t>(ws.data());
            const int rc =
                zvela::pad_into_workspace(&src.t, &dst, &cursor, cursor + room, 0, 1, 1, 2, 9);
            // Acceptance at exactly `need` bytes also exercises the bound on writes, because the
            // workspace ends at a protected page.
            EXPECT_EQ(rc, room == need ? 0 : ZVELA_BAD_ARGUMENT) << room;
        }
    }
}

}  // namespace
