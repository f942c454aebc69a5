/*
 * Overwrites whole slices in a copy of x, each addressed by a tuple of m leading coordinates. T
 * counts the tuples and S the elements of one slice. The slice offsets are checked and computed
 * first, then scatter_copy fills y, then the slices are written in tuple order, so a later one
 * replaces an earlier one at the same place.
 */
#include <vector>

#include "ops/arm/scatter.h"
#include "ops/data_movement.h"

namespace zvela {

int scatternd_arm(const Tensor* x, const Tensor* i, const Tensor* u, Tensor* y) {
    const int r = static_cast<int>(x->shape.rank), q = static_cast<int>(i->shape.rank);
    const uint32_t m = q > 0 ? i->shape.dims[q - 1] : 0;
    if (q < 1 || static_cast<int>(m) > r) {
        ZV_ERROR("ScatterND: indices of rank {} cannot address data of rank {}", q, r);
        return ZVELA_SHAPE_DISAGREES;
    }
    const int64_t n_idx = index_count(i);
    if (n_idx < 0) {
        ZV_ERROR("ScatterND: index type {} not supported", i->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const uint64_t T = shape_count_range(&i->shape, 0, q - 1);
    const uint64_t S = shape_count_range(&x->shape, static_cast<int>(m), r);
    if (static_cast<uint64_t>(n_idx) < T * m) {
        ZV_ERROR("ScatterND: {} index values for {} tuples of {}", n_idx, T, m);
        return ZVELA_SHAPE_DISAGREES;
    }
    uint64_t stride[kMaxRank];
    uint64_t p = 1;
    // Strides count slices, not elements: x of 2 x 3 x 4 with m = 2 has S = 4 and strides 3 and 1,
    // so tuple (1, 2) gives offset 5, which is element 20.
    for (int j = static_cast<int>(m) - 1; j >= 0; --j) {
        stride[j] = p;
        p *= x->shape.dims[j];
    }
    // Each tuple's slice offset is taken before the copy: a plan may place y over the indices.
    // Tuples of no coordinates all address offset 0; their count is not backed by index values.
    std::vector<uint64_t> offsets(m > 0 ? static_cast<size_t>(T) : 0);
    for (uint64_t t = 0; t < offsets.size(); ++t) {
        uint64_t off = 0;
        for (uint32_t j = 0; j < m; ++j) {
            int64_t v = index_at(i, t * m + j);
            if (!normalise_index(v, x->shape.dims[j])) {
                ZV_ERROR("ScatterND: index {} outside an axis of {}", v, x->shape.dims[j]);
                return ZVELA_INDEX_OUT_OF_RANGE;
            }
            off += static_cast<uint64_t>(v) * stride[j];
        }
        offsets[t] = off;
    }
    uint32_t w = 0;
    if (const int rc = scatter_copy(x, u, T * S, y, &w)) return rc;

    const uint8_t* src = static_cast<const uint8_t*>(u->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    // Testing S skips the loop for empty slices, however large T is. With m = 0 a slice is all of
    // y, so the last update is what remains.
    for (uint64_t t = 0; t < T && S > 0; ++t)
        std::memmove(dst + (m > 0 ? offsets[t] : 0) * S * w, src + t * S * w, S * w);
    return 0;
}

}  // namespace zvela
