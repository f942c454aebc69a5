// Logical exclusive or of two tensors, written as 1 or 0 in the inputs' element type.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// A float32 element is true when it is not equal to 0 (so -0.0 is false and NaN true), an
// integer element when it is not 0.
void xor_same_f32(const float* a, const float* b, int64_t n, float* out);
void xor_same_i8(const int8_t* a, const int8_t* b, int64_t n, int8_t* out);
void xor_same_i64(const int64_t* a, const int64_t* b, int64_t n, int64_t* out);
void xor_broadcast_f32(const float* a, const ShapeBlock* as, const float* b, const ShapeBlock* bs,
                       float* out);
void xor_broadcast_i8(const int8_t* a, const ShapeBlock* as, const int8_t* b, const ShapeBlock* bs,
                      int8_t* out);
void xor_broadcast_i64(const int64_t* a, const ShapeBlock* as, const int64_t* b,
                       const ShapeBlock* bs, int64_t* out);

// float32, int8 or int64 by A's type; any other type prints a notice and answers -1. Operands the
// loops cannot read or write safely answer ZVELA_INPUT_MISMATCH, ZVELA_NOT_BROADCASTABLE or
// ZVELA_SHAPE_DISAGREES before any write.
int xor_arm(const Tensor* a, const Tensor* b, Tensor* out);

}  // namespace zvela
