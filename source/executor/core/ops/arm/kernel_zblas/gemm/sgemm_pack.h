// float32 panel packing: operands rewritten as strips along the dimension an output tile spans,
// each strip holding every step of the shared dimension. The blocked tiles and the one-row kernels
// read only this form.
//
// Panels are widest first: floor(P / 8) of width 8, then one of width 4 when P mod 8 >= 4, one of
// width 2 when P mod 4 >= 2, one of width 1 when P is odd. The panel starting at index p0 begins at
// element p0 * K; the whole packed matrix is exactly P * K floats. Inside a panel of width w:
//  - kGemmPanelLayout: X(p0 + i, k) at k * w + i;
//  - kVectorMatrixLayout: for k < K4 = 4 * floor(K / 4), X(p0 + i, k) at (k & ~3) * w + 4 * i +
//    (k & 3); the last K mod 4 steps k-major from K4 * w on.
// Buffers handed to the blocked kernels keep 64 bytes of slack after the packed data.
#pragma once

#include <cstdint>

#include "ops/arm/kernel_zblas/gemm/gemm_codes.h"

namespace zvela {

// Rows of src as panels: P = rows, K = cols, X(p, k) = src[p * ld + k]. Used for A (M x K) and for
// a transposed B (N x K).
void pack_f32_row_panels(int32_t rows, int32_t cols, int32_t ld, const float* src, float* dst,
                         int32_t flag);

// Columns of src as panels: K = rows, P = cols, X(p, k) = src[k * ld + p]. Used for a transposed A
// (K x M) and for B (K x N).
void pack_f32_col_panels(int32_t rows, int32_t cols, int32_t ld, const float* src, float* dst,
                         int32_t flag);

// Calls f(p0, w) for every panel of a P-wide dimension, in packing order.
template <class F>
inline void for_each_f32_panel(int32_t P, F&& f) {
    int32_t p0 = 0;
    for (; p0 + 8 <= P; p0 += 8) f(p0, 8);
    for (int32_t w = 4; w >= 1; w >>= 1) {
        if (P - p0 >= w) {
            f(p0, w);
            p0 += w;
        }
    }
}

}  // namespace zvela
