#include "ops/arm/conv_gemm.h"

#include <cmath>

#include "ops/arm/f32_panel_tile.h"
#include "ops/arm/neon.h"

namespace zvela {

namespace {

template <int R, int V>
void gemm_tile(const ConvGemmArgs& g, int32_t row0, int32_t col0) {
    const float* a[R];
    for (int r = 0; r < R; ++r) a[r] = g.A + (row0 + r) * g.lda;
    float* c = g.C + row0 * g.ldc + col0;
    f32_panel_tile<R, V>(a, g.B + col0, g.ldb, g.K, [&](int r, int v, float32x4_t sums) {
        vst1q_f32(c + r * g.ldc + 4 * v, sums);
    });
}

// One output element: the same chain one column at a time.
void gemm_scalar(const ConvGemmArgs& g, int32_t row, int32_t col) {
    const float* a = g.A + row * g.lda;
    const float* b = g.B + col;
    float s = 0.0f;
    for (int32_t k = 0; k < g.K; ++k, b += g.ldb) s = std::fma(a[k], *b, s);
    g.C[row * g.ldc + col] = s;
}

}  // namespace

// The widest row tile: 16 vector registers hold 4 x 3 accumulators with their operands on
// x86-64; AArch64's 32 hold 8 x 3.
const ConvGemmTile kConvGemmTiles[] = {
#if defined(__aarch64__)
    {"conv_gemm_8x12", 8, 3, &gemm_tile<8, 3>}, {"conv_gemm_4x12", 4, 3, &gemm_tile<4, 3>},
#else
    {"conv_gemm_4x12", 4, 3, &gemm_tile<4, 3>},
#endif
    {"conv_gemm_1x12", 1, 3, &gemm_tile<1, 3>}, {"conv_gemm_4x4", 4, 1, &gemm_tile<4, 1>},
    {"conv_gemm_1x4", 1, 1, &gemm_tile<1, 1>},
};
const int kConvGemmTileCount = sizeof(kConvGemmTiles) / sizeof(kConvGemmTiles[0]);

void conv_gemm_f32(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc,
                   int32_t M, int32_t N, int32_t K) {
    if (M <= 0 || N <= 0) return;
    const ConvGemmArgs g{A, lda, B, ldb, C, ldc, K < 0 ? 0 : K};
    int32_t col = 0;
    // Column blocks of one width, widest first; inside a block every row tile reuses the block's
    // columns while they are in cache.
    int t = 0;
    while (t < kConvGemmTileCount) {
        const int32_t width = 4 * kConvGemmTiles[t].vectors;
        int u = t;
        while (u < kConvGemmTileCount && kConvGemmTiles[u].vectors == kConvGemmTiles[t].vectors)
            ++u;
        for (; N - col >= width; col += width) {
            int32_t row = 0;
            for (int s = t; s < u; ++s)
                for (; M - row >= kConvGemmTiles[s].rows; row += kConvGemmTiles[s].rows)
                    kConvGemmTiles[s].run(g, row, col);
        }
        t = u;
    }
    for (; col < N; ++col)
        for (int32_t row = 0; row < M; ++row) gemm_scalar(g, row, col);
}

}  // namespace zvela
