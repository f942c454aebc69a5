// Borders around the dense channel planes of a rank-3 tensor (C, H, W), for the fixed-shape
// pooling kernels that read a padded plane. The caller sets dst's dimensions 1 and 2 (Hout, Wout)
// and points its data at C x Hout x Wout elements; only the data is written.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Borders in the order top, bottom, left, right. With all four 0, dst's data pointer is set to
// src's (dst aliases the source) and nothing is copied.
void pad_zero(const Tensor* src, Tensor* dst, const uint32_t borders[4]);
// One-byte element types pad with float_to_int8_round(value).
void pad_const(const Tensor* src, Tensor* dst, const uint32_t borders[4], float value);

void pad_zero_f32(const Tensor* src, Tensor* dst, const uint32_t borders[4]);
void pad_zero_int8(const Tensor* src, Tensor* dst, const uint32_t borders[4]);
void pad_const_f32(const Tensor* src, Tensor* dst, const uint32_t borders[4], float value);
void pad_const_int8(const Tensor* src, Tensor* dst, const uint32_t borders[4], int8_t value);

// 0 for an int8 tensor, -1 otherwise.
int check_int8_tensor(const Tensor* t);

}  // namespace zvela
