#include "ops/arm/kernel_zblas/gemm/zblas_gemm_int8.h"

#include <cstring>
#include <utility>

#include "ops/arm/kernel_zblas/gemm/gemm_int8_epilogue.h"
#include "ops/arm/neon.h"

namespace zvela {

namespace {

// Four int8 values widened to int16 lanes 0..3, without reading past them.
ZV_IGEMM_INLINE int16x4_t load4_s16(const int8_t* p) {
    int32_t t;
    std::memcpy(&t, p, 4);
    return vget_low_s16(vmovl_s8(vreinterpret_s8_s32(vdup_n_s32(t))));
}

ZV_IGEMM_INLINE void store4_s8(int8_t* p, int8x8_t v) {
    int8_t t[8];
    vst1_s8(t, v);
    std::memcpy(p, t, 4);
}

// Bias of a tile's row i or, for the per-column layout, of its columns.
ZV_IGEMM_INLINE int32x4_t row_bias(const int32_t* bias, int32_t layout, int i, int q) {
    if (!bias) return vdupq_n_s32(0);
    return layout == 0 ? vdupq_n_s32(bias[i]) : vld1q_s32(bias + 4 * q);
}

// Tiles of 8 or 4 rows by 8 or 4 columns: one int32x4 accumulator per row and column quad,
// widening multiply-accumulate of the B quad by A's lane for each row.
template <int H, int W>
struct WideTile {
    static constexpr int Q = W / 4;
    int32x4_t acc[H][Q];

    template <int I>
    ZV_IGEMM_INLINE void row_step(int16x8_t a, const int16x4_t* b) {
        acc[I][0] = vmlal_laneq_s16(acc[I][0], b[0], a, I);
        if (Q == 2) acc[I][Q - 1] = vmlal_laneq_s16(acc[I][Q - 1], b[Q - 1], a, I);
    }

    template <size_t... I>
    ZV_IGEMM_INLINE void step(const int8_t* A, const int8_t* B, std::index_sequence<I...>) {
        const int16x8_t a =
            H == 8 ? vmovl_s8(vld1_s8(A)) : vcombine_s16(load4_s16(A), load4_s16(A));
        int16x4_t b[2];
        if (W == 8) {
            const int16x8_t bw = vmovl_s8(vld1_s8(B));
            b[0] = vget_low_s16(bw);
            b[1] = vget_high_s16(bw);
        } else {
            b[0] = b[1] = load4_s16(B);
        }
        (row_step<static_cast<int>(I)>(a, b), ...);
    }

