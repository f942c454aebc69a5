// The Winograd F(6,3) and F(4,3) matrices in double, and the rounding bound of a Winograd
// convolution: the same transforms and products run on absolute values (|B^T| |d| |B|,
// |G| |w| |G^T|, |A^T| . |A|) bound every partial sum any float evaluation order forms, so an
// output computed with n roundings along its longest path lies within about n x FLT_EPSILON x that
// magnitude of the exact value.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zvt {

struct WinogradMatrices {
    int m;  // output tile edge
    int n;  // input tile edge, m + 2
    double G[8][3];
    double BT[8][8];
    double AT[6][8];
};

inline const WinogradMatrices& winograd63() {
    static const WinogradMatrices w = {
        6,
        8,
        {{1, 0, 0},
         {-2.0 / 9, -2.0 / 9, -2.0 / 9},
         {-2.0 / 9, 2.0 / 9, -2.0 / 9},
         {1.0 / 90, 1.0 / 45, 2.0 / 45},
         {1.0 / 90, -1.0 / 45, 2.0 / 45},
         {1.0 / 45, 1.0 / 90, 1.0 / 180},
         {1.0 / 45, -1.0 / 90, 1.0 / 180},
         {0, 0, 1}},
        {{1, 0, -5.25, 0, 5.25, 0, -1, 0},
         {0, 1, 1, -4.25, -4.25, 1, 1, 0},
         {0, -1, 1, 4.25, -4.25, -1, 1, 0},
         {0, 0.5, 0.25, -2.5, -1.25, 2, 1, 0},
         {0, -0.5, 0.25, 2.5, -1.25, -2, 1, 0},
         {0, 2, 4, -2.5, -5, 0.5, 1, 0},
         {0, -2, 4, 2.5, -5, -0.5, 1, 0},
         {0, -1, 0, 5.25, 0, -5.25, 0, 1}},
        {{1, 1, 1, 1, 1, 32, 32, 0},
         {0, 1, -1, 2, -2, 16, -16, 0},
         {0, 1, 1, 4, 4, 8, 8, 0},
         {0, 1, -1, 8, -8, 4, -4, 0},
         {0, 1, 1, 16, 16, 2, 2, 0},
         {0, 1, -1, 32, -32, 1, -1, 1}},
    };
    return w;
}

inline const WinogradMatrices& winograd43() {
    static const WinogradMatrices w = {
        4,
        6,
        {{0.25, 0, 0},
         {-1.0 / 6, -1.0 / 6, -1.0 / 6},
         {-1.0 / 6, 1.0 / 6, -1.0 / 6},
         {1.0 / 24, 1.0 / 12, 1.0 / 6},
         {1.0 / 24, -1.0 / 12, 1.0 / 6},
         {0, 0, 1}},
        {{4, 0, -5, 0, 1, 0},
         {0, -4, -4, 1, 1, 0},
         {0, 4, -4, -1, 1, 0},
         {0, -2, -1, 2, 1, 0},
         {0, 2, -1, -2, 1, 0},
         {0, 4, 0, -5, 0, 1}},
        {{1, 1, 1, 1, 1, 0}, {0, 1, -1, 2, -2, 0}, {0, 1, 1, 4, 4, 0}, {0, 1, -1, 8, -8, 1}},
    };
    return w;
}

// The transformed kernel of one channel pair: V[n a + b] = (G w G^T)[b][a], a the column
// (horizontal) transform index, b the row index. `absolute` uses |G| and |w|.
inline void winograd_kernel(const WinogradMatrices& mx, const float* w9, double* V,
                            bool absolute = false) {
    const int n = mx.n;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            double s = 0;
            for (int ky = 0; ky < 3; ++ky)
                for (int kx = 0; kx < 3; ++kx) {
                    const double t = mx.G[b][ky] * mx.G[a][kx] * double(w9[ky * 3 + kx]);
                    s += absolute ? std::fabs(t) : t;
                }
            V[n * a + b] = s;
        }
}

// Per output of a stride-1 3x3 convolution of an unpadded image (C planes of H x W, weight
// [Cout][C][3][3], bias or null), the magnitude of the Winograd evaluation; the output is
// (H - 2) x (W - 2), tiles past its edge read zeros.
inline std::vector<double> winograd_magnitude(const WinogradMatrices& mx, const float* in, int C,
                                              int H, int W, const float* weight, const float* bias,
                                              int Cout) {
    const int m = mx.m, n = mx.n, oh = H - 2, ow = W - 2;
    const int th = (oh + m - 1) / m, tw = (ow + m - 1) / m;
    std::vector<double> Vabs(size_t(Cout) * C * n * n);
    for (int o = 0; o < Cout; ++o)
        for (int c = 0; c < C; ++c)
            winograd_kernel(mx, weight + (size_t(o) * C + c) * 9,
                            &Vabs[(size_t(o) * C + c) * n * n], true);
    std::vector<double> Uabs(size_t(C) * n * n), mag(size_t(Cout) * oh * ow, 0.0);
    for (int ti = 0; ti < th; ++ti)
        for (int tj = 0; tj < tw; ++tj) {
            for (int c = 0; c < C; ++c)
                for (int a = 0; a < n; ++a)
                    for (int b = 0; b < n; ++b) {
                        double s = 0;
                        for (int y = 0; y < n; ++y)
                            for (int x = 0; x < n; ++x) {
                                const int iy = ti * m + y, ix = tj * m + x;
                                if (iy >= H || ix >= W) continue;
                                s += std::fabs(mx.BT[b][y] * mx.BT[a][x] *
                                               double(in[(size_t(c) * H + iy) * W + ix]));
                            }
                        Uabs[(size_t(c) * n + a) * n + b] = s;
                    }
            for (int o = 0; o < Cout; ++o) {
                std::vector<double> M(size_t(n) * n, 0.0);
                for (int c = 0; c < C; ++c)
                    for (int p = 0; p < n * n; ++p)
                        M[p] += Vabs[(size_t(o) * C + c) * n * n + p] * Uabs[size_t(c) * n * n + p];
                for (int k = 0; k < m; ++k)
                    for (int cc = 0; cc < m; ++cc) {
                        const int y = ti * m + k, x = tj * m + cc;
                        if (y >= oh || x >= ow) continue;
                        double s = bias ? std::fabs(double(bias[o])) : 0.0;
                        for (int a = 0; a < n; ++a)
                            for (int b = 0; b < n; ++b)
                                s += std::fabs(mx.AT[k][b] * mx.AT[cc][a]) * M[size_t(n) * a + b];
                        mag[(size_t(o) * oh + y) * ow + x] = s;
                    }
            }
        }
    return mag;
}

// Roundings along the longest path of one output: both passes of the input transform, the stored
// weight, the chain over the input channels, both passes of the output transform and the bias.
inline double winograd_tolerance(int channels, double magnitude) {
    return (channels + 24.0) * double(FLT_EPSILON) * magnitude + 1e-30;
}

}  // namespace zvt
