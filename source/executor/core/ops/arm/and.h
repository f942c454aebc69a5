// Bitwise AND of two int8 tensors with broadcasting.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

void and_same_i8(const int8_t* a, const int8_t* b, int8_t* out, int64_t n);
void and_broadcast_i8(const Tensor* a, const Tensor* b, Tensor* out);
// Only int8 is accepted; any other type is fatal.
int and_arm(const Tensor* a, const Tensor* b, Tensor* out);

}  // namespace zvela
