/*
 * Copies a tensor step by step, taking the first len[b] steps of batch entry b in reverse order
 * and the rest in their old order. The checks and the reading of the lengths come before the first
 * write, so a refused call leaves y untouched. Two byte strides describe either layout, which lets
 * one loop serve both, and a y that shares x's buffer is reversed by swaps instead of copies.
 */
#include "ops/arm/reversesequence.h"

#include <algorithm>
#include <vector>

#include "ops/data_movement.h"

namespace zvela {

int reversesequence_arm(const Tensor* x, const Tensor* lens, Tensor* y, bool batch_major) {
    if (x->dtype != kFloat32 && x->dtype != kInt8) {
        ZV_FATAL("ReverseSequence: Unsupported data type!");
        return ZVELA_NOT_SUPPORTED;
    }
    if (x->shape.rank < 2) {
        ZV_ERROR("ReverseSequence: rank {} data, two axes are needed", x->shape.rank);
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint64_t B = batch_major ? x->shape.dims[0] : x->shape.dims[1];
    const uint64_t T = batch_major ? x->shape.dims[1] : x->shape.dims[0];
    const uint64_t step =
        shape_count_range(&x->shape, 2, static_cast<int>(x->shape.rank)) * dtype_width(x->dtype);
    const int64_t n_lens = index_count(lens);
    if (n_lens < 0) {
        ZV_ERROR("ReverseSequence: sequence lengths of type {} not supported", lens->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    // Surplus lengths are accepted and ignored; only the first B are read.
    if (static_cast<uint64_t>(n_lens) < B) {
        ZV_ERROR("ReverseSequence: {} sequence lengths for {} batch entries", n_lens, B);
        return ZVELA_SHAPE_DISAGREES;
    }
    // The lengths are read once, before any write: a plan may place y over them.
    std::vector<uint64_t> len(static_cast<size_t>(B));
    for (uint64_t b = 0; b < B; ++b) {
        const int64_t v = index_at(lens, b);
        // Lengths 0 and 1 are valid and leave the entry's order as it is.
        if (v < 0 || static_cast<uint64_t>(v) > T) {
            ZV_ERROR("ReverseSequence: length {} outside 0 to {}", v, T);
            return ZVELA_INDEX_OUT_OF_RANGE;
        }
        len[b] = static_cast<uint64_t>(v);
    }
    if (const int rc = check_fits(x, B * T * step, "ReverseSequence")) return rc;
    if (const int rc = check_fits(y, B * T * step, "ReverseSequence")) return rc;

    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    // Byte offset of step t of batch entry b.
    const uint64_t t_stride = batch_major ? step : B * step;
    // For B = 2, T = 3 and 4-byte steps, batch-major gives t_stride 4 and b_stride 12, time-major
    // 8 and 4.
    const uint64_t b_stride = batch_major ? T * step : step;
    for (uint64_t b = 0; b < B; ++b) {
        const uint8_t* s = src + b * b_stride;
        uint8_t* d = dst + b * b_stride;
        // Copying forward onto itself would overwrite step 0 before the last reversed step reads
        // it.
        if (s == d) {
            // In place: swap the reversed steps pairwise; the rest already stand.
            for (uint64_t t = 0; t < len[b] / 2; ++t)
                std::swap_ranges(d + t * t_stride, d + t * t_stride + step,
                                 d + (len[b] - 1 - t) * t_stride);
            continue;
        }
        for (uint64_t t = 0; t < T; ++t) {
            // With T = 4 and len[b] = 3, from runs 2, 1, 0, 3.
            const uint64_t from = t < len[b] ? len[b] - 1 - t : t;
            std::memmove(d + t * t_stride, s + from * t_stride, step);
        }
    }
    return 0;
}

}  // namespace zvela
