#include <cmath>
#include <cstdlib>

#include "ops/arm/neon.h"
#include "ops/arm/sign_logic_arm.h"
#include "ops/arm/unary_arm.h"

namespace zvela {

int abs_arm(const Tensor* x, Tensor* y) {
    if (x->dtype == kFloat32) {
        // Clearing the sign bit keeps NaN payloads and turns -0 into +0.
        const int32x4_t mask = vdupq_n_s32(0x7FFFFFFF);
        return map_lanes_f32(
            x, y, UnaryCount::kStored,
            [mask](float32x4_t v) {
                return vreinterpretq_f32_s32(vandq_s32(vreinterpretq_s32_f32(v), mask));
            },
            [](float v) { return std::fabs(v); });
    }
    if (x->dtype == kInt8) {
        // |-128| does not fit: its low eight bits give -128 back.
        return map_elements<int8_t>(x, y, UnaryCount::kStored, [](int8_t v) {
            return static_cast<int8_t>(static_cast<uint8_t>(std::abs(static_cast<int>(v))));
        });
    }
    return ZVELA_NOT_SUPPORTED;
}

}  // namespace zvela
