/*
 * Computes one determinant per matrix of a batch by mutual recursion. det_arm allocates a single
 * scratch block and calls det_recursive, which asks det_minor for each cofactor; det_minor packs
 * the smaller matrix into scratch and calls det_recursive on it.
 */
#include "ops/arm/det.h"

#include <cmath>
#include <memory>
#include <new>

#include "tensor_helpers.h"

namespace zvela {

// Sums m * m for m = 2..n, one buffer per level: n = 3 needs 4 + 9 = 13 floats, and n below 2
// needs none.
uint64_t det_scratch_floats(int32_t n) {
    uint64_t s = 0;
    for (int64_t m = 2; m <= n; ++m) s += static_cast<uint64_t>(m * m);
    return s;
}

float det_minor(const float* m, int32_t i, int32_t j, int32_t n, int32_t ld, float* scratch) {
    if (n <= 1) return 0.0f;
    for (int32_t r = 0, rr = 0; r < n; ++r) {
        if (r == i) continue;
        const float* src = m + static_cast<int64_t>(r) * ld;
        float* dst = scratch + static_cast<int64_t>(rr++) * n;
        for (int32_t c = 0, cc = 0; c < n; ++c)
            if (c != j) dst[cc++] = src[c];
    }
    // This level owns the first n * n floats, so the recursion must start after them or it would
    // overwrite the minor it is reading.
    return det_recursive(scratch, n - 1, n, scratch + static_cast<int64_t>(n) * n);
}

float det_recursive(const float* m, int32_t n, int32_t ld, float* scratch) {
    if (n == 1) return m[0];
    if (n < 1) return 0.0f;
    float acc = 0.0f, sign = 1.0f;
    // Each minor is finished before the next is built, so siblings reuse the same scratch. For
    // rows {1, 2} and {3, 4}: 4 * 1, then -2 * 3 added, gives -2.
    for (int32_t i = 0; i < n; ++i) {
        const float c = det_minor(m, i, 0, n, ld, scratch) * sign;
        sign = -sign;
        acc = std::fma(c, m[static_cast<int64_t>(i) * ld], acc);
    }
    return acc;
}

int det_arm(const Tensor* X, Tensor* Y) {
    const uint32_t r = X->shape.rank;
    const uint64_t batch =
        r >= 3 ? shape_count_range(&X->shape, 0, static_cast<int32_t>(r) - 2) : 1;
    if (batch == 0) return 0;
    const int32_t n = static_cast<int32_t>(X->shape.dims[r - 1]);
    // One scratch for every minor of a determinant, allocated once instead of once per minor.
    const uint64_t need = det_scratch_floats(n);
    std::unique_ptr<float[]> scratch(new (std::nothrow) float[need ? need : 1]);
    if (!scratch) return -1;
    const float* x = static_cast<const float*>(X->data);
    float* y = static_cast<float*>(Y->data);
    const uint64_t step = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    for (uint64_t b = 0; b < batch; ++b) y[b] = det_recursive(x + b * step, n, n, scratch.get());
    return 0;
}

}  // namespace zvela
