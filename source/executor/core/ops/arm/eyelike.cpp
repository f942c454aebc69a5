/*
 * Writes zeros with ones along a single diagonal, in whatever type the output has: the value 1 is
 * encoded once, the output is cleared, and those bytes are copied into each diagonal cell.
 */
#include <cstring>

#include "ops/arm/constant.h"
#include "ops/arm/element_convert.h"
#include "ops/data_movement.h"

namespace zvela {

int eyelike_arm(const Tensor* x, Tensor* y, int32_t k) {
    if (x->shape.rank != 2) {
        ZV_ERROR("EyeLike: input of rank {}, not 2", x->shape.rank);
        return ZVELA_SHAPE_DISAGREES;
    }
    uint8_t one[8];
    const size_t w = encode_from_float(1.0f, y->dtype, one);
    if (w == 0) {
        ZV_FATAL_TYPE(y->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const int64_t rows = x->shape.dims[0], cols = x->shape.dims[1];
    const uint64_t n = shape_count(&y->shape);
    if (n < static_cast<uint64_t>(rows * cols)) {
        ZV_ERROR("EyeLike: output of {} elements for {} x {}", n, rows, cols);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (const int rc = check_fits(y, n * w, "EyeLike")) return rc;
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    if (n) std::memset(dst, 0, n * w);
    for (int64_t r = 0; r < rows; ++r) {
        // k moves the diagonal: for 3 x 4 and k = 1 the ones land at (0,1), (1,2) and (2,3). A row
        // whose column falls outside stays zero.
        const int64_t j = r + k;
        if (j >= 0 && j < cols) std::memcpy(dst + (r * cols + j) * w, one, w);
    }
    return 0;
}

}  // namespace zvela