    int run(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C, int32_t ldc,
            const int32_t* bias, int32_t layout, const IgemmEpilogue& ep) {
        for (int i = 0; i < H; ++i)
            for (int q = 0; q < Q; ++q) acc[i][q] = vdupq_n_s32(0);
        int32_t k = 0;
        for (; k + 4 <= K; k += 4) {
            step(A + (k + 0) * H, B + (k + 0) * W, std::make_index_sequence<H>());
            step(A + (k + 1) * H, B + (k + 1) * W, std::make_index_sequence<H>());
            step(A + (k + 2) * H, B + (k + 2) * W, std::make_index_sequence<H>());
            step(A + (k + 3) * H, B + (k + 3) * W, std::make_index_sequence<H>());
        }
        for (; k < K; ++k) step(A + k * H, B + k * W, std::make_index_sequence<H>());

        for (int i = 0; i < H; ++i) {
            int8_t* c = C + static_cast<int64_t>(i) * ldc;
            int32x4_t v[2];
            for (int q = 0; q < Q; ++q) v[q] = vaddq_s32(acc[i][q], row_bias(bias, layout, i, q));
            if (beta) {
                if (W == 8) {
                    const int16x8_t old = vmovl_s8(vld1_s8(c));
                    v[0] = vaddw_s16(v[0], vget_low_s16(old));
                    v[1] = vaddw_s16(v[1], vget_high_s16(old));
                } else {
                    v[0] = vaddw_s16(v[0], load4_s16(c));
                }
            }
            if (W == 8)
                vst1_s8(c, ep.finish8(v[0], v[1]));
            else
                store4_s8(c, ep.finish8(v[0], v[0]));
        }
        return 0;
    }
};

// Tiles of 8 or 4 rows by one column: the rows are the lanes.
template <int H>
int column_tile(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C, int32_t ldc,
                const int32_t* bias, int32_t layout, const IgemmEpilogue& ep) {
    int32x4_t lo = vdupq_n_s32(0), hi = vdupq_n_s32(0);
    for (int32_t k = 0; k < K; ++k) {
        const int16_t b = B[k];
        if (H == 8) {
            const int16x8_t a = vmovl_s8(vld1_s8(A + 8 * k));
            lo = vmlal_n_s16(lo, vget_low_s16(a), b);
            hi = vmlal_n_s16(hi, vget_high_s16(a), b);
        } else {
            lo = vmlal_n_s16(lo, load4_s16(A + 4 * k), b);
        }
    }
    int32_t add[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < H; ++i) {
        if (bias) add[i] = layout == 0 ? bias[i] : bias[0];
        if (beta)
            add[i] = static_cast<int32_t>(static_cast<uint32_t>(add[i]) +
                                          static_cast<uint32_t>(C[int64_t{i} * ldc]));
    }
    lo = vaddq_s32(lo, vld1q_s32(add));
    hi = vaddq_s32(hi, vld1q_s32(add + 4));
    int8_t out[8];
    vst1_s8(out, ep.finish8(lo, hi));
    for (int i = 0; i < H; ++i) C[int64_t{i} * ldc] = out[i];
    return 0;
}

// One row by 8 or 4 columns: A's single line gives one scalar per k.
template <int W>
int row_tile(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C,
             const int32_t* bias, int32_t layout, const IgemmEpilogue& ep) {
    int32x4_t lo = vdupq_n_s32(0), hi = vdupq_n_s32(0);
    for (int32_t k = 0; k < K; ++k) {
        const int16_t a = A[k];
        if (W == 8) {
            const int16x8_t b = vmovl_s8(vld1_s8(B + 8 * k));
            lo = vmlal_n_s16(lo, vget_low_s16(b), a);
            hi = vmlal_n_s16(hi, vget_high_s16(b), a);
        } else {
            lo = vmlal_n_s16(lo, load4_s16(B + 4 * k), a);
        }
    }
    lo = vaddq_s32(lo, row_bias(bias, layout, 0, 0));
    if (W == 8) hi = vaddq_s32(hi, row_bias(bias, layout, 0, 1));
    if (beta) {
        if (W == 8) {
            const int16x8_t old = vmovl_s8(vld1_s8(C));
            lo = vaddw_s16(lo, vget_low_s16(old));
            hi = vaddw_s16(hi, vget_high_s16(old));
        } else {
            lo = vaddw_s16(lo, load4_s16(C));
        }
    }
    if (W == 8)
        vst1_s8(C, ep.finish8(lo, hi));
    else
        store4_s8(C, ep.finish8(lo, lo));
    return 0;
}

}  // namespace

#define ZV_WIDE_TILE(h, w)                                                                         \
    int gemm_int8_kernel_##h##x##w(                                                                \
        int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C, int32_t ldc,         \
        int32_t quant_type, const int32_t* bias, int32_t bias_layout, uint8_t act, float p) {      \
        WideTile<h, w> t;                                                                          \
        return t.run(K, A, B, beta, C, ldc, bias, bias_layout, IgemmEpilogue(quant_type, p, act)); \
    }
ZV_WIDE_TILE(8, 8)
ZV_WIDE_TILE(8, 4)
ZV_WIDE_TILE(4, 8)
ZV_WIDE_TILE(4, 4)
#undef ZV_WIDE_TILE

int gemm_int8_kernel_8x1(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C,
                         int32_t ldc, int32_t quant_type, const int32_t* bias, int32_t bias_layout,
                         uint8_t act, float p) {
    return column_tile<8>(K, A, B, beta, C, ldc, bias, bias_layout,
                          IgemmEpilogue(quant_type, p, act));
}

int gemm_int8_kernel_4x1(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C,
                         int32_t ldc, int32_t quant_type, const int32_t* bias, int32_t bias_layout,
                         uint8_t act, float p) {
    return column_tile<4>(K, A, B, beta, C, ldc, bias, bias_layout,
                          IgemmEpilogue(quant_type, p, act));
}

int gemm_int8_kernel_1x8(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C,
                         int32_t, int32_t quant_type, const int32_t* bias, int32_t bias_layout,
                         uint8_t act, float p) {
    return row_tile<8>(K, A, B, beta, C, bias, bias_layout, IgemmEpilogue(quant_type, p, act));
}

