/*
 * Encodes the value once in the output's element type and repeats those bytes over the whole
 * tensor; an empty shape succeeds before its type is looked at.
 */
#include "ops/arm/constant.h"
#include "ops/arm/element_convert.h"
#include "ops/data_movement.h"

namespace zvela {

int constantofshape_arm(float value, Tensor* y) {
    const uint64_t n = shape_count(&y->shape);
    if (n < 1) return 0;
    uint8_t elem[8];
    const size_t w = encode_from_float(value, y->dtype, elem);
    if (w == 0) {
        ZV_FATAL_TYPE(y->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    if (const int rc = check_fits(y, n * w, "ConstantOfShape")) return rc;
    fill_elements(y->data, n, elem, w);
    return 0;
}

}  // namespace zvela
