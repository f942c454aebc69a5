/*
 * Picks single elements: each output position keeps its own coordinates except on the axis, where
 * the index stored at the same position is used instead. Types, shapes and buffer sizes are
 * checked first, then one loop walks the output and the indices together.
 */
#include "ops/arm/gather.h"
#include "ops/data_movement.h"

namespace zvela {

int gatherelements_arm(const Tensor* x, const Tensor* i, Tensor* y, int32_t axis) {
    const int r = static_cast<int>(x->shape.rank);
    // A type outside the table gets width 0, which is refused only when there is something to
    // write.
    const uint32_t w = in_type_table(y->dtype) ? static_cast<uint32_t>(dtype_width(y->dtype)) : 0;
    const uint64_t N = tensor_count(y);
    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    if (N > 0 && w == 0) {
        ZV_FATAL_TYPE(y->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    if (const int rc = check_fits(y, N * w, "GatherElements")) return rc;
    if (r == 0) {
        // A scalar: every output element is its one element.
        if (N > 0)
            if (const int rc = check_fits(x, w, "GatherElements")) return rc;
        for (uint64_t p = 0; p < N; ++p) std::memcpy(dst + p * w, src, w);
        return 0;
    }
    const int a = resolve_axis(axis, r, "GatherElements");
    if (a < 0) return ZVELA_AXIS_OUT_OF_RANGE;
    const int64_t n_idx = index_count(i);
    if (n_idx < 0) {
        ZV_ERROR("GatherElements: index type {} not supported", i->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    // The indices are walked in the output's order, and every coordinate but the axis's must
    // address the data.
    bool fits = static_cast<int>(y->shape.rank) == r && N == shape_count(&y->shape) &&
                static_cast<uint64_t>(n_idx) >= N;
    // The axis is exempt because its coordinate comes from the index, which is checked against the
    // extent separately.
    for (int d = 0; fits && d < r; ++d) fits = d == a || y->shape.dims[d] <= x->shape.dims[d];
    if (!fits) {
        ZV_ERROR("GatherElements: output, indices and data shapes disagree");
        return ZVELA_SHAPE_DISAGREES;
    }
    if (const int rc = check_fits(x, shape_count(&x->shape) * w, "GatherElements")) return rc;

    uint64_t xs[kMaxRank], ys[kMaxRank];
    row_major_strides(x->shape, r, xs);
    row_major_strides(y->shape, r, ys);
    const int64_t extent = x->shape.dims[a];
    // Indices are checked as they are reached, so a bad one leaves the elements before it already
    // written.
    for (uint64_t p = 0; p < N; ++p) {
        int64_t idx = index_at(i, p);
        if (!normalise_index(idx, extent)) {
            ZV_ERROR("GatherElements: index {} outside an axis of {}", index_at(i, p), extent);
            return ZVELA_INDEX_OUT_OF_RANGE;
        }
        // With y of 2 x 2, x of 2 x 3 and axis 1, p = 3 is coordinate (1,1); index 2 turns it into
        // (1,2), element 5 of x.
        const uint64_t off = offset_with_axis(p, ys, xs, r, a, static_cast<uint64_t>(idx));
        std::memcpy(dst + p * w, src + off * w, w);
    }
    return 0;
}

}  // namespace zvela
