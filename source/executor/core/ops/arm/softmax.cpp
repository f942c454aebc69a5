/*
 * Turns each row of a float32 tensor into exponentials divided by their sum. The whole-tensor
 * entry checks types and hands softmax_row to for_each_row, which resolves the axis and walks the
 * rows.
 */
#include "ops/arm/softmax.h"

#include "log.h"
#include "ops/arm/neon_mathfun.h"
#include "ops/arm/softmax_rows.h"
#include "ops/data_movement.h"

namespace zvela {

// Shape {2, 3, 4} with axis 1 gives 2 rows of 12; an axis equal to the rank leaves rows of one
// element.
RowView coerced_rows(const ShapeBlock& s, int32_t axis) {
    RowView v{1, 1};
    const int32_t rank = static_cast<int32_t>(s.rank < kMaxRank ? s.rank : kMaxRank);
    for (int32_t i = 0; i < rank; ++i) (i < axis ? v.outer : v.inner) *= s.dims[i];
    return v;
}

int32_t normalise_row_axis(int32_t axis, uint32_t rank) {
    const int64_t r = rank == 0 ? 1 : rank;
    if (axis < -r || axis > r) return -1;
    const int64_t a = axis < 0 ? axis + r : axis;
    return static_cast<int32_t>(rank == 0 ? 0 : a);
}

void softmax_row(const float* x, float* y, uint64_t n) {
    if (n == 0) return;
    // Subtracting the maximum makes the largest exponent 0, so finite inputs cannot overflow the
    // exponential and the sum stays near 1 or above.
    const float m = row_max(x, n);
    const float s = exp_sum(x, y, n, m);
    const float32x4_t r = vdupq_n_f32(1.0f / s);
    uint64_t k = 0;
    for (; k + 4 <= n; k += 4) vst1q_f32(y + k, vmulq_f32(vld1q_f32(y + k), r));
    for (; k < n; ++k) y[k] *= vgetq_lane_f32(r, 0);
}

int softmax_arm(const Tensor* input, Tensor* output, const int32_t* axis) {
    if (input->dtype != output->dtype) {
        ZV_FATAL("data type not equal to output dtyep :{} {}", input->dtype, output->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    if (input->dtype != kFloat32) {
        ZV_FATAL("Softmax support float data type only.");
        return ZVELA_NOT_SUPPORTED;
    }
    return for_each_row(input, output, *axis, "Softmax", softmax_row);
}

}  // namespace zvela
