// Depthwise convolution of the channel-packed float engine: one image whose group count equals
// its channel count, every channel filtered by its own window. Element packs 1 and 4 (input and
// output alike); fixed-window kernels for 3x3 and 5x5 at strides 1 and 2, and for each pack a
// general loop for every other window, dilation and stride.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

// How a kernel finds the taps of channel block g: at byte g x step of the weight data, the step
//  kDwSliceDims1       dims[1] x weight element size                       (record [CB, 9])
//  kDwSlicePlane       align_size(dims[2] x dims[3] x weight element size, 16) ([CB, 1, 5, 5])
//  kDwSlicePlaneInput  that plane in weight elements, times the input element size
//  kDwSliceDense       the taps back to back: kh x kw x (4 x element pack) bytes
enum DwSlice : uint8_t { kDwSliceDims1, kDwSlicePlane, kDwSlicePlaneInput, kDwSliceDense };

// Window, dilation and stride; index 0 of the record (h) drives rows, 1 (w) columns.
struct DwWindow {
    int32_t kh, kw, dh, dw, sh, sw;
};

// in: bordered image [1, CB, padH, padW]; out: [1, CB, outH, outW] of the same element pack;
// weight read in place through the kernel's slice; bias null or a record whose data (possibly
// null) holds one float per channel. Nothing is checked: the driver has.
using DwPackKernel = void (*)(const Tensor* in, const Tensor* out, const Tensor* weight,
                              const Tensor* bias, const DwWindow& win);

struct DwPackKernelInfo {
    const char* name;
    DwPackKernel run;
    int32_t pack;
    int32_t k;       // 0: any window
    int32_t stride;  // 0: any
    DwSlice slice;
};

#define ZV_DW_PACK_KERNEL(fn, pack, k, stride, slice)                                      \
    void fn(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias, \
            const DwWindow& win);
#include "ops/arm/kernel_ncnn/conv_float_dw_kernels.def"
#undef ZV_DW_PACK_KERNEL

const DwPackKernelInfo* dw_pack_kernels(size_t* count);

// The kernel of a window in element pack 1 or 4; null for any other pack.
const DwPackKernelInfo* dw_pack_choose(int32_t pack, const DwWindow& win);

// Bytes from one channel block's taps to the next, as the kernel addresses the weight.
uint64_t dw_pack_slice_step(const DwPackKernelInfo& k, const Tensor* weight, int32_t in_es,
                            const DwWindow& win);

// Bytes of one block's taps: kh x kw x 4 x element pack.
uint64_t dw_pack_tap_bytes(int32_t pack, const DwWindow& win);

// The checks of a depthwise node before any image: matching element packs that a kernel serves
// (10001), float32 weight and bias holding what the kernel reads (10024), the bordered image
// inside the workspace (10008, critical log). 0 when the node can run.
int dw_pack_check(const Tensor* X, const Tensor* W, const Tensor* B, const Tensor* Y,
                  const Tensor* workspace, const ConvAttr* a);

// One image: borders it into the workspace and runs the chosen kernel. 0, or 10001 for a pack no
// kernel serves.
int convolution_depthwise_forward(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                                  Tensor* workspace, const ConvAttr* a);

// The driver's answer for a dilated convolution that is not depthwise: 10014, nothing computed.
int conv_dilated_unsupported(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                             Tensor* workspace, const ConvAttr* a);

}  // namespace zvela
