/*
 * Masks attention scores so that query i keeps only keys from i to i + window whose mask is
 * nonzero; other cells get the fill value. mha_mask_check should pass first, because the kernel
 * does no size checks.
 */
#include "ops/arm/mha_mask.h"

#include <algorithm>

#include "log.h"
#include "ops/data_movement.h"

namespace zvela {

void mha_mask_kernel(float* y, const float* scores, const float* mask, int64_t b_count, int64_t t1,
                     int64_t t2, int32_t window, float fill, bool keep_copy) {
    if (b_count <= 0 || t1 <= 0 || t2 <= 0) return;
    for (int64_t b = 0; b < b_count; ++b) {
        const float* m = mask + b * t2;
        for (int64_t i = 0; i < t1; ++i) {
            const int64_t cell = (b * t1 + i) * t2;
            const float* s = scores + cell;
            float* o = y + cell;
            // Candidates are j in [i, i + window]; a masked query position empties its row.
            const int64_t hi = m[i] != 0.0f && window >= 0 ? std::min(t2 - 1, i + window) : i - 1;
            // With t2 5, window 2 and i 1, hi is 3. A masked query or negative window sets hi to i
            // - 1, so no j qualifies. Under keep_copy, kept cells are not written and y must
            // already hold the scores.
            for (int64_t j = 0; j < t2; ++j) {
                const bool kept = j >= i && j <= hi && m[j] != 0.0f;
                if (!kept)
                    o[j] = fill;
                else if (!keep_copy)
                    o[j] = s[j];
            }
        }
    }
}

int mha_mask_check(const Tensor* scores, const Tensor* mask, const Tensor* y, const char* op) {
    if (mask->dtype != kFloat32 || y->dtype != kFloat32) {
        ZV_ERROR("{}: float32 mask and output only, got {} and {}", op, mask->dtype, y->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const uint64_t b = scores->shape.dims[0], t1 = scores->shape.dims[1],
                   t2 = scores->shape.dims[2];
    // The kernel also reads the mask at query positions, so t1 may not exceed the t2 values of a
    // mask row.
    if (t1 > t2) {
        ZV_ERROR("{}: {} query positions against {} key positions", op, t1, t2);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (const int rc = check_fits(mask, b * t2 * 4, op)) return rc;
    return check_fits(y, b * t1 * t2 * 4, op);
}

}  // namespace zvela
