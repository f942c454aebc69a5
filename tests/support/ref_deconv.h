// References of the float transposed convolution on one image of C planes of H x W floats, a
// weight [C][Cout / group][kh][kw] and an optional bias.
//  - ref_deconv2d: naive, in double, every input pixel scattered through the kernel into the
//    output cut by the begin pads (pt, pl) to oh x ow, with the sum of the magnitudes of each
//    output's terms (the tolerance of ref_conv.h applies);
//  - ref_deconv_full_f32: the direct kernels' order, in float: the full, uncropped result of one
//    group without dilation, each output at its bias, then its terms by fused multiply-adds in
//    the order of input channel, input row, kernel row, input column, kernel column.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/attrs.h"
#include "support/ref_conv.h"

namespace zvt {

// The output extent of one spatial axis.
inline int ref_deconv_extent(int in, int k, int s, int d, int pad_begin, int pad_end,
                             int output_padding) {
    return output_padding + (in - 1) * s + (k - 1) * d + 1 - pad_begin - pad_end;
}

// The tensors and record of a transposed-convolution case: any record with the fields N, C, H, W,
// Cout, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr, oph, opw, group and rank3. A rank-3 case is a 2-D
// one of height 1 whose length axis carries kw, sw, dw, the pads pl (begin) and pr (end) and the
// output padding opw.
template <class G>
int deconv_case_oh(const G& g) {
    return ref_deconv_extent(int(g.H), int(g.kh), int(g.sh), int(g.dh), int(g.pt), int(g.pb),
                             int(g.oph));
}
template <class G>
int deconv_case_ow(const G& g) {
    return ref_deconv_extent(int(g.W), int(g.kw), int(g.sw), int(g.dw), int(g.pl), int(g.pr),
                             int(g.opw));
}
template <class G>
std::vector<uint32_t> deconv_case_x_dims(const G& g) {
    if (g.rank3) return {g.N, g.C, g.W};
    return {g.N, g.C, g.H, g.W};
}
template <class G>
std::vector<uint32_t> deconv_case_w_dims(const G& g) {
    if (g.rank3) return {g.C, g.Cout / g.group, g.kw};
    return {g.C, g.Cout / g.group, g.kh, g.kw};
}
template <class G>
std::vector<uint32_t> deconv_case_y_dims(const G& g) {
    const uint32_t oh = uint32_t(deconv_case_oh(g)), ow = uint32_t(deconv_case_ow(g));
    if (g.rank3) return {g.N, g.Cout, ow};
    return {g.N, g.Cout, oh, ow};
}
template <class G>
DeconvAttrs deconv_case_record(const G& g) {
    if (g.rank3)
        return DeconvAttrs{{g.dw, 1, 1}, {g.kw, 1, 1}, {g.pl, g.pr}, {g.opw},
                           {},           {g.sw, 1, 1}, g.group};
    return DeconvAttrs{
        {g.dh, g.dw, 1}, {g.kh, g.kw, 1}, {g.pt, g.pl, g.pb, g.pr}, {g.oph, g.opw}, {},
        {g.sh, g.sw, 1}, g.group};
}

inline RefConv ref_deconv2d(const float* in, int C, int H, int W, const float* weight,
                            const float* bias, int Cout, int kh, int kw, int sh, int sw, int dh,
                            int dw, int pt, int pl, int pb, int pr, int oph, int opw, int group) {
    RefConv r;
    r.oh = ref_deconv_extent(H, kh, sh, dh, pt, pb, oph);
    r.ow = ref_deconv_extent(W, kw, sw, dw, pl, pr, opw);
    const int cg = C / group, og = Cout / group;
    r.terms = cg * kh * kw + 1;
    r.value.assign(size_t(Cout) * r.oh * r.ow, 0.0);
    r.magnitude.assign(r.value.size(), 0.0);
    for (int o = 0; o < Cout; ++o)
        for (size_t i = 0; i < size_t(r.oh) * r.ow; ++i) {
            const double b = bias ? double(bias[o]) : 0.0;
            r.value[size_t(o) * r.oh * r.ow + i] = b;
            r.magnitude[size_t(o) * r.oh * r.ow + i] = std::fabs(b);
        }
    for (int c = 0; c < C; ++c) {
        const int g = c / cg;
        for (int po = 0; po < og; ++po) {
            const int o = g * og + po;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int u = 0; u < kh; ++u)
                        for (int v = 0; v < kw; ++v) {
                            const int oy = y * sh - pt + u * dh, ox = x * sw - pl + v * dw;
                            if (oy < 0 || oy >= r.oh || ox < 0 || ox >= r.ow) continue;
                            const double t =
                                double(in[(size_t(c) * H + y) * W + x]) *
                                double(weight[((size_t(c) * og + po) * kh + u) * kw + v]);
                            const size_t at = (size_t(o) * r.oh + oy) * r.ow + ox;
                            r.value[at] += t;
                            r.magnitude[at] += std::fabs(t);
                        }
        }
    }
    return r;
}

inline std::vector<float> ref_deconv_full_f32(const float* in, int C, int H, int W,
                                              const float* weight, const float* bias, int Cout,
                                              int k, int s, int Ho, int Wo) {
    std::vector<float> out(size_t(Cout) * Ho * Wo);
    for (int p = 0; p < Cout; ++p)
        for (size_t i = 0; i < size_t(Ho) * Wo; ++i)
            out[size_t(p) * Ho * Wo + i] = bias ? bias[p] : 0.0f;
    for (int q = 0; q < C; ++q)
        for (int p = 0; p < Cout; ++p) {
            const float* w = weight + (size_t(q) * Cout + p) * k * k;
            float* o = out.data() + size_t(p) * Ho * Wo;
            for (int i = 0; i < H; ++i)
                for (int u = 0; u < k; ++u)
                    for (int j = 0; j < W; ++j)
                        for (int v = 0; v < k; ++v) {
                            float& e = o[size_t(i * s + u) * Wo + j * s + v];
                            e = std::fma(in[(size_t(q) * H + i) * W + j], w[u * k + v], e);
                        }
        }
    return out;
}

}  // namespace zvt
