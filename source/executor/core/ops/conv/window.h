// The window of a convolution record (ConvAttr or DeconvAttr) as the dense paths run it: a 1-D
// convolution (rank-3 input) is a 2-D one of height 1, with kernel, stride and dilation 1 along
// the height and no pads there, its one axis being the width.
#pragma once

#include <cstdint>

namespace zvela {

struct Window2d {
    int64_t kh = 0, kw = 0, sh = 0, sw = 0, dh = 0, dw = 0;
    int64_t pt = 0, pl = 0, pb = 0, pr = 0;  // top, left, bottom, right
};

template <class Attr>
Window2d window_2d(const Attr& a, bool two_d) {
    Window2d w;
    w.kh = two_d ? a.kernel_shape[0] : 1;
    w.kw = two_d ? a.kernel_shape[1] : a.kernel_shape[0];
    w.sh = two_d ? a.strides[0] : 1;
    w.sw = two_d ? a.strides[1] : a.strides[0];
    w.dh = two_d ? a.dilations[0] : 1;
    w.dw = two_d ? a.dilations[1] : a.dilations[0];
    w.pt = two_d ? a.pads[0] : 0;
    w.pl = two_d ? a.pads[1] : a.pads[0];
    w.pb = two_d ? a.pads[2] : 0;
    w.pr = two_d ? a.pads[3] : a.pads[1];
    return w;
}

}  // namespace zvela
