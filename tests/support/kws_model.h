// The README's second example: a small keyword-spotting network. Features [1, 1, 49, 10] (49
// frames of 10 coefficients) pass a 10x4 stride-2 convolution to 64 channels, four blocks of a
// 3x3 depthwise and a 1x1 pointwise convolution (each with the record's fused ReLU), a global
// average pool, a Gemm to 12 classes and a Softmax. Weights are random from a fixed seed. The
// same network is built two ways: on channel-aligned tensors for the channel-packed engine (the
// features stored channel-aligned at element pack 1, every later feature map at element pack 4,
// each weight in the layout its kernel reads), and on plain tensors for the dense engine (a third
// build, for tests, runs the first layer densely and packs its output). Shared by the program that
// writes the model file and the tests that run it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/model_builder.h"
#include "support/pack4_weights.h"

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
                               uint32_t h, uint32_t w, uint32_t pack) {
    TensorSpec& t = m.tensor(name, {1, pack == 4 ? channels / 4 : channels, h, w});
    t.pack = uint8_t(pack);
    t.elem_size = uint8_t(4 * pack);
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
    // The pool reads the channel-aligned map and writes its 64 means in channel order.
    m.tensor("pool", {1, kChannels, 1, 1});
    m.node("GlobalAveragePool", {cur}, {"pool"});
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
    // The dense engine's bordered images, columns and 1x1 products fit in 256 KiB.
    m.workspace_size(channel_aligned ? int64_t(ws) : int64_t(1) << 18);
    return m.finish();
}

}  // namespace zvt
