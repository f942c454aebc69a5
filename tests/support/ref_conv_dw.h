// References for the dense depthwise convolution kernels: a naive double-precision convolution,
// and a scalar model of each kernel's summation order (which products go into which partial sum,
// in which order, and how the partial sums meet), so a kernel can be checked bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zvt {
namespace dw {

// One depthwise image: C planes of h x w inputs, C windows of k x k taps, an optional bias.
struct Problem {
    int k, stride;
    int64_t c, h, w, oh, ow;
    const float* in;
    const float* weight;
    const float* bias;  // null: no bias
};

// The exact sum of one output, and the sum of its terms' magnitudes (for the rounding bound).
inline double naive_at(const Problem& p, int64_t c, int64_t oy, int64_t ox, double* mag) {
    const double b = p.bias ? p.bias[c] : 0.0;
    double s = b, m = std::fabs(b);
    const float* plane = p.in + c * p.h * p.w;
    const float* taps = p.weight + c * p.k * p.k;
    for (int i = 0; i < p.k; ++i)
        for (int j = 0; j < p.k; ++j) {
            const double t = double(taps[i * p.k + j]) *
                             double(plane[(oy * p.stride + i) * p.w + ox * p.stride + j]);
            s += t;
            m += std::fabs(t);
        }
    *mag = m;
    return s;
}

struct Naive {
    std::vector<double> y, mag;
};

inline Naive naive(const Problem& p) {
    Naive r;
    const size_t n = size_t(p.c * p.oh * p.ow);
    r.y.resize(n);
    r.mag.resize(n);
    for (int64_t c = 0; c < p.c; ++c)
        for (int64_t oy = 0; oy < p.oh; ++oy)
            for (int64_t ox = 0; ox < p.ow; ++ox) {
                const size_t at = size_t((c * p.oh + oy) * p.ow + ox);
                r.y[at] = naive_at(p, c, oy, ox, &r.mag[at]);
            }
    return r;
}

// Where an output falls in a kernel's walk: as the upper or lower row of a row pair or as a row
// walked alone, and in a column block of 8 or 4 or as a single column.
enum class Row { kPairTop, kPairBottom, kAlone };
enum class Block { k8, k4, k1 };

// A kernel's walk: whether it pairs rows, and its column blocks: 8-wide ones, then either one
// 4-wide block (after 8-wide ones) or 4-wide ones all along, then single columns.
struct Walk {
    bool pairs, has8;
    enum { kNo4, kOne4, kAll4 } four;
};

inline Walk walk_of(int k, int stride) {
    if (stride == 1 && k != 7) return {true, true, Walk::kOne4};
    if (k == 5) return {false, true, Walk::kNo4};
    return {false, false, Walk::kAll4};  // 3x3 stride 2 and both 7x7 kernels
}

inline Row row_of(const Walk& wk, int64_t oh, int64_t oy) {
    if (!wk.pairs || oy >= oh / 2 * 2) return Row::kAlone;
    return oy % 2 == 0 ? Row::kPairTop : Row::kPairBottom;
}

inline Block block_of(const Walk& wk, int64_t ow, int64_t ox) {
    const int64_t eights = wk.has8 ? ow / 8 * 8 : 0;
    if (ox < eights) return Block::k8;
    int64_t fours = eights;
    if (wk.four == Walk::kOne4 && ow - eights >= 4) fours = eights + 4;
    if (wk.four == Walk::kAll4) fours = ow / 4 * 4;
    return ox < fours ? Block::k4 : Block::k1;
}

// The products of one output: tap t is w[t] * x[t], t = i * k + j.
struct Window {
    int k;
    float w[49];
    float x[49];
    float b;
    float prod(int t) const { return w[t] * x[t]; }
    float fma(int t, float acc) const { return std::fma(w[t], x[t], acc); }
};

// b + the products in `order`, one fused chain.
inline float chain(const Window& v, const int* order, int n) {
    float a = v.b;
    for (int i = 0; i < n; ++i) a = v.fma(order[i], a);
    return a;
}

// The products in `order` dealt alternately to B (starting with the plain first product) and A
// (starting at b); the result is A + B.
inline float split(const Window& v, const int* order, int n) {
    float a = v.b, b = v.prod(order[0]);
    for (int i = 1; i < n; ++i) {
        if (i % 2)
            a = v.fma(order[i], a);
        else
            b = v.fma(order[i], b);
    }
    return a + b;
}

// Taps of kernel rows `rows`, each row's columns in `cols`.
inline int tap_order(int k, const int* rows, const int* cols, int* out) {
    int n = 0;
    for (int r = 0; r < k; ++r)
        for (int c = 0; c < k; ++c) out[n++] = rows[r] * k + cols[c];
    return n;
}

// Single column of a 3x3 window: lane j is kernel column j (kernel row 1's plain product, then
// rows 0 and 2), the fourth lane is b; the result is (l0 + l1) + (l2 + b).
inline float single3(const Window& v) {
    float l[3];
    for (int j = 0; j < 3; ++j) {
        l[j] = v.prod(3 + j);
        l[j] = v.fma(j, l[j]);
        l[j] = v.fma(6 + j, l[j]);
    }
    return (l[0] + l[1]) + (l[2] + v.b);
}

// Single column of a 5x5 window: lane j (columns 0 to 3) takes kernel rows in `rows` (the first
// one plain); with `col4_in_lanes` lane j then adds column 4 of kernel row j and the scalar is
// b + t24, else the scalar is b + t4 + t9 + t14 + t19 + t24. Result ((l0 + l2) + (l1 + l3)) + s.
inline float single5(const Window& v, const int* rows, bool col4_in_lanes) {
    float l[4];
    for (int j = 0; j < 4; ++j) {
        l[j] = v.prod(rows[0] * 5 + j);
        for (int r = 1; r < 5; ++r) l[j] = v.fma(rows[r] * 5 + j, l[j]);
    }
    float s = v.b;
    if (col4_in_lanes) {
        for (int j = 0; j < 4; ++j) l[j] = v.fma(j * 5 + 4, l[j]);
        s = v.fma(24, s);
    } else {
        for (int r = 0; r < 5; ++r) s = v.fma(r * 5 + 4, s);
    }
    return ((l[0] + l[2]) + (l[1] + l[3])) + s;
}

// One output in the order of the kernel for (k, stride) at its place in the walk.
inline float ordered_value(const Window& v, int stride, Row row, Block block) {
    static const int kNatural[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    static const int kCols5[5] = {0, 4, 1, 2, 3};
    int order[49];
    const int k = v.k;
    if (k == 3 && stride == 1) {
        if (block == Block::k1) return single3(v);
        if (row == Row::kAlone) return split(v, kNatural, 9);
        if (row == Row::kPairTop) return chain(v, kNatural, 9);
        static const int kBottom[9] = {6, 7, 8, 0, 1, 2, 3, 4, 5};
        return chain(v, kBottom, 9);
    }
    if (k == 3) {
        if (block == Block::k1) return single3(v);
        float col[3];
        for (int j = 0; j < 2; ++j) {
            col[j] = v.prod(j);
            col[j] = v.fma(3 + j, col[j]);
            col[j] = v.fma(6 + j, col[j]);
        }
        col[2] = v.fma(8, v.fma(5, v.fma(2, v.b)));
        return (col[0] + col[1]) + col[2];
    }
    if (k == 5 && stride == 1) {
        static const int kTopRows[5] = {1, 2, 3, 4, 0};
        const int* rows = row == Row::kPairTop ? kTopRows : kNatural;
        if (block == Block::k1) {
            static const int kTopLanes[5] = {2, 1, 3, 4, 0};
            static const int kLanes[5] = {1, 0, 2, 3, 4};
            return single5(v, row == Row::kPairTop ? kTopLanes : kLanes, true);
        }
        const int n = tap_order(5, rows, kCols5, order);
        if (row != Row::kAlone && block == Block::k8) return chain(v, order, n);
        return split(v, order, n);
    }
    if (k == 5) {
        static const int kLanes[5] = {1, 0, 2, 3, 4};
        if (block == Block::k1) return single5(v, kLanes, false);
        return split(v, order, tap_order(5, kNatural, kNatural, order));
    }
    const int n = tap_order(7, kNatural, kNatural, order);
    return chain(v, order, n);
}

inline std::vector<float> ordered(const Problem& p) {
    const Walk wk = walk_of(p.k, p.stride);
    std::vector<float> y(size_t(p.c * p.oh * p.ow));
    Window v{};
    v.k = p.k;
    for (int64_t c = 0; c < p.c; ++c) {
        const float* plane = p.in + c * p.h * p.w;
        for (int t = 0; t < p.k * p.k; ++t) v.w[t] = p.weight[c * p.k * p.k + t];
        v.b = p.bias ? p.bias[c] : 0.0f;
        for (int64_t oy = 0; oy < p.oh; ++oy)
            for (int64_t ox = 0; ox < p.ow; ++ox) {
                for (int i = 0; i < p.k; ++i)
                    for (int j = 0; j < p.k; ++j)
                        v.x[i * p.k + j] = plane[(oy * p.stride + i) * p.w + ox * p.stride + j];
                y[size_t((c * p.oh + oy) * p.ow + ox)] =
                    ordered_value(v, p.stride, row_of(wk, p.oh, oy), block_of(wk, p.ow, ox));
            }
    }
    return y;
}

// ---- Channel-packed depthwise ------------------------------------------------------------------

// Any window, dilation and stride on planes of h x w inputs (the bordered image).
struct WindowProblem {
    int kh, kw, dh, dw, sh, sw;
    int64_t c, h, w, oh, ow;
    const float* in;
    const float* weight;  // [c][kh kw]
    const float* bias;    // null: no bias
};

inline float window_input(const WindowProblem& p, int64_t c, int64_t oy, int64_t ox, int t) {
    const int64_t y = oy * p.sh + int64_t(t / p.kw) * p.dh,
                  x = ox * p.sw + int64_t(t % p.kw) * p.dw;
    return p.in[(c * p.h + y) * p.w + x];
}

// The exact sums and their terms' magnitudes, [c][oh][ow].
inline Naive naive(const WindowProblem& p) {
    Naive r;
    const size_t n = size_t(p.c * p.oh * p.ow);
    r.y.resize(n);
    r.mag.resize(n);
    const int kk = p.kh * p.kw;
    for (int64_t c = 0; c < p.c; ++c)
        for (int64_t oy = 0; oy < p.oh; ++oy)
            for (int64_t ox = 0; ox < p.ow; ++ox) {
                double s = p.bias ? p.bias[c] : 0.0, m = std::fabs(s);
                for (int t = 0; t < kk; ++t) {
                    const double v = double(p.weight[c * kk + t]) * window_input(p, c, oy, ox, t);
                    s += v;
                    m += std::fabs(v);
                }
                const size_t at = size_t((c * p.oh + oy) * p.ow + ox);
                r.y[at] = s;
                r.mag[at] = m;
            }
    return r;
}

// Column steps of the element-pack-4 kernels: 4 wide, then one of 2, then one of 1.
enum class Step4 { k4, k2, k1 };

inline Step4 step4_of(int64_t ow, int64_t ox) {
    const int64_t fours = ow / 4 * 4;
    if (ox < fours) return Step4::k4;
    return ow - fours >= 2 && ox < fours + 2 ? Step4::k2 : Step4::k1;
}

// The element-pack-4 orders, lane by lane: the general loop and the 5x5 kernels chain every tap
// from the bias; 3x3 takes kernel rows 1, 2, 0 as the top row of a stride-1 pair, and a row
// walked alone sums its two-wide steps as A (bias, taps 0, 2, ...) + B (zero, taps 1, 3, ...).
inline std::vector<float> ordered_pack4(const WindowProblem& p, bool fixed3, bool pairs) {
    std::vector<float> y(size_t(p.c * p.oh * p.ow));
    const int kk = p.kh * p.kw;
    const Walk wk{pairs, false, Walk::kNo4};
    for (int64_t c = 0; c < p.c; ++c)
        for (int64_t oy = 0; oy < p.oh; ++oy)
            for (int64_t ox = 0; ox < p.ow; ++ox) {
                const Row row = row_of(wk, p.oh, oy);
                const Step4 step = step4_of(p.ow, ox);
                auto prod_fma = [&](int t, float acc) {
                    return std::fma(window_input(p, c, oy, ox, t), p.weight[c * kk + t], acc);
                };
                float a = p.bias ? p.bias[c] : 0.0f;
                if (fixed3 && row == Row::kPairTop) {
                    static const int kTop[9] = {3, 4, 5, 6, 7, 8, 0, 1, 2};
                    for (int t : kTop) a = prod_fma(t, a);
                } else if (fixed3 && row == Row::kAlone && step == Step4::k2) {
                    float b = 0.0f;
                    for (int t = 0; t < kk; ++t) {
                        if (t % 2 == 0)
                            a = prod_fma(t, a);
                        else
                            b = prod_fma(t, b);
                    }
                    a = a + b;
                } else {
                    for (int t = 0; t < kk; ++t) a = prod_fma(t, a);
                }
                y[size_t((c * p.oh + oy) * p.ow + ox)] = a;
            }
    return y;
}

// The element-pack-1 fixed-window kernels sum in the orders of the dense kernels above.
inline std::vector<float> ordered_pack1(const WindowProblem& p) {
    const Problem d{p.kh, p.sh, p.c, p.h, p.w, p.oh, p.ow, p.in, p.weight, p.bias};
    return ordered(d);
}

// The general loops: one chain per output from the bias, taps in order.
inline std::vector<float> ordered_chain(const WindowProblem& p) {
    std::vector<float> y(size_t(p.c * p.oh * p.ow));
    const int kk = p.kh * p.kw;
    for (int64_t c = 0; c < p.c; ++c)
        for (int64_t oy = 0; oy < p.oh; ++oy)
            for (int64_t ox = 0; ox < p.ow; ++ox) {
                float a = p.bias ? p.bias[c] : 0.0f;
                for (int t = 0; t < kk; ++t)
                    a = std::fma(window_input(p, c, oy, ox, t), p.weight[c * kk + t], a);
                y[size_t((c * p.oh + oy) * p.ow + ox)] = a;
            }
    return y;
}

}  // namespace dw
}  // namespace zvt
