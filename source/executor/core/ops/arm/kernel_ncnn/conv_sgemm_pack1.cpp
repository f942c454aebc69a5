// Element-pack-1 im2col + sgemm: the im2col matrix is cut into column tiles of 8, 4 and 1 in
// reduction order, and every (weight block, tile) pair keeps its whole reduction in one register
// tile of the list in conv_sgemm_pack1_tiles.def. The order of the fused multiply-adds is fixed
// per tile shape, so a stored model gives the same bits on every build.
#include "ops/arm/kernel_ncnn/conv_sgemm_pack1.h"

#include <cstring>
#include <initializer_list>

#include "channel_layout.h"
#include "ops/arm/neon.h"

namespace zvela {
namespace {

ZV_INLINE void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

// Prefetch for one step of four reduction indices that reads `BYTES` from p: eight times the
// load ahead, one line at a time.
template <int BYTES>
ZV_INLINE void prefetch_step(const float* p) {
    if (BYTES >= 64) {
        prefetch(p + 128);
        if (BYTES > 64) prefetch(p + 144);
    } else {
        prefetch(p + 32);
    }
}

// On AArch64 a four-index step of an 8-channel block makes the register allocator copy operands
// between registers on the FMA pipes; two indices at a time (the slot and the block in alternate
// pieces) keep every operand in place. The x86 build of the NEON layer runs the four-index step
// faster. The order of the additions is the same either way.
#if defined(__aarch64__)
constexpr bool kPairSteps = true;
#else
constexpr bool kPairSteps = false;
#endif

// One reduction index of a block of L channels over T columns. L = 1 takes its weight from lane
// U of `w4`, which holds the weights of four consecutive indices.
template <int L, int T, int U>
ZV_INLINE void cols_index(float32x4_t (&acc)[L][T / 4], const float* x, const float* w,
                          [[maybe_unused]] float32x4_t w4) {
    constexpr int V = T / 4;
    float32x4_t xv[V];
#pragma GCC unroll 2
    for (int v = 0; v < V; ++v) xv[v] = vld1q_f32(x + U * T + 4 * v);
    if constexpr (L == 1) {
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) acc[0][v] = vfmaq_laneq_f32(acc[0][v], xv[v], w4, U);
    } else {
#pragma GCC unroll 2
        for (int g = 0; g < L / 4; ++g) {
            const float32x4_t wv = vld1q_f32(w + U * L + 4 * g);
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v) {
                acc[4 * g + 0][v] = vfmaq_laneq_f32(acc[4 * g + 0][v], xv[v], wv, 0);
                acc[4 * g + 1][v] = vfmaq_laneq_f32(acc[4 * g + 1][v], xv[v], wv, 1);
                acc[4 * g + 2][v] = vfmaq_laneq_f32(acc[4 * g + 2][v], xv[v], wv, 2);
                acc[4 * g + 3][v] = vfmaq_laneq_f32(acc[4 * g + 3][v], xv[v], wv, 3);
            }
        }
    }
}

// A block of L channels (8, 4, 1) over a tile of T columns (8, 4): one chain per output, its
// bias first, then the terms in reduction order.
template <int L, int T>
void pack1_cols(const SgemmPack1TileArgs& a) {
    constexpr int V = T / 4;
    float32x4_t acc[L][V];
#pragma GCC unroll 8
    for (int r = 0; r < L; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) acc[r][v] = vdupq_n_f32(a.bias ? a.bias[r] : 0.0f);
    const float* x = a.tile;
    const float* w = a.w;
    const int32_t nn = a.nn;
    int32_t n = 0;
    if constexpr (L == 8 && kPairSteps) {
        for (; n + 2 <= nn; n += 2) {
            prefetch(x + 16 * T);
            prefetch(w + 128);
            cols_index<L, T, 0>(acc, x, w, vdupq_n_f32(0.0f));
            cols_index<L, T, 1>(acc, x, w, vdupq_n_f32(0.0f));
            x += 2 * T;
            w += 2 * L;
        }
    } else {
        for (; n + 4 <= nn; n += 4) {
            prefetch_step<16 * T>(x);
            prefetch_step<16 * L>(w);
            const float32x4_t w4 = L == 1 ? vld1q_f32(w) : vdupq_n_f32(0.0f);
            cols_index<L, T, 0>(acc, x, w, w4);
            cols_index<L, T, 1>(acc, x, w, w4);
            cols_index<L, T, 2>(acc, x, w, w4);
            cols_index<L, T, 3>(acc, x, w, w4);
            x += 4 * T;
            w += 4 * L;
        }
    }
    for (; n < nn; ++n) {
        if constexpr (L == 1) {
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v)
                acc[0][v] = vfmaq_n_f32(acc[0][v], vld1q_f32(x + 4 * v), w[0]);
        } else {
            cols_index<L, T, 0>(acc, x, w, vdupq_n_f32(0.0f));
        }
        x += T;
        w += L;
    }
