// Quantisation kernels: float32, int8 and int32 to int8 codes, codes back to float32, and the
// int8 <-> uint8 offset conversion. Scales are multipliers: q = r * scale.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Rounding modes of the two-byte QuantizeLinear record (byte 1).
enum QuantizeMode : uint8_t {
    kQuantizeRoundAway = 0,  // half away from zero
    kQuantizeRoundEven = 3,  // half to even
    kQuantizeFloorHalf = 4,  // floor(v + 0.5)
    kQuantizeEvenAlias = 5,  // read as 3
    kQuantizeOffset = 6,     // fixed-point offset quantiser
};
// RequantizeLinear reads its mode 6 as floor(v + 0.5), not as the offset quantiser.
constexpr uint32_t kRequantizeFloorHalfAlias = 6;

// attr[0] bit width (must be 8), attr[1] rounding mode (5 already read as 3 by the caller). Float32
// input: the mode's rounding, ZVELA_UNSUPPORTED_KEY_OR_TYPE for another mode or a non-int8 output.
// Int8 input: rescaled by y_scale / X.scale with rounding half away from zero, a plain copy when
// the scales are equal. Int32 input: v * s rounded half away from zero. -1 for other types or
// widths.
int quantize_linear_arm(const Tensor* x, const Tensor* y_scale, Tensor* y, const uint8_t* attr);

// Mode 6: integer steps on the float bit patterns, nominally clamp(floor(v*s + 128), 0, 255) - 128.
int quantize_linear_offset_arm(const Tensor* x, const Tensor* y_scale, Tensor* y,
                               const uint8_t* attr);

// Target 2: int8 -> uint8, target 3: uint8 -> int8, both by flipping the top bit.
int quantize_convert_int8(const Tensor* x, Tensor* y, uint32_t target);

int dequantize_int8(const int8_t* src, float* dst, uint64_t n, float scale);
int dequantize_uint8(const uint8_t* src, float* dst, uint64_t n, float scale);
int dequantize_int32(const int32_t* src, float* dst, uint64_t n, float scale);

// int8 or int32 X to int8 Y by out_scale / in_scale; attr holds the mode at byte 4 (5 and 6
// already read as 3 and 4). ZVELA_NOT_SUPPORTED for other element types, -1 for non-float scales.
int requantize_linear_arm(const Tensor* x, const Tensor* in_scale, const Tensor* out_scale,
                          Tensor* y, const uint8_t* attr);

}  // namespace zvela
