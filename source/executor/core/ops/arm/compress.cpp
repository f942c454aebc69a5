/*
 * Views the tensor as outer blocks of s slices with inner elements each, and packs the slices
 * whose condition byte is non-zero into the output in their original order. Flattening is the case
 * where outer and inner are both 1. The sizes of input and output are checked before the first
 * write.
 */
#include "ops/arm/compress.h"

#include <vector>

#include "ops/data_movement.h"

namespace zvela {

int compress_arm(const Tensor* x, const Tensor* condition, Tensor* y, int32_t axis, bool flatten) {
    const uint32_t w = in_type_table(x->dtype) ? static_cast<uint32_t>(dtype_width(x->dtype)) : 0;
    if (w == 0) {
        ZV_FATAL_TYPE(x->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const int r = static_cast<int>(x->shape.rank);
    uint64_t outer = 1, s = shape_count(&x->shape), inner = 1;
    if (!flatten) {
        // With rank 3, axis -1 becomes 2 and axis -5 becomes 0.
        const int a = axis < 0 ? (axis + r > 0 ? axis + r : 0) : axis;
        if (a >= r) {
            ZV_ERROR("Compress: axis {} outside rank {}", axis, r);
            return ZVELA_AXIS_OUT_OF_RANGE;
        }
        outer = shape_count_range(&x->shape, 0, a);
        s = x->shape.dims[a];
        inner = shape_count_range(&x->shape, a + 1, r);
    }
    const uint64_t entries = shape_count(&condition->shape);
    if (dtype_width(condition->dtype) != 1) {
        ZV_ERROR("Compress: condition of type {}, one byte per entry expected", condition->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    // Entries past the extent have no slice to keep.
    const uint64_t L = entries < s ? entries : s;
    // The kept positions are listed once, before any write: a plan may place y over the condition.
    const uint8_t* keep = static_cast<const uint8_t*>(condition->data);
    std::vector<uint64_t> kept;
    for (uint64_t i = 0; i < L; ++i)
        if (keep[i]) kept.push_back(i);
    if (const int rc = check_fits(x, outer * s * inner * w, "Compress")) return rc;
    if (const int rc = check_fits(y, outer * kept.size() * inner * w, "Compress")) return rc;

    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    const uint64_t slice = inner * w;
    for (uint64_t o = 0; o < outer; ++o)
        for (const uint64_t i : kept) {
            // For a float32 shape 2x3x4, axis 1 and kept {0, 2}, a slice is 16 bytes and the reads
            // start at bytes 0, 32, 48 and 80. The write offset never passes the read offset.
            std::memmove(dst, src + (o * s + i) * slice, slice);
            dst += slice;
        }
    return 0;
}

}  // namespace zvela
