// References of the dense direct convolution kernels: a naive convolution in double precision
// with its error bound, and a scalar model of each kernel's rounding. The model is written per
// output value: the form a value takes (which channel block, row role and column role it has)
// decides how each input channel's contribution is rounded into it, so it shares no loop
// structure with the vector kernels it checks.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zvt {
namespace convd {

// One image: input C_in x h x w, output C_out x outh x outw, square window kh x kw, stride s.
struct Geometry {
    int cin, h, w, cout, outh, outw, kh, kw, s;
    size_t in_count() const { return size_t(cin) * h * w; }
    size_t out_count() const { return size_t(cout) * outh * outw; }
    size_t weight_count() const { return size_t(cout) * cin * kh * kw; }
    // Elements up to and including the last input value any window reaches: a kernel that reads
    // nothing beyond the last used column stays inside a buffer this long.
    size_t in_used() const {
        if (cin == 0 || outh == 0 || outw == 0) return 0;
        return size_t(cin - 1) * h * w + size_t(s * (outh - 1) + kh - 1) * w +
               size_t(s * (outw - 1) + kw - 1) + 1;
    }
};

struct Data {
    const float* in;
    const float* weight;
    const float* bias;  // null: zero bias
};

// Exact sum in double and the sum of magnitudes of its terms, per output value.
struct Naive {
    std::vector<double> value, magnitude;
};

inline Naive naive(const Geometry& g, const Data& d) {
    Naive r;
    r.value.resize(g.out_count());
    r.magnitude.resize(g.out_count());
    for (int p = 0; p < g.cout; ++p)
        for (int y = 0; y < g.outh; ++y)
            for (int u = 0; u < g.outw; ++u) {
                double v = d.bias ? d.bias[p] : 0.0, m = std::fabs(v);
                for (int q = 0; q < g.cin; ++q)
                    for (int i = 0; i < g.kh; ++i)
                        for (int j = 0; j < g.kw; ++j) {
                            const double t =
                                double(d.weight[((size_t(p) * g.cin + q) * g.kh + i) * g.kw + j]) *
                                double(d.in[(size_t(q) * g.h + g.s * y + i) * g.w + g.s * u + j]);
                            v += t;
                            m += std::fabs(t);
                        }
                const size_t o = (size_t(p) * g.outh + y) * g.outw + u;
                r.value[o] = v;
                r.magnitude[o] = m;
            }
    return r;
}

// Bound on the float result's distance from the exact sum for any order of n = terms + 3 roundings
// of recursive summation (gamma_n = n u / (1 - n u), u = 2^-24), times the sum of magnitudes.
inline double error_bound(const Geometry& g, double magnitude) {
    const double n = double(g.cin) * g.kh * g.kw + 3.0, u = std::ldexp(1.0, -24);
    return n * u / (1.0 - n * u) * magnitude;
}

// ---- the rounding model ----------------------------------------------------------------------

class Model {
  public:
    Model(const Geometry& g, const Data& d, const std::string& kernel) : g_(g), d_(d) {
        const char* names[] = {"conv_nopack_k1s1", "conv_nopack_k1s2", "conv_nopack_k1by8s1",
                               "conv_nopack_k3s1", "conv_nopack_k3s2", "conv_nopack_k5s1",
                               "conv_nopack_k5s2", "conv_nopack_k7s1", "conv_nopack_k7s2"};
        for (int i = 0; i < 9; ++i)
            if (kernel == names[i]) kind_ = Kind(i);
    }

    bool known() const { return kind_ != Kind::kUnknown; }

    // The kernel's output as that kernel rounds it.
    std::vector<float> run() const {
        std::vector<float> out(g_.out_count());
        for (int p = 0; p < g_.cout; ++p)
            for (int y = 0; y < g_.outh; ++y)
                for (int u = 0; u < g_.outw; ++u)
                    out[(size_t(p) * g_.outh + y) * g_.outw + u] = value(p, y, u);
        return out;
    }

  private:
    enum class Kind { k1s1, k1s2, k1by8s1, k3s1, k3s2, k5s1, k5s2, k7s1, k7s2, kUnknown };

    float a(int q, int y, int u, int t) const {
        const int i = t / g_.kw, j = t % g_.kw;
        return d_.in[(size_t(q) * g_.h + g_.s * y + i) * g_.w + g_.s * u + j];
    }
    float wt(int p, int q, int t) const {
        return d_.weight[(size_t(p) * g_.cin + q) * g_.kh * g_.kw + t];
    }

    // The stored output is the accumulator: one fused multiply-add per tap in the listed order.
    float fused(float v, int p, int q, int y, int u, std::initializer_list<int> taps) const {
        for (int t : taps) v = std::fma(a(q, y, u, t), wt(p, q, t), v);
        return v;
    }
    // s starts as the rounded product of the first listed tap and takes the rest fused.
    float started(int p, int q, int y, int u, std::initializer_list<int> taps) const {
        auto it = taps.begin();
        float s = a(q, y, u, *it) * wt(p, q, *it);
        for (++it; it != taps.end(); ++it) s = std::fma(a(q, y, u, *it), wt(p, q, *it), s);
        return s;
    }
    float zero_started_all(float v, int p, int q, int y, int u) const {
        float s = a(q, y, u, 0) * wt(p, q, 0);
        for (int t = 1; t < g_.kh * g_.kw; ++t) s = std::fma(a(q, y, u, t), wt(p, q, t), s);
        return v + s;
    }
    float fused_all(float v, int p, int q, int y, int u) const {
        for (int t = 0; t < g_.kh * g_.kw; ++t) v = std::fma(a(q, y, u, t), wt(p, q, t), v);
        return v;
    }

