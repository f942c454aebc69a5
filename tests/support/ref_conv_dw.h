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

}  // namespace dw
}  // namespace zvt
