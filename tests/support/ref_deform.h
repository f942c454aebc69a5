// Naive deformable convolution in double: every tap samples the input bilinearly at its regular
// position plus its offset (corners outside the input count as zero, and a sample one cell or
// more outside is zero), summed against the weights.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zvt {

// Computes the reference output of a deformable convolution one value at a time. The geometry
// fixes the output size, and the convolution turns each tap into a fractional row and column,
// reads the input there through the bilinear sampler, and accumulates weight times sample in
// double. Groups choose which offsets a channel uses, while the weights stay dense, so each output
// channel sums over every input channel.
struct DeformGeometry {
    uint32_t N, C, H, W, Cout, kh, kw, G;
    int stride_h = 1, stride_w = 1, pad_h = 0, pad_w = 0, dil_h = 1, dil_w = 1;
    uint32_t out_h() const {
        // The dilated kernel must fit in the padded input. With H 5, pad 1, kh 3, dilation 1 and
        // stride 2 this is (5 + 2 - 2 - 1) / 2 + 1 = 3.
        return uint32_t((int(H) + 2 * pad_h - dil_h * (int(kh) - 1) - 1) / stride_h + 1);
    }
    uint32_t out_w() const {
        return uint32_t((int(W) + 2 * pad_w - dil_w * (int(kw) - 1) - 1) / stride_w + 1);
    }
};

inline double ref_deform_sample(const float* p, int H, int W, double h, double w) {
    if (h <= -1 || h >= H || w <= -1 || w >= W) return 0.0;
    // Floor, not truncation, keeps the fractions in [0, 1) for negative positions: h = -0.25 gives
    // h0 = -1 and lh = 0.75, so row 0 weighs 0.75.
    const int h0 = int(std::floor(h)), w0 = int(std::floor(w));
    auto v = [&](int r, int c) {
        return (r < 0 || c < 0 || r >= H || c >= W) ? 0.0 : double(p[r * W + c]);
    };
    const double lh = h - h0, lw = w - w0;
    return v(h0, w0) * (1 - lh) * (1 - lw) + v(h0, w0 + 1) * (1 - lh) * lw +
           v(h0 + 1, w0) * lh * (1 - lw) + v(h0 + 1, w0 + 1) * lh * lw;
}

inline std::vector<float> ref_deform_conv(const DeformGeometry& g, const std::vector<float>& x,
                                          const std::vector<float>& offset,
                                          const std::vector<float>& weight) {
    const uint32_t oh = g.out_h(), ow = g.out_w(), taps = g.kh * g.kw;
    std::vector<float> y;
    for (uint32_t b = 0; b < g.N; ++b)
        for (uint32_t co = 0; co < g.Cout; ++co)
            for (uint32_t r = 0; r < oh; ++r)
                for (uint32_t q = 0; q < ow; ++q) {
                    double acc = 0;
                    for (uint32_t c = 0; c < g.C; ++c) {
                        // G must divide C: with C 4 and G 2, channels 0 and 1 use offset group 0,
                        // channels 2 and 3 group 1.
                        const uint32_t grp = c / (g.C / g.G);
                        const float* plane = &x[(size_t(b) * g.C + c) * g.H * g.W];
                        for (uint32_t i = 0; i < g.kh; ++i)
                            for (uint32_t j = 0; j < g.kw; ++j) {
                                const uint32_t t = i * g.kw + j;
                                auto off = [&](uint32_t k) {
                                    // Offsets are laid out [N, 2 * G * taps, oh, ow], with each
                                    // tap's row offset just before its column offset.
                                    return offset
                                        [((size_t(b) * 2 * g.G * taps + grp * 2 * taps + k) * oh +
                                          r) *
                                             ow +
                                         q];
                                };
                                // The casts keep the arithmetic signed; padding makes positions
                                // negative, which unsigned operands would wrap.
                                const double h = int(r) * g.stride_h - g.pad_h + int(i) * g.dil_h +
                                                 double(off(2 * t));
                                const double w = int(q) * g.stride_w - g.pad_w + int(j) * g.dil_w +
                                                 double(off(2 * t + 1));
                                acc +=
                                    double(weight[((size_t(co) * g.C + c) * g.kh + i) * g.kw + j]) *
                                    ref_deform_sample(plane, int(g.H), int(g.W), h, w);
                            }
                    }
                    // Rounded to float once, after the whole sum; the loop order makes y [N, Cout,
                    // oh, ow].
                    y.push_back(float(acc));
                }
    return y;
}

}  // namespace zvt
