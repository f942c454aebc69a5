// Normalisation kernels on dense float32 tensors. Each checks what it reads against the tensors'
// storage and returns a status without writing on a refusal; Y may be the same buffer as X.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

int batchnormalization_arm(const Tensor* x, const Tensor* scale, const Tensor* b,
                           const Tensor* mean, const Tensor* var, Tensor* y, const float* epsilon);
int instancenormalization_arm(const Tensor* x, const Tensor* scale, const Tensor* b, Tensor* y,
                              float epsilon);
// bias may be null (two-input form).
int layernorm_arm(const Tensor* x, const Tensor* scale, const Tensor* bias, Tensor* y, int8_t axis,
                  float epsilon);
int aten_arm(const Tensor* x, const Tensor* weight, const Tensor* bias, Tensor* y, float epsilon,
             int32_t k, uint32_t selector);

int lpnormalization_arm(const Tensor* x, Tensor* y, int8_t axis, int8_t p);
int lrn_arm(const Tensor* x, Tensor* y, float alpha, float beta, float bias, int32_t size);
int meanvariancenormalization_arm(const Tensor* x, Tensor* y, const int8_t* axes, int8_t count);

// Row kernels, exposed for the benchmark and the tests.
void layernorm_row(const float* x, const float* scale, const float* bias, float* y, uint64_t w,
                   float epsilon);

}  // namespace zvela
