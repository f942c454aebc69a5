// Rules that keep a crafted model from reaching a kernel with sizes, offsets or types the kernel
// cannot honour: the load check, the binary operand check, stride arithmetic and in-place copies.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "c_api/zmodel.h"
#include "ops/arm/arith_arm.h"
#include "ops/arm/broadcast_binary.h"
#include "ops/arm/compress.h"
#include "ops/arm/lppool.h"
#include "ops/arm/lstm.h"
#include "ops/arm/pad.h"
#include "ops/arm/pool2d.h"
#include "ops/arm/recurrent_int8.h"
#include "ops/arm/reversesequence.h"
#include "ops/arm/roi_pool.h"
#include "ops/arm/scatter.h"
#include "support/attrs.h"
#include "support/fatal_guard.h"
#include "support/node_model.h"
#include "support/op_harness.h"
#include "support/published_list_op.h"
#include "support/ref_recurrent_int8.h"
#include "support/runner.h"

namespace {

using zvela::Tensor;
using zvt::Bytes;

class UntrustedModel : public zvt::LibraryTest {};

int load_status(const Bytes& b) {
    zModel* m = nullptr;
    const int rc = zModelInitWithOption(&m, b.data(), b.size(), nullptr);
    if (m) zModelFini(m);
    return rc;
}

// One Add node x + x -> y; the case edits y's record.
Bytes add_model(const std::function<void(zvt::TensorSpec&)>& edit) {
    zvt::ModelBuilder b;
    b.input("x", {4});
    edit(b.tensor("y", {4}));
    b.node("Add", {"x", "x"}, {"y"});
    b.output("y");
    b.arena_size(256);
    return b.finish();
}

TEST_F(UntrustedModel, LoadRefusesRecordsNoKernelCanHonour) {
    struct Case {
        const char* what;
        std::function<void(zvt::TensorSpec&)> edit;
        int status;
    };
    const Case cases[] = {
        {"aligned float offset", [](zvt::TensorSpec& t) { t.offset = 16; }, 0},
        {"float at offset 3", [](zvt::TensorSpec& t) { t.offset = 3; }, ZVELA_BAD_ARGUMENT},
        {"float at offset 9", [](zvt::TensorSpec& t) { t.offset = 9; }, ZVELA_BAD_ARGUMENT},
        {"int64 at offset 4",
         [](zvt::TensorSpec& t) {
             t.dtype = ZVELA_INT64;
             t.offset = 4;
         },
         ZVELA_BAD_ARGUMENT},
        {"uint16 at offset 3",
         [](zvt::TensorSpec& t) {
             t.dtype = ZVELA_UINT16;
             t.offset = 3;
         },
         ZVELA_BAD_ARGUMENT},
        {"int8 at an odd offset is fine",
         [](zvt::TensorSpec& t) {
             t.dtype = ZVELA_INT8;
             t.offset = 3;
         },
         0},
        // 0x01000001 keeps 1 in its low 16 bits.
        {"type code that truncates to float32", [](zvt::TensorSpec& t) { t.dtype = 0x01000001; },
         ZVELA_BAD_ARGUMENT},
        {"zero dimension, small rest",
         [](zvt::TensorSpec& t) {
             t.dims = {0, 5, 7};
         },
         0},
        {"huge dimensions after a zero",
         [](zvt::TensorSpec& t) {
             t.dims = {1, 0, 4000000000u, 4000000000u};
         },
         ZVELA_BAD_ARGUMENT},
        {"rank-4 tensor with pack 0",
         [](zvt::TensorSpec& t) {
             t.dims = {1, 1, 32770, 2};
             t.pack = 0;
         },
         ZVELA_BAD_ARGUMENT},
    };
    for (const Case& c : cases) EXPECT_EQ(load_status(add_model(c.edit)), c.status) << c.what;
}

TEST_F(UntrustedModel, NodeWithoutOutputsIsRefusedAtLoad) {
    zvt::ModelBuilder b;
    b.input("x", {4});
    b.tensor("y", {4});
    b.node("Relu", {"x"}, {});
    b.node("Relu", {"x"}, {"y"});
    b.output("y");
    EXPECT_EQ(load_status(b.finish()), ZVELA_BAD_ARGUMENT);
}

// Shape inference of a node given fewer inputs than its operator reads answers a status before
// it looks at any input.
TEST_F(UntrustedModel, ShapeQueryRefusesNodesWithTooFewInputs) {
    zvt::AbortReturns fatal_returns;
    const char* ops[] = {
        "GlobalAveragePool", "GlobalMaxPool", "GlobalLpPool", "MaxPool", "AveragePool",
        "MaxUnPool",         "Det",           "Einsum",       "Gemm"};
    int reached = 0;
    for (const char* op : ops) {
        zvt::ModelBuilder b;
        b.tensor("y", {1, 1, 2, 2});
        b.node(op, {}, {"y"}, Bytes(64, 0));
        b.output("y");
        const Bytes model = b.finish();
        zvt::Session s;
        std::string stage;
        if (s.open(model, {}, stage) != 0) continue;  // refused at init: also sound
        ShapeBlock shape{};
        EXPECT_NE(zGetRuntimeOutputShape(s.exec, 0, &shape), 0) << op;
        ++reached;
    }
    EXPECT_GE(reached, 5) << "most of these operators accept a record of zeros at init";
}

// A float kernel never writes into an output recorded with a narrower element type (which the
// loader lets sit at any offset): an element-wise kernel and a float product.
TEST_F(UntrustedModel, FloatKernelRefusesAnOutputOfAnotherWidth) {
    zvt::AbortReturns fatal_returns;
    for (const char* op : {"Sigmoid", "Gemm"}) {
        const bool binary = std::string(op) == "Gemm";
        for (uint32_t y_type :
             {uint32_t{ZVELA_INT8}, uint32_t{ZVELA_UINT16}, uint32_t{ZVELA_FLOAT32}}) {
            zvt::ModelBuilder b;
            b.input("x", {2, 2});
            b.tensor("y", {2, 2}, y_type).offset = y_type == ZVELA_FLOAT32 ? 16 : 2;
            if (binary)
                b.node(op, {"x", "x"}, {"y"}, zvt::record_bytes(zvt::GemmAttrs{{0, 0}, 0, 0}));
            else
                b.node(op, {"x"}, {"y"});
            b.output("y");
            b.arena_size(64);
            const zvt::RunResult r = zvt::run_model(b.finish(), {zvt::zeros({2, 2})});
            EXPECT_EQ(r.status, y_type == ZVELA_FLOAT32 ? 0 : ZVELA_NOT_SUPPORTED)
                << op << " into type " << y_type;
        }
    }
}

// An element type the vocabulary does not know spans no bytes, so such an output fits any arena;
// the one-byte-per-element quantisers must count its bytes, not only its elements.
TEST_F(UntrustedModel, QuantiserRefusesAnOutputWithoutBytes) {
    zvt::AbortReturns fatal_returns;
    for (uint32_t y_type : {uint32_t{ZVELA_UINT8}, uint32_t{120}}) {
        zvt::ModelBuilder b;
        b.input("x", {64}, ZVELA_INT8);
        b.tensor("y", {64}, y_type);
        b.node("QuantizeConvert", {"x"}, {"y"}, zvt::AttrWriter().u32(ZVELA_UINT8).bytes());
        b.output("y");
        b.arena_size(y_type == ZVELA_UINT8 ? 64 : 16);
        const zvt::RunResult r = zvt::run_model(b.finish(), {zvt::zeros({64}, ZVELA_INT8)});
        EXPECT_EQ(r.status, y_type == ZVELA_UINT8 ? 0 : ZVELA_SHAPE_DISAGREES) << y_type;
    }
}

Tensor host_tensor(uint16_t dtype, const std::vector<uint32_t>& dims, void* data) {
    Tensor t{};
    t.dtype = dtype;
    t.name = "t";
    t.shape = zvt::shape_of(dims);
    t.data = data;
    t.pack = 1;
    return t;
}

TEST(BinaryOperandCheck, ComparesTypesAndBytes) {
    std::vector<uint8_t> a_buf(64), b_buf(64), y_buf(64);
    struct Case {
        const char* what;
        uint16_t b_type;
        std::vector<uint32_t> b_dims;
        bool b_has_data;
        uint16_t y_type;
        std::vector<uint32_t> y_dims;
        int status;
    };
    const Case cases[] = {
        {"matching float tensors", ZVELA_FLOAT32, {2, 4}, true, ZVELA_FLOAT32, {2, 4}, 0},
        {"broadcast row", ZVELA_FLOAT32, {4}, true, ZVELA_FLOAT32, {2, 4}, 0},
        {"second operand int64",
         ZVELA_INT64,
         {2, 4},
         true,
         ZVELA_FLOAT32,
         {2, 4},
         ZVELA_INPUT_MISMATCH},
        {"second operand of unknown type",
         18,
         {2, 4},
         true,
         ZVELA_FLOAT32,
         {2, 4},
         ZVELA_INPUT_MISMATCH},
        {"second operand without storage",
         ZVELA_FLOAT32,
         {2, 4},
         false,
         ZVELA_FLOAT32,
         {2, 4},
         ZVELA_SHAPE_DISAGREES},
        // Eight int8 elements are 8 bytes; the float loop writes 32.
        {"output of the same count but narrower type",
         ZVELA_FLOAT32,
         {2, 4},
         true,
         ZVELA_INT8,
         {2, 4},
         ZVELA_SHAPE_DISAGREES},
        // Enough bytes, but 1-byte elements: the float stores would be misaligned.
        {"narrower output type with room for the bytes",
         ZVELA_FLOAT32,
         {2, 4},
         true,
         ZVELA_INT8,
         {8, 4},
         ZVELA_SHAPE_DISAGREES},
        {"output of unknown type", ZVELA_FLOAT32, {2, 4}, true, 99, {2, 4}, ZVELA_SHAPE_DISAGREES},
        {"output too short",
         ZVELA_FLOAT32,
         {2, 4},
         true,
         ZVELA_FLOAT32,
         {4},
         ZVELA_SHAPE_DISAGREES},
    };
    for (const Case& c : cases) {
        const Tensor a = host_tensor(ZVELA_FLOAT32, {2, 4}, a_buf.data());
        const Tensor b = host_tensor(c.b_type, c.b_dims, c.b_has_data ? b_buf.data() : nullptr);
        const Tensor y = host_tensor(c.y_type, c.y_dims, y_buf.data());
        EXPECT_EQ(zvela::check_binary_output(&a, &b, &y), c.status) << c.what;
    }
}

TEST(BroadcastStrides, HugeExtentsAfterAZeroDoNotOverflow) {
    // The output is empty; the strides past the zero are never used but must still be computed
    // without signed overflow (the sanitizer build fails on it).
    const ShapeBlock a = zvt::shape_of({0, 4000000000u, 4000000000u, 4000000000u});
    const ShapeBlock b = zvt::shape_of({1});
    const zvela::BroadcastAxes ax(&a, &b);
    EXPECT_EQ(ax.total, 0);
    EXPECT_EQ(ax.a_stride[3], 1);
    EXPECT_EQ(ax.a_stride[2], 4000000000);
}

TEST(IndexedWriters, EmptyTuplesAllocateNothingPerTuple) {
    // Indices of shape [2^32 - 1, 0] hold no values, so their tuple count is backed by nothing: the
    // updates check refuses it without a per-tuple table being allocated first.
    std::vector<float> data = {1, 2, 3, 4};
    int64_t no_index = 0;
    const Tensor x = host_tensor(ZVELA_FLOAT32, {4}, data.data());
    const Tensor i = host_tensor(ZVELA_INT64, {4294967295u, 0}, &no_index);
    const Tensor u = host_tensor(ZVELA_FLOAT32, {4}, data.data());
    Tensor y = host_tensor(ZVELA_FLOAT32, {4}, data.data());
    EXPECT_EQ(zvela::scatternd_arm(&x, &i, &u, &y), ZVELA_SHAPE_DISAGREES);
}

TEST(PoolWindows, FarStridesStartPastTheInputNotBeforeIt) {
    // A record's stride can put a window's start past 2^31 columns; narrowed unclamped, the start
    // turned negative and the window read before the row.
    const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint32_t k[2] = {2, 2}, s[2] = {570425346u, 539111469u};
    const int32_t pads[4] = {0, 0, 0, 1681981441};
    std::vector<float> y(5, -1.0f);
    zvela::maxpool2d_f32(x.data(), y.data(), 1, 1, 4, 4, k, s, pads, true);
    EXPECT_EQ(y, (std::vector<float>{6, zvela::kGenericMaxEmpty, zvela::kGenericMaxEmpty,
                                     zvela::kGenericMaxEmpty, zvela::kGenericMaxEmpty}));
    zvela::avgpool2d_f32(x.data(), y.data(), 1, 1, 4, 4, k, s, pads, true);
    EXPECT_EQ(y, (std::vector<float>{3.5f, 0, 0, 0, 0}));
}

TEST(CompressInPlace, OutputOverItsInputKeepsTheSelectedSlices) {
    // An arena plan may put the output on the input: every kept slice moves to a lower or equal
    // address (the leading ones onto
    // themselves), so the copy must tolerate overlap.
    std::vector<float> buf = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<uint8_t> keep = {1, 1, 0, 1, 1, 0};
    const Tensor x = host_tensor(ZVELA_FLOAT32, {6, 2}, buf.data());
    const Tensor cond = host_tensor(ZVELA_BOOL, {6}, keep.data());
    Tensor y = host_tensor(ZVELA_FLOAT32, {4, 2}, buf.data());
    ASSERT_EQ(zvela::compress_arm(&x, &cond, &y, 0, false), 0);
    EXPECT_EQ(std::vector<float>(buf.begin(), buf.begin() + 8),
              (std::vector<float>{1, 2, 3, 4, 7, 8, 9, 10}));
}

// The index-driven writers copy x into y before they write: when a plan puts y over the indices,
// lengths or condition, the values checked beforehand are the ones used, not the bytes the copy
// left there.
TEST(IndexedWriters, OutputOverTheIndicesUsesTheCheckedValues) {
    std::vector<float> data = {1, 2, 3, 4, 5, 6};
    std::vector<float> upd = {10, 20, 30, 40};
    {
        std::vector<int64_t> idx = {1, 0, 1, 0};
        const Tensor x = host_tensor(ZVELA_FLOAT32, {2, 2}, data.data());
        const Tensor i = host_tensor(ZVELA_INT64, {2, 2}, idx.data());
        const Tensor u = host_tensor(ZVELA_FLOAT32, {2, 2}, upd.data());
        Tensor y = host_tensor(ZVELA_FLOAT32, {2, 2}, idx.data());
        ASSERT_EQ(zvela::scatterelements_arm(&x, &i, &u, &y, 0), 0);
        const auto* out = reinterpret_cast<const float*>(idx.data());
        EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 40, 30, 4}));
    }
    {
        std::vector<int64_t> idx = {3, 0};
        const Tensor x = host_tensor(ZVELA_FLOAT32, {4}, data.data());
        const Tensor i = host_tensor(ZVELA_INT64, {2, 1}, idx.data());
        const Tensor u = host_tensor(ZVELA_FLOAT32, {2}, upd.data());
        Tensor y = host_tensor(ZVELA_FLOAT32, {4}, idx.data());
        ASSERT_EQ(zvela::scatternd_arm(&x, &i, &u, &y), 0);
        const auto* out = reinterpret_cast<const float*>(idx.data());
        EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{20, 2, 3, 10}));
    }
    {
        // Writing 1.0f over the condition would turn its third and fourth entries on.
        std::vector<uint8_t> keep = {1, 0, 0, 0};
        const Tensor x = host_tensor(ZVELA_FLOAT32, {4}, data.data());
        const Tensor cond = host_tensor(ZVELA_BOOL, {4}, keep.data());
        Tensor y = host_tensor(ZVELA_FLOAT32, {1}, keep.data());
        ASSERT_EQ(zvela::compress_arm(&x, &cond, &y, 0, false), 0);
        EXPECT_EQ(*reinterpret_cast<const float*>(keep.data()), 1.0f);
    }
    // Time-major [3, 2]: entry 0 reversed over 3 steps, entry 1 over 2. y over the lengths, then
    // y in place over x.
    const std::vector<float> reversed = {5, 4, 3, 2, 1, 6};
    {
        std::vector<int64_t> lens = {3, 2, 0};
        const Tensor x = host_tensor(ZVELA_FLOAT32, {3, 2}, data.data());
        const Tensor l = host_tensor(ZVELA_INT64, {2}, lens.data());
        Tensor y = host_tensor(ZVELA_FLOAT32, {3, 2}, lens.data());
        ASSERT_EQ(zvela::reversesequence_arm(&x, &l, &y, false), 0);
        const auto* out = reinterpret_cast<const float*>(lens.data());
        EXPECT_EQ(std::vector<float>(out, out + 6), reversed);
    }
    {
        std::vector<float> buf = data;
        std::vector<int64_t> lens = {3, 2};
        const Tensor x = host_tensor(ZVELA_FLOAT32, {3, 2}, buf.data());
        const Tensor l = host_tensor(ZVELA_INT64, {2}, lens.data());
        Tensor y = host_tensor(ZVELA_FLOAT32, {3, 2}, buf.data());
        ASSERT_EQ(zvela::reversesequence_arm(&x, &l, &y, false), 0);
        EXPECT_EQ(buf, reversed);
    }
}

