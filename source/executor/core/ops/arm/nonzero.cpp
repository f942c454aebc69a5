/*
 * Lists the coordinates of the nonzero elements of a tensor. The input is scanned once in
 * row-major order, and hit number k fills column k of an int64 table with one row per axis. Rows
 * are n entries apart, n being the input's element count, so room for a hit on every element is
 * required up front. Columns after the last hit are left as they were.
 */
#include "ops/arm/compress.h"
#include "ops/data_movement.h"

namespace zvela {

namespace {

bool is_nonzero(const uint8_t* p, uint32_t w, bool is_float) {
    if (is_float) {
        float v;
        std::memcpy(&v, p, 4);
        return v != 0.0f;  // -0.0 is zero, NaN is not
    }
    // An integer is zero exactly when all its bytes are, so one loop serves each width.
    for (uint32_t b = 0; b < w; ++b)
        if (p[b]) return true;
    return false;
}

}  // namespace

int nonzero_arm(const Tensor* x, Tensor* y) {
    const int r = static_cast<int>(x->shape.rank);
    const uint64_t n = shape_count(&x->shape);
    if (n < 1) return 0;
    const uint32_t w = in_type_table(x->dtype) ? static_cast<uint32_t>(dtype_width(x->dtype)) : 0;
    if (w == 0) {
        ZV_FATAL_TYPE(x->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    if (const int rc = check_fits(x, n * w, "NonZero")) return rc;
    if (const int rc = check_fits(y, static_cast<uint64_t>(r) * n * 8, "NonZero")) return rc;
    uint64_t strides[kMaxRank];
    row_major_strides(x->shape, r, strides);
    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    int64_t* dst = static_cast<int64_t*>(y->data);
    uint64_t k = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (!is_nonzero(src + i * w, w, x->dtype == kFloat32)) continue;
        // Peels off one coordinate per axis, outermost first. In a 2x3 input with strides 3 and 1,
        // element 5 gives 1, then 2, stored at dst[k] and dst[6 + k].
        uint64_t rest = i;
        for (int d = 0; d < r; ++d) {
            const uint64_t c = rest / strides[d];
            rest -= c * strides[d];
            const int64_t v = static_cast<int64_t>(c);
            std::memcpy(dst + d * n + k, &v, 8);
        }
        ++k;
    }
    return 0;
}

}  // namespace zvela
