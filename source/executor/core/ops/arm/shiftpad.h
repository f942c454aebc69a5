// Sliding window of the most recent frames along one axis of a window tensor.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// f: the new frame (or one per block), w: the previous window, k: float32 count of frames w
// holds, y: the next window with w's geometry. axis <= 0 means axis 0.
int shiftpad_arm(const Tensor* f, const Tensor* w, const Tensor* k, Tensor* y, int32_t axis);

}  // namespace zvela
