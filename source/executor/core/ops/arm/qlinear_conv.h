// The int8 convolution dispatch: plain storage (not channel-aligned, layout not 4) goes to the
// plain-layout engine; channel-aligned storage goes to the channel-packed engines, chosen by
// group (ungrouped, depthwise, grouped).
#pragma once

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

// Answers the status of the engine it runs; a channel-packed case without its engine answers
// 10006 with an error line.
int qlinear_conv_arm(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                     const Tensor* workspace, const ConvAttr* attr);

}  // namespace zvela
