/*
 * Pairs per-element predicates with an operator name in constant tables, and runs one such table
 * over two broadcast tensors. compare_arm picks the float or int8 predicate from the type of a,
 * has the operands checked, and then hands the predicate to the broadcast loop.
 */
#include "ops/arm/compare_arm.h"

#include <cmath>

#include "log.h"
#include "ops/arm/arith_arm.h"
#include "tensor_helpers.h"

namespace zvela {
namespace {

inline float truth(bool v) { return v ? 1.0f : 0.0f; }

// Equal keeps a small absolute tolerance; the exact test lets equal infinities compare equal,
// where their difference would be NaN.
float equal_f32(float a, float b) {
    // Between values of 16 and above, neighbouring floats lie at least 1.9e-6 apart, so there only
    // identical values pass. Near 1 the tolerance matters: 1.0f and the next float differ by about
    // 1.2e-7 and count as equal. A NaN operand fails both tests and gives 0.
    const float d = a - b;
    return truth(a == b || static_cast<double>(std::fabs(d)) < 1e-6);
}
float greater_f32(float a, float b) { return truth(a > b); }
float greater_or_equal_f32(float a, float b) { return truth(a >= b); }
float less_f32(float a, float b) { return truth(a < b); }
float less_or_equal_f32(float a, float b) { return truth(a <= b); }
// NaN is not zero, so it counts as true.
float or_f32(float a, float b) { return truth(a != 0.0f || b != 0.0f); }

int greater_i8(int8_t a, int8_t b) { return a > b; }
int greater_or_equal_i8(int8_t a, int8_t b) { return a >= b; }
int less_i8(int8_t a, int8_t b) { return a < b; }
// Any set bit counts as true, so -128 or 0 gives 1, not the raw bit pattern.
int or_i8(int8_t a, int8_t b) { return (static_cast<uint8_t>(a) | static_cast<uint8_t>(b)) != 0; }

}  // namespace

// The null int8 entry makes compare_arm refuse int8 inputs for this operator.
const LogicalKernel kEqualKernel{"Equal", equal_f32, nullptr};
const LogicalKernel kGreaterKernel{"Greater", greater_f32, greater_i8};
const LogicalKernel kGreaterOrEqualKernel{"GreaterOrEqual", greater_or_equal_f32,
                                          greater_or_equal_i8};
const LogicalKernel kLessKernel{"Less", less_f32, less_i8};
const LogicalKernel kLessOrEqualKernel{"LessOrEqual", less_or_equal_f32, nullptr};
const LogicalKernel kOrKernel{"Or", or_f32, or_i8};

int check_logical_operands(const char* op, const Tensor* a, const Tensor* b, const Tensor* out) {
    if (b->dtype != a->dtype) {
        ZV_ERROR("{}: inputs {} and {} have element types {} and {}", op, a->name, b->name,
                 a->dtype, b->dtype);
        return ZVELA_INPUT_MISMATCH;
    }
    return check_binary_output(a, b, out);
}

int compare_arm(const Tensor* a, const Tensor* b, Tensor* out, const LogicalKernel& k) {
    // Only the type of a selects the predicate. The check below then requires b to have the same
    // type, which the casts of b->data rely on.
    const bool use_f32 = a->dtype == kFloat32 && k.f32;
    const bool use_i8 = a->dtype == kInt8 && k.i8;
    if (!use_f32 && !use_i8) {
        ZV_ERROR("{} does not support element type {}", k.op, a->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const int rc = check_logical_operands(k.op, a, b, out);
    if (rc != 0) return rc;
    if (use_f32)
        return broadcast_binary_f32(static_cast<const float*>(a->data), &a->shape,
                                    static_cast<const float*>(b->data), &b->shape,
                                    static_cast<float*>(out->data), k.f32, nullptr);
    return broadcast_binary_i8(static_cast<const int8_t*>(a->data), &a->shape,
                               static_cast<const int8_t*>(b->data), &b->shape,
                               static_cast<int8_t*>(out->data), k.i8);
}

}  // namespace zvela
