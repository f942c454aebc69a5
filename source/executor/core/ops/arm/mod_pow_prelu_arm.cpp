/*
 * Computes element-wise Mod, Pow and PRelu for float32 and int8 tensors under broadcasting. The
 * three entry points at the end differ just in the name and the pair of scalar functions they hand
 * to one dispatcher, which settles the element type, the broadcast shape and the room in the
 * output before either broadcast loop touches the data. The int8 functions return int, so a result
 * outside the int8 range reaches the loop unclamped.
 */
#include "ops/arm/mod_pow_prelu_arm.h"

#include <cmath>
#include <limits>

#include "log.h"
#include "ops/arm/broadcast_binary.h"
#include "tensor_helpers.h"

namespace zvela {

int32_t floor_to_s32_sat(float v) {
    // NaN fails both range tests below, so without this line it would reach the cast, which is
    // undefined for it.
    if (std::isnan(v)) return 0;
    const float f = std::floor(v);
    if (f >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (f < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(f);
}

// The remainder takes the divisor's sign; the product and the subtraction round once.
float mod_f32(float a, float b) {
    // With a = -7 and b = 3 the quotient -2.33 floors to -3, and 3 * 3 - 7 gives 2. For a finite
    // nonzero a, a zero divisor saturates q, but q * 0 still leaves a.
    const float q = static_cast<float>(floor_to_s32_sat(a / b));
    return std::fma(-q, b, a);
}

// Truncating remainder with the dividend's sign; a zero divisor leaves the dividend.
int mod_i8(int8_t a, int8_t b) { return b == 0 ? a : a % b; }

float pow_f32(float a, float b) { return powf(a, b); }

// Toward zero through a saturating 32-bit conversion; the low byte is stored.
int pow_i8(int8_t a, int8_t b) {
    const double p = std::pow(static_cast<double>(a), static_cast<double>(b));
    if (std::isnan(p)) return 0;
    if (p >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    // The bound lies one below INT32_MIN because a value strictly above it truncates to INT32_MIN
    // or higher.
    if (p <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(p);
}

float prelu_f32(float x, float slope) { return x < 0.0f ? x * slope : x; }

int prelu_i8(int8_t x, int8_t slope) { return x < 0 ? x * slope : x; }

namespace {

int binary_dispatch(const char* op, const Tensor* a, const Tensor* b, Tensor* out, BinaryF32 f,
                    BinaryI8 g) {
    if (a->dtype != kFloat32 && a->dtype != kInt8) return ZVELA_NOT_SUPPORTED;
    if (b->dtype != a->dtype) {
        ZV_ERROR("{}: operand {} has element type {}, {} needs {}", op, b->name ? b->name : "",
                 b->dtype, a->name ? a->name : "", a->dtype);
        return ZVELA_INPUT_MISMATCH;
    }
    ShapeBlock s{};
    if (broadcast_shape(&a->shape, &b->shape, &s) != 0) return ZVELA_NOT_BROADCASTABLE;
    // Measured against the broadcast shape, since either input may be smaller than the result.
    if (shape_count(&s) * dtype_width(a->dtype) > tensor_span_bytes(out)) {
        ZV_ERROR("{}: output {} holds {} bytes, too few for the result", op,
                 out->name ? out->name : "", tensor_span_bytes(out));
        return ZVELA_SHAPE_DISAGREES;
    }
    if (a->dtype == kFloat32)
        return broadcast_binary_f32(static_cast<const float*>(a->data), &a->shape,
                                    static_cast<const float*>(b->data), &b->shape,
                                    static_cast<float*>(out->data), f, nullptr);
    return broadcast_binary_i8(static_cast<const int8_t*>(a->data), &a->shape,
                               static_cast<const int8_t*>(b->data), &b->shape,
                               static_cast<int8_t*>(out->data), g);
}

}  // namespace

int mod_arm(const Tensor* a, const Tensor* b, Tensor* out) {
    return binary_dispatch("Mod", a, b, out, mod_f32, mod_i8);
}

int pow_arm(const Tensor* a, const Tensor* b, Tensor* out) {
    return binary_dispatch("Pow", a, b, out, pow_f32, pow_i8);
}

int prelu_arm(const Tensor* a, const Tensor* b, Tensor* out) {
    return binary_dispatch("PRelu", a, b, out, prelu_f32, prelu_i8);
}

}  // namespace zvela
