/*
 * Divides every line of a float32 tensor along one axis by its L1 or L2 norm. After the checks on
 * axis, p, types and storage, the shape collapses to outer x n x inner, and each (outer, inner)
 * pair names one line of n values spaced inner elements apart. A line is handled in two passes,
 * one that copies it to the output and sums it, one that divides the copy.
 */
#include <cmath>

#include "log.h"
#include "ops/arm/normalization.h"
#include "ops/data_movement.h"

namespace zvela {

int lpnormalization_arm(const Tensor* x, Tensor* y, int8_t axis, int8_t p) {
    const int32_t rank = static_cast<int32_t>(x->shape.rank);
    const int32_t a = axis < 0 ? axis + rank : axis;
    if (a < 0 || a >= rank) {
        ZV_ERROR("LpNormalization: axis {} outside rank {}", axis, rank);
        return ZVELA_AXIS_OUT_OF_RANGE;
    }
    if (p != 1 && p != 2) {
        ZV_ERROR("LpNormalization: p {} is neither 1 nor 2", p);
        return ZVELA_BAD_ARGUMENT;
    }
    if (x->dtype != kFloat32 || y->dtype != kFloat32) {
        ZV_FATAL("LpNormalization support float data type only.");
        return ZVELA_NOT_SUPPORTED;
    }
    const uint64_t outer = shape_count_range(&x->shape, 0, a), n = x->shape.dims[a];
    const uint64_t inner = shape_count_range(&x->shape, a + 1, rank);
    const uint64_t total = outer * n * inner;
    if (total == 0) return 0;
    if (const int rc = check_fits(x, total * 4, "LpNormalization")) return rc;
    if (const int rc = check_fits(y, total * 4, "LpNormalization")) return rc;
    const float* u = static_cast<const float*>(x->data);
    float* o = static_cast<float*>(y->data);
    for (uint64_t q = 0; q < outer; ++q) {
        for (uint64_t i = 0; i < inner; ++i) {
            // For dims [2, 3, 4] and axis 1, outer is 2, n 3 and inner 4; the line q = 1, i = 2
            // starts at 14 and visits 14, 18 and 22.
            const uint64_t base = q * n * inner + i;
            float s = 0.0f;
            for (uint64_t k = 0; k < n; ++k) {
                const float v = u[base + k * inner];
                o[base + k * inner] = v;
                s = p == 1 ? s + std::fabs(v) : std::fma(v, v, s);
            }
            // The line [3, -4] has norm 7 for p = 1 and 5 for p = 2, giving [0.6, -0.8] in the
            // latter case.
            if (p == 2) s = std::sqrt(s);
            for (uint64_t k = 0; k < n; ++k) o[base + k * inner] /= s;
        }
    }
    return 0;
}

}  // namespace zvela
