// The four arithmetic functors of the elementwise kernels: one four-lane form and one scalar form
// that give the same bits per lane.
#pragma once

#include "ops/arm/neon.h"

namespace zvela {

struct AddOp {
    static float32x4_t v(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
    template <class T>
    static T s(T a, T b) {
        return a + b;
    }
};
struct SubOp {
    static float32x4_t v(float32x4_t a, float32x4_t b) { return vsubq_f32(a, b); }
    template <class T>
    static T s(T a, T b) {
        return a - b;
    }
};
struct MulOp {
    static float32x4_t v(float32x4_t a, float32x4_t b) { return vmulq_f32(a, b); }
    template <class T>
    static T s(T a, T b) {
        return a * b;
    }
};
struct DivOp {
    static float32x4_t v(float32x4_t a, float32x4_t b) { return vdivq_f32(a, b); }
    template <class T>
    static T s(T a, T b) {
        return a / b;
    }
};

}  // namespace zvela
