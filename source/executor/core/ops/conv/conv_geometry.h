// The geometry of one convolution on dense (not channel-aligned) tensors, read from the input,
// weight and output records and the attribute record, and checked once for every engine that
// computes on dense storage: the float dense engine and the plain-layout int8 engine.
#pragma once

#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "ops/conv/window.h"
#include "zvela_types.h"

namespace zvela {

// A rank-3 input is a 2-D convolution of height 1: kernel, stride and dilation 1 along the
// height and no pads there. NHWC input (rank 4 only) keeps its channels in dims[3].
struct ConvGeometry : Window2d {
    uint32_t rank = 0;
    bool nhwc = false;
    int64_t N = 0, C = 0, H = 0, W = 0, Cout = 0, group = 1;
    int64_t oh = 0, ow = 0;

    bool padded() const { return (pt | pl | pb | pr) != 0; }
    // 1x1, stride 1, dilation 1, one group, no pad on any side: a plain product per image.
    bool pointwise() const {
        return rank == 4 && kh == 1 && kw == 1 && sh == 1 && sw == 1 && dh == 1 && dw == 1 &&
               group == 1 && !padded();
    }
};

// The record of a 2-D 1x1, stride-1, dilation-1, ungrouped convolution without pads: the only
// convolution the dense engines read in NHWC.
inline bool conv_attr_pointwise(const ConvAttr* a) {
    return a->kernel_shape[0] == 1 && a->kernel_shape[1] == 1 && a->strides[0] == 1 &&
           a->strides[1] == 1 && a->dilations[0] == 1 && a->dilations[1] == 1 && a->group == 1 &&
           (a->pads[0] | a->pads[1] | a->pads[2] | a->pads[3]) == 0;
}

// Fills `g` and answers 0, or answers a refusal after an error line that starts with `op`:
// 10014 for rank 5 or more, 10022 for rank below 3, 10001 for a layout that is not dense NCHW
// (or NHWC of rank 4), 10008 for a zero stride, group or kernel extent or extents beyond 32-bit
// window arithmetic, 10025 for channels that the groups do not divide as the weight says, 10023
// for a padded input smaller than the dilated kernel, and 10024 for a weight or output whose
// shape disagrees with the input and the record. Element types are the caller's to check.
int conv_geometry(const Tensor* X, const Tensor* W, const Tensor* Y, const ConvAttr* a,
                  const char* op, ConvGeometry* g);

}  // namespace zvela
