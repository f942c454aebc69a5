/*
 * Computes C = alpha * A * B + beta * C for float matrices, and for int8 matrices with an int32
 * result, with B plain or transposed. The entry points settle degenerate sizes and pack the
 * arguments into a CblasArgs. run_tiles then covers the M rows with the tiles listed for that
 * kernel. Float products with a plain B first copy B into column panels, unless there are fewer
 * than four rows. Transposed A is refused.
 */
#include "ops/arm/cblas_gemm.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ops/arm/f32_panel_tile.h"
#include "ops/arm/neon.h"
#include "rounding.h"

namespace zvela {

namespace {

// Multiplying as unsigned makes overflow wrap modulo 2^32, where signed overflow would be
// undefined: 65536 * 65536 gives 0.
inline int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// ---- float epilogues ---------------------------------------------------------------------------

inline bool plain_epilogue(float alpha, float beta) { return alpha == 1.0f && beta == 0.0f; }

// Returns s * alpha + c * beta per lane: s = 3, c = 4, alpha = 2, beta = 0.5 gives 8. The plain
// case returns the sums untouched.
inline float32x4_t epilogue4(float32x4_t s, const float* c, float alpha, float beta) {
    if (plain_epilogue(alpha, beta)) return s;
    s = vmulq_n_f32(s, alpha);
    // C is read only when it contributes, so stale inf or NaN in C cannot reach the result.
    if (beta != 0.0f) s = vfmaq_n_f32(s, vld1q_f32(c), beta);
    return s;
}
// One-element form of epilogue4 with the same multiply and the same fused add, so leftover columns
// round like vector ones.
inline float epilogue1(float s, const float* c, float alpha, float beta) {
    if (plain_epilogue(alpha, beta)) return s;
    s = alpha * s;
    if (beta != 0.0f) s = std::fma(*c, beta, s);
    return s;
}

// ---- float NT ----------------------------------------------------------------------------------

// Rows row0 .. row0 + R - 1 against every column of B (stored N x K).
template <int R>
void sgemm_nt_rows(const CblasArgs& g, int32_t row0) {
    // The masks round down to a multiple of 4. K = 15 gives K4 = 12: one pass of eight, one of
    // four, and three scalar steps.
    const int32_t N = g.N, K = g.K, K4 = K & ~3, N4 = N & ~3;
    // The row offset is formed in 64 bits because row0 * lda can exceed int32_t for large
    // matrices.
    const float* A = static_cast<const float*>(g.A) + static_cast<int64_t>(row0) * g.lda;
    const float* B = static_cast<const float*>(g.B);
    float* C = static_cast<float*>(g.C) + static_cast<int64_t>(row0) * g.ldc;
    const float alpha = g.alpha, beta = g.beta;
    const float* a[R];
    for (int r = 0; r < R; ++r) a[r] = A + static_cast<int64_t>(r) * g.lda;

    for (int32_t j = 0; j < N4; j += 4) {
        const float* b[4];
        for (int c = 0; c < 4; ++c) b[c] = B + static_cast<int64_t>(j + c) * g.ldb;
        // acc[r][c] holds four partial sums of the dot product of A's row r and B's stored row j +
        // c; they are added together only after the k loops.
        float32x4_t acc[R][4];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) acc[r][c] = vdupq_n_f32(0.0f);
        int32_t k = 0;
        for (; k + 8 <= K4; k += 8) {
            // Fetches 64 floats, or 256 bytes, ahead in each B row. A prefetch is only a hint, so
            // running past the end of a row does not fault.
            __builtin_prefetch(b[0] + k + 64);
            __builtin_prefetch(b[1] + k + 64);
            __builtin_prefetch(b[2] + k + 64);
            __builtin_prefetch(b[3] + k + 64);
#pragma GCC unroll 2
            for (int h = 0; h < 8; h += 4) {
                float32x4_t bv[4];
#pragma GCC unroll 4
                for (int c = 0; c < 4; ++c) bv[c] = vld1q_f32(b[c] + k + h);
#pragma GCC unroll 4
                for (int r = 0; r < R; ++r) {
                    const float32x4_t av = vld1q_f32(a[r] + k + h);
#pragma GCC unroll 4
                    for (int c = 0; c < 4; ++c) acc[r][c] = vfmaq_f32(acc[r][c], av, bv[c]);
                }
            }
        }
        for (; k < K4; k += 4) {
            float32x4_t bv[4];
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) bv[c] = vld1q_f32(b[c] + k);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const float32x4_t av = vld1q_f32(a[r] + k);
#pragma GCC unroll 4
                for (int c = 0; c < 4; ++c) acc[r][c] = vfmaq_f32(acc[r][c], av, bv[c]);
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            float* c = C + static_cast<int64_t>(r) * g.ldc + j;
            // Lane sums of the four columns, each reduced as (l0 + l1) + (l2 + l3).
            float32x4_t s =
                vpaddq_f32(vpaddq_f32(acc[r][0], acc[r][1]), vpaddq_f32(acc[r][2], acc[r][3]));
            // The epilogue runs before the leftover k steps here, so alpha and beta * C are
            // already in s when those are added.
            s = epilogue4(s, c, alpha, beta);
            // Each leftover product therefore has to carry alpha itself. Dropping it from the
            // factor would leave the last K % 4 terms unscaled.
            for (int32_t t = K4; t < K; ++t) {
                // Collects element t of the four B rows into one vector, so that one fused step
                // updates all four results of row r.
                float32x4_t bt = vdupq_n_f32(0.0f);
                bt = vsetq_lane_f32(b[0][t], bt, 0);
                bt = vsetq_lane_f32(b[1][t], bt, 1);
                bt = vsetq_lane_f32(b[2][t], bt, 2);
                bt = vsetq_lane_f32(b[3][t], bt, 3);
                s = vfmaq_n_f32(s, bt, alpha * a[r][t]);
            }
            vst1q_f32(c, s);
        }
    }
    // The last N % 4 columns are done singly. The leftover k steps come before the epilogue in
    // this loop, so they use a[r][t] without alpha.
    for (int32_t j = N4; j < N; ++j) {
        const float* b = B + static_cast<int64_t>(j) * g.ldb;
        for (int r = 0; r < R; ++r) {
            float32x4_t acc = vdupq_n_f32(0.0f);
            for (int32_t k = 0; k < K4; k += 4)
                acc = vfmaq_f32(acc, vld1q_f32(a[r] + k), vld1q_f32(b + k));
            float s = vaddvq_f32(acc);
            for (int32_t t = K4; t < K; ++t) s = std::fma(a[r][t], b[t], s);
            float* c = C + static_cast<int64_t>(r) * g.ldc + j;
            *c = epilogue1(s, c, alpha, beta);
        }
    }
}

