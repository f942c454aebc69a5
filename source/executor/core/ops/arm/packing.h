// Conversions between element packings and channel groupings, chosen from the input's and the
// output's records (pack, layout code, channel-aligned flag, element size).
#pragma once

#include "zvela_types.h"

namespace zvela {

// 0; -1 for a layout pair without a conversion; ZVELA_NOT_SUPPORTED for an element type, rank or
// pack pair without one; ZVELA_SHAPE_DISAGREES when the output cannot hold the converted data.
int packing_arm(const Tensor* in, Tensor* out);
int packing_f32(const Tensor* in, Tensor* out);
// Block transpose between channel-last rows and packed planes; the batch axis is not read.
int transpacking_arm(const Tensor* in, Tensor* out);
void transpack_1to8_i8(const uint8_t* in, uint8_t* out, int32_t r, int32_t s);
void transpack_8to1_i8(const uint8_t* in, uint8_t* out, int32_t r, int32_t s);
void transpack_4to1_f32(const float* in, float* out, int32_t r, int32_t s);

}  // namespace zvela
