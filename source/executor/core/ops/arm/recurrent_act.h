// Scalar activations of every recurrent cell. They are written out step by step in float32 so
// that each cell, float or int8, computes the same bits on every build; neither clamps its
// argument: for large |v| expf overflows to infinity and the results settle on 0, 1 or -1.
#pragma once

#include <cmath>

namespace zvela {

inline float sigmoid_scalar(float v) {
    const float e = std::exp(-v);
    const float sum = e + 1.0f;
    return 1.0f / sum;
}

inline float tanh_scalar(float v) {
    const float e = std::exp(v * -2.0f);
    const float sum = e + 1.0f;
    const float q = 2.0f / sum;
    return q - 1.0f;
}

// One LSTM unit from its four gate pre-activations: the new cell state c = c_prev * f + i * g
// (fused) and the hidden output o * tanh(c), the gates evaluated in the order i, f, g, o.
inline float lstm_unit(float i_pre, float f_pre, float g_pre, float o_pre, float c_prev, float* c) {
    const float i = sigmoid_scalar(i_pre);
    const float f = sigmoid_scalar(f_pre);
    const float g = tanh_scalar(g_pre);
    *c = std::fma(c_prev, f, i * g);
    const float o = sigmoid_scalar(o_pre);
    return o * tanh_scalar(*c);
}

}  // namespace zvela
