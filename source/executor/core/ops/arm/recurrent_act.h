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

}  // namespace zvela
