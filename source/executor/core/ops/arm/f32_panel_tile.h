// The float32 register tile shared by the column product of the dense convolution and the
// cblas NN kernel: R rows of A against 4 x V columns of B, each output one fused multiply-add
// chain over k = 0 .. K - 1 from 0. Both callers then give linalg_gemm's bits; they differ only
// in what they do with the sums.
#pragma once

#include <cstdint>

#include "ops/arm/neon.h"

namespace zvela {

// a[r] points at row r of A (element k at a[r][k]); row k of the columns is at b + k * step.
// store(r, v, sums) receives columns 4v .. 4v + 3 of row r.
template <int R, int V, class Store>
ZV_INLINE void f32_panel_tile(const float* const* a, const float* b, int64_t step, int32_t K,
                              Store store) {
    float32x4_t acc[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) acc[r][v] = vdupq_n_f32(0.0f);
    for (int32_t k = 0; k < K; ++k, b += step) {
        float32x4_t bv[V];
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) bv[v] = vld1q_f32(b + 4 * v);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const float x = a[r][k];
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) acc[r][v] = vfmaq_n_f32(acc[r][v], bv[v], x);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) store(r, v, acc[r][v]);
}

}  // namespace zvela