// ---- float NN ----------------------------------------------------------------------------------

// Column panels of B: 16-column panels, then one 8-column panel, then single columns, each panel
// holding its K rows one after another.
void pack_nn_panels(const float* B, int32_t ldb, int32_t N, int32_t K, float* p) {
    // A panel that starts at column j begins at p + j * K, since each earlier column takes K
    // floats. N = 27 gives a 16-column panel at 0, an 8-column one at 16 * K, and single columns
    // at 24 * K, 25 * K and 26 * K.
    int32_t j = 0;
    for (; j + 16 <= N; j += 16)
        for (int32_t k = 0; k < K; ++k, p += 16)
            std::memcpy(p, B + static_cast<int64_t>(k) * ldb + j, 16 * sizeof(float));
    // Fewer than 16 columns are left here, so one 8-column panel is the most that can occur.
    if (j + 8 <= N) {
        for (int32_t k = 0; k < K; ++k, p += 8)
            std::memcpy(p, B + static_cast<int64_t>(k) * ldb + j, 8 * sizeof(float));
        j += 8;
    }
    for (; j < N; ++j)
        for (int32_t k = 0; k < K; ++k) *p++ = B[static_cast<int64_t>(k) * ldb + j];
}

// R rows against 4 * V columns of B, row k of those columns at b + k * step, then the epilogue.
template <int R, int V>
inline void sgemm_nn_panel(const float* const* a, const float* b, int64_t step, int32_t K, float* C,
                           int32_t ldc, float alpha, float beta) {
    // The tile passes each finished vector of sums to the callback with its row r and vector index
    // v; vector v covers columns 4 * v to 4 * v + 3 of the panel.
    f32_panel_tile<R, V>(a, b, step, K, [&](int r, int v, float32x4_t sums) {
        float* c = C + static_cast<int64_t>(r) * ldc + 4 * v;
        vst1q_f32(c, epilogue4(sums, c, alpha, beta));
    });
}

