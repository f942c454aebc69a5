// float32 GEMM on packed panels: the entry, the blocked 8 x 8 driver, its register tiles and the
// one-row (vector times matrix) kernels.
//
// Every output is accumulated in step order with fused multiply-adds from its start value (zero,
// or beta times the old C), then the bias is added and the activation applied; the 1 x 1 tile and
// the one-row kernels sum in the fixed partial-sum orders described at their definitions. Results
// are therefore the same bits on every build and for every cache blocking of the tile walk.
#pragma once

#include <cstdint>

#include "ops/arm/kernel_zblas/gemm/gemm_codes.h"

namespace zvela {

// Stage of a tile's K range: where the accumulators start and whether the epilogue runs.
enum SgemmStage : int32_t {
    kStageContinue = 0,  // start from C, no epilogue
    kStageFirst = 1,     // start from beta * C (or zero), no epilogue
    kStageLast = 2,      // start from C, then bias and activation
    kStageWhole = 3,     // start from beta * C (or zero), then bias and activation
};

// C (M x N, row length ldc) = beta * C + A * B, plus bias, then activation. A and B are packed in
// the panel layout (kGemmPanelLayout); for M = 1 A is a plain vector and B is in the vector-matrix
// layout, for N = 1 B is a plain vector and A is in the vector-matrix layout. lda and ldb are not
// used. Only alpha 1 with beta 0 or 1 is computed: anything else is fatal (a critical line, then
// SIGABRT); when the host's handler returns, C is untouched and the answer is -1. Returns 0
// otherwise.
int32_t zdnn_sgemm_kernel_8x8(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda,
                              const float* B, int32_t ldb, float* C, int32_t ldc, const float* bias,
                              int32_t bias_layout, uint8_t act, float alpha, float beta,
                              float slope);

// Walks the output in tiles that follow the panels of A and B; QuantType and scale are unused.
void sgemm_8x8_blocked(int32_t M, int32_t N, int32_t K, const float* A, const float* B, float* C,
                       int32_t ldc, int32_t stage, int32_t quant_type, const float* bias,
                       int32_t bias_layout, uint8_t act, float alpha, float beta, float scale,
                       float slope);

// One register tile: c_tile (R x W, rows c_row_stride bytes apart) from the R-wide panel of A and
// the W-wide panel of B. bias points at this tile's first bias value or is null.
typedef void (*SgemmTileFn)(int32_t K, const float* a_panel, const float* b_panel, float* c_tile,
                            int32_t c_row_stride, int32_t stage, int32_t quant_type,
                            const float* bias, int32_t bias_layout, uint8_t act, float alpha,
                            float beta, float scale, float slope);

#define ZV_SGEMM_TILE(name, r, c)                                                         \
    void name(int32_t K, const float* a_panel, const float* b_panel, float* c_tile,       \
              int32_t c_row_stride, int32_t stage, int32_t quant_type, const float* bias, \
              int32_t bias_layout, uint8_t act, float alpha, float beta, float scale,     \
              float slope);
#include "ops/arm/kernel_zblas/gemm/f32/sgemm_tiles.def"
#undef ZV_SGEMM_TILE

struct SgemmTile {
    const char* name;
    int32_t rows, cols;
    SgemmTileFn fn;
};
extern const SgemmTile kSgemmTiles[];
extern const int kSgemmTileCount;

// One output row c[0 .. N-1] = v (K floats) times X (N panels, vector-matrix layout); M must be 1.
// ldc, stage, QuantType and scale are not used.
void sgevm_8x8_helper(int32_t M, int32_t N, int32_t K, const float* v, const float* X, float* c,
                      int32_t ldc, int32_t stage, int32_t quant_type, const float* bias,
                      int32_t bias_layout, uint8_t act, float alpha, float beta, float scale,
                      float slope);

// W consecutive outputs of a one-row product from one W-wide panel (the vector-matrix layout): the
// block kernels sgevm_tile_1x8, 1x4 and 1x2 and, for the last single column, sgevm_column (one
// fused chain in step order). ldc, stage, QuantType and scale are not used.
typedef void (*SgevmTileFn)(int32_t K, const float* v, const float* panel, float* c, int32_t ldc,
                            int32_t stage, int32_t quant_type, const float* bias,
                            int32_t bias_layout, uint8_t act, float alpha, float beta, float scale,
                            float slope);

#define ZV_SGEVM_TILE(name, w)                                                                     \
    void name(int32_t K, const float* v, const float* panel, float* c, int32_t ldc, int32_t stage, \
              int32_t quant_type, const float* bias, int32_t bias_layout, uint8_t act,             \
              float alpha, float beta, float scale, float slope);
#include "ops/arm/kernel_zblas/gemm/f32/sgevm_tiles.def"
// The 1 x 1 register tile under the one-row kernels' argument list; nothing calls it.
ZV_SGEVM_TILE(sgevm_tile_1x1, 1)
#undef ZV_SGEVM_TILE

struct SgevmTile {
    const char* name;
    int32_t cols;
    SgevmTileFn fn;
};
extern const SgevmTile kSgevmTiles[];
extern const int kSgevmTileCount;

// Twelve-column one-row kernel: not provided; logs "NOT SUPPORT" and answers -1.
int32_t zdnn_gevm_1x12();

}  // namespace zvela
