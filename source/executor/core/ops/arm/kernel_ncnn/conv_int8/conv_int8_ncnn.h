// The channel-packed int8 convolution: the ungrouped driver (one padded image at a time, a kernel
// of the int8 kernel list, then the requantisation stage), the group convolution that runs it
// group by group on views, and the int8 repacking between element packs 1 and 8.
#pragma once

#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

// Ungrouped convolution of channel-packed int8 tensors. Sets y's H and W to the output size.
// Answers 0, or after a log line: 10006 for an input element pack other than 8 and 1 or an
// output pack off the 8/1 rule, 10008 for a zero stride, kernel or dilation, a bias whose length
// is not 0, 1 or the output channels, no workspace or one too small for what a forward carves
// (padded image, accumulators, columns, tiles), 10016 for tensors that are not int8 (bias int32),
// 10023 for an input smaller than the dilated kernel, 10024 for an output smaller than the
// result or a weight shorter than its blocks.
int forward_int8_arm_ncnn(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                          const Tensor* ws, const ConvAttr* attr);

// Workspace bytes forward_int8_arm_ncnn carves (padded image, accumulators, columns, tiles), or
// the refusal forward would give.
int forward_int8_arm_ncnn_workspace_bytes(const Tensor* x, const Tensor* w, const Tensor* bias,
                                          const Tensor* y, const ConvAttr* attr, uint64_t* bytes);

// Grouped convolution: per image, the padded input (repacked from pack 8 to 1 when a group's
// channels are not a multiple of 8), then forward_int8_arm_ncnn per group on views, into y or an
// element-pack-1 buffer repacked into y at the end. Answers 0 or the first refusal: 10006 for
// element packs off the 8/1 rule, 10008 for a bias length not in {0, 1, Cout} or a workspace too
// small, 10025 for channel counts the groups do not divide, and the driver's own refusals.
int forward_int8_arm_ncnn_groupconv(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                                    const Tensor* ws, const ConvAttr* attr);

int forward_int8_arm_ncnn_groupconv_workspace_bytes(const Tensor* x, const Tensor* w,
                                                    const Tensor* bias, const Tensor* y,
                                                    const ConvAttr* attr, uint64_t* bytes);

// Stored scalar elements of a tensor (its bytes for int8).
uint64_t tensor_storage_size(const Tensor* t);
// The same without N for layouts 4 and 6 (one image).
uint64_t tensor_image_storage_size(const Tensor* t);

// Writes src's data into dst's, which already describes the target (layout, pack, element size,
// C, H, W, data). Answers 0, or -1 for a combination it does not convert.
int convert_packing_int8(const Tensor* src, Tensor* dst);

}  // namespace zvela
