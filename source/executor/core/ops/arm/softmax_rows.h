// Row passes shared by the softmax kernels: the maximum, the sum of exponentials and the walk over
// the rows of a tensor.
#pragma once

#include <cstring>

#include "ops/arm/neon_mathfun.h"
#include "ops/arm/softmax.h"
#include "ops/data_movement.h"

namespace zvela {

// Largest value of a row of n >= 1, the first of x[k] > m in effect (a NaN never wins, except as
// the row's only candidate, and then the row's result is NaN either way).
inline float row_max(const float* x, uint64_t n) {
    float m = x[0];
    uint64_t k = 0;
    if (n >= 8) {
        float32x4_t m0 = vld1q_f32(x), m1 = vld1q_f32(x + 4);
        for (k = 8; k + 8 <= n; k += 8) {
            const float32x4_t a = vld1q_f32(x + k), b = vld1q_f32(x + k + 4);
            m0 = vbslq_f32(vcgtq_f32(a, m0), a, m0);
            m1 = vbslq_f32(vcgtq_f32(b, m1), b, m1);
        }
        m0 = vbslq_f32(vcgtq_f32(m1, m0), m1, m0);
        float lanes[4];
        vst1q_f32(lanes, m0);
        m = lanes[0];
        for (int i = 1; i < 4; ++i)
            if (lanes[i] > m) m = lanes[i];
    }
    for (; k < n; ++k)
        if (x[k] > m) m = x[k];
    return m;
}

// Sum of exp(x[k] - m); each exponential is stored to y[k] when y is not null (y may be x).
inline float exp_sum(const float* x, float* y, uint64_t n, float m) {
    const float32x4_t vm = vdupq_n_f32(m);
    float32x4_t s0 = vdupq_n_f32(0.0f), s1 = s0;
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const float32x4_t e0 = exp_ps(vsubq_f32(vld1q_f32(x + k), vm));
        const float32x4_t e1 = exp_ps(vsubq_f32(vld1q_f32(x + k + 4), vm));
        if (y) {
            vst1q_f32(y + k, e0);
            vst1q_f32(y + k + 4, e1);
        }
        s0 = vaddq_f32(s0, e0);
        s1 = vaddq_f32(s1, e1);
    }
    for (; k + 4 <= n; k += 4) {
        const float32x4_t e = exp_ps(vsubq_f32(vld1q_f32(x + k), vm));
        if (y) vst1q_f32(y + k, e);
        s0 = vaddq_f32(s0, e);
    }
    float s = vaddvq_f32(vaddq_f32(s0, s1));
    if (k < n) {
        // The last one to three values go through the same exponential as the others.
        float t[4] = {m, m, m, m};
        std::memcpy(t, x + k, (n - k) * sizeof(float));
        vst1q_f32(t, exp_ps(vsubq_f32(vld1q_f32(t), vm)));
        for (uint64_t i = 0; i < n - k; ++i) {
            if (y) y[k + i] = t[i];
            s += t[i];
        }
    }
    return s;
}

// Checks the axis and the sizes, then runs `row` over every row of the coerced view.
template <class Row>
int for_each_row(const Tensor* input, Tensor* output, int32_t axis, const char* op, Row row) {
    const int32_t a = normalise_row_axis(axis, input->shape.rank);
    if (a < 0) {
        ZV_ERROR("{}: axis {} outside rank {}", op, axis, input->shape.rank);
        return ZVELA_AXIS_OUT_OF_RANGE;
    }
    const RowView v = coerced_rows(input->shape, a);
    const uint64_t n = v.outer * v.inner;
    if (n == 0) return 0;
    if (const int rc = check_fits(input, n * 4, op)) return rc;
    if (const int rc = check_fits(output, n * 4, op)) return rc;
    const float* x = static_cast<const float*>(input->data);
    float* y = static_cast<float*>(output->data);
    for (uint64_t r = 0; r < v.outer; ++r) row(x + r * v.inner, y + r * v.inner, v.inner);
    return 0;
}

}  // namespace zvela
