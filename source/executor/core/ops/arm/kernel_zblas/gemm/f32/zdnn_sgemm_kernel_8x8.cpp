// float32 GEMM entry, blocked driver and the sixteen register tiles.
#include <cstring>

#include "log.h"
#include "ops/arm/kernel_zblas/gemm/f32/sgemm_kernel.h"
#include "ops/arm/kernel_zblas/gemm/sgemm_pack.h"
#include "ops/arm/neon.h"

// Register tiles are fully unrolled so their accumulators live in registers.
#define ZG_UNROLL _Pragma("GCC unroll 16")

namespace zvela {
namespace {

ZV_INLINE uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

ZV_INLINE float* row_ptr(float* c, int32_t stride_bytes, int32_t r) {
    return reinterpret_cast<float*>(reinterpret_cast<char*>(c) + int64_t(r) * stride_bytes);
}

// Activation on four lanes: FMAX semantics on both builds.
ZV_INLINE float32x4_t activate4(float32x4_t v, uint8_t act, float slope) {
    if (act == kGemmActRelu) return vmaxq_f32(v, vdupq_n_f32(0.0f));
    if (act == kGemmActLeakyRelu) return vmaxq_f32(v, vmulq_n_f32(v, slope));
    return v;
}
ZV_INLINE float activate1(float v, uint8_t act, float slope) {
    return vgetq_lane_f32(activate4(vdupq_n_f32(v), act, slope), 0);
}

// Start value of an accumulator from the current C value.
ZV_INLINE float32x4_t start4(const float* c, bool scaled, bool zero, float beta) {
    if (zero) return vdupq_n_f32(0.0f);
    const float32x4_t v = vld1q_f32(c);
    return scaled ? vmulq_n_f32(v, beta) : v;
}
ZV_INLINE float start1(float c, bool scaled, bool zero, float beta) {
    if (zero) return 0.0f;
    return scaled ? c * beta : c;
}

// acc += b * lane L of a (fused): A's values come in as vectors, two loads per step of the wide
// tile instead of eight.
template <int L>
ZV_INLINE float32x4_t fma_lane(float32x4_t acc, float32x4_t b, float32x4_t a) {
    return vfmaq_laneq_f32(acc, b, a, L);
}

// Rows r0 .. r0 + G - 1 of a tile at least four columns wide (a and c start at row r0, A's panel
// is R wide): each output row is W / 4 vectors.
template <int R, int W, int G>
ZV_INLINE void rows_pass(int32_t K, const float* a, const float* b, float* c, int32_t stride,
                         int32_t stage, const float* bias, int32_t bias_layout, uint8_t act,
                         float beta, float slope) {
    constexpr int V = W / 4;
    const bool scaled = stage & 1, zero = scaled && bits(beta) == 0;
    float32x4_t acc[G][V];
    ZG_UNROLL
    for (int r = 0; r < G; ++r) {
        float* cr = row_ptr(c, stride, r);
        if (zero) __builtin_prefetch(cr, 1);
        ZG_UNROLL
        for (int j = 0; j < V; ++j) acc[r][j] = start4(cr + 4 * j, scaled, zero, beta);
    }
#pragma GCC unroll 4
    for (int32_t k = 0; k < K; ++k) {
        const float* ak = a + int64_t(k) * R;
        const float* bk = b + int64_t(k) * W;
        float32x4_t bv[V];
        ZG_UNROLL
        for (int j = 0; j < V; ++j) bv[j] = vld1q_f32(bk + 4 * j);
        if constexpr (G >= 4) {
            ZG_UNROLL
            for (int q = 0; q < G / 4; ++q) {
                const float32x4_t av = vld1q_f32(ak + 4 * q);
                ZG_UNROLL
                for (int j = 0; j < V; ++j) {
                    acc[4 * q + 0][j] = fma_lane<0>(acc[4 * q + 0][j], bv[j], av);
                    acc[4 * q + 1][j] = fma_lane<1>(acc[4 * q + 1][j], bv[j], av);
                    acc[4 * q + 2][j] = fma_lane<2>(acc[4 * q + 2][j], bv[j], av);
                    acc[4 * q + 3][j] = fma_lane<3>(acc[4 * q + 3][j], bv[j], av);
                }
            }
        } else {
            ZG_UNROLL
            for (int r = 0; r < G; ++r) ZG_UNROLL
            for (int j = 0; j < V; ++j) acc[r][j] = vfmaq_n_f32(acc[r][j], bv[j], ak[r]);
        }
    }
    const bool epilogue = stage >= kStageLast;
    ZG_UNROLL
    for (int r = 0; r < G; ++r) {
        float* cr = row_ptr(c, stride, r);
        ZG_UNROLL
        for (int j = 0; j < V; ++j) {
            float32x4_t v = acc[r][j];
            if (epilogue) {
                if (bias)
                    v = vaddq_f32(v, bias_layout == kBiasPerRow ? vdupq_n_f32(bias[r])
                                                                : vld1q_f32(bias + 4 * j));
                v = activate4(v, act, slope);
            }
            vst1q_f32(cr + 4 * j, v);
        }
    }
}

// Tiles at least four rows high and one or two columns wide: each output column is R / 4 vectors
// running down the rows.

// Rows handled per pass over K: the 8 x 8 tile's 16 accumulators plus its operands do not fit a
// 16-register file, so there it runs as two 4-row passes over the same panels. Each output's
// chain of fused steps is the same either way.
#if defined(__aarch64__) || defined(__AVX512VL__)
constexpr bool kSplitWideTile = false;
#else
constexpr bool kSplitWideTile = true;
#endif

template <int R, int W>
ZV_INLINE void tile_rows(int32_t K, const float* a, const float* b, float* c, int32_t stride,
                         int32_t stage, const float* bias, int32_t bias_layout, uint8_t act,
                         float beta, float slope) {
    constexpr int G = (kSplitWideTile && R == 8 && W == 8) ? 4 : R;
    ZG_UNROLL
    for (int r0 = 0; r0 < R; r0 += G) {
        const float* pass_bias = bias && bias_layout == kBiasPerRow ? bias + r0 : bias;
        rows_pass<R, W, G>(K, a + r0, b, row_ptr(c, stride, r0), stride, stage, pass_bias,
                           bias_layout, act, beta, slope);
    }
}

template <int R, int W>
ZV_INLINE void tile_cols(int32_t K, const float* a, const float* b, float* c, int32_t stride,
                         int32_t stage, const float* bias, int32_t bias_layout, uint8_t act,
                         float beta, float slope) {
    constexpr int V = R / 4;
    const bool scaled = stage & 1, zero = scaled && bits(beta) == 0;
    float32x4_t acc[W][V];
    ZG_UNROLL
    for (int col = 0; col < W; ++col) {
        ZG_UNROLL
        for (int q = 0; q < V; ++q) {
            float s[4] = {};
            if (!zero) ZG_UNROLL
            for (int l = 0; l < 4; ++l) s[l] = row_ptr(c, stride, 4 * q + l)[col];
            acc[col][q] = start4(s, scaled, zero, beta);
        }
    }
#pragma GCC unroll 4
    for (int32_t k = 0; k < K; ++k) {
        const float* ak = a + int64_t(k) * R;
        const float* bk = b + int64_t(k) * W;
        ZG_UNROLL
        for (int q = 0; q < V; ++q) {
            const float32x4_t av = vld1q_f32(ak + 4 * q);
            ZG_UNROLL
            for (int col = 0; col < W; ++col) acc[col][q] = vfmaq_n_f32(acc[col][q], av, bk[col]);
        }
    }
    const bool epilogue = stage >= kStageLast;
    ZG_UNROLL
    for (int col = 0; col < W; ++col) {
        ZG_UNROLL
        for (int q = 0; q < V; ++q) {
            float32x4_t v = acc[col][q];
            if (epilogue) {
                if (bias)
                    v = vaddq_f32(v, bias_layout == kBiasPerRow ? vld1q_f32(bias + 4 * q)
                                                                : vdupq_n_f32(bias[col]));
                v = activate4(v, act, slope);
            }
            float s[4];
            vst1q_f32(s, v);
            ZG_UNROLL
            for (int l = 0; l < 4; ++l) row_ptr(c, stride, 4 * q + l)[col] = s[l];
        }
    }
}

// Tiles of at most two rows and two columns (not 1 x 1): half-vectors, one per output row when
// two columns wide, else one down the column.
template <int R, int W>
ZV_INLINE void tile_half(int32_t K, const float* a, const float* b, float* c, int32_t stride,
                         int32_t stage, const float* bias, int32_t bias_layout, uint8_t act,
                         float beta, float slope) {
    const bool scaled = stage & 1, zero = scaled && bits(beta) == 0;
    constexpr bool by_row = W == 2;
    constexpr int NV = by_row ? R : 1;
    float32x2_t acc[NV];
    auto at = [&](int v, int l) -> float& {
        return by_row ? row_ptr(c, stride, v)[l] : row_ptr(c, stride, l)[0];
    };
    ZG_UNROLL
    for (int v = 0; v < NV; ++v) {
        const float s[2] = {zero ? 0.0f : start1(at(v, 0), scaled, zero, beta),
                            zero ? 0.0f : start1(at(v, 1), scaled, zero, beta)};
        acc[v] = vld1_f32(s);
    }
#pragma GCC unroll 4
    for (int32_t k = 0; k < K; ++k) {
        const float* ak = a + int64_t(k) * R;
        const float* bk = b + int64_t(k) * W;
        if constexpr (by_row) {
            const float32x2_t bv = vld1_f32(bk);
            ZG_UNROLL
            for (int r = 0; r < R; ++r) acc[r] = vfma_n_f32(acc[r], bv, ak[r]);
        } else {
            acc[0] = vfma_n_f32(acc[0], vld1_f32(ak), bk[0]);
        }
    }
    ZG_UNROLL
    for (int v = 0; v < NV; ++v) {
        ZG_UNROLL
        for (int l = 0; l < 2; ++l) {
            float x = l == 0 ? vget_lane_f32(acc[v], 0) : vget_lane_f32(acc[v], 1);
            if (stage >= kStageLast) {
                const int r = by_row ? v : l, col = by_row ? l : 0;
                if (bias) x = x + (bias_layout == kBiasPerRow ? bias[r] : bias[col]);
                x = activate1(x, act, slope);
            }
            at(v, l) = x;
        }
    }
}

// Dot product: eight partial sums (step k into sum k mod 8) over blocks of 16, 8 and 4 steps,
// added as ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)), then the last K mod 4 steps one by
// one, and only then the start value.
ZV_INLINE void tile_dot(int32_t K, const float* a, const float* b, float* c, int32_t stage,
                        const float* bias, uint8_t act, float beta, float slope) {
    const bool scaled = stage & 1, zero = scaled && bits(beta) == 0;
    const float start = zero ? 0.0f : start1(*c, scaled, zero, beta);
    float32x4_t p0 = vdupq_n_f32(0.0f), p1 = vdupq_n_f32(0.0f);
    int64_t k = 0;
    for (; K - k > 15; k += 16) {
        p0 = vfmaq_f32(p0, vld1q_f32(a + k), vld1q_f32(b + k));
        p1 = vfmaq_f32(p1, vld1q_f32(a + k + 4), vld1q_f32(b + k + 4));
        p0 = vfmaq_f32(p0, vld1q_f32(a + k + 8), vld1q_f32(b + k + 8));
        p1 = vfmaq_f32(p1, vld1q_f32(a + k + 12), vld1q_f32(b + k + 12));
    }
    if (K - k > 7) {
        p0 = vfmaq_f32(p0, vld1q_f32(a + k), vld1q_f32(b + k));
        p1 = vfmaq_f32(p1, vld1q_f32(a + k + 4), vld1q_f32(b + k + 4));
        k += 8;
    }
    if (K - k > 3) {
        p0 = vfmaq_f32(p0, vld1q_f32(a + k), vld1q_f32(b + k));
        k += 4;
    }
    float s = ((vgetq_lane_f32(p0, 0) + vgetq_lane_f32(p0, 1)) +
               (vgetq_lane_f32(p0, 2) + vgetq_lane_f32(p0, 3))) +
              ((vgetq_lane_f32(p1, 0) + vgetq_lane_f32(p1, 1)) +
               (vgetq_lane_f32(p1, 2) + vgetq_lane_f32(p1, 3)));
    for (; k < K; ++k) s = __builtin_fmaf(a[k], b[k], s);
    float x = start + s;
    if (stage >= kStageLast) {
        if (bias) x = x + bias[0];
        x = activate1(x, act, slope);
    }
    *c = x;
}

template <int R, int W>
void tile(int32_t K, const float* a_panel, const float* b_panel, float* c_tile, int32_t stride,
          int32_t stage, int32_t, const float* bias, int32_t bias_layout, uint8_t act, float,
          float beta, float, float slope) {
    if constexpr (R == 1 && W == 1)
        tile_dot(K, a_panel, b_panel, c_tile, stage, bias, act, beta, slope);
    else if constexpr (W >= 4)
        tile_rows<R, W>(K, a_panel, b_panel, c_tile, stride, stage, bias, bias_layout, act, beta,
                        slope);
    else if constexpr (R >= 4)
        tile_cols<R, W>(K, a_panel, b_panel, c_tile, stride, stage, bias, bias_layout, act, beta,
                        slope);
    else
        tile_half<R, W>(K, a_panel, b_panel, c_tile, stride, stage, bias, bias_layout, act, beta,
                        slope);
}

constexpr int tile_index(int32_t w) { return w == 8 ? 0 : w == 4 ? 1 : w == 2 ? 2 : 3; }

// Cache blocking of the tile walk. Deep products run in slices of kKBlock steps: the tiles carry
// their accumulators through C between slices (stage first / continue / last), which is exact, so
// every output still sees one chain of fused steps in step order. The 1 x 1 tile sums in a fixed
// tree over all of K and is never sliced. Within a slice, column panels go in blocks whose share
// of B stays in the level-2 cache while every row panel of A passes over it. No result bit depends
// on these sizes.
constexpr int32_t kKBlock = 256;
int32_t column_block(int32_t kc) {
    constexpr int64_t kBlockBytes = 384 * 1024;
    const int64_t cols = kBlockBytes / (int64_t(kc > 0 ? kc : 1) * 4);
    return cols < 8 ? 8 : int32_t(cols & ~int64_t(7));
}

}  // namespace

#define ZV_SGEMM_TILE(name, r, c)                                                         \
    void name(int32_t K, const float* a_panel, const float* b_panel, float* c_tile,       \
              int32_t c_row_stride, int32_t stage, int32_t quant_type, const float* bias, \
              int32_t bias_layout, uint8_t act, float alpha, float beta, float scale,     \
              float slope) {                                                              \
        tile<r, c>(K, a_panel, b_panel, c_tile, c_row_stride, stage, quant_type, bias,    \
                   bias_layout, act, alpha, beta, scale, slope);                          \
    }
#include "ops/arm/kernel_zblas/gemm/f32/sgemm_tiles.def"
#undef ZV_SGEMM_TILE

const SgemmTile kSgemmTiles[] = {
#define ZV_SGEMM_TILE(name, r, c) {#name, r, c, &name},
#include "ops/arm/kernel_zblas/gemm/f32/sgemm_tiles.def"
#undef ZV_SGEMM_TILE
};
const int kSgemmTileCount = int(sizeof(kSgemmTiles) / sizeof(kSgemmTiles[0]));

namespace {

// kSgemmTiles indexed by (row panel width, column panel width).
struct TileGrid {
    SgemmTileFn fn[4][4] = {};
    TileGrid() {
        for (int i = 0; i < kSgemmTileCount; ++i)
            fn[tile_index(kSgemmTiles[i].rows)][tile_index(kSgemmTiles[i].cols)] =
                kSgemmTiles[i].fn;
    }
};

}  // namespace

void sgemm_8x8_blocked(int32_t M, int32_t N, int32_t K, const float* A, const float* B, float* C,
                       int32_t ldc, int32_t stage, int32_t quant_type, const float* bias,
                       int32_t bias_layout, uint8_t act, float alpha, float beta, float scale,
                       float slope) {
    static const TileGrid grid;
    if (M <= 0 || N <= 0) return;
    const int32_t stride = ldc * int32_t(sizeof(float));
    auto tile_bias = [&](int32_t row0, int32_t col0) -> const float* {
        if (bias && bias_layout == kBiasPerRow) return bias + row0;
        if (bias && bias_layout == kBiasPerColumn) return bias + col0;
        return nullptr;
    };
    const bool sliced = K > kKBlock;
    const bool dot_corner = sliced && (M & 1) && (N & 1);
    const int32_t nb = column_block(sliced ? kKBlock : K);
    for (int32_t k0 = 0;; k0 += kKBlock) {
        const int32_t kc = sliced ? (K - k0 < kKBlock ? K - k0 : kKBlock) : K;
        const bool first = k0 == 0, last = !sliced || k0 + kc >= K;
        // The caller's start applies to the first slice, its epilogue to the last.
        const int32_t slice_stage =
            (first ? (stage & kStageFirst) : 0) | (last && stage >= kStageLast ? kStageLast : 0);
        for (int32_t n0 = 0; n0 < N; n0 += nb) {
            const int32_t n1 = N - n0 > nb ? n0 + nb : N;
            for_each_f32_panel(M, [&](int32_t row0, int32_t R) {
                const float* a_slice = A + int64_t(row0) * K + int64_t(k0) * R;
                float* c_row = C + int64_t(row0) * ldc;
                SgemmTileFn const* fns = grid.fn[tile_index(R)];
                // Column panels of this block: whole 8-wide ones, then the tail panels when the
                // block reaches the end of N.
                for_each_f32_panel(n1 - n0, [&](int32_t p, int32_t W) {
                    if (dot_corner && R == 1 && W == 1) return;
                    const int32_t col0 = n0 + p;
                    fns[tile_index(W)](kc, a_slice, B + int64_t(col0) * K + int64_t(k0) * W,
                                       c_row + col0, stride, slice_stage, quant_type,
                                       tile_bias(row0, col0), bias_layout, act, alpha, beta, scale,
                                       slope);
                });
            });
        }
        if (last) break;
    }
    if (dot_corner)
        sgemm_tile_1x1(K, A + int64_t(M - 1) * K, B + int64_t(N - 1) * K,
                       C + int64_t(M - 1) * ldc + (N - 1), stride, stage, quant_type,
                       tile_bias(M - 1, N - 1), bias_layout, act, alpha, beta, scale, slope);
}

int32_t zdnn_sgemm_kernel_8x8(int32_t M, int32_t N, int32_t K, const float* A, int32_t,
                              const float* B, int32_t, float* C, int32_t ldc, const float* bias,
                              int32_t bias_layout, uint8_t act, float alpha, float beta,
                              float slope) {
    if (!(alpha == 1.0f && (beta == 0.0f || beta == 1.0f))) {
        ZV_FATAL(
            "only support <alpha, beta> equals to <1.0f, 0.0f> or <1.0f, 1.0f>, alpha is {}, "
            "beta is {}",
            alpha, beta);
        return -1;
    }
    if (M == 1) {
        sgevm_8x8_helper(1, N, K, A, B, C, ldc, kStageWhole, kQuantTypeNone, bias, bias_layout, act,
                         alpha, beta, 1.0f, slope);
    } else if (N == 1) {
        // C^T = B^T A^T has one row; a per-row bias of C is a per-column bias of C^T.
        const float* t_bias =
            bias_layout == kBiasPerRow || bias_layout == kBiasPerColumn ? bias : nullptr;
        sgevm_8x8_helper(1, M, K, B, A, C, ldc, kStageWhole, kQuantTypeNone, t_bias,
                         bias_layout == kBiasPerRow ? kBiasPerColumn : kBiasPerRow, act, alpha,
                         beta, 1.0f, slope);
    } else {
        sgemm_8x8_blocked(M, N, K, A, B, C, ldc, kStageWhole, kQuantTypeNone, bias, bias_layout,
                          act, alpha, beta, 1.0f, slope);
    }
    return 0;
}

}  // namespace zvela
