/*
 * Copies whole slices of a tensor along one axis, in the order an index tensor lists them. The
 * shape is split at the axis into outer blocks, the axis extent and an inner run, so that each
 * pick becomes one contiguous copy.
 */
#include "ops/arm/gather.h"

#include <vector>

#include "ops/data_movement.h"

namespace zvela {

int gather_arm(const Tensor* x, const Tensor* i, Tensor* y, int32_t axis) {
    const int r = static_cast<int>(x->shape.rank);
    const int a = resolve_axis(axis, r, "Gather");
    if (a < 0) return ZVELA_AXIS_OUT_OF_RANGE;
    const uint64_t w = dtype_width(x->dtype);
    const int64_t count = index_count(i);
    if (w == 0 || count < 0) {
        ZV_ERROR("Gather: data type {} or index type {} not supported", x->dtype, i->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const uint64_t outer = shape_count_range(&x->shape, 0, a);
    const int64_t s = x->shape.dims[a];
    const uint64_t inner = shape_count_range(&x->shape, a + 1, r);
    if (const int rc = check_fits(y, outer * count * inner * w, "Gather")) return rc;
    if (const int rc = check_fits(x, outer * s * inner * w, "Gather")) return rc;

    // Every index is resolved before the first copy, so a bad one leaves the output untouched.
    std::vector<int64_t> idx(static_cast<size_t>(count));
    for (int64_t p = 0; p < count; ++p) {
        idx[p] = index_at(i, p);
        if (!normalise_index(idx[p], s)) {
            ZV_ERROR("Gather: index {} outside an axis of {}", index_at(i, p), s);
            return ZVELA_INDEX_OUT_OF_RANGE;
        }
    }
    const uint64_t run = inner * w;
    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    if (run == 0) return 0;
    // For x of 2 x 3 x 4, axis 1 and two indices, o = 1, p = 0 and index 2 copy four elements from
    // 20 to 8.
    for (uint64_t o = 0; o < outer; ++o)
        for (int64_t p = 0; p < count; ++p)
            std::memmove(dst + (o * count + p) * run, src + (o * s + idx[p]) * run, run);
    return 0;
}

}  // namespace zvela
