// The epilogue every int8 GEMM tile shares: requantisation of the int32 sums, saturation to
// int8, then the activation on the int8 value. The vector form and the scalar form give the same
// bits on every lane.
#pragma once

#include <cmath>
#include <cstdint>

#include "ops/arm/kernel_zblas/gemm/gemm_codes.h"
#include "ops/arm/neon.h"
#include "ops/arm/requant.h"
#include "rounding.h"

namespace zvela {

struct IgemmEpilogue {
    int32_t quant_type;  // 0 shift, 3 multiplier to even, 4 floor(v * p + 0.5), other: none
    int32_t shift;
    float mul;
    uint8_t act;  // 1 ReLU, 2 leaky ReLU with slope 1/8, other: none

    IgemmEpilogue(int32_t qt, float p, uint8_t activation)
        // Rounded multipliers 1 and 3 mean the same thing: a caller passing 1 gets rounding.
        : quant_type(qt == kQuantTypeRint ? kQuantTypeRint3 : qt),
          // A fractional exponent difference is truncated toward zero.
          shift(shift_from_exponents(p, 0.0f)),
          mul(p),
          act(activation) {}

    // One requantisation kind, for kernels that choose it once per call: `requant` gives the same
    // lanes for its kind.
    template <int32_t Kind>
    static ZV_INLINE int32x4_t requant_as(int32x4_t v, int32_t shift, float mul) {
        if (Kind == kQuantTypeShift) return vrshlq_s32(v, vdupq_n_s32(shift));
        if (Kind == kQuantTypeRint3)
            return vcvtnq_s32_f32(vmulq_f32(vcvtq_f32_s32(v), vdupq_n_f32(mul)));
        if (Kind == kQuantTypeFloorHalf)
            return vcvtmq_s32_f32(
                vaddq_f32(vmulq_f32(vcvtq_f32_s32(v), vdupq_n_f32(mul)), vdupq_n_f32(0.5f)));
        return v;
    }

    ZV_INLINE int32x4_t requant(int32x4_t v) const {
        switch (quant_type) {
            case kQuantTypeShift:
                return requant_as<kQuantTypeShift>(v, shift, mul);
            case kQuantTypeRint3:
                return requant_as<kQuantTypeRint3>(v, shift, mul);
            case kQuantTypeFloorHalf:
                return requant_as<kQuantTypeFloorHalf>(v, shift, mul);
            default:
                return v;
        }
    }

    ZV_INLINE int8x8_t activate(int8x8_t v) const {
        if (act == 1) return vmax_s8(v, vdup_n_s8(0));
        // max(v, (v + 4) >> 3): negative values become v / 8 rounded half up. Where v + 4 wraps,
        // v is positive and wins the max anyway.
        if (act == 2) return vmax_s8(v, vshr_n_s8(vadd_s8(v, vdup_n_s8(4)), 3));
        return v;
    }

    ZV_INLINE int8x8_t finish8(int32x4_t lo, int32x4_t hi) const {
        return activate(vqmovn_s16(vcombine_s16(vqmovn_s32(requant(lo)), vqmovn_s32(requant(hi)))));
    }

    int8_t finish1(int32_t v) const {
        int32_t r = v;
        if (quant_type == kQuantTypeShift) {
            r = requant_shift_to_int32(v, shift);
        } else if (quant_type == kQuantTypeRint3) {
            r = float_to_int32_sat(std::rint(static_cast<float>(v) * mul));
        } else if (quant_type == kQuantTypeFloorHalf) {
            r = float_to_int32_sat(std::floor(static_cast<float>(v) * mul + 0.5f));
        }
        int32_t s = saturate_int8(r);
        if (act == 1) s = s < 0 ? 0 : s;
        if (act == 2) {
            const int32_t t = (s + 4) >> 3;
            s = s > t ? s : t;
        }
        return static_cast<int8_t>(s);
    }
};

}  // namespace zvela
