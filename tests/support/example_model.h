// The README's example: a small streaming speech model. Features [1, T, 80] pass a 3x3
// stride-2 convolution front end, are quantised, run through two projected int8 LSTM layers
// (hidden 512, projection 128), are dequantised and scored against a 500-symbol vocabulary as
// log-probabilities. The layers' states are model inputs and outputs: an output named
// "<input>_next" carries the state a host feeds back into "<input>" for the next chunk. Weights
// are random from a fixed seed, so every call builds the same bytes. Shared by the program that
// writes the model file and the tests that run it.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/model_builder.h"
#include "support/ref_lstmp.h"

namespace zvt {
namespace example_detail {

constexpr uint32_t kFrames = 16;  // features per forward
constexpr uint32_t kMel = 80;
constexpr uint32_t kConvChannels = 8;
constexpr uint32_t kSteps = kFrames / 2, kConvWidth = kMel / 2;  // stride 2, pad 1
constexpr uint32_t kConvOut = kConvChannels * kConvWidth;        // 320 features per step
constexpr uint16_t kHidden = 512, kProj = 128;
constexpr uint32_t kVocab = 500;

inline std::vector<float> uniform(std::mt19937& rng, size_t n, float bound) {
    std::uniform_real_distribution<float> d(-bound, bound);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

inline std::vector<int8_t> codes(std::mt19937& rng, size_t n, int bound) {
    std::uniform_int_distribution<int> d(-bound, bound);
    std::vector<int8_t> v(n);
    for (int8_t& x : v) x = static_cast<int8_t>(d(rng));
    return v;
}

// One layer named `name` from `x` (int8 [1, kSteps, in] at `x_scale`) to `y` at `y_scale`.
inline void lstmp_layer(std::mt19937& rng, ModelBuilder& m, const std::string& name,
                        const std::string& x, const std::string& y, uint32_t in, float x_scale,
                        float y_scale) {
    const uint32_t G = 4 * kHidden;
    LstmpRecord r;
    r.hidden_size = kHidden;
    r.proj_size = kProj;
    r.input_scale = x_scale;
    r.w_scale = 127.0f * std::sqrt(float(in)) / 2.0f;  // weights of about 2 / sqrt(in)
    r.state_scale = 100.0f;
    r.r_scale = 127.0f * std::sqrt(float(kProj)) / 2.0f;
    r.cell_out_scale = 127.0f;
    r.p_scale = 127.0f * std::sqrt(float(kHidden)) / 2.0f;
    r.y_scale = y_scale;
    const float acc_scale = r.input_scale * r.w_scale;
    std::vector<int32_t> bias(G);
    std::uniform_real_distribution<float> b(-0.1f, 0.1f);
    for (uint32_t q = 0; q < G; ++q)
        bias[q] = static_cast<int32_t>(
            std::lround(b(rng) * acc_scale + (q >= kHidden && q < 2 * kHidden ? acc_scale : 0.0f)));
    m.constant(name + ".W", {G, in}, ZVELA_INT8, codes(rng, size_t(G) * in, 127));
    m.constant(name + ".B", {G}, ZVELA_INT32, bias);
    m.constant(name + ".R", {G, kProj}, ZVELA_INT8, codes(rng, size_t(G) * kProj, 127));
    m.constant(name + ".P", {kProj, kHidden}, ZVELA_INT8, codes(rng, size_t(kProj) * kHidden, 127));
    m.input(name + ".h", {1, 1, kProj});
    m.input(name + ".c", {1, 1, kHidden});
    m.tensor(y, {1, kSteps, kProj}, ZVELA_INT8).scale = y_scale;
    m.tensor(name + ".h_next", {1, 1, kProj});
    m.tensor(name + ".c_next", {1, 1, kHidden});
    m.node("LSTMPInt_Is8_Is64_If32_If32",
           {x, "no_lengths", name + ".h", name + ".c", name + ".W", name + ".B", name + ".R",
            name + ".P"},
           {y, name + ".h_next", name + ".c_next"}, record_bytes(r));
}

}  // namespace example_detail

inline Bytes example_model() {
    using namespace example_detail;
    std::mt19937 rng(2026);
    ConvAttrs conv{};
    for (int i = 0; i < 3; ++i) {  // the third entries belong to no axis of a 2-D convolution
        conv.dilations[i] = 1;
        conv.kernel_shape[i] = i < 2 ? 3 : 1;
        conv.strides[i] = i < 2 ? 2 : 1;
    }
    for (int i = 0; i < 4; ++i) conv.pads[i] = 1;
    conv.group = 1;
    ModelBuilder m;
    m.input("features", {1, kFrames, kMel});
    m.tensor("image", {1, 1, kFrames, kMel});
    m.node("Unsqueeze", {"features"}, {"image"}, record_bytes(UnsqueezeAttrs{{1}, 1}));
    m.constant("front.W", {kConvChannels, 1, 3, 3}, ZVELA_FLOAT32,
               uniform(rng, size_t(kConvChannels) * 9, 0.6f));
    m.constant("front.B", {kConvChannels}, ZVELA_FLOAT32, uniform(rng, kConvChannels, 0.1f));
    m.tensor("front", {1, kConvChannels, kSteps, kConvWidth});
    m.node("Conv", {"image", "front.W", "front.B"}, {"front"}, record_bytes(conv));
    // [1, C, steps, width] to the layers' batch-first [1, steps, C x width].
    m.tensor("front.t", {1, kSteps, kConvChannels, kConvWidth});
    m.node("Transpose", {"front"}, {"front.t"}, record_bytes(TransposeAttrs{4, {0, 2, 1, 3}}));
    // Flatten then Unsqueeze rather than Reshape, so the runtime shape query sees the real shape.
    m.tensor("front.rows", {kSteps, kConvOut});
    m.node("Flatten", {"front.t"}, {"front.rows"}, record_bytes(AxisAttrs{2}));
    m.tensor("front.seq", {1, kSteps, kConvOut});
    m.node("Unsqueeze", {"front.rows"}, {"front.seq"}, record_bytes(UnsqueezeAttrs{{0}, 1}));

    const float q_in = 40.0f, q1 = 100.0f, q2 = 100.0f;
    m.constant("front.scale", {1}, ZVELA_FLOAT32, std::vector<float>{q_in});
    m.tensor("front.q", {1, kSteps, kConvOut}, ZVELA_INT8).scale = q_in;
    m.node("QuantizeLinear", {"front.seq", "front.scale"}, {"front.q"},
           record_bytes(QuantizeLinearAttrs{8, 0}));
    m.constant("no_lengths", {0}, ZVELA_INT64, Bytes{});
    lstmp_layer(rng, m, "lstm1", "front.q", "lstm1.y", kConvOut, q_in, q1);
    lstmp_layer(rng, m, "lstm2", "lstm1.y", "lstm2.y", kProj, q1, q2);

    m.constant("lstm2.y_scale", {1}, ZVELA_FLOAT32, std::vector<float>{q2});
    m.tensor("encoded", {1, kSteps, kProj});
    m.node("DequantizeLinear", {"lstm2.y", "lstm2.y_scale"}, {"encoded"});
    m.constant("vocab.W", {kProj, kVocab}, ZVELA_FLOAT32,
               uniform(rng, size_t(kProj) * kVocab, 2.0f / std::sqrt(float(kProj))));
    m.tensor("logits", {1, kSteps, kVocab});
    m.node("MatMul", {"encoded", "vocab.W"}, {"logits"});
    m.tensor("log_probs", {1, kSteps, kVocab});
    m.node("LogSoftmax", {"logits"}, {"log_probs"}, record_bytes(int32_t{-1}));

    m.output("log_probs");
    for (const char* layer : {"lstm1", "lstm2"}) {
        m.output(std::string(layer) + ".h_next");
        m.output(std::string(layer) + ".c_next");
    }
    // The layers' gate rows and per-item scratch; the front end's columns fit in it.
    const int64_t lstm = int64_t(kSteps) * 4 * kHidden * 4 + 5 * kProj + kHidden;
    m.workspace_size(lstm + (1 << 20));
    return m.finish();
}

}  // namespace zvt
