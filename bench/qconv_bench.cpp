// The plain-layout int8 convolution, single thread, on the layers of the vision and speech
// models: GOP/s (2 x multiply-adds), the fraction of this core's four-lane float FMA peak, and
// x_float: how many times faster than the float dense engine on the same layer, timed back to
// back in the same run; the channel-packed int8 path on the first two layers beside both. Every
// depthwise table kernel also runs on its own on a 56 x 56 image of 32 channels. The
// channel-packed int8 depthwise runs its 112 x 112 x 32 layer through the dispatch (x_plain: how
// many times faster than the plain-layout int8 engine on the same layer), and each of its 3x3
// pack-8 kernels on its own on a 56 x 56 output of 32 channels. Each result is checked once
// against the naive int32 reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bench_limits.h"
#include "ops/arm/conv_arm.h"
#include "ops/arm/conv_nopack.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_ncnn.h"
#include "ops/arm/kernel_ncnn/conv_int8/depthwiseconv_neon_int8_nc.h"
#include "ops/arm/qlinear_conv.h"
#include "ops/arm/qlinear_conv_nopack.h"
#include "ops/arm/qlinear_dwconv_int8.h"
#include "support/pack4_layout.h"
#include "support/pack4_weights.h"
#include "support/pack_qconv.h"
#include "support/ref_qconv.h"
#include "support/ref_qconv_packed.h"
#include "support/tensor_record.h"
#include "tensor_helpers.h"

namespace {

// A convolution layer with a square kernel and one stride and padding for both directions; group
// equal to C makes it depthwise.
struct Layer {
    std::string name;
    uint32_t C, H, W, Cout, k, stride, pad, group;
    // Widens the layer to the full description: batch 1, dilation 1, and k, stride and pad
    // repeated for each direction or side.
    zvt::QConvShape shape() const {
        const int k_ = int(k), s = int(stride), p = int(pad);
        return {1, int(C), int(H), int(W), int(Cout), k_, k_, s, s, 1, 1, p, p, p, p, int(group)};
    }
    // Each output element sums (C / group) * k * k products. The 3x3 layer has 64 * 56 * 56
    // outputs of 64 * 9 products, 115605504 in all. The leading double keeps the whole product out
    // of 32-bit arithmetic.
    double macs() const {
        const zvt::QConvShape s = shape();
        return double(Cout) * s.oh() * s.ow() * (C / group) * k * k;
    }
};

// The record does not own data: the storage must outlive it. Fields not named here, the scale
// among them, stay zero until the caller sets them.
zvela::Tensor record(void* data, uint16_t dtype, std::initializer_list<uint32_t> dims) {
    zvela::Tensor t{};
    t.dtype = dtype;
    t.shape = zvela::make_shape(dims);
    t.pack = 1;
    t.data = data;
    return t;
}

// One layer's int8 and float tensors, records and workspaces.
struct Buffers {
    // The records below point into the vectors of this same object, so it is built in place and
    // used there; a copy's records would still refer to the source's storage.
    Layer l;
    zvt::QConvShape s;
    std::vector<int8_t> x, w, y;
    std::vector<int32_t> b;
    std::vector<float> xf, wf, bf, yf;
    std::vector<uint8_t> ws, wsf;
    zvela::Tensor X{}, Wt{}, B{}, Y{}, view{}, XF{}, WF{}, BF{}, YF{}, viewf{};
    zvela::ConvAttr a{};

