// Writes the example model run by the README: broadcast arithmetic and a gated activation.
#include <cstdio>
#include <fstream>
#include <vector>

#include "support/model_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zvela_make_example OUT\n");
        return 2;
    }
    zvt::ModelBuilder m;
    // features [1, 8, 16]: shifted = x * gain[16] + bias[16];
    // gated = tanh((shifted - mean[8, 1]) / scale) * sigmoid(shifted)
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
    const zvt::Bytes bytes = m.finish();
    std::ofstream f(argv[1], std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return f ? 0 : 1;
}
