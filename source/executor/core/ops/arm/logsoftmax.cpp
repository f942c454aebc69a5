#include <cmath>

#include "log.h"
#include "ops/arm/softmax.h"
#include "ops/arm/softmax_rows.h"

namespace zvela {

// (x - m) - log(s) rather than the logarithm of the normalised value: the same number where that
// is representable, and finite where the probability underflows (a CTC head's blank-free frames).
void logsoftmax_row(const float* x, float* y, uint64_t n) {
    if (n == 0) return;
    const float m = row_max(x, n);
    const float ls = std::log(exp_sum(x, nullptr, n, m));
    const float32x4_t vm = vdupq_n_f32(m), vls = vdupq_n_f32(ls);
    uint64_t k = 0;
    for (; k + 4 <= n; k += 4) vst1q_f32(y + k, vsubq_f32(vsubq_f32(vld1q_f32(x + k), vm), vls));
    for (; k < n; ++k) y[k] = (x[k] - m) - ls;
}

int logsoftmax_arm(const Tensor* input, Tensor* output, const int32_t* axis) {
    if (input->dtype != kFloat32 || output->dtype != kFloat32) {
        ZV_FATAL("LogSoftmax support float data type only.");
        return ZVELA_NOT_SUPPORTED;
    }
    return for_each_row(input, output, *axis, "LogSoftmax", logsoftmax_row);
}

}  // namespace zvela