#pragma GCC unroll 8
    for (int r = 0; r < L; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) vst1q_f32(a.out + r * a.ostep + 4 * v, acc[r][v]);
}

// A block of L channels (8, 4) over one column: four partial sums per channel, by reduction index
// mod 4, over the whole steps of four; the bias then takes ((S0 + S1) + (S2 + S3)) and the last
// terms in order.
template <int L>
void pack1_col1(const SgemmPack1TileArgs& a) {
    constexpr int G = L / 4;
    float32x4_t s0[G], s1[G], s2[G], s3[G];
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g) s0[g] = s1[g] = s2[g] = s3[g] = vdupq_n_f32(0.0f);
    const float* x = a.tile;
    const float* w = a.w;
    int32_t n = 0;
    for (; n + 4 <= a.nn; n += 4) {
        prefetch_step<16>(x);
        prefetch_step<16 * L>(w);
        const float32x4_t xv = vld1q_f32(x);
#pragma GCC unroll 2
        for (int g = 0; g < G; ++g) {
            s0[g] = vfmaq_laneq_f32(s0[g], vld1q_f32(w + 0 * L + 4 * g), xv, 0);
            s1[g] = vfmaq_laneq_f32(s1[g], vld1q_f32(w + 1 * L + 4 * g), xv, 1);
            s2[g] = vfmaq_laneq_f32(s2[g], vld1q_f32(w + 2 * L + 4 * g), xv, 2);
            s3[g] = vfmaq_laneq_f32(s3[g], vld1q_f32(w + 3 * L + 4 * g), xv, 3);
        }
        x += 4;
        w += 4 * L;
    }
    float32x4_t r[G];
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g) {
        r[g] = a.bias ? vld1q_f32(a.bias + 4 * g) : vdupq_n_f32(0.0f);
        if (a.nn >= 4)
            r[g] = vaddq_f32(r[g], vaddq_f32(vaddq_f32(s0[g], s1[g]), vaddq_f32(s2[g], s3[g])));
    }
    for (; n < a.nn; ++n) {
#pragma GCC unroll 2
        for (int g = 0; g < G; ++g) r[g] = vfmaq_n_f32(r[g], vld1q_f32(w + 4 * g), x[0]);
        x += 1;
        w += L;
    }
    float res[L];
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g) vst1q_f32(res + 4 * g, r[g]);
    for (int c = 0; c < L; ++c) a.out[c * a.ostep] = res[c];
}

// One channel over one column: the four lanes of one vector are the partial sums.
void pack1_single(const SgemmPack1TileArgs& a) {
    float32x4_t s = vdupq_n_f32(0.0f);
    const float* x = a.tile;
    const float* w = a.w;
    int32_t n = 0;
    for (; n + 4 <= a.nn; n += 4) {
        s = vfmaq_f32(s, vld1q_f32(x), vld1q_f32(w));
        x += 4;
        w += 4;
    }
    float l[4];
    vst1q_f32(l, s);
    float r = (a.bias ? a.bias[0] : 0.0f) + ((l[0] + l[1]) + (l[2] + l[3]));
    for (; n < a.nn; ++n) r = __builtin_fmaf(*x++, *w++, r);
    a.out[0] = r;
}

