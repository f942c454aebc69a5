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

// Loops over a tile's rows and column quads are written out: one indexed by a variable would keep
// the accumulators in memory.
#define ZV_IGEMM_UNROLL _Pragma("GCC unroll 8")

// Rows handled per pass over K: the 8 x 8 tile's 16 accumulators and its operands do not fit a
// 16-register file, so there it runs as two 4-row passes over the same panels. The sums are
// exact, so the bits are the same either way.
#if defined(__aarch64__) || defined(__AVX512VL__)
constexpr bool kSplitWideTile = false;
#else
constexpr bool kSplitWideTile = true;
#endif

// Four steps k .. k + 3 of an L-line panel (L = 8 or 4) lie side by side: 4L bytes, one or two
// 16-byte vectors. Table lookups put them in the order of an 8-bit widening multiply followed by a
// pairwise add-accumulate, where bytes 2j and 2j + 1 of both operands must be one output's two
// steps. line[i] gives A line i's steps (k, k + 1) in every 16-bit lane of the low half and its
// steps (k + 2, k + 3) in the high half; cols[q] gives B's column quad q the same way, each lane
// one column.
template <int L>
struct StepOrder {
    uint8_t line[L][16];
    uint8_t cols[L / 4][16];
    constexpr StepOrder() : line(), cols() {
        for (int j = 0; j < 16; ++j) {
            const int step = 2 * (j / 8) + j % 2;  // of the four
            for (int i = 0; i < L; ++i) line[i][j] = uint8_t(step * L + i);
            for (int q = 0; q < L / 4; ++q) cols[q][j] = uint8_t(step * L + 4 * q + (j % 8) / 2);
        }
    }
};
template <int L>
constexpr StepOrder<L> kStepOrder{};

// Table lookup in the 4L bytes of four steps of an L-line panel.
template <int L>
struct FourSteps {
    int8x16x2_t t;
    ZV_IGEMM_INLINE explicit FourSteps(const int8_t* p) {
        if constexpr (L == 8)
            t = vld1q_s8_x2(p);
        else
            t.val[0] = vld1q_s8(p);
    }
    ZV_IGEMM_INLINE int8x16_t pick(uint8x16_t order) const {
        if constexpr (L == 8)
            return vqtbl2q_s8(t, order);
        else
            return vqtbl1q_s8(t.val[0], order);
    }
};

// Rows R0 .. R0 + G - 1 of a tile of H (8 or 4) rows by W (8 or 4) columns: one int32x4
// accumulator per row and column quad. Two steps at a time, each row's pair of A values times
// the interleaved B pairs (8-bit products, exact in 16 bits) is added pairwise into the
// accumulator; an odd last step takes a widening multiply-accumulate by A's lane. The sums are
// exact, so the order of the products does not show in the result.
template <int H, int W, int R0, int G>
struct WideRows {
    static constexpr int Q = W / 4;
    int32x4_t acc[G][Q];

    // Steps k .. k + 3: per row one lookup of its A values, then per column quad two widening
    // multiplies (steps k, k + 1 and k + 2, k + 3) and two pairwise add-accumulates.
    template <int I>
    ZV_IGEMM_INLINE void row_four(const FourSteps<H>& a, const int8x16_t* b,
                                  const uint8x16_t* line) {
        const int8x16_t ai = a.pick(line[R0 + I]);
        acc[I][0] = vpadalq_s16(acc[I][0], vmull_s8(vget_low_s8(ai), vget_low_s8(b[0])));
        acc[I][0] = vpadalq_s16(acc[I][0], vmull_high_s8(ai, b[0]));
        if constexpr (Q == 2) {
            acc[I][1] = vpadalq_s16(acc[I][1], vmull_s8(vget_low_s8(ai), vget_low_s8(b[1])));
            acc[I][1] = vpadalq_s16(acc[I][1], vmull_high_s8(ai, b[1]));
        }
    }

    template <size_t... I>
    ZV_IGEMM_INLINE void four(const int8_t* A, const int8_t* B, const uint8x16_t* line,
                              const uint8x16_t* cols, std::index_sequence<I...>) {
        const FourSteps<H> a(A);
        const FourSteps<W> bs(B);
        int8x16_t b[2];
        b[0] = bs.pick(cols[0]);
        if constexpr (Q == 2) b[1] = bs.pick(cols[1]);
        (row_four<static_cast<int>(I)>(a, b, line), ...);
    }

    template <int I>
    ZV_IGEMM_INLINE void row_step(int16x8_t a, const int16x4_t* b) {
        acc[I][0] = vmlal_laneq_s16(acc[I][0], b[0], a, R0 + I);
        if (Q == 2) acc[I][Q - 1] = vmlal_laneq_s16(acc[I][Q - 1], b[Q - 1], a, R0 + I);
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

    ZV_IGEMM_INLINE void run(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C,
                             int32_t ldc, const int32_t* bias, int32_t layout,
                             const IgemmEpilogue& ep) {
        ZV_IGEMM_UNROLL
        for (int i = 0; i < G; ++i) {
            ZV_IGEMM_UNROLL
            for (int q = 0; q < Q; ++q) acc[i][q] = vdupq_n_s32(0);
        }
        const auto rows = std::make_index_sequence<G>();
        int32_t k = 0;
        uint8x16_t line[H], cols[Q];
        for (int i = 0; i < H; ++i) line[i] = vld1q_u8(kStepOrder<H>.line[i]);
        for (int q = 0; q < Q; ++q) cols[q] = vld1q_u8(kStepOrder<W>.cols[q]);
        for (; k + 4 <= K; k += 4) four(A + k * H, B + k * W, line, cols, rows);
        for (; k < K; ++k) step(A + k * H, B + k * W, rows);

        ZV_IGEMM_UNROLL
        for (int i = 0; i < G; ++i) {
            const int r = R0 + i;
            int8_t* c = C + static_cast<int64_t>(r) * ldc;
            int32x4_t v[2];
            ZV_IGEMM_UNROLL
            for (int q = 0; q < Q; ++q) v[q] = vaddq_s32(acc[i][q], row_bias(bias, layout, r, q));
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
    }
};

template <int H, int W>
ZV_IGEMM_INLINE int wide_tile(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C,
                              int32_t ldc, const int32_t* bias, int32_t layout,
                              const IgemmEpilogue& ep) {
    if (kSplitWideTile && H == 8 && W == 8) {
        WideRows<H, W, 0, 4>().run(K, A, B, beta, C, ldc, bias, layout, ep);
        WideRows<H, W, 4, 4>().run(K, A, B, beta, C, ldc, bias, layout, ep);
    } else {
        WideRows<H, W, 0, H>().run(K, A, B, beta, C, ldc, bias, layout, ep);
    }
    return 0;
}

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

#define ZV_WIDE_TILE(h, w)                                                                    \
    int gemm_int8_kernel_##h##x##w(                                                           \
        int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C, int32_t ldc,    \
        int32_t quant_type, const int32_t* bias, int32_t bias_layout, uint8_t act, float p) { \
        return wide_tile<h, w>(K, A, B, beta, C, ldc, bias, bias_layout,                      \
                               IgemmEpilogue(quant_type, p, act));                            \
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
