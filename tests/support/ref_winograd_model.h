// Scalar model of the Winograd kernels' rounding: the same transforms in the same operation order
// (separate products and sums, or the fused multiply-adds of the pack-4-to-1 output transform),
// the products as the chains each block of tiles and of output channels keeps, in float32. A
// kernel that follows its stated order matches it bit for bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "support/ref_winograd.h"

namespace zvt {

namespace wmodel {

inline void f63(const float* r, float* o) {
    o[0] = (r[0] - r[6]) + (r[4] - r[2]) * 5.25f;
    o[7] = (r[7] - r[1]) + (r[3] - r[5]) * 5.25f;
    const float e12 = (r[2] + r[6]) - r[4] * 4.25f, o12 = (r[1] + r[5]) - r[3] * 4.25f;
    o[1] = e12 + o12;
    o[2] = e12 - o12;
    const float e34 = (r[6] + r[2] * 0.25f) - r[4] * 1.25f;
    const float o34 = (r[1] * 0.5f - r[3] * 2.5f) + r[5] * 2.0f;
    o[3] = e34 + o34;
    o[4] = e34 - o34;
    const float e56 = r[6] + (r[2] - r[4] * 1.25f) * 4.0f;
    const float o56 = ((r[1] + r[1]) - r[3] * 2.5f) + r[5] * 0.5f;
    o[5] = e56 + o56;
    o[6] = e56 - o56;
}

inline void f43(const float* r, float* o) {
    o[0] = (r[4] + 4.0f * r[0]) - 5.0f * r[2];
    o[1] = (r[3] + r[4]) - 4.0f * (r[1] + r[2]);
    o[2] = (r[4] - r[3]) + 4.0f * (r[1] - r[2]);
    o[3] = (r[4] - r[2]) - 2.0f * (r[1] - r[3]);
    o[4] = (r[4] - r[2]) + 2.0f * (r[1] - r[3]);
    o[5] = (r[5] + 4.0f * r[1]) - 5.0f * r[3];
}

inline void h63(const float* r, float* o) {
    o[0] = (r[0] + (r[1] + r[2])) + ((r[3] + r[4]) + (r[5] + r[6]) * 32.0f);
    o[1] = ((r[1] - r[2]) + (r[3] - r[4]) * 2.0f) + (r[5] - r[6]) * 16.0f;
    o[2] = ((r[1] + r[2]) + (r[3] + r[4]) * 4.0f) + (r[5] + r[6]) * 8.0f;
    o[3] = ((r[1] - r[2]) + (r[3] - r[4]) * 8.0f) + (r[5] - r[6]) * 4.0f;
    o[4] = ((r[1] + r[2]) + (r[3] + r[4]) * 16.0f) + (r[5] + r[6]) * 2.0f;
    o[5] = (r[7] + (r[1] - r[2])) + ((r[5] - r[6]) + (r[3] - r[4]) * 32.0f);
}

inline void h43(const float* r, float* o) {
    o[0] = (r[0] + (r[1] + r[2])) + (r[3] + r[4]);
    o[1] = (r[1] - r[2]) + 2.0f * (r[3] - r[4]);
    o[2] = (r[1] + r[2]) + 4.0f * (r[3] + r[4]);
    o[3] = (r[5] + (r[1] - r[2])) + 8.0f * (r[3] - r[4]);
}

// The fused output transform of the pack-4-to-1 kernel; beta is null in the first pass.
inline void e63(const float* r, const float* beta, float* o) {
    const float b = beta ? *beta : 0.0f;
    const float s12 = r[1] + r[2], d12 = r[1] - r[2], s34 = r[3] + r[4], d34 = r[3] - r[4];
    const float s56 = r[5] + r[6], d56 = r[5] - r[6];
    if (!beta) {
        o[0] = std::fma(s56, 32.0f, (r[0] + s12) + s34);
        o[1] = std::fma(d56, 16.0f, (d12 + d34) + d34);
        o[2] = std::fma(s56, 8.0f, std::fma(s34, 4.0f, s12));
        o[3] = std::fma(d56, 4.0f, std::fma(d34, 8.0f, d12));
        o[4] = (std::fma(s34, 16.0f, s12) + s56) + s56;
        o[5] = std::fma(d34, 32.0f, r[7] + d12) + d56;
        return;
    }
    o[0] = std::fma(s56, 32.0f, ((b + r[0]) + s12) + s34);
    o[1] = std::fma(d56, 16.0f, ((d12 + b) + d34) + d34);
    o[2] = std::fma(s56, 8.0f, std::fma(s34, 4.0f, s12 + b));
    o[3] = std::fma(d56, 4.0f, std::fma(d34, 8.0f, d12 + b));
    o[4] = (std::fma(s34, 16.0f, s12 + b) + s56) + s56;
    o[5] = std::fma(d34, 32.0f, (b + r[7]) + d12) + d56;
}

}  // namespace wmodel

// Output NCHW of a stride-1 3x3 convolution of the unpadded image x (C planes of H x W, weight
// [Cout][C][3][3], bias or null) as the F(6,3) (tile 6) or F(4,3) (tile 4) kernel computes it;
// pack1_out selects the pack-4-to-1 kernel's output transform and, without pack1_in, its
// products; pack1_in the pack-1 kernel's products, one chain per value whatever the block.
inline std::vector<float> winograd_model(int tile, bool pack1_out, const float* x, int C, int H,
                                         int W, const float* weight, const float* bias, int Cout,
                                         bool pack1_in = false) {
    const WinogradMatrices& mx = tile == 6 ? winograd63() : winograd43();
    const int m = mx.m, n = mx.n, P = n * n, oh = H - 2, ow = W - 2;
    const int tw = (ow + m - 1) / m, th = (oh + m - 1) / m, tiles = tw * th;
    // Block size of every tile: greedy cut, largest block first.
    std::vector<int> block(size_t(tiles), 1);
    {
        const std::vector<int> sizes =
            pack1_out ? std::vector<int>{12, 8, 4, 1} : std::vector<int>{12, 8, 4, 2, 1};
        for (int t = 0; t < tiles;) {
            int s = 1;
            for (int v : sizes)
                if (v <= tiles - t) {
                    s = v;
                    break;
                }
            for (int k = 0; k < s; ++k) block[size_t(t + k)] = s;
            t += s;
        }
    }
    // Transformed input U[c][p][t].
    std::vector<float> U(size_t(C) * P * tiles);
    for (int c = 0; c < C; ++c)
        for (int t = 0; t < tiles; ++t) {
            const int i = t / tw, j = t % tw;
            float tmp[8][8], r[8], o[8];
            for (int y = 0; y < n; ++y) {
                for (int u = 0; u < n; ++u) {
                    const int iy = m * i + y, ix = m * j + u;
                    r[u] = iy < H && ix < W ? x[(size_t(c) * H + iy) * W + ix] : 0.0f;
                }
                tile == 6 ? wmodel::f63(r, o) : wmodel::f43(r, o);
                for (int a = 0; a < n; ++a) tmp[a][y] = o[a];
            }
            for (int a = 0; a < n; ++a) {
                tile == 6 ? wmodel::f63(tmp[a], o) : wmodel::f43(tmp[a], o);
                for (int b = 0; b < n; ++b) U[(size_t(c) * P + n * a + b) * tiles + t] = o[b];
            }
        }
    // Stored weight V[o][c][p], rounded once to float.
    std::vector<float> V(size_t(Cout) * C * P);
    std::vector<double> v(static_cast<size_t>(P));
    for (int o = 0; o < Cout; ++o)
        for (int c = 0; c < C; ++c) {
            winograd_kernel(mx, weight + (size_t(o) * C + c) * 9, v.data());
            for (int p = 0; p < P; ++p) V[(size_t(o) * C + c) * P + p] = float(v[size_t(p)]);
        }
    // Products M[o][p][t] by the chains of each block.
    const int n8 = Cout / 8, has4 = (Cout % 8) / 4;
    std::vector<float> M(size_t(Cout) * P * tiles);
    for (int o = 0; o < Cout; ++o) {
        const int width = !pack1_out ? 8 : o < 8 * n8 ? 8 : o < 8 * n8 + 4 * has4 ? 4 : 1;
        for (int p = 0; p < P; ++p)
            for (int t = 0; t < tiles; ++t) {
                const int b = block[size_t(t)];
                // Chains: 1, 2 (even and odd input lanes) or 4 (one per input lane).
                int chains = 1;
                if (pack1_out && !pack1_in) {
                    if (width > 1)
                        chains = b > 1 ? 1 : width == 8 ? 2 : 4;
                    else
                        chains = b >= 8 ? 2 : 4;
                }
                float part[4] = {0, 0, 0, 0};
                for (int c = 0; c < C; ++c) {
                    float& acc = part[chains == 1 ? 0 : c % chains];
                    acc = std::fma(V[(size_t(o) * C + c) * P + p],
                                   U[(size_t(c) * P + p) * tiles + t], acc);
                }
                const float sum = chains == 1   ? part[0]
                                  : chains == 2 ? part[0] + part[1]
                                                : (part[0] + part[1]) + (part[2] + part[3]);
                M[(size_t(o) * P + p) * tiles + t] = sum;
            }
    }
    // Output transform and crop.
    std::vector<float> y(size_t(Cout) * oh * ow);
    for (int o = 0; o < Cout; ++o)
        for (int t = 0; t < tiles; ++t) {
            const int i = t / tw, j = t % tw;
            const float beta = bias ? bias[o] : 0.0f;
            float s[6][8], r[8], out[6];
            for (int a = 0; a < n; ++a) {
                for (int b = 0; b < n; ++b) r[b] = M[(size_t(o) * P + n * a + b) * tiles + t];
                if (pack1_out)
                    wmodel::e63(r, nullptr, out);
                else
                    tile == 6 ? wmodel::h63(r, out) : wmodel::h43(r, out);
                for (int k = 0; k < m; ++k) s[k][a] = out[k];
            }
            for (int k = 0; k < m; ++k) {
                if (pack1_out)
                    wmodel::e63(s[k], &beta, out);
                else
                    tile == 6 ? wmodel::h63(s[k], out) : wmodel::h43(s[k], out);
                for (int cc = 0; cc < m; ++cc) {
                    const int yy = m * i + k, xx = m * j + cc;
                    if (yy >= oh || xx >= ow) continue;
                    y[(size_t(o) * oh + yy) * ow + xx] = pack1_out ? out[cc] : out[cc] + beta;
                }
            }
        }
    return y;
}

}  // namespace zvt