uint64_t sat_mul(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return p > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(p);
}
uint64_t sat_align16(uint64_t v) { return v > UINT64_MAX - 15 ? UINT64_MAX : align_size(v, 16); }
uint64_t nonneg(int64_t v) { return v > 0 ? uint64_t(v) : 0; }

const SgemmPack1Tile* find_tile(int32_t channels, int32_t columns) {
    for (int i = 0; i < kSgemmPack1TileCount; ++i)
        if (kSgemmPack1Tiles[i].channels == channels && kSgemmPack1Tiles[i].columns == columns)
            return &kSgemmPack1Tiles[i];
    return nullptr;
}

// Widths of the cut of `size` columns or channels: 8 while 8 remain, one 4, then ones.
int32_t cut_width(int32_t left) { return left >= 8 ? 8 : left >= 4 ? 4 : 1; }

}  // namespace

const SgemmPack1Tile kSgemmPack1Tiles[] = {
#define ZV_SGEMM_PACK1_TILE(name, channels, columns, ...) {name, channels, columns, &__VA_ARGS__},
#include "ops/arm/kernel_ncnn/conv_sgemm_pack1_tiles.def"
#undef ZV_SGEMM_PACK1_TILE
};
const int kSgemmPack1TileCount = sizeof(kSgemmPack1Tiles) / sizeof(kSgemmPack1Tiles[0]);

uint64_t sgemm_pack1_tile_bytes(int64_t size, int64_t maxk, int64_t inch) {
    if (size <= 0) return 0;
    const int32_t sz = size > INT32_MAX ? INT32_MAX : int32_t(size);
    const uint64_t slot = sat_align16(
        sat_mul(sat_mul(uint64_t(sgemm_pack1_tile_max(sz)) * 4, nonneg(maxk)), nonneg(inch)));
    return sat_mul(uint64_t(sgemm_pack1_tile_count(sz)), slot);
}

uint64_t conv_pack1_im2col_sgemm_scratch(int64_t size, int64_t maxk, int64_t inch) {
    const uint64_t plane = sat_align16(sat_mul(sat_mul(nonneg(size), nonneg(maxk)), 4));
    const uint64_t gap = sat_mul(sat_mul(plane, nonneg(inch)), 4);
    const uint64_t tiles = sgemm_pack1_tile_bytes(size, maxk, inch);
    return gap > UINT64_MAX - tiles ? UINT64_MAX : gap + tiles;
}

int64_t sgemm_pack1_wstep(const Tensor* weight) {
    const ShapeBlock& d = weight->shape;
    const uint64_t E = weight->elem_size;
    if (d.rank == 4 && E) return int64_t(align_size(uint64_t(d.dims[2]) * d.dims[3] * E, 16) / E);
    if (d.rank == 3) return int64_t(d.dims[1]) * d.dims[2];
    return 0;
}

