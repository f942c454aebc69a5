/*
 * Unary float32 kernels, each a type check followed by one call into the element loops that the
 * header provides. Most pass a single scalar lambda to map_elements; tanh, softplus and mish pass
 * a four-lane NEON formula plus a scalar twin for the leftover elements. Both loops ask unary_span
 * for the element count first and touch the data only when it returns 0. The kernels keep no
 * state, so calls depend on nothing but their arguments.
 */
#include "ops/arm/unary_arm.h"

#include <cmath>
#include <csignal>

#include "dtype.h"
#include "log.h"
#include "ops/arm/neon_mathfun.h"

namespace zvela {

// Only the output is measured here: reading the same number of elements from x relies on x->data
// holding them. The count goes to *n before the capacity test, so it is set even when the answer
// is ZVELA_SHAPE_DISAGREES, and callers must go by the status.
int unary_span(const Tensor* x, const Tensor* y, UnaryCount kind, size_t width, uint64_t* n) {
    // The kernel writes `width`-byte elements: an output recorded with another element type
    // would take them at offsets its own type does not align.
    if (dtype_width(y->dtype) != width) {
        ZV_ERROR("output {} has element type {}, the kernel writes {}-byte elements",
                 y->name ? y->name : "", y->dtype, width);
        return ZVELA_NOT_SUPPORTED;
    }
    *n = kind == UnaryCount::kStored ? tensor_count(x) : shape_count(&x->shape);
    const uint64_t room = tensor_span_bytes(y);
    // Dividing the room, rather than multiplying the count, cannot overflow 64 bits. With 10 bytes
    // of room and 4-byte elements, 10 / 4 is 2, so 2 elements pass and 3 are refused.
    if (*n > room / width) {
        ZV_ERROR("output {} holds {} bytes, {} elements of {} bytes need more",
                 y->name ? y->name : "", room, *n, width);
        return ZVELA_SHAPE_DISAGREES;
    }
    return 0;
}

namespace {

// The critical line names the kernel's own unit and function, like every other kernel's report.
int only_float32(const char* unit, int line, const char* kernel) {
    spdlog::log(spdlog::source_loc{unit, line, kernel}, spdlog::level::critical,
                "only support Float32!");
    // Control continues past this call only if SIGABRT is ignored or its handler returns; the
    // status below then reaches the caller with nothing written.
    std::raise(SIGABRT);
    return ZVELA_NOT_SUPPORTED;
}

}  // namespace

// Kernels that stop the process on a non-float32 input, even an empty one.
#define ZVELA_FATAL_TYPE_KERNEL(op, expr)                                                     \
    int op##_arm(const Tensor* x, Tensor* y) {                                                \
        if (x->dtype != kFloat32)                                                             \
            return only_float32("source/executor/core/ops/arm/" #op, __LINE__, #op "_arm");   \
        return map_elements<float>(x, y, UnaryCount::kLogical, [](float v) { return expr; }); \
    }

// Kernels that refuse a non-float32 input with a status and leave the output alone.
#define ZVELA_FLOAT_KERNEL(op, count, expr)                                    \
    int op##_arm(const Tensor* x, Tensor* y) {                                 \
        if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;                  \
        return map_elements<float>(x, y, count, [](float v) { return expr; }); \
    }

// __LINE__ expands to the line of each invocation, so the fatal report points at the kernel's own
// entry in this list. Arguments outside a function's domain are not filtered: acosf(2) simply
// stores NaN.
ZVELA_FATAL_TYPE_KERNEL(acos, acosf(v))
ZVELA_FATAL_TYPE_KERNEL(acosh, acoshf(v))
ZVELA_FATAL_TYPE_KERNEL(asin, asinf(v))
ZVELA_FATAL_TYPE_KERNEL(asinh, asinhf(v))
ZVELA_FATAL_TYPE_KERNEL(atan, atanf(v))
ZVELA_FATAL_TYPE_KERNEL(atanh, atanhf(v))
ZVELA_FATAL_TYPE_KERNEL(cos, cosf(v))
ZVELA_FATAL_TYPE_KERNEL(cosh, coshf(v))
ZVELA_FATAL_TYPE_KERNEL(ceil, std::ceil(v))

