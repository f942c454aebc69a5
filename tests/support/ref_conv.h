// Naive float convolution in double: one image of C planes of H x W floats, a weight
// [Cout][C / group][kh][kw], an optional bias, each side bordered by its own pad with zeros.
// Beside every output it keeps the sum of the magnitudes of its terms, which bounds the rounding
// of any float accumulation order over those terms.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace zvt {

struct RefConv {
    int oh = 0, ow = 0;
    std::vector<double> value;      // Cout x oh x ow
    std::vector<double> magnitude;  // sum of |term| per output, the bias included
    int terms = 0;                  // terms per output: taps x channels per group, + 1
};

inline int ref_conv_extent(int in, int k, int s, int d, int pad_begin, int pad_end) {
    return (in + pad_begin + pad_end - ((k - 1) * d + 1)) / s + 1;
}

inline RefConv ref_conv2d(const float* in, int C, int H, int W, const float* weight,
                          const float* bias, int Cout, int kh, int kw, int sh, int sw, int dh,
                          int dw, int pt, int pl, int pb, int pr, int group) {
    RefConv r;
    r.oh = ref_conv_extent(H, kh, sh, dh, pt, pb);
    r.ow = ref_conv_extent(W, kw, sw, dw, pl, pr);
    const int cg = C / group, og = Cout / group;
    r.terms = cg * kh * kw + 1;
    r.value.assign(size_t(Cout) * r.oh * r.ow, 0.0);
    r.magnitude.assign(r.value.size(), 0.0);
    for (int o = 0; o < Cout; ++o) {
        const int g = o / og;
        for (int y = 0; y < r.oh; ++y)
            for (int x = 0; x < r.ow; ++x) {
                double acc = bias ? double(bias[o]) : 0.0;
                double mag = std::fabs(acc);
                for (int c = 0; c < cg; ++c)
                    for (int i = 0; i < kh; ++i)
                        for (int j = 0; j < kw; ++j) {
                            const int iy = y * sh - pt + i * dh, ix = x * sw - pl + j * dw;
                            if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
                            const double t =
                                double(in[(size_t(g * cg + c) * H + iy) * W + ix]) *
                                double(weight[((size_t(o) * cg + c) * kh + i) * kw + j]);
                            acc += t;
                            mag += std::fabs(t);
                        }
                const size_t at = (size_t(o) * r.oh + y) * r.ow + x;
                r.value[at] = acc;
                r.magnitude[at] = mag;
            }
    }
    return r;
}

// The fused activation of the dense paths: 1 ReLU, 2 leaky ReLU with slope 0.125.
inline double ref_activate(double v, int act) {
    if (act == 1) return v > 0 ? v : 0.0;
    if (act == 2) return v > 0 ? v : 0.125 * v;
    return v;
}

// The tolerance of one output: the rounding any accumulation of the output's terms can collect,
// plus one rounding of the activation.
inline double conv_tolerance(const RefConv& want, size_t i) {
    return (want.terms + 2) * double(FLT_EPSILON) * want.magnitude[i] + 1e-30;
}

// The index (in `want`) of the first result of `got`, read from `offset` on, outside its
// tolerance; -1 when every one is within, and the reference's size when `got` is too short.
inline long conv_first_mismatch(const std::vector<float>& got, size_t offset, const RefConv& want,
                                int act = 0) {
    if (got.size() < offset + want.value.size()) return long(want.value.size());
    for (size_t i = 0; i < want.value.size(); ++i) {
        const double g = got[offset + i];
        if (!(std::fabs(g - ref_activate(want.value[i], act)) <= conv_tolerance(want, i)))
            return long(i);
    }
    return -1;
}

// What conv_first_mismatch found, for a failure message: "" when every result is within.
inline std::string conv_mismatch_text(const std::vector<float>& got, size_t offset,
                                      const RefConv& want, int act = 0) {
    const long bad = conv_first_mismatch(got, offset, want, act);
    if (bad < 0) return "";
    std::ostringstream m;
    if (bad >= long(want.value.size())) {
        m << "output of " << got.size() << " values";
    } else {
        const size_t i = size_t(bad);
        m << "element " << bad << ": " << got[offset + i] << ", want "
          << ref_activate(want.value[i], act) << " within " << conv_tolerance(want, i);
    }
    return m.str();
}

}  // namespace zvt
