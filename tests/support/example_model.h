// The example model run by the README: broadcast arithmetic and a gated activation over
// features [1, 8, 16]. Shared by the program that writes it and the tests that run it.
#pragma once

#include <vector>

#include "support/model_builder.h"

namespace zvt {

// shifted = x * gain[16] + bias[16]; gated = tanh((shifted - mean[8, 1]) / scale) *
// sigmoid(shifted)
inline Bytes example_model() {
    ModelBuilder m;
    m.input("features", {1, 8, 16});
    std::vector<float> gain(16), bias(16);
    for (int i = 0; i < 16; ++i) {
        gain[i] = 0.5f + 0.0625f * static_cast<float>(i);
        bias[i] = 0.01f * static_cast<float>(i);
    }
    m.constant("gain", {16}, ZVELA_FLOAT32, gain);
    m.constant("bias", {16}, ZVELA_FLOAT32, bias);
    m.constant("mean", {1, 8, 1}, ZVELA_FLOAT32, std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7});
    m.constant("scale", {}, ZVELA_FLOAT32, std::vector<float>{4.0f});
    m.tensor("scaled", {1, 8, 16});
    m.tensor("shifted", {1, 8, 16});
    m.tensor("centred", {1, 8, 16});
    m.tensor("normalised", {1, 8, 16});
    m.node("Mul", {"features", "gain"}, {"scaled"});
    m.node("Add", {"scaled", "bias"}, {"shifted"});
    m.node("Sub", {"shifted", "mean"}, {"centred"});
    m.node("Div", {"centred", "scale"}, {"normalised"});
    m.tensor("activated", {1, 8, 16});
    m.tensor("gate", {1, 8, 16});
    m.tensor("gated", {1, 8, 16});
    m.node("Tanh", {"normalised"}, {"activated"});
    m.node("Sigmoid", {"shifted"}, {"gate"});
    m.node("Mul", {"activated", "gate"}, {"gated"});
    m.output("gated");
    return m.finish();
}

}  // namespace zvt
