/*
 * Copies slices of a tensor that are addressed by tuples of coordinates, batch by batch. The shape
 * function validates the ranks and gives the result's shape; the kernel uses it only as a check,
 * then sizes its loops from the tensors' own shapes. Each tuple is folded into a slice number,
 * which selects one contiguous copy.
 */
#include "ops/arm/gather.h"
#include "ops/data_movement.h"

namespace zvela {

// For x {2,3,4}, i {2,5,1} and b = 1, m is 1 and the result is {2,5} followed by {4}. y is
// assigned last, so a refusal leaves it as it was.
int gathernd_shape(const ShapeBlock& x, const ShapeBlock& i, uint32_t b, ShapeBlock* y) {
    const uint32_t r = x.rank, q = i.rank;
    if (q < 1 || b >= q || q > kMaxRank || r > kMaxRank) return ZVELA_NOT_BROADCASTABLE;
    const uint64_t m = i.dims[q - 1];
    if (b + m > r || (q - 1) + (r - b - m) > kMaxRank) return ZVELA_NOT_BROADCASTABLE;
    ShapeBlock s{};
    for (uint32_t k = 0; k + 1 < q; ++k) s.dims[s.rank++] = i.dims[k];
    for (uint32_t k = static_cast<uint32_t>(b + m); k < r; ++k) s.dims[s.rank++] = x.dims[k];
    *y = s;
    return 0;
}

int gathernd_arm(const Tensor* x, const Tensor* i, Tensor* y, uint32_t b) {
    const uint32_t w = in_type_table(y->dtype) ? static_cast<uint32_t>(dtype_width(y->dtype)) : 0;
    if (w == 0) {
        ZV_FATAL_TYPE(y->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    ShapeBlock expect{};
    if (gathernd_shape(x->shape, i->shape, b, &expect) != 0) {
        ZV_ERROR("GatherND: indices of rank {} cannot address data of rank {} after {} batch axes",
                 i->shape.rank, x->shape.rank, b);
        return ZVELA_NOT_BROADCASTABLE;
    }
    for (uint32_t k = 0; k < b; ++k) {
        if (i->shape.dims[k] != x->shape.dims[k]) {
            ZV_ERROR("GatherND: batch axis {} differs between data and indices", k);
            return ZVELA_SHAPE_DISAGREES;
        }
    }
    const int64_t n_idx = index_count(i);
    if (n_idx < 0) {
        ZV_ERROR("GatherND: index type {} not supported", i->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const int r = static_cast<int>(x->shape.rank), q = static_cast<int>(i->shape.rank);
    const int yr = static_cast<int>(y->shape.rank);
    const uint32_t m = i->shape.dims[q - 1];
    // Element counts per batch, after the B batches themselves. For the shapes {2,3,4} and {2,5,1}
    // with b = 1: B = 2, Dsz = 12, Isz = 5, Osz = 20, T = 5 tuples and S = 4 elements per slice.
    const uint64_t B = shape_count_range(&x->shape, 0, b);
    const uint64_t Dsz = shape_count_range(&x->shape, b, r);
    const uint64_t Isz = shape_count_range(&i->shape, b, q);
    const uint64_t Osz = shape_count_range(&y->shape, b, yr);
    const uint64_t T = shape_count_range(&i->shape, b, q - 1);
    const uint64_t S = shape_count_range(&x->shape, b + m, r);
    if (B < 1 || T < 1) return 0;
    // A larger output is accepted; the elements of each batch beyond T * S are then left
    // unwritten.
    if (T * S > Osz || static_cast<int>(b) > yr) {
        ZV_ERROR("GatherND: output holds {} elements per batch, {} needed", Osz, T * S);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (const int rc = check_fits(y, B * Osz * w, "GatherND")) return rc;
    if (const int rc = check_fits(x, B * Dsz * w, "GatherND")) return rc;

    // Strides count slices, not elements: indexed extents {3,4} give strides {4,1}, so tuple (2,1)
    // is slice 9. With m = 0 both loops over j are skipped and each tuple copies the whole batch
    // block.
    uint64_t stride[kMaxRank];
    uint64_t p = 1;
    for (int j = static_cast<int>(m) - 1; j >= 0; --j) {
        stride[j] = p;
        p *= x->shape.dims[b + j];
    }
    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    for (uint64_t bi = 0; bi < B; ++bi) {
        for (uint64_t t = 0; t < T; ++t) {
            uint64_t off = 0;
            for (uint32_t j = 0; j < m; ++j) {
                int64_t v = index_at(i, bi * Isz + t * m + j);
                // Checking happens while copying, so slices before a bad index have already been
                // written.
                if (!normalise_index(v, x->shape.dims[b + j])) {
                    ZV_ERROR("GatherND: index {} outside an axis of {}",
                             index_at(i, bi * Isz + t * m + j), x->shape.dims[b + j]);
                    return ZVELA_INDEX_OUT_OF_RANGE;
                }
                off += static_cast<uint64_t>(v) * stride[j];
            }
            if (S)
                std::memmove(dst + (bi * Osz + t * S) * w, src + (bi * Dsz + off * S) * w, S * w);
        }
    }
    return 0;
}

}  // namespace zvela