void im2col_sgemm_pack1(const float* col, const float* weight, const float* bias, float* out,
                        float* tiles, int32_t size, int32_t maxk, int32_t inch, int32_t col_es,
                        int32_t wstep, int32_t w_es, int32_t outch, int32_t out_cstep,
                        int32_t out_es) {
    if (size <= 0 || outch <= 0) return;
    const int32_t nn = inch * maxk;
    const int64_t plane_bytes = int64_t(align_size(uint64_t(size) * maxk * col_es, 16));
    const int64_t slot =
        int64_t(align_size(uint64_t(sgemm_pack1_tile_max(size)) * maxk * inch * 4, 16) / 4);

    // Tiles in column order, each (channel, tap) row's columns in reduction order.
    const uint8_t* col_bytes = reinterpret_cast<const uint8_t*>(col);
    float* dst = tiles;
    for (int32_t i = 0; i < size;) {
        const int32_t width = cut_width(size - i);
        float* d = dst;
        for (int32_t q = 0; q < inch; ++q) {
            const float* src = reinterpret_cast<const float*>(col_bytes + q * plane_bytes) + i;
            for (int32_t k = 0; k < maxk; ++k) {
                const float* s = src + int64_t(k) * size;
                if (width == 8) {
                    vst1q_f32(d, vld1q_f32(s));
                    vst1q_f32(d + 4, vld1q_f32(s + 4));
                } else if (width == 4) {
                    vst1q_f32(d, vld1q_f32(s));
                } else {
                    d[0] = s[0];
                }
                d += width;
            }
        }
        dst += slot;
        i += width;
    }

    // Products: blocks in channel order, each over the tiles in column order.
    const int64_t ostep = int64_t(out_cstep) * out_es / 4;
    const uint8_t* wbytes = reinterpret_cast<const uint8_t*>(weight);
    uint8_t* obytes = reinterpret_cast<uint8_t*>(out);
    int32_t b = 0;
    for (int32_t p = 0; p < outch; ++b) {
        const int32_t L = cut_width(outch - p);
        const SgemmPack1Tile* by_width[9] = {};
        for (int32_t t : {8, 4, 1}) by_width[t] = find_tile(L, t);
        SgemmPack1TileArgs a{tiles,
                             reinterpret_cast<const float*>(wbytes + int64_t(b) * wstep * w_es),
                             bias ? bias + p : nullptr,
                             reinterpret_cast<float*>(obytes + int64_t(p) * out_cstep * out_es),
                             ostep,
                             nn};
        float* const o = a.out;
        const float* t = tiles;
        for (int32_t j = 0; j < size;) {
            const int32_t width = cut_width(size - j);
            a.tile = t;
            a.out = o + j;
            by_width[width]->run(a);
            t += slot;
            j += width;
        }
        p += L;
    }
}

void conv_pack1_im2col_sgemm(const Tensor* in, const Tensor* out, const Tensor* weight,
                             const float* bias, uint8_t* scratch, int32_t kernel_w,
                             int32_t kernel_h, int32_t dilation_w, int32_t dilation_h,
                             int32_t stride_w, int32_t stride_h) {
    const int32_t inch = int32_t(in->shape.dims[1]);
    const int32_t h = int32_t(in->shape.dims[2]), w = int32_t(in->shape.dims[3]);
    const int32_t outch = int32_t(out->shape.dims[1]);
    const int32_t outh = int32_t(out->shape.dims[2]), outw = int32_t(out->shape.dims[3]);
    const int32_t size = outw * outh, maxk = kernel_w * kernel_h;
    if (size <= 0 || outch <= 0) return;
    const uint64_t in_cstep = aligned_cstep(uint64_t(w), uint64_t(h), in->elem_size);
    const int64_t cstep_m = int64_t(align_size(uint64_t(size) * maxk * 4, 16) / 4);

    // Row k = u kernel_w + v of channel q: the value tap (u, v) meets for every output in
    // raster order.
    float* m = reinterpret_cast<float*>(scratch);
    for (int32_t q = 0; q < inch; ++q) {
        const float* src =
            reinterpret_cast<const float*>(channel_ptr(in->data, q, in_cstep, in->elem_size));
        float* d = m + q * cstep_m;
        for (int32_t u = 0; u < kernel_h; ++u)
            for (int32_t v = 0; v < kernel_w; ++v) {
                const float* s = src + int64_t(u) * dilation_h * w + int64_t(v) * dilation_w;
                for (int32_t oy = 0; oy < outh; ++oy) {
                    const float* row = s + int64_t(oy) * stride_h * w;
                    if (stride_w == 1) {
                        std::memcpy(d, row, size_t(outw) * sizeof(float));
                    } else {
                        for (int32_t ox = 0; ox < outw; ++ox) d[ox] = row[int64_t(ox) * stride_w];
                    }
                    d += outw;
                }
            }
    }
    float* tiles = reinterpret_cast<float*>(scratch + 16 * int64_t(inch) * cstep_m);
    const int32_t out_es = out->elem_size;
    im2col_sgemm_pack1(
        m, static_cast<const float*>(weight->data), bias, static_cast<float*>(out->data), tiles,
        size, maxk, inch, 4, int32_t(sgemm_pack1_wstep(weight)), weight->elem_size, outch,
        int32_t(aligned_cstep(uint64_t(outw), uint64_t(outh), uint64_t(out_es))), out_es);
}

}  // namespace zvela
