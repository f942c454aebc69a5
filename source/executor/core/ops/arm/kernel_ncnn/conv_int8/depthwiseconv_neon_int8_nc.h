// Channel-packed int8 depthwise convolution: every channel filtered by its own kh x kw kernel,
// on element pack 8 (eight channels per stored element) or 1. Sums are exact in int32; each is
// requantised with the output scale by the shift (rounding mode 0) or half to even (every other
// mode, 4 included), and clamped at 0 when the activation code is 1.
//
// Weights: pack 8 holds channel group g's taps at byte g * kh * kw * 8, tap t = ki * kw + kj as
// 8 bytes (lane l the weight of channel 8g + l); pack 1 holds channel c's at byte c * kh * kw.
#pragma once

#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

// The 3x3 kernels: the int32 sums of one padded pack-8 image into an int32 pack-8 accumulator
// (acc's H and W give the output size), with no bias and no requantisation.
#define ZV_DW8_KERNEL(name, kh, kw, stride, rows, cols) \
    void name(const Tensor* padded, Tensor* acc, const Tensor* w);
#include "ops/arm/kernel_ncnn/conv_int8/depthwise_int8_kernels.def"
#undef ZV_DW8_KERNEL

using DwInt8KernelFn = void (*)(const Tensor* padded, Tensor* acc, const Tensor* w);

struct DwInt8Kernel {
    const char* name;
    int kh, kw, stride, rows, cols;
    DwInt8KernelFn fn;
};

extern const DwInt8Kernel kDwInt8Kernels[];
extern const int kDwInt8KernelCount;

// The 3x3 kernel serving a pack-8 record, or null when the generic loop runs it.
const DwInt8Kernel* dw_int8_kernel_for(const ConvAttr* a);

// Bytes of workspace one image needs: the padded image when a pad is positive, then, for the 3x3
// kernels, the int32 accumulator. 0 with an error line for records the routine refuses.
uint64_t depthwise_int8_workspace_bytes(const Tensor* x, const ConvAttr* a);

// Returns 0, or: 10006 for an input pack other than 8 and 1, an output pack unlike the input's,
// or either not in channel-aligned storage; 10008 for a zero stride, a bias that is neither absent,
// one value nor one per channel, a weight smaller than its taps, or an output batch below the
// input's; 10016 for operands that are not int8; 10023 for a padded input smaller than the dilated
// kernel. An output smaller than the result, or a workspace that does not hold the padded image and
// the accumulator, is fatal (and answers 10008 when the process goes on). Sets y's H and W to the
// output size.
int forward_int8_arm_ncnn_depthwiseconv(const Tensor* x, const Tensor* w, const Tensor* bias,
                                        Tensor* y, const Tensor* ws, const ConvAttr* attr);

}  // namespace zvela
