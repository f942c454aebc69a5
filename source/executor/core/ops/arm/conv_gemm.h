// The product of the dense convolution's general path: C = A x B with A the weight rows of one
// group [M, K], B the im2col columns [K, N] read in place, C the group's output planes [M, N].
//
// Every element is one fused multiply-add chain over k = 0 .. K - 1 starting from 0, the order
// linalg_gemm uses for a float product without transposes, so both give the same bits. The tiles
// below only decide how many rows and columns share one pass over k (register blocking and reuse
// of the columns from cache), never the result.
#pragma once

#include <cstdint>

namespace zvela {

struct ConvGemmArgs {
    const float* A;
    int64_t lda;
    const float* B;
    int64_t ldb;
    float* C;
    int64_t ldc;
    int32_t K;
};

// One tile: `rows` rows of A against 4 x `vectors` columns of B, at (row0, col0).
struct ConvGemmTile {
    const char* name;
    int32_t rows;
    int32_t vectors;
    void (*run)(const ConvGemmArgs& args, int32_t row0, int32_t col0);
};

// Wide tiles first; the driver takes each while it fits the rows and columns left.
extern const ConvGemmTile kConvGemmTiles[];
extern const int kConvGemmTileCount;

// M x N outputs; nothing is read or written for M, N <= 0; K <= 0 writes zeros.
void conv_gemm_f32(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc,
                   int32_t M, int32_t N, int32_t K);

}  // namespace zvela
