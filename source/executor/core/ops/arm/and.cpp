/*
 * Combines two int8 tensors bit by bit, so 6 and 1 give 0 although both are non-zero. and_arm
 * checks the type and the operands first, then picks the flat loop for equal shapes or the
 * broadcast walk for different ones.
 */
#include "ops/arm/and.h"

#include "log.h"
#include "ops/arm/broadcast_binary.h"
#include "ops/arm/compare_arm.h"
#include "tensor_helpers.h"

namespace zvela {

void and_same_i8(const int8_t* a, const int8_t* b, int8_t* out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<int8_t>(a[i] & b[i]);
}

void and_broadcast_i8(const Tensor* a, const Tensor* b, Tensor* out) {
    const BroadcastAxes ax(&a->shape, &b->shape);
    broadcast_generic(ax, static_cast<const int8_t*>(a->data), static_cast<const int8_t*>(b->data),
                      static_cast<int8_t*>(out->data), [](int8_t x, int8_t y) { return x & y; });
}

int and_arm(const Tensor* a, const Tensor* b, Tensor* out) {
    if (a->dtype != kInt8) {
        ZV_FATAL("add only support int8 get {}", a->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    // Both kernels write through raw pointers without bounds of their own, so this check has to
    // come before either of them.
    const int rc = check_logical_operands("And", a, b, out);
    if (rc != 0) return rc;
    if (shape_equal(&a->shape, &b->shape))
        and_same_i8(static_cast<const int8_t*>(a->data), static_cast<const int8_t*>(b->data),
                    static_cast<int8_t*>(out->data), static_cast<int64_t>(tensor_count(a)));
    else
        and_broadcast_i8(a, b, out);
    return 0;
}

}  // namespace zvela
