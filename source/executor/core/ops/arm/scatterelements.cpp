/*
 * Copies x into y, then overwrites single elements at positions made from an index and the
 * update's own place. scatterelements_arm reads and checks the indices into idx, calls
 * scatter_copy for the base copy and the element width, and only then writes the updates. They are
 * written in rising order, which is what lets the last of several updates to one position stay.
 */
#include <vector>

#include "ops/arm/scatter.h"
#include "ops/data_movement.h"

namespace zvela {

int scatter_copy(const Tensor* x, const Tensor* u, uint64_t updates, Tensor* y, uint32_t* width) {
    // The table test comes first, so dtype_width is asked only about types in the table. The width
    // of y's type also measures x and u.
    const uint32_t w = in_type_table(y->dtype) ? static_cast<uint32_t>(dtype_width(y->dtype)) : 0;
    if (w == 0) {
        ZV_FATAL_TYPE(y->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const uint64_t bytes = shape_count(&x->shape) * w;
    if (const int rc = check_fits(x, bytes, "Scatter")) return rc;
    if (const int rc = check_fits(y, bytes, "Scatter")) return rc;
    if (const int rc = check_fits(u, updates * w, "Scatter")) return rc;
    // When y already shares x's buffer there is nothing to copy. *width is set only once the
    // checks have passed.
    if (bytes && y->data != x->data) std::memmove(y->data, x->data, bytes);
    *width = w;
    return 0;
}

int scatterelements_arm(const Tensor* x, const Tensor* i, const Tensor* u, Tensor* y,
                        int32_t axis) {
    const int r = static_cast<int>(x->shape.rank);
    if (r == 0) {
        ZV_ERROR("ScatterElements: scalar data has no axis to scatter along");
        return ZVELA_SHAPE_DISAGREES;
    }
    const int a = resolve_axis(axis, r, "ScatterElements");
    if (a < 0) return ZVELA_AXIS_OUT_OF_RANGE;
    const int64_t n_idx = index_count(i);
    if (n_idx < 0) {
        ZV_ERROR("ScatterElements: index type {} not supported", i->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    // Every coordinate but the axis's comes from the update's position, so it must address x.
    const uint64_t N = shape_count(&u->shape);
    bool fits = static_cast<int>(u->shape.rank) == r && static_cast<uint64_t>(n_idx) >= N;
    // u may be smaller than x on the other axes but not larger; on axis a its size is free, as the
    // index supplies that coordinate.
    for (int d = 0; fits && d < r; ++d) fits = d == a || u->shape.dims[d] <= x->shape.dims[d];
    if (!fits) {
        ZV_ERROR("ScatterElements: updates, indices and data shapes disagree");
        return ZVELA_SHAPE_DISAGREES;
    }
    const int64_t extent = x->shape.dims[a];
    // The indices are read once, before the copy: a plan may place y over them.
    std::vector<int64_t> idx(static_cast<size_t>(N));
    for (uint64_t p = 0; p < N; ++p) {
        idx[p] = index_at(i, p);
        if (!normalise_index(idx[p], extent)) {
            ZV_ERROR("ScatterElements: index {} outside an axis of {}", index_at(i, p), extent);
            return ZVELA_INDEX_OUT_OF_RANGE;
        }
    }
    uint32_t w = 0;
    if (const int rc = scatter_copy(x, u, N, y, &w)) return rc;

    uint64_t xs[kMaxRank], us[kMaxRank];
    row_major_strides(x->shape, r, xs);
    row_major_strides(u->shape, r, us);
    const uint8_t* src = static_cast<const uint8_t*>(u->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    for (uint64_t p = 0; p < N; ++p) {
        // For x of 3 x 3, u of 2 x 3 and a = 0, update p = 4 sits at (1, 1); index 2 sends it to
        // (2, 1), offset 7.
        const uint64_t off = offset_with_axis(p, us, xs, r, a, static_cast<uint64_t>(idx[p]));
        std::memmove(dst + off * w, src + p * w, w);
    }
    return 0;
}

}  // namespace zvela
