// Four-lane kernels of Add, Sub, Mul and Div and their dispatch.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

void add_same_f32(const float* a, const float* b, float* out, int64_t n);
void add_scalar_f32(const float* a, float s, float* out, int64_t n);
void add_row_f32(const float* a, const float* b, float* out, int64_t count_a, int64_t L);
void add_broadcast_f32(const Tensor* a, const Tensor* b, Tensor* out);
void add_same_i64(const int64_t* a, const int64_t* b, int64_t* out, int64_t n);
void add_scalar_i64(const int64_t* a, int64_t s, int64_t* out, int64_t n);
void add_row_i64(const int64_t* a, const int64_t* b, int64_t* out, int64_t count_a, int64_t L);
void add_broadcast_i64(const Tensor* a, const Tensor* b, Tensor* out);

void sub_same_f32(const float* a, const float* b, float* out, int64_t n);
void sub_scalar_f32(const float* a, float s, float* out, int64_t n);
void sub_row_f32(const float* a, const float* b, float* out, int64_t count_a, int64_t L);
void mul_same_f32(const float* a, const float* b, float* out, int64_t n);
void mul_scalar_f32(const float* a, float s, float* out, int64_t n);
void mul_row_f32(const float* a, const float* b, float* out, int64_t count_a, int64_t L);
void div_same_f32(const float* a, const float* b, float* out, int64_t n);
// Multiplies by the float32 reciprocal of s, which may differ from a / s in the last bit.
void div_scalar_f32(const float* a, float s, float* out, int64_t n);
void div_row_f32(const float* a, const float* b, float* out, int64_t count_a, int64_t L);

// Dispatch of each operator's forward: same shape, scalar b, row b, then the general broadcast.
int add_forward_dispatch(const Tensor* a, const Tensor* b, Tensor* out);
int sub_arm(const Tensor* a, const Tensor* b, Tensor* out);
int mul_arm(const Tensor* a, const Tensor* b, Tensor* out);
int div_arm(const Tensor* a, const Tensor* b, Tensor* out);

// Checks a binary forward before any write: the shapes broadcast (ZVELA_NOT_BROADCASTABLE) and the
// elements to be written fit the output tensor (ZVELA_SHAPE_DISAGREES).
int check_binary_output(const Tensor* a, const Tensor* b, const Tensor* out);

}  // namespace zvela
