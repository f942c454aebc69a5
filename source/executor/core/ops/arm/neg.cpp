#include "log.h"
#include "ops/arm/sign_logic_arm.h"
#include "ops/arm/unary_arm.h"

namespace zvela {

namespace {

// Two's-complement negation in the type's own width: the most negative value maps to itself.
template <class T, class U>
int negate_ints(const Tensor* x, Tensor* y) {
    return map_elements<T>(x, y, UnaryCount::kLogical, [](T v) {
        return static_cast<T>(static_cast<U>(U(0) - static_cast<U>(v)));
    });
}

}  // namespace

int neg_arm(const Tensor* x, Tensor* y) {
    // An empty tensor has no element whose type could be refused.
    if (shape_count(&x->shape) == 0) return 0;
    switch (x->dtype) {
        case kFloat32:
            return map_elements<float>(x, y, UnaryCount::kLogical, [](float v) { return -v; });
        case kInt8:
            return negate_ints<int8_t, uint8_t>(x, y);
        case kInt16:
            return negate_ints<int16_t, uint16_t>(x, y);
        case kInt32:
            return negate_ints<int32_t, uint32_t>(x, y);
        case kInt64:
            return negate_ints<int64_t, uint64_t>(x, y);
        default:
            ZV_FATAL("only support signed type!");
            return ZVELA_NOT_SUPPORTED;
    }
}

}  // namespace zvela
