// Channel shuffle of a dense 4-D tensor: the shuffled axis, viewed as group x (extent / group),
// is transposed to (extent / group) x group.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// axis 1 moves whole planes, axis 3 single elements of each row; any other axis is fatal.
int shufflechannel_arm(const Tensor* x, Tensor* y, uint32_t group, int32_t axis);

}  // namespace zvela
