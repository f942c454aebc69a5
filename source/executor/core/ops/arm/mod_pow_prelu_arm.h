// Element functors of Mod, Pow and PRelu and their float32 / int8 dispatch.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Floor of a float32 quotient as a saturating 32-bit conversion: NaN gives 0, values beyond the
// range give its limits.
int32_t floor_to_s32_sat(float v);

float mod_f32(float a, float b);
int mod_i8(int8_t a, int8_t b);
float pow_f32(float a, float b);
int pow_i8(int8_t a, int8_t b);
float prelu_f32(float x, float slope);
int prelu_i8(int8_t x, int8_t slope);

// Output of a's type from a and b under broadcasting. b must have a's element type
// (ZVELA_INPUT_MISMATCH); types other than float32 and int8 answer ZVELA_NOT_SUPPORTED; the shape
// checks are the caller's.
int mod_arm(const Tensor* a, const Tensor* b, Tensor* out);
int pow_arm(const Tensor* a, const Tensor* b, Tensor* out);
int prelu_arm(const Tensor* a, const Tensor* b, Tensor* out);

}  // namespace zvela