int gemm_int8_kernel_1x4(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C,
                         int32_t, int32_t quant_type, const int32_t* bias, int32_t bias_layout,
                         uint8_t act, float p) {
    return row_tile<4>(K, A, B, beta, C, bias, bias_layout, IgemmEpilogue(quant_type, p, act));
}

// Sixteen k-steps per widening multiply pair and a horizontal add, then the rest one by one.
int gemm_int8_kernel_1x1(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C,
                         int32_t, int32_t quant_type, const int32_t* bias, int32_t, uint8_t act,
                         float p) {
    int32x4_t acc = vdupq_n_s32(0);
    int32_t k = 0;
    for (; k + 16 <= K; k += 16) {
        const int8x16_t a = vld1q_s8(A + k), b = vld1q_s8(B + k);
        acc = vpadalq_s16(acc, vmull_s8(vget_low_s8(a), vget_low_s8(b)));
        acc = vpadalq_s16(acc, vmull_high_s8(a, b));
    }
    uint32_t s = static_cast<uint32_t>(vaddvq_s32(acc));
    for (; k < K; ++k) s += static_cast<uint32_t>(int32_t{A[k]} * int32_t{B[k]});
    if (bias) s += static_cast<uint32_t>(bias[0]);
    if (beta) s += static_cast<uint32_t>(int32_t{C[0]});
    C[0] = IgemmEpilogue(quant_type, p, act).finish1(static_cast<int32_t>(s));
    return 0;
}

const IgemmTile kIgemmTiles[] = {
#define ZV_IGEMM_TILE(name, h, w) {#name, h, w, &name},
#include "ops/arm/kernel_zblas/gemm/gemm_int8_tiles.def"
#undef ZV_IGEMM_TILE
};
const int kIgemmTileCount = sizeof(kIgemmTiles) / sizeof(kIgemmTiles[0]);

namespace {

int block_index(int n) { return n == 8 ? 0 : (n == 4 ? 1 : 2); }

// The tile list indexed by (rows, columns) block sizes 8, 4, 1.
struct TileLookup {
    IgemmTileFn fn[3][3] = {};
    TileLookup() {
        for (const IgemmTile& t : kIgemmTiles) fn[block_index(t.rows)][block_index(t.cols)] = t.fn;
    }
};

}  // namespace

void gemm_int8_blocked(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* B,
                       int32_t beta, int8_t* C, int32_t ldc, int32_t quant_type,
                       const int32_t* bias, int32_t bias_layout, uint8_t act, float in_scale,
                       float out_scale) {
    static const TileLookup lookup;
    const float p = quant_type == 0 ? out_scale - in_scale : out_scale / in_scale;
    const bool with_bias = bias && (bias_layout == 0 || bias_layout == 1);
    const int64_t k64 = K < 0 ? 0 : K;
    if (K < 0) K = 0;
    for (int32_t r0 = 0; r0 < M;) {
        const int h = M - r0 >= 8 ? 8 : (M - r0 >= 4 ? 4 : 1);
        for (int32_t c0 = 0; c0 < N;) {
            const int w = N - c0 >= 8 ? 8 : (N - c0 >= 4 ? 4 : 1);
            const int32_t* tb = with_bias ? bias + (bias_layout == 0 ? r0 : c0) : nullptr;
            lookup.fn[block_index(h)][block_index(w)](K, A + r0 * k64, B + c0 * k64, beta,
                                                      C + static_cast<int64_t>(r0) * ldc + c0, ldc,
                                                      quant_type, tb, bias_layout, act, p);
            c0 += w;
        }
        r0 += h;
    }
}

int zblas_gemm_int8(int32_t M, int32_t N, int32_t K, const int8_t* A, int32_t, const int8_t* B,
                    int32_t, int8_t* C, int32_t ldc, int32_t quant_type, int32_t,
                    const int32_t* bias, int32_t bias_layout, uint8_t act, float alpha, float beta,
                    float in_scale, float out_scale, float) {
    if (!(alpha == 1.0f) || !(beta == 0.0f || beta == 1.0f)) return -1;
    gemm_int8_blocked(M, N, K, A, B, beta == 1.0f ? 1 : 0, C, ldc, quant_type, bias, bias_layout,
                      act, in_scale, out_scale);
    return 0;
}

}  // namespace zvela