// g.B holds the column panels when g.ldb is 0, else B itself (rows ldb apart): the same tiles
// read it in place, in the same per-element order.
template <int R>
void sgemm_nn_rows(const CblasArgs& g, int32_t row0) {
    const int32_t N = g.N, K = g.K;
    // A leading dimension of 0 serves as the marker for packed panels, so an unpacked B must come
    // with a nonzero ldb.
    const bool packed = g.ldb == 0;
    const float* A = static_cast<const float*>(g.A) + static_cast<int64_t>(row0) * g.lda;
    const float* B = static_cast<const float*>(g.B);
    float* C = static_cast<float*>(g.C) + static_cast<int64_t>(row0) * g.ldc;
    const float* a[R];
    for (int r = 0; r < R; ++r) a[r] = A + static_cast<int64_t>(r) * g.lda;
    // Start of the panel holding column j, and the step between its rows.
    auto panel = [&](int32_t j) { return packed ? B + static_cast<int64_t>(j) * K : B + j; };
    // Single columns are contiguous once packed; in place, their elements lie one B row apart.
    const int64_t col_step = packed ? 1 : g.ldb;
    int32_t j = 0;
    // This column split must match pack_nn_panels exactly, because the panel addresses depend on
    // it. Changing a width in one place means changing it in the other.
    for (; j + 16 <= N; j += 16)
        sgemm_nn_panel<R, 4>(a, panel(j), packed ? 16 : g.ldb, K, C + j, g.ldc, g.alpha, g.beta);
    if (j + 8 <= N) {
        sgemm_nn_panel<R, 2>(a, panel(j), packed ? 8 : g.ldb, K, C + j, g.ldc, g.alpha, g.beta);
        j += 8;
    }
    for (; j < N; ++j) {
        const float* col = panel(j);
        for (int r = 0; r < R; ++r) {
            float s = 0.0f;
            for (int32_t k = 0; k < K; ++k) s = std::fma(a[r][k], col[k * col_step], s);
            float* c = C + static_cast<int64_t>(r) * g.ldc + j;
            *c = epilogue1(s, c, g.alpha, g.beta);
        }
    }
}

// ---- int8 --------------------------------------------------------------------------------------

inline int32_t int_epilogue(int32_t acc, const int32_t* c, int32_t alpha, int32_t beta) {
    // Both factors wrap on overflow, and *c is not read when beta is 0, so C may start out
    // uninitialised.
    const int32_t v = wrap_mul(alpha, acc);
    return beta != 0 ? wrap_add(v, wrap_mul(beta, *c)) : v;
}

// Exact int8 dot-product blocks of R rows by CB columns of B (stored N x K): every 8-bit product
// is formed in 16 bits (it always fits) and pairs are added into 32-bit lanes, so no partial sum
// can wrap.
template <int R, int CB>
inline void int8_nt_block(const int8_t* const* a, const int8_t* const* b, int32_t K, int32_t* C,
                          int32_t ldc, int32_t alpha, int32_t beta) {
    int32x4_t acc[R][CB];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int c = 0; c < CB; ++c) acc[r][c] = vdupq_n_s32(0);
    // K is consumed in blocks of 16, then at most one block of 8, then singly: K = 29 runs as 16 +
    // 8 + 5.
    int32_t k = 0;
    for (; k + 16 <= K; k += 16) {
        int8x16_t bv[CB];
#pragma GCC unroll 4
        for (int c = 0; c < CB; ++c) bv[c] = vld1q_s8(b[c] + k);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const int8x16_t av = vld1q_s8(a[r] + k);
#pragma GCC unroll 4
            for (int c = 0; c < CB; ++c) {
                // The largest product, -128 * -128 = 16384, fits 16 bits, but two of them make
                // 32768 and do not. The pairwise add therefore widens to 32 bits as it
                // accumulates.
                acc[r][c] = vpadalq_s16(acc[r][c], vmull_s8(vget_low_s8(av), vget_low_s8(bv[c])));
                acc[r][c] = vpadalq_s16(acc[r][c], vmull_high_s8(av, bv[c]));
            }
        }
    }
    if (k + 8 <= K) {
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const int8x8_t av = vld1_s8(a[r] + k);
#pragma GCC unroll 4
            for (int c = 0; c < CB; ++c)
                acc[r][c] = vpadalq_s16(acc[r][c], vmull_s8(av, vld1_s8(b[c] + k)));
        }
        k += 8;
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
        for (int c = 0; c < CB; ++c) {
            int32_t s = vaddvq_s32(acc[r][c]);
            // k stopped at the first column the vector loops did not cover, so the scalar loop
            // resumes from there.
            for (int32_t t = k; t < K; ++t)
                s = wrap_add(s, static_cast<int32_t>(a[r][t]) * static_cast<int32_t>(b[c][t]));
            int32_t* out = C + static_cast<int64_t>(r) * ldc + c;
            *out = int_epilogue(s, out, alpha, beta);
        }
    }
}

