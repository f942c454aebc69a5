// Reverses the first lens[b] steps of every batch entry along the time axis.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// batch_major: layout (batch, time, ...), else (time, batch, ...). The axes after the first two
// form one step. float32 and int8 data; any other type is fatal.
int reversesequence_arm(const Tensor* x, const Tensor* lens, Tensor* y, bool batch_major);

}  // namespace zvela
