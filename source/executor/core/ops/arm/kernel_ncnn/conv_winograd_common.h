// Pieces the Winograd kernels share: the tile grid, the cut of the tiles into blocks, the scratch
// regions and their check, the weight view, the bordering, the F(6,3) input transform, the
// lane-major products into one float per position and the F(6,3) output transform onto pack-1
// planes.
#pragma once

#include <cstdint>

#include "channel_layout.h"
#include "ops/arm/neon.h"
#include "zvela_types.h"

namespace zvela {
namespace wino {

inline uint64_t mul_sat(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t add_sat(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t mul_sat(uint64_t a, uint64_t b, uint64_t c) { return mul_sat(mul_sat(a, b), c); }

// Output tiles of `m` x `m`; the output extended to whole tiles is Ha x Wa.
struct Grid {
    int64_t tw = 0, th = 0, tiles = 0, Wa = 0, Ha = 0;
    bool crop = false;  // the output is not a whole number of tiles
};

inline Grid make_grid(int64_t outh, int64_t outw, int64_t m) {
    Grid g;
    if (outh <= 0 || outw <= 0) return g;
    g.tw = (outw + m - 1) / m;
    g.th = (outh + m - 1) / m;
    g.tiles = g.tw * g.th;
    g.Wa = m * g.tw;
    g.Ha = m * g.th;
    g.crop = g.Wa != outw || g.Ha != outh;
    return g;
}

// Tiles are cut greedily in index order into the largest block of `sizes` (descending, ending
// in 1) that still fits.
struct BlockCut {
    int64_t bmax = 0, count = 0;
};

template <int N>
inline int64_t block_fitting(int64_t left, const int (&sizes)[N]) {
    for (int s : sizes)
        if (s <= left) return s;
    return 1;
}

template <int N>
inline BlockCut cut_blocks(int64_t tiles, const int (&sizes)[N]) {
    BlockCut c;
    for (int64_t t = 0; t < tiles; ++c.count) {
        const int64_t n = block_fitting(tiles - t, sizes);
        if (n > c.bmax) c.bmax = n;
        t += n;
    }
    return c;
}

// Region offsets from the scratch start: each region begins four times the previous region's
// size after the previous one's start. `need` is where the bytes the kernel touches end.
struct Regions {
    uint64_t at[5] = {};
    uint64_t need = 0;
};

inline Regions place_regions(const uint64_t (&size)[5], bool crop) {
    Regions r;
    for (int i = 0; i < 4; ++i) r.at[i + 1] = add_sat(r.at[i], mul_sat(4, size[i]));
    r.need = crop ? add_sat(r.at[4], size[4]) : add_sat(r.at[3], size[3]);
    return r;
}

// Logs and answers ZVELA_BAD_ARGUMENT when the scratch block is smaller than the regions.
int check_scratch(const char* kernel, const uint8_t* scratch, uint64_t have, uint64_t need);

// The weight view as the kernels address it: rank 4 has aligned channels, any other rank dense.
struct WeightView {
    const uint8_t* base = nullptr;
    uint64_t channels = 0, rows = 0;
    uint64_t cstep_bytes = 0, row_bytes = 0;
    const float* row(int64_t c, int64_t r) const {
        return reinterpret_cast<const float*>(base + uint64_t(c) * cstep_bytes +
                                              uint64_t(r) * row_bytes);
    }
};

WeightView weight_view(const Tensor* w);

// Logs and answers ZVELA_BAD_ARGUMENT when the view holds fewer than `channels` channels of `rows`
// rows of `row_floats` floats; the model's weight is read only inside what it declares.
int check_weight(const char* kernel, const WeightView& v, uint64_t channels, uint64_t rows,
                 uint64_t row_floats);

inline const float* bias_data(const Tensor* bias) {
    return bias && bias->data ? static_cast<const float*>(bias->data) : nullptr;
}

// The input copied to S with zero rows and columns added at the bottom and right, so that every
// tile reads whole (Ha + 2) x (Wa + 2) planes.
void border_input(const Tensor* input, uint8_t* dst, int64_t Hb, int64_t Wb);

// Everything a run needs to know about its shapes and scratch: `m` the output tile edge, `oe` the
// bytes of one product and output element (16 for pack 4 out, 4 for pack 1), `sizes` the block
// sizes the tiles are cut into.
struct Plan {
    int64_t cin = 0, cout = 0, outh = 0, outw = 0, m = 0, P = 0;
    Grid g;
    BlockCut blocks;
    Regions reg;
};

template <int N>
Plan make_plan(int64_t cin, int64_t cout, int64_t outh, int64_t outw, int m, uint64_t oe,
               const int (&sizes)[N]) {
    Plan p;
    p.cin = cin;
    p.cout = cout;
    p.outh = outh;
    p.outw = outw;
    p.m = m;
    p.P = (m + 2) * (m + 2);
    p.g = make_grid(outh, outw, m);
    p.blocks = cut_blocks(p.g.tiles, sizes);
    const uint64_t ci = uint64_t(cin > 0 ? cin : 0), co = uint64_t(cout > 0 ? cout : 0);
    const uint64_t P = uint64_t(p.P), tiles = uint64_t(p.g.tiles);
    const uint64_t region[5] = {
        mul_sat(16 * ci, uint64_t(p.g.Ha + 2), uint64_t(p.g.Wa + 2)),
        mul_sat(16 * ci, P, tiles),
        mul_sat(mul_sat(16 * P, uint64_t(p.blocks.count)), uint64_t(p.blocks.bmax), ci),
        mul_sat(oe * co, P, tiles),
        mul_sat(oe * co, uint64_t(p.g.Ha), uint64_t(p.g.Wa)),
    };
    if (p.g.tiles == 0 || co == 0) return p;
    p.reg = place_regions(region, p.g.crop);
    return p;
}

// The eight F(6,3) input rows of r0..r7, each product rounded before the sum that uses it.
inline void f63(const float32x4_t (&r)[8], float32x4_t (&o)[8]) {
    o[0] = vaddq_f32(vsubq_f32(r[0], r[6]), vmulq_n_f32(vsubq_f32(r[4], r[2]), 5.25f));
    o[7] = vaddq_f32(vsubq_f32(r[7], r[1]), vmulq_n_f32(vsubq_f32(r[3], r[5]), 5.25f));
    const float32x4_t e12 = vsubq_f32(vaddq_f32(r[2], r[6]), vmulq_n_f32(r[4], 4.25f));
    const float32x4_t o12 = vsubq_f32(vaddq_f32(r[1], r[5]), vmulq_n_f32(r[3], 4.25f));
    o[1] = vaddq_f32(e12, o12);
    o[2] = vsubq_f32(e12, o12);
    const float32x4_t e34 =
        vsubq_f32(vaddq_f32(r[6], vmulq_n_f32(r[2], 0.25f)), vmulq_n_f32(r[4], 1.25f));
    const float32x4_t o34 = vaddq_f32(vsubq_f32(vmulq_n_f32(r[1], 0.5f), vmulq_n_f32(r[3], 2.5f)),
                                      vmulq_n_f32(r[5], 2.0f));
    o[3] = vaddq_f32(e34, o34);
    o[4] = vsubq_f32(e34, o34);
    const float32x4_t e56 =
        vaddq_f32(r[6], vmulq_n_f32(vsubq_f32(r[2], vmulq_n_f32(r[4], 1.25f)), 4.0f));
    const float32x4_t o56 = vaddq_f32(vsubq_f32(vaddq_f32(r[1], r[1]), vmulq_n_f32(r[3], 2.5f)),
                                      vmulq_n_f32(r[5], 0.5f));
    o[5] = vaddq_f32(e56, o56);
    o[6] = vsubq_f32(e56, o56);
}

// Input transform of every N x N tile (output tile N - 2) of the bordered planes, input group by
// input group: rows first (index a combines columns), then columns; position N a + b of tile t
// at element (N a + b) x tiles + t of channel q.
template <int N, class F>
ZV_INLINE void transform_input(const float* bordered, int64_t cin, int64_t Wb, const Grid& g, F f,
                               float* transformed) {
    constexpr int M = N - 2;
    const int64_t Hb = g.Ha + 2;
    for (int64_t q = 0; q < cin; ++q) {
        const float* src = bordered + q * Hb * Wb * 4;
        float* dst = transformed + q * N * N * g.tiles * 4;
        for (int64_t i = 0; i < g.th; ++i)
            for (int64_t j = 0; j < g.tw; ++j) {
                const int64_t t = i * g.tw + j;
                float32x4_t tmp[N][N];
#pragma GCC unroll 8
                for (int y = 0; y < N; ++y) {
                    const float* row = src + ((M * i + y) * Wb + M * j) * 4;
                    float32x4_t r[N], o[N];
#pragma GCC unroll 8
                    for (int u = 0; u < N; ++u) r[u] = vld1q_f32(row + 4 * u);
                    f(r, o);
#pragma GCC unroll 8
                    for (int a = 0; a < N; ++a) tmp[a][y] = o[a];
                }
#pragma GCC unroll 8
                for (int a = 0; a < N; ++a) {
                    float32x4_t o[N];
                    f(tmp[a], o);
#pragma GCC unroll 8
                    for (int b = 0; b < N; ++b)
                        vst1q_f32(dst + ((N * a + b) * g.tiles + t) * 4, o[b]);
                }
            }
    }
}

// The F(6,3) input transform of both kernels.
void transform_input63(const float* bordered, int64_t cin, int64_t Wb, const Grid& g,
                       float* transformed);

// The F(6,3) output transform onto element-pack-1 planes, for products of one float per position
// (channel n, position 8a + b of tile t at n x 64 x tiles + (8a + b) x tiles + t): fused
// multiply-adds, the bias entering in the second pass; `out` planes of `ostep` floats with rows
// of `ow`.
void transform_output1(const float* products, const Plan& p, const float* bias, float* out,
                       int64_t ow, int64_t ostep);

// The top-left outh x outw part of each bordered pack-1 plane (rows of Wa, planes of `plane`
// floats) into the output planes of `ostep` floats.
void crop_planes1(const float* bordered, int64_t plane, const Plan& p, float* out, int64_t ostep);

}  // namespace wino

// Products of blocks of tiles held lane-major (one vector: four tiles' values of one input
// channel) against blocks of eight or four output channels (8 or 4 weights per input channel),
// over `chain` input channels in order: one fused chain per value. The pack-4-to-1 kernel runs
// them over its 4 x C_in input lanes, the pack-1 kernel over its C_in channels. They stay out of
// line, as in the pack-4 kernels.
#define ZV_BCAST4(acc, x, w, base)                                 \
    acc[base + 0][v] = vfmaq_laneq_f32(acc[base + 0][v], x, w, 0); \
    acc[base + 1][v] = vfmaq_laneq_f32(acc[base + 1][v], x, w, 1); \
    acc[base + 2][v] = vfmaq_laneq_f32(acc[base + 2][v], x, w, 2); \
    acc[base + 3][v] = vfmaq_laneq_f32(acc[base + 3][v], x, w, 3);

// Eight output channels over V vectors of four lane-major tiles: one chain per value, 8 x V
// accumulators (24 for a block of 12).
template <int V>
__attribute__((noinline)) void product1_c8(const float* u, const float* w, int64_t chain,
                                           float* out, int64_t pstep) {
    float32x4_t a[8][V];
#pragma GCC unroll 12
    for (int n = 0; n < 8; ++n)
#pragma GCC unroll 12
        for (int v = 0; v < V; ++v) a[n][v] = vdupq_n_f32(0.0f);
    for (int64_t k = 0; k < chain; ++k) {
        __builtin_prefetch(w + 128);
        __builtin_prefetch(u + 128);
        const float32x4_t w0 = vld1q_f32(w), w1 = vld1q_f32(w + 4);
#pragma GCC unroll 12
        for (int v = 0; v < V; ++v) {
            const float32x4_t x = vld1q_f32(u + 4 * v);
            ZV_BCAST4(a, x, w0, 0)
            ZV_BCAST4(a, x, w1, 4)
        }
        w += 8;
        u += 4 * V;
    }
#pragma GCC unroll 12
    for (int n = 0; n < 8; ++n)
#pragma GCC unroll 12
        for (int v = 0; v < V; ++v) vst1q_f32(out + n * pstep + 4 * v, a[n][v]);
}

// Four output channels over V vectors of lane-major tiles: one chain per value.
template <int V>
__attribute__((noinline)) void product1_c4(const float* u, const float* w, int64_t chain,
                                           float* out, int64_t pstep) {
    float32x4_t a[4][V];
#pragma GCC unroll 12
    for (int n = 0; n < 4; ++n)
#pragma GCC unroll 12
        for (int v = 0; v < V; ++v) a[n][v] = vdupq_n_f32(0.0f);
    for (int64_t k = 0; k < chain; ++k) {
        __builtin_prefetch(w + 128);
        __builtin_prefetch(u + 128);
        const float32x4_t w0 = vld1q_f32(w);
#pragma GCC unroll 12
        for (int v = 0; v < V; ++v) {
            const float32x4_t x = vld1q_f32(u + 4 * v);
            ZV_BCAST4(a, x, w0, 0)
        }
        w += 4;
        u += 4 * V;
    }
#pragma GCC unroll 12
    for (int n = 0; n < 4; ++n)
#pragma GCC unroll 12
        for (int v = 0; v < V; ++v) vst1q_f32(out + n * pstep + 4 * v, a[n][v]);
}
#undef ZV_BCAST4

}  // namespace zvela