template <int R>
void int8_nt_rows(const CblasArgs& g, int32_t row0) {
    const int32_t N = g.N, N4 = N & ~3;
    const int8_t* A = static_cast<const int8_t*>(g.A) + static_cast<int64_t>(row0) * g.lda;
    const int8_t* B = static_cast<const int8_t*>(g.B);
    int32_t* C = static_cast<int32_t*>(g.C) + static_cast<int64_t>(row0) * g.ldc;
    const int8_t* a[R];
    for (int r = 0; r < R; ++r) a[r] = A + static_cast<int64_t>(r) * g.lda;
    for (int32_t j = 0; j < N4; j += 4) {
        const int8_t* b[4];
        for (int c = 0; c < 4; ++c) b[c] = B + static_cast<int64_t>(j + c) * g.ldb;
        int8_nt_block<R, 4>(a, b, g.K, C + j, g.ldc, g.ialpha, g.ibeta);
    }
    for (int32_t j = N4; j < N; ++j) {
        // A one-entry pointer array lets the same block template handle the last N % 4 columns
        // with CB = 1.
        const int8_t* b[1] = {B + static_cast<int64_t>(j) * g.ldb};
        int8_nt_block<R, 1>(a, b, g.K, C + j, g.ldc, g.ialpha, g.ibeta);
    }
}

template <int R>
void int8_nn_rows(const CblasArgs& g, int32_t row0) {
    const int32_t N = g.N, K = g.K, N8 = N & ~7;
    const int8_t* A = static_cast<const int8_t*>(g.A) + static_cast<int64_t>(row0) * g.lda;
    const int8_t* B = static_cast<const int8_t*>(g.B);
    int32_t* C = static_cast<int32_t*>(g.C) + static_cast<int64_t>(row0) * g.ldc;
    const int8_t* a[R];
    for (int r = 0; r < R; ++r) a[r] = A + static_cast<int64_t>(r) * g.lda;
    for (int32_t j = 0; j < N8; j += 8) {
        // Two vectors of four int32 sums per row, one for each half of the eight columns.
        int32x4_t acc[R][2];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = vdupq_n_s32(0);
        // B is not transposed here, so each step takes eight neighbouring values from B's row k
        // and scales them by A's element k. That avoids gathering B's columns with a stride.
        for (int32_t k = 0; k < K; ++k) {
            const int16x8_t bw = vmovl_s8(vld1_s8(B + static_cast<int64_t>(k) * g.ldb + j));
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                // Widened to 16 bits to match the widened B row; vmlal_n_s16 then forms 32-bit
                // products and adds them to the sums.
                const int16_t x = a[r][k];
                acc[r][0] = vmlal_n_s16(acc[r][0], vget_low_s16(bw), x);
                acc[r][1] = vmlal_n_s16(acc[r][1], vget_high_s16(bw), x);
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            int32_t* c = C + static_cast<int64_t>(r) * g.ldc + j;
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                // Vector integer multiplies and adds keep the low 32 bits, just as wrap_mul and
                // wrap_add do, so columns before and after N8 overflow alike.
                int32x4_t v = vmulq_n_s32(acc[r][h], g.ialpha);
                if (g.ibeta != 0) v = vmlaq_n_s32(v, vld1q_s32(c + 4 * h), g.ibeta);
                vst1q_s32(c + 4 * h, v);
            }
        }
    }
    // The last N % 8 columns step down B by ldb per element and finish through the scalar
    // epilogue.
    for (int32_t j = N8; j < N; ++j) {
        for (int r = 0; r < R; ++r) {
            int32_t s = 0;
            for (int32_t k = 0; k < K; ++k)
                s = wrap_add(s, static_cast<int32_t>(a[r][k]) *
                                    static_cast<int32_t>(B[static_cast<int64_t>(k) * g.ldb + j]));
            int32_t* c = C + static_cast<int64_t>(r) * g.ldc + j;
            *c = int_epilogue(s, c, g.ialpha, g.ibeta);
        }
    }
}

