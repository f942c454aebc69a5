// The int8 matrix product with its fused epilogue:
//   C = act(sat8(requantise(beta * C + A x B + bias)))
// on operands packed by zblas_pack_int8_rows / zblas_pack_int8_cols (A: M lines, B: N lines, each
// of K bytes), int32 accumulation, C an M x N int8 row-major matrix with row step ldc.
#pragma once

#include <cstdint>

namespace zvela {

// One tile kernel: an h x w block of C from an A panel of h lines and a B panel of w lines.
// p is the requantisation parameter: the exponent difference (out - in) for QuantType 0, the
// multiplier out / in otherwise.
using IgemmTileFn = int (*)(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C,
                            int32_t ldc, int32_t quant_type, const int32_t* bias,
                            int32_t bias_layout, uint8_t act, float p);

#define ZV_IGEMM_TILE(name, h, w)                                                               \
    int name(int32_t K, const int8_t* A, const int8_t* B, int32_t beta, int8_t* C, int32_t ldc, \
             int32_t quant_type, const int32_t* bias, int32_t bias_layout, uint8_t act, float p);
#include "ops/arm/kernel_zblas/gemm/gemm_int8_tiles.def"
#undef ZV_IGEMM_TILE

struct IgemmTile {
    const char* name;
    int rows, cols;
    IgemmTileFn fn;
};

extern const IgemmTile kIgemmTiles[];
extern const int kIgemmTileCount;

// Walks C in tiles (8-, then one 4-, then single rows; the same for columns inside each row
// block). beta is 0 or 1.
void gemm_int8_blocked(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* B,
                       int32_t beta, int8_t* C, int32_t ldc, int32_t quant_type,
                       const int32_t* bias, int32_t bias_layout, uint8_t act, float in_scale,
                       float out_scale);

// Computes only for alpha 1 with beta 0 or 1, and answers -1 (C untouched) otherwise. lda, ldb,
// reserved and slope are not read: the packing fixes the strides and the leaky slope is 1/8.
int zblas_gemm_int8(int32_t M, int32_t N, int32_t K, const int8_t* A, int32_t lda, const int8_t* B,
                    int32_t ldb, int8_t* C, int32_t ldc, int32_t quant_type, int32_t reserved,
                    const int32_t* bias, int32_t bias_layout, uint8_t act, float alpha, float beta,
                    float in_scale, float out_scale, float slope);

}  // namespace zvela