#pragma pack(push, 1)
struct LstmAttrs {
    uint8_t direction;
    uint8_t layout;
    uint8_t unused[2];
    uint32_t hidden_size;
};
#pragma pack(pop)

class OutputOverInputs : public zvt::LibraryTest {};

// Regions, unpooling indices and sequence lengths steer reads and writes after the output has
// been partly written; an output over them must not turn what it wrote into addresses. Every
// such case writes the very value that would have addressed past the end. Copies from data that
// the output partly covers must not be overlapping memcpy calls.
TEST_F(OutputOverInputs, KernelsUseTheCheckedValuesAndOverlapSafeCopies) {
    {
        // Region 0's eight channels land over region 1's batch index and box; a scale of 0
        // keeps every box on the first cell whatever its coordinates read.
        std::vector<float> x(8), buf(16, 0.0f);
        for (size_t c = 0; c < x.size(); ++c) x[c] = 100.0f + static_cast<float>(c);
        const Tensor X = host_tensor(ZVELA_FLOAT32, {1, 8, 1, 1}, x.data());
        const Tensor rois = host_tensor(ZVELA_FLOAT32, {2, 5}, buf.data());
        Tensor Y = host_tensor(ZVELA_FLOAT32, {2, 8, 1, 1}, buf.data());
        ASSERT_EQ(zvela::maxroipool_arm(&X, &rois, &Y, zvela::MaxRoiPoolParams{1, 1, 0.0f}), 0);
        std::vector<float> want = x;
        want.insert(want.end(), x.begin(), x.end());
        EXPECT_EQ(buf, want);
    }
    {
        // Y starts in the high half of the second index; its first value makes that index huge.
        std::vector<uint32_t> words(8, 0);
        const int64_t idx[2] = {0, 1};
        std::memcpy(words.data(), idx, sizeof idx);
        std::vector<float> x = {7.0f, 9.0f};
        const Tensor X = host_tensor(ZVELA_FLOAT32, {2}, x.data());
        const Tensor I = host_tensor(ZVELA_INT64, {2}, words.data());
        Tensor Y = host_tensor(ZVELA_FLOAT32, {4}, words.data() + 3);
        ASSERT_EQ(zvela::maxunpool_arm(&X, &I, &Y), 0);
        std::vector<float> out(4);
        std::memcpy(out.data(), words.data() + 3, sizeof(float) * 4);
        EXPECT_EQ(out, (std::vector<float>{7, 9, 0, 0}));
    }
    {
        // Two items of lengths 1 and 0; the first item's hidden state lands over the second
        // length. Y must be what a plan with separate buffers gives.
        const auto run = [](bool state_over_lengths) {
            std::vector<float> x = {1, 1}, w(4, 1.0f), r(4, 1.0f), y(2, -1.0f), yh(2), yc(2), ws(8);
            std::vector<int64_t> lens = {1, 0};
            Tensor X = host_tensor(ZVELA_FLOAT32, {1, 2, 1}, x.data());
            Tensor W = host_tensor(ZVELA_FLOAT32, {1, 4, 1}, w.data());
            Tensor R = host_tensor(ZVELA_FLOAT32, {1, 4, 1}, r.data());
            Tensor L = host_tensor(ZVELA_INT64, {2}, lens.data());
            Tensor Y = host_tensor(ZVELA_FLOAT32, {1, 1, 2, 1}, y.data());
            Tensor Yh = host_tensor(ZVELA_FLOAT32, {1, 2, 1},
                                    state_over_lengths ? static_cast<void*>(&lens[1]) : yh.data());
            Tensor Yc = host_tensor(ZVELA_FLOAT32, {1, 2, 1}, yc.data());
            Tensor WS = host_tensor(ZVELA_FLOAT32, {8}, ws.data());
            Tensor none{};
            const auto attrs = zvt::record_bytes(LstmAttrs{0, 0, {0, 0}, 1});
            EXPECT_EQ(zvela::lstm_arm(&X, &W, &R, &none, &L, &none, &none, &Y, &Yh, &Yc,
                                      attrs.data(), &WS),
                      0);
            return y;
        };
        const std::vector<float> separate = run(false);
        EXPECT_NE(separate[0], 0.0f);
        EXPECT_EQ(run(true), separate);
    }
    {
        // The same for the int8 GRU: the first item's float state lands over the second length.
        const auto run = [](bool state_over_lengths) {
            std::vector<int8_t> x = {40, 40}, w = {50, -50, 50}, r(3, 50), y(2, -1);
            std::vector<int32_t> wb(3, 0), rb(3, 0);
            std::vector<int64_t> lens = {1, 0};
            std::vector<float> yh(2);
            std::vector<uint8_t> ws(64);
            zvt::RecurrentIntRecord rec;
            rec.hidden_size = 1;
            rec.state_scale = rec.r_scale = rec.input_scale = rec.w_scale = 16.0f;
            rec.y_scale = 100.0f;
            Tensor X = host_tensor(ZVELA_INT8, {1, 2, 1}, x.data());
            Tensor W = host_tensor(ZVELA_INT8, {3, 1}, w.data());
            Tensor R = host_tensor(ZVELA_INT8, {3, 1}, r.data());
            Tensor Wb = host_tensor(ZVELA_INT32, {3}, wb.data());
            Tensor Rb = host_tensor(ZVELA_INT32, {3}, rb.data());
            Tensor L = host_tensor(ZVELA_INT64, {2}, lens.data());
            Tensor Y = host_tensor(ZVELA_INT8, {1, 2, 1}, y.data());
            Tensor Yh = host_tensor(ZVELA_FLOAT32, {1, 2, 1},
                                    state_over_lengths ? static_cast<void*>(&lens[1]) : yh.data());
            Tensor WS = host_tensor(ZVELA_INT8, {64}, ws.data());
            Tensor none{};
            const auto attrs = zvt::record_bytes(rec);
            EXPECT_EQ(
                zvela::gru_int8_arm(&X, &none, &W, &R, &Wb, &Rb, &L, &Y, &Yh, attrs.data(), &WS),
                0);
            return y;
        };
        const std::vector<int8_t> separate = run(false);
        EXPECT_NE(separate[0], 0);
        EXPECT_EQ(run(true), separate);
    }
    {
        // In-place padding at the end: the output starts one element before the data.
        std::vector<float> buf = {0, 1, 2, 3, 4, 0};
        const int64_t pads[2] = {0, 2};
        const float fill = 9.0f;
        const Tensor X = host_tensor(ZVELA_FLOAT32, {4}, buf.data() + 1);
        Tensor Y = host_tensor(ZVELA_FLOAT32, {6}, buf.data());
        ASSERT_EQ(zvela::pad_arm(&X, pads, &Y, zvela::kPadConstant, &fill), 0);
        EXPECT_EQ(buf, (std::vector<float>{1, 2, 3, 4, 9, 9}));
    }
    {
        // Tile twice in place, the output starting one element before the data.
        zvt::HostTensor y({4}, ZVELA_FLOAT32, std::vector<float>{0, 5, 6, 0});
        zvt::HostTensor x({2}, ZVELA_FLOAT32);
        x.t.data = y.buf.data() + sizeof(float);
        zvt::HostTensor reps({1}, ZVELA_INT64, std::vector<int64_t>{2});
        zvt::OpHarness tile("Tile");
        ASSERT_EQ(tile.forward({&x, &reps}, {&y}), 0);
        EXPECT_EQ(y.as<float>(), (std::vector<float>{5, 6, 5, 6}));
    }
}

class FreshArena : public zvt::PublishListTest {};

// An operator may write fewer elements than its output's recorded length; the host then reads
// the rest, which must be the same on every executor rather than whatever the heap held.
TEST_F(FreshArena, UnwrittenOutputElementsReadAsZero) {
    const auto one = [](int32_t v) {
        return zvt::make_tensor<int32_t>({1}, ZVELA_INT32, std::vector<int32_t>{v});
    };
    const auto r =
        zvt::NodeModel{"Range", {}, {one(5), one(5), one(1)}, {{{2}, ZVELA_INT32}}}.run();
    ASSERT_EQ(r.status, 0) << r.stage;
    EXPECT_EQ(r.outputs[0].data, zvt::Bytes(8, 0));
}

}  // namespace