// Fewer than four rows of NN with B read in place: B is walked row by row over blocks of
// columns, each element still one fused multiply-add chain over k from 0, so the results equal
// the panel tiles' while B streams through the cache once.
void sgemm_nn_few_rows(const float* A, int32_t lda, const float* B, int32_t ldb, float* C,
                       int32_t ldc, int32_t M, int32_t N, int32_t K, float alpha, float beta) {
    // The running sums for one block take 2048 bytes of stack. N = 1000 is split into blocks of
    // 512 and 488 columns.
    constexpr int32_t kBlock = 512;
    float acc[kBlock];
    for (int32_t i = 0; i < M; ++i) {
        const float* a = A + static_cast<int64_t>(i) * lda;
        float* c = C + static_cast<int64_t>(i) * ldc;
        for (int32_t j0 = 0; j0 < N; j0 += kBlock) {
            const int32_t w = N - j0 < kBlock ? N - j0 : kBlock, w4 = w & ~3;
            // The sums restart from 0 for each block. With K = 0 they stay 0, and the epilogue
            // alone decides what C receives.
            std::memset(acc, 0, sizeof(float) * static_cast<size_t>(w));
            for (int32_t k = 0; k < K; ++k) {
                const float x = a[k];
                const float* b = B + static_cast<int64_t>(k) * ldb + j0;
                int32_t j = 0;
                for (; j < w4; j += 4)
                    vst1q_f32(acc + j, vfmaq_n_f32(vld1q_f32(acc + j), vld1q_f32(b + j), x));
                for (; j < w; ++j) acc[j] = std::fma(x, b[j], acc[j]);
            }
            // C is touched only once all K rows are summed, because the epilogue may still need
            // its old values for beta.
            int32_t j = 0;
            for (; j < w4; j += 4)
                vst1q_f32(c + j0 + j, epilogue4(vld1q_f32(acc + j), c + j0 + j, alpha, beta));
            for (; j < w; ++j) c[j0 + j] = epilogue1(acc[j], c + j0 + j, alpha, beta);
        }
    }
}

// i carries over from one tile to the next, so a later tile continues where the previous one
// stopped. Six float rows run as one 4-row tile at row 0, then 1-row tiles at rows 4 and 5.
void run_tiles(CblasKernel kernel, const CblasArgs& args, int32_t M) {
    int32_t i = 0;
    for (int t = 0; t < kCblasRowTileCount; ++t) {
        const CblasRowTile& tile = kCblasRowTiles[t];
        if (tile.kernel != kernel) continue;
        for (; M - i >= tile.rows; i += tile.rows) tile.run(args, i);
    }
}

// float NN with leading dimensions and any alpha and beta: the product runs on column panels of
// B, and alpha and beta are applied in the tile epilogue.
int sgemm_nn(const float* A, int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc,
             int32_t M, int32_t N, int32_t K, float alpha, float beta) {
    if (M <= 0 || N <= 0) return 0;
    // With K = 0 the product is zero but C is still written, as beta * C or as 0.
    if (K < 0) K = 0;
    // Fewer than four rows read B once either way: the panel copy would cost as much as the
    // product, so B is read in place (identical results).
    if (M < 4) {
        sgemm_nn_few_rows(A, lda, B, ldb, C, ldc, M, N, K, alpha, beta);
        return 0;
    }
    const size_t n = static_cast<size_t>(N) * static_cast<size_t>(K);
    // The nothrow form yields null on failure instead of throwing, which is turned into -1 before
    // C is modified. The request is never for zero elements, even when K is 0.
    std::unique_ptr<float[]> panels(new (std::nothrow) float[n ? n : 1]);
    if (!panels) return -1;
    pack_nn_panels(B, ldb, N, K, panels.get());
    // The 0 after the panel pointer is ldb, telling the tiles that B is packed. The panels are
    // released on return, after run_tiles has finished with them.
    CblasArgs args{N, K, A, lda, panels.get(), 0, C, ldc, alpha, beta, 0, 0};
    run_tiles(CblasKernel::kSgemmNn, args, M);
    return 0;
}

}  // namespace

