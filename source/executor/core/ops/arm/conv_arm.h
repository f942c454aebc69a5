// The float convolution's layout switch: plain (not channel-aligned) input goes to the dense
// engine; the channel-packed engine is not part of this build, so channel-aligned input, like
// layout 6 and unknown channel-aligned flags, is refused.
#pragma once

#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

// The executor's scratch block as the engines see it: int8, rank 1, the byte count (held at the
// largest 32-bit value for larger blocks) as its one dimension.
Tensor conv_workspace_view(void* workspace, int64_t bytes);

// Answers the engine's status, or ZVELA_UNSUPPORTED_KEY_OR_TYPE with an error line for input it
// cannot serve.
int conv_arm(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y, void* workspace,
             int64_t workspace_bytes, const ConvAttr* a);

}  // namespace zvela