ZVELA_FLOAT_KERNEL(sin, UnaryCount::kLogical, sinf(v))
ZVELA_FLOAT_KERNEL(sinh, UnaryCount::kLogical, sinhf(v))
ZVELA_FLOAT_KERNEL(exp, UnaryCount::kLogical, expf(v))
ZVELA_FLOAT_KERNEL(log, UnaryCount::kLogical, logf(v))
ZVELA_FLOAT_KERNEL(erf, UnaryCount::kLogical, erff(v))
ZVELA_FLOAT_KERNEL(sqrt, UnaryCount::kLogical, sqrtf(v))
ZVELA_FLOAT_KERNEL(floor, UnaryCount::kLogical, std::floor(v))
ZVELA_FLOAT_KERNEL(round, UnaryCount::kLogical, std::round(v))
ZVELA_FLOAT_KERNEL(reciprocal, UnaryCount::kLogical, 1.0f / v)
ZVELA_FLOAT_KERNEL(sign, UnaryCount::kLogical, v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f))
ZVELA_FLOAT_KERNEL(softsign, UnaryCount::kLogical, v / (std::fabs(v) + 1.0f))
ZVELA_FLOAT_KERNEL(sigmoid, UnaryCount::kStored, 1.0f / (expf(-v) + 1.0f))

#undef ZVELA_FATAL_TYPE_KERNEL
#undef ZVELA_FLOAT_KERNEL

// Above this softplus(v) rounds to v in float32, so both paths return v itself rather than the
// clamped or overflowing approximations.
constexpr float kSoftplusIdentity = 20.0f;

int tanh_arm(const Tensor* x, Tensor* y) {
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    return map_lanes_f32(
        x, y, UnaryCount::kStored,
        [](float32x4_t v) {
            // Uses tanh(v) = (e^2v - 1) / (e^2v + 1), so one exponential serves both halves of the
            // fraction. For v = 0.5, e is about 2.718 and the result 1.718 / 3.718, about 0.462.
            // The tail uses tanhf instead, so equal inputs may differ in their last bits depending
            // on position.
            const float32x4_t e = exp_ps(vaddq_f32(v, v));
            const float32x4_t one = vdupq_n_f32(1.0f);
            return vmulq_f32(vsubq_f32(e, one), recip4(vaddq_f32(e, one)));
        },
        [](float v) { return tanhf(v); });
}

int softplus_arm(const Tensor* x, Tensor* y) {
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    return map_lanes_f32(
        x, y, UnaryCount::kStored,
        [](float32x4_t v) {
            const float32x4_t r = log_ps(vaddq_f32(exp_ps(v), vdupq_n_f32(1.0f)));
            // Both candidates are computed for all four lanes and the mask picks one per lane. The
            // gap between softplus(v) and v is ln(1 + e^-v), about 2e-9 at 20, far below the
            // float32 spacing of about 1.9e-6 there. A NaN lane compares false and keeps r.
            return vbslq_f32(vcgtq_f32(v, vdupq_n_f32(kSoftplusIdentity)), v, r);
        },
        [](float v) { return v > kSoftplusIdentity ? v : logf(expf(v) + 1.0f); });
}

int mish_arm(const Tensor* x, Tensor* y) {
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    return map_lanes_f32(
        x, y, UnaryCount::kStored,
        [](float32x4_t v) {
            const float32x4_t one = vdupq_n_f32(1.0f);
            const float32x4_t a = vaddq_f32(exp_ps(v), one);
            // With a = e^v + 1, tanh(ln a) equals (a*a - 1) / (a*a + 1), which spares the
            // logarithm. The fused steps form p = a*a - 1 and q = a*a + 1: v = 1 gives a of about
            // 3.718, p 12.82, q 14.82 and a result near 0.865.
            const float32x4_t p = vfmaq_f32(vdupq_n_f32(-1.0f), a, a);
            const float32x4_t q = vfmaq_f32(one, a, a);
            const float32x4_t r = vmulq_f32(vmulq_f32(p, recip4(q)), v);
            // The square of a passes the float32 maximum near v = 44.4, where p and q become
            // infinite and their ratio is useless. Taking v itself above 20 discards those lanes.
            return vbslq_f32(vcgtq_f32(v, vdupq_n_f32(kSoftplusIdentity)), v, r);
        },
        [](float v) { return v > kSoftplusIdentity ? v : v * tanhf(logf(expf(v) + 1.0f)); });
}

}  // namespace zvela
