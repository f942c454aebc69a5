/*
 * Logical not on int8 tensors, one byte at a time: 1 becomes 0, and any other value, 0 or 2 alike,
 * becomes 1.
 */
#include "log.h"
#include "ops/arm/sign_logic_arm.h"
#include "ops/arm/unary_arm.h"

namespace zvela {

int not_arm(const Tensor* x, Tensor* y) {
    if (x->dtype != kInt8) {
        ZV_FATAL("Not: do not support this type!");
        return ZVELA_NOT_SUPPORTED;
    }
    return map_elements<uint8_t>(x, y, UnaryCount::kStored,
                                 [](uint8_t v) { return static_cast<uint8_t>(v == 1 ? 0 : 1); });
}

}  // namespace zvela
