// The README's second example: a small keyword-spotting network. Features [1, 1, 49, 10] (49
// frames of 10 coefficients) pass a 10x4 stride-2 convolution to 64 channels, four blocks of a
// 3x3 depthwise and a 1x1 pointwise convolution (each with the record's fused ReLU), a global
// average pool, a Gemm to 12 classes and a Softmax. Weights are random from a fixed seed. The
// same network is built two ways: on channel-aligned tensors for the channel-packed engine (the
// features stored channel-aligned at element pack 1, every later feature map at element pack 4,
// each weight in the layout its kernel reads), and on plain tensors for the dense engine (a third
// build, for tests, runs the first layer densely and packs its output). Its int8 twin quantises
// the same weights for the channel-packed int8 engine. Shared by the program that writes the model
// files and the tests that run them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_ncnn.h"
#include "ops/arm/kernel_ncnn/conv_int8/depthwiseconv_neon_int8_nc.h"
#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/model_builder.h"
#include "support/pack4_weights.h"
#include "support/pack_qconv.h"
#include "support/ref_conv.h"
#include "support/ref_qconv_packed.h"
#include "support/tensor_record.h"

namespace zvt {
namespace kws_detail {

constexpr uint32_t kFrames = 49, kCoeffs = 10;
constexpr uint32_t kChannels = 64, kBlocks = 4, kClasses = 12;
// 10x4 stride 2 with pads top 4, left 1, bottom 5, right 2: 25 x 5 feature maps.
constexpr uint32_t kKh = 10, kKw = 4, kPads[4] = {4, 1, 5, 2};
constexpr uint32_t kH = (kFrames + 4 + 5 - kKh) / 2 + 1, kW = (kCoeffs + 1 + 2 - kKw) / 2 + 1;

struct Weights {
    std::vector<float> conv_w, conv_b;                // [64][1][10][4], [64]
    std::vector<float> dw_w[kBlocks], dw_b[kBlocks];  // [64][1][3][3], [64]
    std::vector<float> pw_w[kBlocks], pw_b[kBlocks];  // [64][64][1][1], [64]
    std::vector<float> fc_w, fc_b;                    // [64][12], [12]
};

inline std::vector<float> uniform(std::mt19937& rng, size_t n, float bound) {
    std::uniform_real_distribution<float> d(-bound, bound);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// Weights of about 1 / sqrt(fan-in): the activations keep their scale through the layers.
inline Weights weights() {
    std::mt19937 rng(2027);
    Weights w;
    w.conv_w = uniform(rng, size_t(kChannels) * kKh * kKw, 1.7f / std::sqrt(float(kKh * kKw)));
    w.conv_b = uniform(rng, kChannels, 0.1f);
    for (uint32_t b = 0; b < kBlocks; ++b) {
        w.dw_w[b] = uniform(rng, size_t(kChannels) * 9, 1.7f / 3.0f);
        w.dw_b[b] = uniform(rng, kChannels, 0.1f);
        w.pw_w[b] = uniform(rng, size_t(kChannels) * kChannels, 1.7f / 8.0f);
        w.pw_b[b] = uniform(rng, kChannels, 0.1f);
    }
    w.fc_w = uniform(rng, size_t(kChannels) * kClasses, 1.7f / 8.0f);
    w.fc_b = uniform(rng, kClasses, 0.1f);
    return w;
}

inline ConvAttrs conv_record(uint32_t kh, uint32_t kw, uint32_t stride, const uint32_t pads[4],
                             uint32_t group, uint8_t act) {
    ConvAttrs a{};
    for (int i = 0; i < 3; ++i) a.dilations[i] = a.kernel_shape[i] = a.strides[i] = 1;
    a.kernel_shape[0] = kh;
    a.kernel_shape[1] = kw;
    a.strides[0] = a.strides[1] = stride;
    for (int i = 0; i < 4; ++i) a.pads[i] = pads[i];
    a.group = group;
    a.gemm_activation = act;
    return a;
}

inline zvela::ConvAttr attr_of(const ConvAttrs& r) {
    zvela::ConvAttr a{};
    std::memcpy(&a, &r, zvela::kConvAttrBytes);
    return a;
}

// A channel-aligned feature map of `channels` at element pack `pack`.
inline TensorSpec& aligned_map(ModelBuilder& m, const std::string& name, uint32_t channels,
                               uint32_t h, uint32_t w, uint32_t pack,
                               uint32_t dtype = ZVELA_FLOAT32) {
    TensorSpec& t = m.tensor(name, {1, channels / pack, h, w}, dtype);
    t.pack = uint8_t(pack);
    t.elem_size = uint8_t(zvela::dtype_width(dtype) * pack);
    t.aligned = 1;
    return t;
}

// A group-1 channel-packed convolution from `x` to `y`: the weight is the one the dispatch's
// choice reads for these shapes; answers the workspace the route needs.
inline uint64_t packed_conv(ModelBuilder& m, const std::string& name, const std::string& x,
                            const std::string& y, uint32_t cin, uint32_t x_pack, uint32_t h,
                            uint32_t w, uint32_t cout, uint32_t oh, uint32_t ow,
                            const ConvAttrs& rec, const std::vector<float>& plain,
                            const std::vector<float>& bias) {
    const zvela::ShapeBlock xs = shape_of({1, x_pack == 4 ? cin / 4 : cin, h, w});
    const zvela::ShapeBlock ys = shape_of({1, cout / 4, oh, ow});
    const zvela::PackConvShape s = zvela::pack_conv_shape(xs, int32_t(x_pack), ys, 4, attr_of(rec));
    const zvela::PackRouteId route = zvela::pack_conv_choose(s);
    const PlainWeight pw{plain.data(), cout, cin, rec.kernel_shape[0], rec.kernel_shape[1], 1};
    StoredWeight sw = pack_route_weight(pw, s, route);
    // A route whose layout this build does not know yet gets a zero placeholder; the engine
    // refuses the route itself.
    if (sw.data.empty()) sw = {{1, 1, 1, 4}, std::vector<float>(4, 0.0f)};
    m.constant(name + ".W", sw.dims, ZVELA_FLOAT32, sw.data);
    m.constant(name + ".B", {cout}, ZVELA_FLOAT32, bias);
    m.node("Conv", {x, name + ".W", name + ".B"}, {y}, record_bytes(rec));
    return zvela::pack_conv_workspace_bytes(s, route);
}

// The float head on the last map `x`: the pool (which reads a channel-aligned map and writes its
// 64 means in channel order), the Gemm to the logits and the Softmax; both are outputs.
inline void classifier(ModelBuilder& m, const std::string& x, const Weights& wt) {
    m.tensor("pool", {1, kChannels, 1, 1});
    m.node("GlobalAveragePool", {x}, {"pool"});
    m.tensor("flat", {1, kChannels});
    m.node("Flatten", {"pool"}, {"flat"}, record_bytes(AxisAttrs{1}));
    m.constant("fc.W", {kChannels, kClasses}, ZVELA_FLOAT32, wt.fc_w);
    m.constant("fc.B", {kClasses}, ZVELA_FLOAT32, wt.fc_b);
    m.tensor("logits", {1, kClasses});
    m.node("Gemm", {"flat", "fc.W", "fc.B"}, {"logits"}, record_bytes(GemmAttrs{{0, 0}, 0, 0}));
    m.tensor("probs", {1, kClasses});
    m.node("Softmax", {"logits"}, {"probs"}, record_bytes(AxisAttrs{1}));
    m.output("logits");
    m.output("probs");
}

// The int8 twin's quantised maps, in network order: the features, the first layer's output, then
// per block the depthwise and the pointwise outputs.
constexpr uint32_t kMaps = 2 + 2 * kBlocks;

// Features as the tests and the runner's random fill give them: uniform in [-1, 1).
inline std::vector<float> features(uint32_t seed) {
    std::mt19937 rng(seed);
    return uniform(rng, size_t(kFrames) * kCoeffs, 1.0f);
}

inline double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// The float network in double on one input; answers the largest magnitude of each map (the pool
// and the classifier are not quantised).
inline std::vector<double> map_ranges(const Weights& w, const std::vector<float>& x) {
    std::vector<double> r(kMaps);
    r[0] = max_abs(std::vector<double>(x.begin(), x.end()));
    auto layer = [](const RefConv& c, int act) {
        std::vector<float> out(c.value.size());
        for (size_t i = 0; i < out.size(); ++i) out[i] = float(ref_activate(c.value[i], act));
        return out;
    };
    RefConv c =
        ref_conv2d(x.data(), 1, kFrames, kCoeffs, w.conv_w.data(), w.conv_b.data(), kChannels, kKh,
                   kKw, 2, 2, 1, 1, kPads[0], kPads[1], kPads[2], kPads[3], 1);
    std::vector<float> cur = layer(c, 0);
    r[1] = max_abs(c.value);
    for (uint32_t b = 0; b < kBlocks; ++b) {
        c = ref_conv2d(cur.data(), kChannels, kH, kW, w.dw_w[b].data(), w.dw_b[b].data(), kChannels,
                       3, 3, 1, 1, 1, 1, 1, 1, 1, 1, kChannels);
        cur = layer(c, 1);
        r[2 + 2 * b] = max_abs(std::vector<double>(cur.begin(), cur.end()));
        c = ref_conv2d(cur.data(), kChannels, kH, kW, w.pw_w[b].data(), w.pw_b[b].data(), kChannels,
                       1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1);
        cur = layer(c, 1);
        r[3 + 2 * b] = max_abs(std::vector<double>(cur.begin(), cur.end()));
    }
    return r;
}

inline float weight_scale(const std::vector<float>& w) {
    float m = 0.0f;
    for (float v : w) m = std::max(m, std::fabs(v));
    return 127.0f / m;
}

inline std::vector<int8_t> quantize(const std::vector<float>& v, float scale) {
    std::vector<int8_t> q(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        q[i] = int8_t(std::clamp(std::nearbyint(double(v[i]) * scale), -128.0, 127.0));
    return q;
}

// A QLinearConv from the int8 map `x` (scale xs) to the int8 map `y` (scale ys, its element pack
// by the channel rule), mode 3 rounding and the record's ReLU when `relu`; the weight in the
// layout the channel-packed int8 kernels read (depthwise when group = channels), the bias in
// int32 at xs x ws. Answers the workspace the layer carves.
inline uint64_t qlinear_conv(ModelBuilder& m, const std::string& name, const std::string& x,
                             const std::string& y, uint32_t cin, uint32_t h, uint32_t w,
                             uint32_t cout, uint32_t oh, uint32_t ow, ConvAttrs rec, float xs,
                             float ys, const std::vector<float>& plain,
                             const std::vector<float>& bias, bool relu) {
    rec.round_mode = 3;
    rec.activation = relu ? 1 : 0;
    rec.gemm_activation = 0;
    const float ws = weight_scale(plain);
    const std::vector<int8_t> q = quantize(plain, ws);
    const uint32_t xp = qpack_of(cin), yp = qpack_of(cout),
                   taps = rec.kernel_shape[0] * rec.kernel_shape[1];
    const bool depthwise = rec.group == cin && rec.group == cout && rec.group > 1;
    zvela::Tensor W{};
    if (depthwise) {
        const std::vector<int8_t> dw = ref_pack_dw_int8_weight(q, int(cin), int(taps), int(xp));
        TensorSpec& t = m.constant(name + ".W", {cin / xp, 1, 1, taps}, ZVELA_INT8, dw);
        t.pack = t.elem_size = uint8_t(xp);
        W = record({cin / xp, 1, 1, taps}, ZVELA_INT8, uint8_t(xp));
    } else {
        const PackedWeight pw =
            pack_qconv_weight(q, 1, cout, cin, rec.kernel_shape[0], rec.kernel_shape[1], xp, 4);
        TensorSpec& t =
            m.constant(name + ".W", {pw.t.shape.dims[0], pw.t.shape.dims[1], 1, pw.t.shape.dims[3]},
                       ZVELA_INT8, pw.buf);
        t.aligned = 1;
        W = pw.t;
    }
    std::vector<int32_t> b(bias.size());
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = int32_t(std::nearbyint(double(bias[i]) * double(xs) * double(ws)));
    m.constant(name + ".xs", {1}, ZVELA_FLOAT32, std::vector<float>{xs});
    m.constant(name + ".ws", {1}, ZVELA_FLOAT32, std::vector<float>{ws});
    m.constant(name + ".ys", {1}, ZVELA_FLOAT32, std::vector<float>{ys});
    m.constant(name + ".B", {cout}, ZVELA_INT32, b);
    aligned_map(m, y, cout, oh, ow, yp, ZVELA_INT8);
    m.node(
        "QLinearConv",
        {x, name + ".xs", "zp", name + ".W", name + ".ws", "zp", name + ".ys", "zp", name + ".B"},
        {y}, record_bytes(rec));
    const zvela::Tensor X = record({1, cin / xp, h, w}, ZVELA_INT8, uint8_t(xp), 1);
    const zvela::Tensor Y = record({1, cout / yp, oh, ow}, ZVELA_INT8, uint8_t(yp), 1);
    const zvela::Tensor B = record({cout}, ZVELA_INT32);
    const zvela::ConvAttr a = attr_of(rec);
    if (depthwise) return zvela::depthwise_int8_workspace_bytes(&X, &a);
    uint64_t bytes = 0;
    zvela::forward_int8_arm_ncnn_workspace_bytes(&X, &W, &B, &Y, &a, &bytes);
    return bytes;
}

}  // namespace kws_detail

// The first convolution's per-group shape on the channel-aligned network (its route decides
// whether this build runs the network).
inline zvela::PackConvShape kws_first_layer_shape() {
    using namespace kws_detail;
    const ConvAttrs rec = conv_record(kKh, kKw, 2, kPads, 1, 0);
    return zvela::pack_conv_shape(shape_of({1, 1, kFrames, kCoeffs}), 1,
                                  shape_of({1, kChannels / 4, kH, kW}), 4, attr_of(rec));
}

// Which engine runs the network: the dense one on plain tensors, the channel-packed one on
// channel-aligned tensors, or the channel-packed one after a dense first layer whose plain output
// is packed (for tests of the blocks alone).
enum class KwsBuild { kDense, kChannelPacked, kPackedAfterDenseFront };

// The network; outputs "logits" [1, 12] and "probs" [1, 12].
inline Bytes kws_model(KwsBuild build) {
    const bool channel_aligned = build != KwsBuild::kDense;
    using namespace kws_detail;
    const Weights wt = weights();
    const uint32_t pad1[4] = {1, 1, 1, 1}, pad0[4] = {0, 0, 0, 0};
    ModelBuilder m;
    TensorSpec& in = m.input("features", {1, 1, kFrames, kCoeffs});
    const ConvAttrs front = conv_record(kKh, kKw, 2, kPads, 1, 0);
    uint64_t ws = 0;
    std::string cur;
    if (build == KwsBuild::kChannelPacked) {
        // One channel of one image: its channel-aligned plane at element pack 1 is the dense
        // features, then the zeros the input block's tail holds.
        in.aligned = 1;
        aligned_map(m, "front", kChannels, kH, kW, 4);
        ws = packed_conv(m, "front", "features", "front", 1, 1, kFrames, kCoeffs, kChannels, kH, kW,
                         front, wt.conv_w, wt.conv_b);
    } else {
        m.constant("front.W", {kChannels, 1, kKh, kKw}, ZVELA_FLOAT32, wt.conv_w);
        m.constant("front.B", {kChannels}, ZVELA_FLOAT32, wt.conv_b);
        m.tensor("front", {1, kChannels, kH, kW});
        const std::string plain = channel_aligned ? "front.plain" : "front";
        m.tensor(plain, {1, kChannels, kH, kW});
        m.node("Conv", {"features", "front.W", "front.B"}, {plain}, record_bytes(front));
        if (channel_aligned) {
            aligned_map(m, "front", kChannels, kH, kW, 4);
            m.node("Packing", {plain}, {"front"});
            ws = uint64_t(1) << 18;
        }
    }
    cur = "front";
    for (uint32_t b = 0; b < kBlocks; ++b) {
        const std::string dw = "block" + std::to_string(b) + ".dw",
                          pw = "block" + std::to_string(b) + ".pw";
        const ConvAttrs drec = conv_record(3, 3, 1, pad1, kChannels, 1);
        const ConvAttrs prec = conv_record(1, 1, 1, pad0, 1, 1);
        if (channel_aligned) {
            const DwWeight d =
                pack_dw_weight(wt.dw_w[b].data(), kChannels, 4, zvela::DwWindow{3, 3, 1, 1, 1, 1});
            TensorSpec& dws = m.constant(dw + ".W", d.dims, ZVELA_FLOAT32, d.data);
            dws.pack = d.pack;
            dws.elem_size = d.elem_size;
            m.constant(dw + ".B", {kChannels}, ZVELA_FLOAT32, wt.dw_b[b]);
            aligned_map(m, dw, kChannels, kH, kW, 4);
            m.node("Conv", {cur, dw + ".W", dw + ".B"}, {dw}, record_bytes(drec));
            ws = std::max<uint64_t>(ws, aligned_bytes(4, 1, kChannels / 4, kH + 2, kW + 2));
            aligned_map(m, pw, kChannels, kH, kW, 4);
            ws = std::max(ws, packed_conv(m, pw, dw, pw, kChannels, 4, kH, kW, kChannels, kH, kW,
                                          prec, wt.pw_w[b], wt.pw_b[b]));
        } else {
            m.constant(dw + ".W", {kChannels, 1, 3, 3}, ZVELA_FLOAT32, wt.dw_w[b]);
            m.constant(dw + ".B", {kChannels}, ZVELA_FLOAT32, wt.dw_b[b]);
            m.tensor(dw, {1, kChannels, kH, kW});
            m.node("Conv", {cur, dw + ".W", dw + ".B"}, {dw}, record_bytes(drec));
            m.constant(pw + ".W", {kChannels, kChannels, 1, 1}, ZVELA_FLOAT32, wt.pw_w[b]);
            m.constant(pw + ".B", {kChannels}, ZVELA_FLOAT32, wt.pw_b[b]);
            m.tensor(pw, {1, kChannels, kH, kW});
            m.node("Conv", {dw, pw + ".W", pw + ".B"}, {pw}, record_bytes(prec));
        }
        cur = pw;
    }
    classifier(m, cur, wt);
    // The dense engine's bordered images, columns and 1x1 products fit in 256 KiB.
    m.workspace_size(channel_aligned ? int64_t(ws) : int64_t(1) << 18);
    return m.finish();
}

}  // namespace zvt

namespace zvt {

// The int8 twin's scales (multipliers): each map's from its largest magnitude over a calibration
// run of the float network on eight inputs, each weight's from its own largest magnitude.
struct KwsInt8Scales {
    float map[kws_detail::kMaps];
};

inline KwsInt8Scales kws_int8_scales() {
    using namespace kws_detail;
    const Weights wt = weights();
    std::vector<double> range(kMaps, 0.0);
    for (uint32_t seed = 0; seed < 8; ++seed) {
        const std::vector<double> r = map_ranges(wt, features(1000 + seed));
        for (uint32_t i = 0; i < kMaps; ++i) range[i] = std::max(range[i], r[i]);
    }
    KwsInt8Scales s{};
    for (uint32_t i = 0; i < kMaps; ++i) s.map[i] = float(127.0 / range[i]);
    return s;
}

// The same network on int8: the features quantised to a channel-aligned element-pack-1 map, the
// ten convolutions on the channel-packed int8 engine (64 channels at element pack 8), the last map
// unpacked to element pack 1 and dequantised, then the float pool and classifier. Outputs "logits"
// and "probs" as the float network does.
inline Bytes kws_int8_model() {
    using namespace kws_detail;
    const Weights wt = weights();
    const KwsInt8Scales sc = kws_int8_scales();
    const uint32_t pad1[4] = {1, 1, 1, 1}, pad0[4] = {0, 0, 0, 0};
    ModelBuilder m;
    m.input("features", {1, 1, kFrames, kCoeffs});
    m.constant("features.s", {1}, ZVELA_FLOAT32, std::vector<float>{sc.map[0]});
    m.constant("zp", {1}, ZVELA_INT8, std::vector<int8_t>{0});
    aligned_map(m, "features.q", 1, kFrames, kCoeffs, 1, ZVELA_INT8);
    m.node("QuantizeLinear", {"features", "features.s"}, {"features.q"},
           record_bytes(QuantizeLinearAttrs{8, 3}));
    uint64_t ws = qlinear_conv(m, "front", "features.q", "front", 1, kFrames, kCoeffs, kChannels,
                               kH, kW, conv_record(kKh, kKw, 2, kPads, 1, 0), sc.map[0], sc.map[1],
                               wt.conv_w, wt.conv_b, false);
    std::string cur = "front";
    for (uint32_t b = 0; b < kBlocks; ++b) {
        const std::string dw = "block" + std::to_string(b) + ".dw",
                          pw = "block" + std::to_string(b) + ".pw";
        ws = std::max(ws, qlinear_conv(m, dw, cur, dw, kChannels, kH, kW, kChannels, kH, kW,
                                       conv_record(3, 3, 1, pad1, kChannels, 0), sc.map[1 + 2 * b],
                                       sc.map[2 + 2 * b], wt.dw_w[b], wt.dw_b[b], true));
        ws = std::max(ws, qlinear_conv(m, pw, dw, pw, kChannels, kH, kW, kChannels, kH, kW,
                                       conv_record(1, 1, 1, pad0, 1, 0), sc.map[2 + 2 * b],
                                       sc.map[3 + 2 * b], wt.pw_w[b], wt.pw_b[b], true));
        cur = pw;
    }
    // Element pack 1 keeps one channel per plane; at 25 x 5 an int8 plane and a float plane then
    // hold the same number of elements, so the dequantised map is a channel-aligned float map the
    // pool reads.
    if (zvela::aligned_cstep(kW, kH, 1) != zvela::aligned_cstep(kW, kH, 4))
        throw std::logic_error("kws int8: int8 and float planes differ in length");
    aligned_map(m, "last.q", kChannels, kH, kW, 1, ZVELA_INT8);
    m.node("Packing", {cur}, {"last.q"});
    m.constant("last.s", {1}, ZVELA_FLOAT32, std::vector<float>{sc.map[kMaps - 1]});
    aligned_map(m, "last", kChannels, kH, kW, 1);
    m.node("DequantizeLinear", {"last.q", "last.s"}, {"last"});
    classifier(m, "last", wt);
    m.workspace_size(int64_t(ws));
    return m.finish();
}

}  // namespace zvt
