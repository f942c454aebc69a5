// Conversion of a rank-4 tensor between dense planes and 16-byte-aligned channel planes, in the
// direction the channel-aligned flags of input and output give.
#pragma once

#include "zvela_types.h"

namespace zvela {

// 0; ZVELA_SHAPE_DISAGREES when a tensor cannot hold the bytes moved, ZVELA_NOT_SUPPORTED for a
// type without a width, -1 after the fatal refusal of a flag pair that names no direction.
int align_arm(const Tensor* in, Tensor* out);

}  // namespace zvela
