// Naive int8 convolution with int32 sums and the requantisation of the quantised convolution:
// NCHW images (a rank-3 input is height 1), weights [Cout][C / group][kh][kw], each side
// bordered by its own pad with zeros, then the rounding kind of the record's mode, saturation
// to int8 and the activation on the int8 value.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "ops/conv/conv_attr.h"
#include "support/ref_igemm.h"

namespace zvt {

struct QConvShape {
    int N, C, H, W, Cout, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr, group;
    int oh() const { return (H + pt + pb - ((kh - 1) * dh + 1)) / sh + 1; }
    int ow() const { return (W + pl + pr - ((kw - 1) * dw + 1)) / sw + 1; }
};

// The attribute record of a convolution shape: rank 4 a 2-D one, rank 3 a 1-D one along W.
inline zvela::ConvAttr qconv_attr(const QConvShape& s, int rank, int mode, int act) {
    zvela::ConvAttr a{};
    for (int i = 0; i < 3; ++i) a.dilations[i] = a.strides[i] = a.kernel_shape[i] = 1;
    if (rank == 4) {
        a.kernel_shape[0] = s.kh, a.kernel_shape[1] = s.kw;
        a.strides[0] = s.sh, a.strides[1] = s.sw;
        a.dilations[0] = s.dh, a.dilations[1] = s.dw;
        a.pads[0] = s.pt, a.pads[1] = s.pl, a.pads[2] = s.pb, a.pads[3] = s.pr;
    } else {
        a.kernel_shape[0] = s.kw, a.strides[0] = s.sw, a.dilations[0] = s.dw;
        a.pads[0] = s.pl, a.pads[1] = s.pr;
    }
    a.group = s.group;
    a.round_mode = uint8_t(mode);
    a.activation = uint8_t(act);
    return a;
}

// The kind of a mode as the engine reads it: 0 the shift, 4 floor(v * M + 0.5), every other
// mode half to even.
inline int ref_requant_kind(int mode) { return mode == 0 ? 0 : (mode == 4 ? 4 : 3); }

// The mode a stored record holds once the operator has read it: 5 and 6 alias 3 and 4.
inline int ref_stored_mode(int mode) { return mode == 5 ? 3 : (mode == 6 ? 4 : mode); }

// The kernel parameter of a kind: the exponent difference (kind 0) or the multiplier.
inline float ref_requant_param(int kind, float xs, float ws, float ys) {
    if (kind == 0) {
        auto e = [](float s) { return std::roundf(std::log2f(s)); };
        return e(ys) - (e(xs) + e(ws));
    }
    return ys / (xs * ws);
}

// int32 sums (two's-complement wrap), bias included, laid out N x Cout x oh x ow.
inline std::vector<int32_t> ref_qconv_acc(const QConvShape& s, const int8_t* x, const int8_t* w,
                                          const int32_t* bias) {
    const int oh = s.oh(), ow = s.ow(), cg = s.C / s.group, og = s.Cout / s.group;
    std::vector<int32_t> acc(size_t(s.N) * s.Cout * oh * ow);
    for (int n = 0; n < s.N; ++n)
        for (int o = 0; o < s.Cout; ++o) {
            const int g = o / og;
            for (int oy = 0; oy < oh; ++oy)
                for (int ox = 0; ox < ow; ++ox) {
                    uint32_t sum = bias ? uint32_t(bias[o]) : 0u;
                    for (int c = 0; c < cg; ++c)
                        for (int i = 0; i < s.kh; ++i)
                            for (int j = 0; j < s.kw; ++j) {
                                const int iy = oy * s.sh - s.pt + i * s.dh;
                                const int ix = ox * s.sw - s.pl + j * s.dw;
                                if (iy < 0 || iy >= s.H || ix < 0 || ix >= s.W) continue;
                                const int32_t xv =
                                    x[((size_t(n) * s.C + g * cg + c) * s.H + iy) * s.W + ix];
                                const int32_t wv = w[((size_t(o) * cg + c) * s.kh + i) * s.kw + j];
                                sum += uint32_t(xv * wv);
                            }
                    acc[((size_t(n) * s.Cout + o) * oh + oy) * ow + ox] = int32_t(sum);
                }
        }
    return acc;
}

inline std::vector<int8_t> ref_qconv(const QConvShape& s, const int8_t* x, const int8_t* w,
                                     const int32_t* bias, int mode, int act, float xs, float ws,
                                     float ys) {
    const int kind = ref_requant_kind(mode);
    const float p = ref_requant_param(kind, xs, ws, ys);
    const std::vector<int32_t> acc = ref_qconv_acc(s, x, w, bias);
    std::vector<int8_t> out(acc.size());
    for (size_t i = 0; i < acc.size(); ++i) out[i] = ref_igemm_finish(acc[i], kind, p, act);
    return out;
}

}  // namespace zvt
