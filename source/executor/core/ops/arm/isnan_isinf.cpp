/*
 * Writes a 0 or 1 byte for each float32 element according to a test on its value. Both operators
 * share one loop and pass their test in as a lambda, after the type and span checks have
 * succeeded.
 */
#include <cmath>
#include <cstring>

#include "ops/arm/sign_logic_arm.h"
#include "ops/arm/unary_arm.h"

namespace zvela {

namespace {

// One result byte per float32 element, over the shape's element count.
template <class Test>
int classify(const Tensor* x, Tensor* y, Test test) {
    if (x->dtype != kFloat32) return ZVELA_NOT_SUPPORTED;
    uint64_t n = 0;
    const int rc = unary_span(x, y, UnaryCount::kLogical, 1, &n);
    if (rc != 0) return rc;
    const float* in = static_cast<const float*>(x->data);
    uint8_t* out = static_cast<uint8_t*>(y->data);
    for (uint64_t i = 0; i < n; ++i) out[i] = test(in[i]) ? 1 : 0;
    return 0;
}

}  // namespace

int isnan_arm(const Tensor* x, Tensor* y) {
    return classify(x, y, [](float v) { return std::isnan(v); });
}

int isinf_arm(const Tensor* x, Tensor* y, const IsInfAttr& attr) {
    return classify(x, y, [attr](float v) {
        if (!std::isinf(v)) return false;
        // The attribute selects which sign counts, so with negative off, minus infinity gives 0.
        return v < 0 ? attr.negative : attr.positive;
    });
}

}  // namespace zvela