// Order matters: run_tiles takes entries from top to bottom, so each kernel's wide tile must stand
// before its 1-row tile. Otherwise the 1-row tile would consume every row. Each kernel also needs
// that 1-row entry, or leftover rows would never be computed.
const CblasRowTile kCblasRowTiles[] = {
    {"sgemm_nt_4x4", CblasKernel::kSgemmNt, 4, 4, &sgemm_nt_rows<4>},
    {"sgemm_nt_1x4", CblasKernel::kSgemmNt, 1, 4, &sgemm_nt_rows<1>},
    {"sgemm_nn_4x16", CblasKernel::kSgemmNn, 4, 16, &sgemm_nn_rows<4>},
    {"sgemm_nn_1x16", CblasKernel::kSgemmNn, 1, 16, &sgemm_nn_rows<1>},
    {"int8_nt_2x4", CblasKernel::kInt8Nt, 2, 4, &int8_nt_rows<2>},
    {"int8_nt_1x4", CblasKernel::kInt8Nt, 1, 4, &int8_nt_rows<1>},
    {"int8_nn_4x8", CblasKernel::kInt8Nn, 4, 8, &int8_nn_rows<4>},
    {"int8_nn_1x8", CblasKernel::kInt8Nn, 1, 8, &int8_nn_rows<1>},
};
const int kCblasRowTileCount = sizeof(kCblasRowTiles) / sizeof(kCblasRowTiles[0]);

// Dense case without gaps between rows: A's rows are K apart, those of B and C are N apart. With
// alpha 1 and beta 0 the sums are stored as they are and C's old contents are ignored.
int cblas_sgemm_nn(const float* A, const float* B, float* C, int32_t M, int32_t N, int32_t K) {
    return sgemm_nn(A, K, B, N, C, N, M, N, K, 1.0f, 0.0f);
}

int cblas_sgemm(int32_t transA, int32_t transB, int32_t M, int32_t N, int32_t K, const float* A,
                int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc, float alpha,
                float beta) {
    // Tested before the sizes, so a transposed A returns -1 even for an empty product.
    if (transA) {
        std::printf(
            "cblas_sgemm of trans type other than tA=false && tB=True not implemented yet.");
        return -1;
    }
    // Of the two float paths, only this one allocates and can fail for lack of memory.
    if (!transB) return sgemm_nn(A, lda, B, ldb, C, ldc, M, N, K, alpha, beta);
    if (M <= 0 || N <= 0) return 0;
    // With transB set, B is stored N x K, so the dot products already run along its rows and B is
    // read in place.
    CblasArgs args{N, K < 0 ? 0 : K, A, lda, B, ldb, C, ldc, alpha, beta, 0, 0};
    run_tiles(CblasKernel::kSgemmNt, args, M);
    return 0;
}

int cblas_sgemm_int8(int32_t transA, int32_t transB, int32_t M, int32_t N, int32_t K, int32_t alpha,
                     const int8_t* A, int32_t lda, const int8_t* B, int32_t ldb, int32_t beta,
                     int32_t* C, int32_t ldc) {
    if (transA) {
        std::printf("cblas_sgemm int8 support !TransA && TransB only.");
        return -1;
    }
    if (M <= 0 || N <= 0) return 0;
    // The int8 tiles use only the last two fields for scaling, so the float factors are left at 0.
    // ldb is the true row distance here, since these tiles never pack B.
    CblasArgs args{N, K < 0 ? 0 : K, A, lda, B, ldb, C, ldc, 0.0f, 0.0f, alpha, beta};
    run_tiles(transB ? CblasKernel::kInt8Nt : CblasKernel::kInt8Nn, args, M);
    return 0;
}

// Leading dimensions count elements, not bytes. For int8 inputs C holds int32 values, so ldc
// counts those.
int cblas_gemm(uint16_t dtype, int32_t transA, int32_t transB, int32_t M, int32_t N, int32_t K,
               const void* A, int32_t lda, const void* B, int32_t ldb, void* C, int32_t ldc,
               float alpha, float beta) {
    switch (dtype) {
        case 1:
            return cblas_sgemm(transA, transB, M, N, K, static_cast<const float*>(A), lda,
                               static_cast<const float*>(B), ldb, static_cast<float*>(C), ldc,
                               alpha, beta);
        case 3:
            // Integer factors, truncated toward zero (alpha 0.5 becomes 0).
            return cblas_sgemm_int8(transA, transB, M, N, K, float_to_int32_sat(alpha),
                                    static_cast<const int8_t*>(A), lda,
                                    static_cast<const int8_t*>(B), ldb, float_to_int32_sat(beta),
                                    static_cast<int32_t*>(C), ldc);
        default:
            // The same -1 is returned for a transposed A and for a failed panel allocation, so
            // callers cannot tell the causes apart by the code.
            return -1;
    }
}

}  // namespace zvela