    // Fills the int8 side first, then derives the float side from the same values, so that both
    // engines work on the same layer.
    explicit Buffers(const Layer& layer) : l(layer), s(layer.shape()) {
        x = zvt::random_ints<int8_t>(size_t(l.C) * l.H * l.W, -128, 127, 3);
        // A filter sees only the input channels of its own group: the depthwise layer has 32 * 1 *
        // 3 * 3 = 288 weights.
        w = zvt::random_ints<int8_t>(size_t(l.Cout) * (l.C / l.group) * l.k * l.k, -128, 127, 4);
        b = zvt::random_ints<int32_t>(l.Cout, -5000, 5000, 5);
        const uint32_t oh = uint32_t(s.oh()), ow = uint32_t(s.ow());
        y.assign(size_t(l.Cout) * oh * ow, 0);
        X = record(x.data(), zvela::kInt8, {1, l.C, l.H, l.W});
        Wt = record(w.data(), zvela::kInt8, {l.Cout, l.C / l.group, l.k, l.k});
        B = record(b.data(), zvela::kInt32, {l.Cout});
        Y = record(y.data(), zvela::kInt8, {1, l.Cout, oh, ow});
        // The scales multiply, so a sum is brought to the output by 0.05 / (16 * 16) =
        // 0.0001953125. A bias of 5000 thus moves a result by about one step.
        X.scale = 16.0f, Wt.scale = 16.0f, Y.scale = 0.05f;
        // All three entries are set to 1 before the first two are overwritten, so the third stays
        // neutral and the dilation stays 1 throughout.
        for (int i = 0; i < 3; ++i) a.dilations[i] = a.strides[i] = a.kernel_shape[i] = 1;
        a.kernel_shape[0] = a.kernel_shape[1] = l.k;
        a.strides[0] = a.strides[1] = l.stride;
        for (int i = 0; i < 4; ++i) a.pads[i] = l.pad;
        a.group = l.group;
        // correct() hands this same value to the reference; the two must agree for the exact
        // comparison to hold.
        a.round_mode = 3;
        // The size is asked for once shapes and attributes are complete, because the query is
        // given all of them.
        uint64_t bytes = 0;
        zvela::qlinear_conv_nopack_get_workspace_size(&X, &Wt, &Y, &a, &bytes);
        ws.resize(bytes);
        view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
        // The float layer: the same values as floats.
        xf.assign(x.begin(), x.end());
        wf.assign(w.begin(), w.end());
        bf.assign(b.begin(), b.end());
        yf.assign(y.size(), 0.0f);
        XF = record(xf.data(), zvela::kFloat32, {1, l.C, l.H, l.W});
        WF = record(wf.data(), zvela::kFloat32, {l.Cout, l.C / l.group, l.k, l.k});
        BF = record(bf.data(), zvela::kFloat32, {l.Cout});
        YF = record(yf.data(), zvela::kFloat32, {1, l.Cout, oh, ow});
        // One float for each input channel, kernel position and output position, as an unfolded
        // image needs. The 3x3 layer takes 4 * 64 * 9 * 3136 = 7225344 bytes. The 4ull factor
        // makes the arithmetic 64-bit.
        const uint64_t general = 4ull * l.C * l.k * l.k * oh * ow;
        // A float copy of the input with its padding added on all sides.
        const uint64_t border = 4ull * l.C * (l.H + 2 * l.pad) * (l.W + 2 * l.pad);
        // Room for the weights and the input together plus 64 bytes. On the 1x1 layer this is the
        // largest of the three: 868416 bytes against 802816 for the other two.
        const uint64_t product = 64 + 4ull * (uint64_t(l.Cout) * l.C + uint64_t(l.C) * l.H * l.W);
        // The largest of the three sizes, so one buffer covers whichever of these needs applies to
        // the layer.
        wsf.resize(std::max({general, border, product}));
        viewf = zvela::conv_workspace_view(wsf.data(), int64_t(wsf.size()));
    }
    // Writes y and returns the engine's status, where 0 means success.
    int int8() { return zvela::qlinear_conv_nopack_forward(&X, &Wt, &B, &Y, &view, &a); }
    int f32() { return zvela::conv_nopack_forward(&XF, &WF, &BF, &YF, &viewf, &a); }
    // Compares the current content of y exactly, element by element, so int8() must have run
    // before.
    bool correct() const {
        return y == zvt::ref_qconv(s, x.data(), w.data(), b.data(), a.round_mode, 0, X.scale,
                                   Wt.scale, Y.scale);
    }
};

// ops is the count for one iteration. The rate flag divides the total by the measured time: the
// 3x3 layer's 0.231 billion operations in 5 ms show as about 46 GOP/s. Since iterations() is read
// here, call this after the loop.
void rate_counters(benchmark::State& state, double ops) {
    state.counters["GOP/s"] =
        benchmark::Counter(ops * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
    state.counters["x_fma_peak"] = benchmark::Counter(
        ops * state.iterations() * 1e-9 / zvb::fma_peak(), benchmark::Counter::kIsRate);
}

// Times b.int8() on the layer once it has been checked, then adds the ratio counters.
template <class Buf, class Ratios>
void run_checked(benchmark::State& state, const Layer& l, Buf& b, const void* out, Ratios ratios) {
    // The order matters: int8() writes the output that correct() then reads. f32() only has to
    // succeed; its values are not compared.
    if (b.int8() != 0 || !b.correct() || b.f32() != 0) {
        state.SkipWithError("the convolution failed or differs from the reference");
        return;
    }
    // The status is not looked at again: the same call on the same data has just succeeded.
    for (auto _ : state) {
        b.int8();
        benchmark::DoNotOptimize(out);
    }
    rate_counters(state, 2.0 * l.macs());
    // Runs after the timed loop, so the extra calls made for the ratios do not count in the rates
    // above.
    ratios();
}

// Float time over int8 time: 10 ms against 4 ms gives an x_float of 2.5.
void run_layer(benchmark::State& state, const Layer& l) {
    Buffers b(l);
    run_checked(state, l, b, b.y.data(), [&] {
        state.counters["x_float"] =
            zvb::seconds_per_call([&] { b.f32(); }) / zvb::seconds_per_call([&] { b.int8(); });
    });
}

// The layer on channel-packed int8 tensors (element pack 8, or 1 for a channel count that is not a
// multiple of 8) with its pre-packed weight, and the float channel-packed engine on the same layer.
struct PackedBuffers {
    // Declared first because the constructor reads its shape, values, scales and attributes to
    // build all the packed data.
    Buffers plain;
    zvt::PackedI8 X, Y;
    zvt::PackedWeight Wt;
    std::vector<uint8_t> ws;
    // The float channel-packed engine (element pack 4).
    zvt::PackConvModel m;
    // WF and BF point into swf and bias_f, which are members so that the storage lives as long as
    // the records.
    zvt::AlignedTensor XF, YF;
    zvt::StoredWeight swf;
    zvela::Tensor WF{}, BF{};
    std::vector<float> bias_f;
    std::vector<uint8_t> wsf;

    explicit PackedBuffers(const Layer& l) : plain(l), m{1, l.C, l.H, l.W, l.Cout} {
        const zvt::QConvShape& s = plain.s;
        // Packs the very values the plain engine uses; this is what lets correct() compare the two
        // outputs after unpacking.
        X = zvt::pack_nchw_i8(plain.x, 1, l.C, l.H, l.W, zvt::qpack_of(l.C));
        Y = zvt::packed_i8(1, l.Cout, s.oh(), s.ow(), zvt::qpack_of(l.Cout));
        // Input and output channels of one group. The weight's input side is packed by cg, and its
        // output side by 4 when og is a multiple of 4, otherwise by 1.
        const uint32_t cg = l.C / l.group, og = l.Cout / l.group;
        Wt = zvt::pack_qconv_weight(plain.w, l.group, og, cg, l.k, l.k, zvt::qpack_of(cg),
                                    og % 4 == 0 ? 4 : 1);
        // Both int8 paths need the same scales, or their outputs would differ for reasons other
        // than the kernels. They are set before the workspace query that receives these records.
        X.t.scale = plain.X.scale, Wt.t.scale = plain.Wt.scale, Y.t.scale = plain.Y.scale;
        uint64_t bytes = 0;
        zvela::forward_int8_arm_ncnn_workspace_bytes(&X.t, &Wt.t, &plain.B, &Y.t, &plain.a, &bytes);
        ws.resize(bytes);
        // Mirrors plain.a for the float engine. It is filled before m is asked for output extents,
        // weights and workspace below.
        for (int i = 0; i < 3; ++i)
            m.rec.dilations[i] = m.rec.kernel_shape[i] = m.rec.strides[i] = 1;
        m.rec.kernel_shape[0] = m.rec.kernel_shape[1] = l.k;
        m.rec.strides[0] = m.rec.strides[1] = l.stride;
        for (int i = 0; i < 4; ++i) m.rec.pads[i] = l.pad;
        m.rec.group = l.group;
        XF = zvt::nchw_to_aligned(plain.xf.data(), 4, 1, l.C, l.H, l.W);
        YF = zvt::aligned_tensor(4, 1, m.y_groups(), m.oh(), m.ow());
        swf = m.weight(plain.wf);
        WF = zvt::record(swf.dims, zvela::kFloat32, 1, 0, 0, swf.data.data());
        bias_f = zvt::packed_bias(plain.bf, l.Cout, l.group, 4);
        BF = zvt::record({uint32_t(bias_f.size())}, zvela::kFloat32, 1, 0, 0, bias_f.data());
        wsf.resize(m.workspace());
    }
    // Uses the plain bias and attributes directly; only the input, weight and output have a packed
    // form.
    int int8() {
        const zvela::Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
        return zvela::forward_int8_arm_ncnn(&X.t, &Wt.t, &plain.B, &Y.t, &view, &plain.a);
    }
    int f32() {
        const zvela::ConvAttr a = m.attr();
        return zvela::conv_arm(&XF.t, &WF, &BF, &YF.t, wsf.data(), int64_t(wsf.size()), &a);
    }
    // The plain engine's result is the reference: it is checked against the naive one.
    bool correct() {
        // Evaluated left to right: the plain engine fills plain.y, the naive reference confirms
        // it, and only then is the packed output held against it. int8() must have filled Y
        // beforehand.
        return plain.int8() == 0 && plain.correct() && zvt::unpack_nchw_i8(Y) == plain.y;
    }
};

// x_plain: times faster than the plain-layout int8 engine; x_float_packed: than the float
// channel-packed engine; each timed back to back with the packed int8 path.
void run_packed(benchmark::State& state, const Layer& l) {
    PackedBuffers b(l);
    run_checked(state, l, b, b.Y.buf.data(), [&] {
        // Measured once and used as the divisor of both ratios, so they share one packed time.
        const double t = zvb::seconds_per_call([&] { b.int8(); });
        state.counters["x_plain"] = zvb::seconds_per_call([&] { b.plain.int8(); }) / t;
        state.counters["x_float_packed"] = zvb::seconds_per_call([&] { b.f32(); }) / t;
    });
}

// One table kernel on an unpadded image.
void run_kernel(benchmark::State& state, const zvela::QdwKernel& k) {
    // The smallest input that yields exactly Ho x Wo outputs without padding: a 3x3 kernel at
    // stride 2 needs 55 * 2 + 3 = 113 rows, at stride 1 it needs 58.
    const int C = 32, Ho = 56, Wo = 56, Hp = (Ho - 1) * k.stride + k.kh,
              Wp = (Wo - 1) * k.stride + k.kw;
    const std::vector<int8_t> x = zvt::random_ints<int8_t>(size_t(C) * Hp * Wp, -128, 127, 1);
    const std::vector<int8_t> w = zvt::random_ints<int8_t>(size_t(C) * k.kh * k.kw, -128, 127, 2);
    std::vector<int8_t> y(size_t(C) * Ho * Wo);
    // No bias, and a multiplier of 1 / 256. The reference below reaches the same factor through
    // scales 16, 16 and 1; changing one side alone would make the check fail.
    const zvela::QdwArgs a{x.data(), w.data(), nullptr, y.data(),      Wp, Hp, C,
                           Ho,       Wo,       3,       1.0f / 256.0f, 0};
    k.fn(a);
    // As many groups as channels, so each output channel reads just its own input channel.
    const zvt::QConvShape s{1, C, Hp, Wp, C, k.kh, k.kw, k.stride, k.stride, 1, 1, 0, 0, 0, 0, C};
    if (y != zvt::ref_qconv(s, x.data(), w.data(), nullptr, 3, 0, 16.0f, 16.0f, 1.0f)) {
        state.SkipWithError("the kernel differs from the reference");
        return;
    }
    for (auto _ : state) {
        k.fn(a);
        benchmark::DoNotOptimize(y.data());
    }
    // Two operations per product: a 3x3 kernel counts 2 * 32 * 56 * 56 * 9 = 1806336 for a call.
    rate_counters(state, 2.0 * C * Ho * Wo * k.kh * k.kw);
}

// The depthwise layer on channel-aligned pack-8 records (its C a multiple of 8), beside the plain
// buffers.
struct PackedDwBuffers {
    Buffers plain;
    std::vector<int8_t> xp, wp, yp;
    std::vector<uint8_t> ws;
    zvela::Tensor X{}, Wt{}, Y{}, view{};

    explicit PackedDwBuffers(const Layer& l) : plain(l) {
        const zvt::QConvShape& s = plain.s;
        // Eight channels share one group, so the 32-channel layer has 4 groups.
        const uint32_t groups = l.C / 8, oh = uint32_t(s.oh()), ow = uint32_t(s.ow());
        xp = zvt::ref_to_packed(plain.x, 1, int(l.C), uint64_t(l.H) * l.W, 8);
        wp = zvt::ref_pack_dw_int8_weight(plain.w, int(l.C), int(l.k * l.k), 8);
        // Sized by whole plane bytes rather than by the element count, so space that the layout
        // adds between channel groups is included.
        yp.assign(size_t(groups) * zvt::ref_plane_bytes(uint64_t(oh) * ow, 8), 0);
        X = packed(xp.data(), {1, groups, l.H, l.W}, plain.X.scale);
        // The kernel is flattened to one row: 4 groups of 9 elements for 3x3, each element holding
        // the weights of eight channels.
        Wt = packed(wp.data(), {groups, 1, 1, l.k * l.k}, plain.Wt.scale);
        Y = packed(yp.data(), {1, groups, oh, ow}, plain.Y.scale);
        ws.resize(zvela::depthwise_int8_workspace_bytes(&X, &plain.a));
        view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
    }
    // Turns a plain record into one whose elements are eight int8 lanes, hence a size of 8 bytes.
    // It is static because run_packed_kernel builds its records with it too.
    static zvela::Tensor packed(void* data, std::initializer_list<uint32_t> dims, float scale) {
        zvela::Tensor t = record(data, zvela::kInt8, dims);
        t.pack = 8;
        t.elem_size = 8;
        t.aligned = 1;
        t.scale = scale;
        return t;
    }
    int run() { return zvela::qlinear_conv_arm(&X, &Wt, &plain.B, &Y, &view, &plain.a); }
    // Unpacks the output, recomputes the int32 sums naively and requantizes them with the packed
    // rule. It does not compare with plain.y, and run() must have been called first.
    bool correct() const {
        const zvt::QConvShape& s = plain.s;
        const std::vector<int8_t> y =
            zvt::ref_from_packed(yp, 1, s.C, uint64_t(s.oh()) * s.ow(), 8);
        const std::vector<int32_t> acc =
            zvt::ref_qconv_acc(s, plain.x.data(), plain.w.data(), plain.b.data());
        // Single precision, with the reciprocal taken first: (1 / 256) * 0.05. A sum of 100000
        // becomes about 19.53 before rounding.
        const float m = (1.0f / (X.scale * Wt.scale)) * Y.scale;
        for (size_t i = 0; i < acc.size(); ++i)
            if (y[i] != zvt::ref_packed_requant(acc[i], 3, m)) return false;
        return true;
    }
};

void run_packed_dw(benchmark::State& state, const Layer& l) {
    PackedDwBuffers b(l);
    // The plain engine runs here just to show that it succeeds, as x_plain divides by nothing but
    // its timing later; its values are not compared.
    if (b.run() != 0 || !b.correct() || b.plain.int8() != 0) {
        state.SkipWithError("the convolution failed or differs from the reference");
        return;
    }
    for (auto _ : state) {
        b.run();
        benchmark::DoNotOptimize(b.yp.data());
    }
    rate_counters(state, 2.0 * l.macs());
    state.counters["x_plain"] =
        zvb::seconds_per_call([&] { b.plain.int8(); }) / zvb::seconds_per_call([&] { b.run(); });
}

// One 3x3 pack-8 kernel of the list on an unpadded image: the int32 sums only.
void run_packed_kernel(benchmark::State& state, const zvela::DwInt8Kernel& k) {
    const int C = 32, Ho = 56, Wo = 56, Hp = (Ho - 1) * k.stride + k.kh,
              Wp = (Wo - 1) * k.stride + k.kw;
    const std::vector<int8_t> x = zvt::random_ints<int8_t>(size_t(C) * Hp * Wp, -128, 127, 1);
    const std::vector<int8_t> w = zvt::random_ints<int8_t>(size_t(C) * k.kh * k.kw, -128, 127, 2);
    std::vector<int8_t> xp = zvt::ref_to_packed(x, 1, C, uint64_t(Hp) * Wp, 8);
    std::vector<int8_t> wp = zvt::ref_pack_dw_int8_weight(w, C, k.kh * k.kw, 8);
    // Raw sums, with no requantization. A packed plane takes 56 * 56 * 32 = 100352 bytes, a
    // multiple of 64, so rounding planes up to 16 or 64 bytes adds no gap and C * Ho * Wo values
    // are enough.
    std::vector<int32_t> acc(size_t(C) * Ho * Wo);
    const uint32_t groups = uint32_t(C / 8);
    zvela::Tensor X =
        PackedDwBuffers::packed(xp.data(), {1, groups, uint32_t(Hp), uint32_t(Wp)}, 1);
    zvela::Tensor W = PackedDwBuffers::packed(wp.data(), {groups, 1, 1, uint32_t(k.kh * k.kw)}, 1);
    zvela::Tensor A = record(acc.data(), zvela::kInt32, {1, groups, uint32_t(Ho), uint32_t(Wo)});
    // Eight int32 lanes of 4 bytes make an element of 32 bytes; this replaces the pack of 1 set by
    // record().
    A.pack = 8, A.elem_size = 32, A.aligned = 1;
    k.fn(&X, &A, &W);
    const zvt::QConvShape s{1, C, Hp, Wp, C, k.kh, k.kw, k.stride, k.stride, 1, 1, 0, 0, 0, 0, C};
    // The sums are compared exactly in plain order, without a bias on either side.
    if (zvt::ref_from_packed(acc, 1, C, uint64_t(Ho) * Wo, 8) !=
        zvt::ref_qconv_acc(s, x.data(), w.data(), nullptr)) {
        state.SkipWithError("the kernel differs from the reference");
        return;
    }
    for (auto _ : state) {
        k.fn(&X, &A, &W);
        benchmark::DoNotOptimize(acc.data());
    }
    rate_counters(state, 2.0 * C * Ho * Wo * k.kh * k.kw);
}

// Registers everything during static initialisation, before main runs the benchmarks.
const bool registered = [] {
    // Static because the registered closures refer to these layers long after this initialiser has
    // returned.
    static const std::vector<Layer> layers = {
        {"3x3s1_56x56_64to64", 64, 56, 56, 64, 3, 1, 1, 1},
        {"1x1_56x56_64to256", 64, 56, 56, 256, 1, 1, 0, 1},
        {"dw3x3s1_112x112x32", 32, 112, 112, 32, 3, 1, 1, 32},
    };
    for (const Layer& l : layers)
        benchmark::RegisterBenchmark(("qconv/engine/" + l.name).c_str(), [&l](benchmark::State& s) {
            run_layer(s, l);
        })->Unit(benchmark::kMicrosecond);
    // Takes the first two entries by position, so the order of the list matters: the third is
    // depthwise and has its own packed path below.
    for (size_t i = 0; i < 2; ++i) {
        const Layer& l = layers[i];
        benchmark::RegisterBenchmark(("qconv/packed/" + l.name).c_str(), [&l](benchmark::State& s) {
            run_packed(s, l);
        })->Unit(benchmark::kMicrosecond);
    }
    // Being static, it can be named in the closure without a capture.
    static const Layer packed_dw{"dw3x3s1_112x112x32", 32, 112, 112, 32, 3, 1, 1, 32};
    benchmark::RegisterBenchmark(("qconv/packed/" + packed_dw.name).c_str(),
                                 [](benchmark::State& s) { run_packed_dw(s, packed_dw); })
        ->Unit(benchmark::kMicrosecond);
    // k refers to the table element and not to a loop variable, so the captured reference stays
    // valid after the loop ends.
    for (int i = 0; i < zvela::kDwInt8KernelCount; ++i) {
        const zvela::DwInt8Kernel& k = zvela::kDwInt8Kernels[i];
        benchmark::RegisterBenchmark((std::string("qconv/packed_kernel/") + k.name).c_str(),
                                     [&k](benchmark::State& s) { run_packed_kernel(s, k); })
            ->Unit(benchmark::kMicrosecond);
    }
    for (int i = 0; i < zvela::kQdwKernelCount; ++i) {
        const zvela::QdwKernel& k = zvela::kQdwKernels[i];
        benchmark::RegisterBenchmark((std::string("qconv/depthwise/") + k.name).c_str(),
                                     [&k](benchmark::State& s) { run_kernel(s, k); })
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
