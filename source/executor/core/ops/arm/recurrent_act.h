// The scalar activations of every recurrent cell, in float32 and in a fixed order of operations,
// so each cell gives the same bits on every build.
#pragma once

#include <cmath>

namespace zvela {

// 1 / (1 + e^-v): negate, exp, add one, divide one by the sum. No clamp: e^-v overflows to
// infinity for very negative v and the result goes to 0.
inline float sigmoid_scalar(float v) {
    const float e = std::exp(-v);
    return 1.0f / (1.0f + e);
}

// 2 / (1 + e^-2v) - 1: multiply by -2, exp, add one, divide two by the sum, subtract one.
inline float tanh_scalar(float v) {
    const float e = std::exp(v * -2.0f);
    return 2.0f / (1.0f + e) - 1.0f;
}

}  // namespace zvela
