/*
 * Sizes the scratch memory of a quantised convolution computed as a matrix product per group. The
 * shapes give the group count g and then M, N and K; the product's own query gives the packed
 * operands, and the extra buffers are added unless the input can serve as the column matrix. The
 * answer is also 0 when that query fails.
 */
#include "ops/arm/kernel_zblas/qlinear_conv/zblas_qlinearconv_get_workspace_im2col.h"

#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

Tensor matrix(const Tensor* t, uint64_t rows, uint64_t cols) {
    Tensor v = *t;
    v.shape = make_shape({uint32_t(rows), uint32_t(cols)});
    return v;
}

// The input is its own column matrix: a 1x1 window, stride 1, no pad on either side of any
// axis (an end pad alone still needs the bordered columns).
bool unit_window(const Tensor* x, const ConvAttr* a) {
    const uint32_t* p = a->pads;
    const bool unpadded =
        x->shape.rank == 4 ? (p[0] | p[1] | p[2] | p[3]) == 0 : (p[0] | p[1]) == 0;
    // The second kernel and stride entries are tested whatever the rank, so they must be 1 for an
    // input with one spatial axis too.
    return a->kernel_shape[0] == 1 && a->kernel_shape[1] == 1 && a->strides[0] == 1 &&
           a->strides[1] == 1 && unpadded;
}

}  // namespace

uint64_t zblas_qlinearconv_im2col_get_workspace_desc(const Tensor* x, const Tensor* w,
                                                     const Tensor* y, const ConvAttr* attr) {
    const uint32_t rank = x->shape.rank;
    const uint64_t e = dtype_width(x->dtype);
    uint64_t bytes = 0;
    if (x->layout == kLayoutNHWC) {
        const uint64_t wc = w->shape.dims[w->shape.rank ? w->shape.rank - 1 : 0];
        const uint64_t g = wc ? x->shape.dims[rank - 1] / wc : 0;
        // This also catches fewer input channels than w's last dimension, and must precede the
        // divisions by g.
        if (g == 0) return 0;
        const uint64_t N = shape_count_range(&y->shape, 1, int32_t(rank) - 1);
        const uint64_t M = w->shape.dims[0] / g;
        const uint64_t K =
            x->shape.dims[rank - 1] * shape_count_range(&w->shape, 1, int32_t(rank) - 1) / g;
        const Tensor A = matrix(x, N, K), B = matrix(w, M, K);
        if (zblas_gemm_get_workspace_desc(&A, 0, &B, 1, &bytes) != 0) return 0;
        if (unit_window(x, attr)) return bytes;
        return bytes + e * (N * K + shape_count_range(&x->shape, 1, int32_t(rank)) +
                            shape_count_range(&w->shape, 1, int32_t(w->shape.rank)) +
                            uint64_t(w->shape.dims[0]) * N);
    }
    const uint64_t g = w->shape.dims[1] ? x->shape.dims[1] / w->shape.dims[1] : 0;
    if (g == 0) return 0;
    const uint64_t M = w->shape.dims[0] / g;
    const uint64_t N = rank < 3 ? 1 : shape_count_range(&y->shape, 2, int32_t(rank));
    const uint64_t K =
        x->shape.dims[1] * shape_count_range(&w->shape, 2, int32_t(w->shape.rank)) / g;
    // For x 1x8x16x16, w 16x4x3x3 and y 1x16x16x16: g = 2, M = 8, N = 256, K = 8 * 9 / 2 = 36.
    // With one-byte elements the query gives 64 + 288 + 9216 = 9568, and the column matrix adds
    // 9216.
    const Tensor A = matrix(w, M, K), B = matrix(x, K, N);
    if (zblas_gemm_get_workspace_desc(&A, 0, &B, 0, &bytes) != 0) return 0;
    if (unit_window(x, attr)) return bytes;
    return bytes + e * N * K;
}

}  // namespace zvela
