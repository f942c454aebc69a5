// Clamping kernels of Clip, for plain and channel-aligned storage.
#pragma once

#include "zvela_types.h"

namespace zvela {

// Every element becomes min(max(v, min), max) in the tensor's type, also when min > max (then every
// element is max). Plain float32, int8 and int64; channel-aligned float32 and int8. Other types
// answer ZVELA_NOT_SUPPORTED with nothing written; storage that does not match answers
// ZVELA_SHAPE_DISAGREES.
int clip_arm(const Tensor* input, Tensor* output, float max, float min);

}  // namespace zvela
