/*
 * Unpacks a byte record into the output tensor, whose first dimension says how many values to
 * take. The type and both sizes are checked before the output's type or data changes.
 */
#include "ops/arm/constant.h"

#include <cstring>

#include "ops/data_movement.h"

namespace zvela {

int constant_arm(const uint8_t* record, uint32_t record_size, Tensor* y) {
    const uint8_t n = record[0];
    uint16_t type;
    std::memcpy(&type, record + 2, 2);
    if (n == 0) {
        ZV_ERROR("Constant: the record holds no value");
        return -1;
    }
    if (type != kFloat32 && type != kFloat64 && type != kInt64) {
        ZV_FATAL("Constant: do not support this type!");
        return ZVELA_NOT_SUPPORTED;
    }
    const uint32_t m = y->shape.dims[0];
    // A record of 3 values needs 8 + 24 = 32 bytes, even if fewer are asked for.
    if (m > n || record_size < 8 + 8u * n) {
        ZV_ERROR("Constant: {} values asked of a record of {} values in {} bytes", m, n,
                 record_size);
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint16_t out_type = type == kInt64 ? kInt64 : kFloat32;
    if (const int rc = check_fits(y, uint64_t(m) * dtype_width(out_type), "Constant")) return rc;
    y->dtype = out_type;
    const uint8_t* v = record + 8;
    for (uint32_t i = 0; i < m; ++i) {
        if (out_type == kInt64) {
            std::memcpy(static_cast<uint8_t*>(y->data) + 8 * i, v + 8 * i, 8);
        } else {
            double d;
            // Both float types store their values as 8-byte doubles, so each is narrowed to float
            // here. memcpy avoids any alignment demand on the record.
            std::memcpy(&d, v + 8 * i, 8);
            const float f = static_cast<float>(d);
            std::memcpy(static_cast<uint8_t*>(y->data) + 4 * i, &f, 4);
        }
    }
    return 0;
}

}  // namespace zvela