    // 3x3 forms.
    float column_partials(float v, int p, int q, int y, int u) const {
        float t[3];
        for (int j = 0; j < 3; ++j) {
            t[j] = a(q, y, u, 3 + j) * wt(p, q, 3 + j);
            t[j] = std::fma(a(q, y, u, j), wt(p, q, j), t[j]);
            t[j] = std::fma(a(q, y, u, 6 + j), wt(p, q, 6 + j), t[j]);
        }
        return (t[0] + t[1]) + (t[2] + v);
    }
    float a_plus_b(float v, int p, int q, int y, int u) const {
        const float A = fused(v, p, q, y, u, {1, 3, 5, 7});
        const float B = started(p, q, y, u, {0, 2, 4, 6, 8});
        return A + B;
    }
    float three_sums(float v, int p, int q, int y, int u) const {
        const float s0 = fused(v, p, q, y, u, {0, 3, 6});
        const float s1 = started(p, q, y, u, {1, 4, 7});
        const float s2 = started(p, q, y, u, {2, 5, 8});
        return (s0 + s1) + s2;
    }

    // 1x1 forms over input channels q .. q + n - 1 at one pixel (tap 0 of each channel).
    float group_fused(float v, int p, int q, int n, int y, int u) const {
        for (int r = q; r < q + n; ++r) v = std::fma(a(r, y, u, 0), wt(p, r, 0), v);
        return v;
    }
    float group_product_started(float v, int p, int q, int n, int y, int u) const {
        float s = a(q + 1, y, u, 0) * wt(p, q + 1, 0);
        s = std::fma(a(q, y, u, 0), wt(p, q, 0), s);
        for (int r = q + 2; r < q + n; ++r) s = std::fma(a(r, y, u, 0), wt(p, r, 0), s);
        return v + s;
    }
    // Input channels in groups of n while n remain, then one at a time.
    float one_by_one(float v, int p, int n, bool step, int y, int u) const {
        int q = 0;
        for (; q + n <= g_.cin; q += n)
            v = step ? group_fused(v, p, q, n, y, u) : group_product_started(v, p, q, n, y, u);
        for (; q < g_.cin; ++q) v = std::fma(a(q, y, u, 0), wt(p, q, 0), v);
        return v;
    }

    float value(int p, int y, int u) const {
        float v = d_.bias ? d_.bias[p] : 0.0f;
        const int cin = g_.cin;
        switch (kind_) {
            case Kind::k3s1:
            case Kind::k3s2: {
                // Output channels in pairs, then one; rows in pairs, then one (stride 1 only);
                // four-column steps, then tail columns.
                const bool pair = p < g_.cout - g_.cout % 2;
                const bool step = u < g_.outw - g_.outw % 4;
                const bool row_pair = kind_ == Kind::k3s1 && y < g_.outh - g_.outh % 2;
                for (int q = 0; q < cin; ++q) {
                    if (!step)
                        v = column_partials(v, p, q, y, u);
                    else if (!pair)
                        v = three_sums(v, p, q, y, u);
                    else if (!row_pair)
                        v = a_plus_b(v, p, q, y, u);
                    else if (y % 2 == 0)
                        v = fused(v, p, q, y, u, {0, 1, 2, 3, 4, 5, 6, 7, 8});
                    else
                        v = fused(v, p, q, y, u, {6, 8, 7, 0, 1, 2, 3, 4, 5});
                }
                return v;
            }
            case Kind::k5s1:
            case Kind::k5s2:
                for (int q = 0; q < cin; ++q) v = zero_started_all(v, p, q, y, u);
                return v;
            case Kind::k7s1:
            case Kind::k7s2: {
                const bool step = u < g_.outw - g_.outw % 4;
                for (int q = 0; q < cin; ++q)
                    v = step ? fused_all(v, p, q, y, u) : zero_started_all(v, p, q, y, u);
                return v;
            }
            case Kind::k1s1: {
                // Blocks of 8 output channels, one block of 4 when 4 or more are left, then
                // singles; the whole plane is one run of pixels.
                const int eights = g_.cout / 8 * 8;
                const bool in8 = p < eights;
                const int width = in8 ? 4 : 8, run = g_.outh * g_.outw, k = y * g_.outw + u;
                return one_by_one(v, p, in8 ? 8 : 4, k < run - run % width, y, u);
            }
            case Kind::k1s2:
                return one_by_one(v, p, 4, u < g_.outw - g_.outw % 8, y, u);
            case Kind::k1by8s1: {
                const bool six = p < g_.cout / 6 * 6;
                if (u < g_.outw - g_.outw % 8) {
                    for (int q = 0; q < cin; ++q)
                        for (int t = 0; t < 8; ++t) v = std::fma(a(q, y, u, t), wt(p, q, t), v);
                    return v;
                }
                float T[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                for (int q = 0; q < cin; ++q)
                    for (int t = 0; t < 8; ++t) T[t] = std::fma(a(q, y, u, t), wt(p, q, t), T[t]);
                float c[4];
                for (int l = 0; l < 4; ++l) c[l] = T[l + 4] + T[l];
                return v + (six ? (c[2] + c[3]) + (c[0] + c[1]) : ((c[0] + c[1]) + c[2]) + c[3]);
            }
            case Kind::kUnknown:
                break;
        }
        return v;
    }

    const Geometry& g_;
    Data d_;
    Kind kind_ = Kind::kUnknown;
};

}  // namespace convd
}  // namespace zvt
