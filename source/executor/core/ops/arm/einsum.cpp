/*
 * Evaluates three fixed index patterns, chosen by a code. einsum_output_shape validates the
 * operand shapes and derives the result's, and einsum_arm then runs the pattern without checking
 * shapes again. Pattern 1 is a plain elementwise product, while 2 and 3 share
 * einsum_batched_rowmat, pattern 2 after rearranging B into the layout of pattern 3.
 */
#include "ops/arm/einsum.h"

#include <initializer_list>
#include <limits>
#include <memory>
#include <new>

#include "ops/arm/linalg_gemm.h"
#include "ops/arm/neon.h"
#include "ops/arm/transpose2d.h"

namespace zvela {

// Builds the result in a local, so `out` is left untouched when an error is returned.
int einsum_output_shape(int32_t code, const ShapeBlock* a, const ShapeBlock* b, ShapeBlock* out) {
    ShapeBlock s{};
    const uint32_t* ad = a->dims;
    const uint32_t* bd = b->dims;
    switch (code) {
        case 1:
            if (a->rank != 2 || b->rank != 2 || ad[1] != bd[1]) return ZVELA_SHAPE_DISAGREES;
            s.rank = 3;
            s.dims[0] = ad[0];
            s.dims[1] = bd[0];
            s.dims[2] = ad[1];
            break;
        case 2:
        case 3: {
            if (a->rank != 3 || b->rank != 3) return ZVELA_SHAPE_DISAGREES;
            // The shared q and k extents must agree, and the free extent of B becomes the last
            // output axis. Under code 2, A [2, 3, 4] with B [4, 3, 5] gives [2, 3, 5].
            const bool fits =
                code == 2 ? bd[0] == ad[2] && bd[1] == ad[1] : bd[0] == ad[1] && bd[2] == ad[2];
            if (!fits) return ZVELA_SHAPE_DISAGREES;
            s.rank = 3;
            s.dims[0] = ad[0];
            s.dims[1] = ad[1];
            s.dims[2] = code == 2 ? bd[2] : bd[1];
            break;
        }
        default:
            return ZVELA_BAD_ARGUMENT;
    }
    // The kernels count in 32 bits.
    const uint64_t limit = std::numeric_limits<int32_t>::max();
    uint64_t n = 1;
    for (uint32_t k = 0; k < s.rank; ++k) n *= s.dims[k];
    if (n > limit || uint64_t(bd[0]) * bd[1] * bd[2] > limit) return ZVELA_SHAPE_DISAGREES;
    *out = s;
    return 0;
}

void einsum_outer_mul(const float* a, const float* b, int32_t I, int32_t J, int32_t K, float* y) {
    if (I <= 0 || J <= 0) return;
    for (int32_t i = 0; i < I; ++i) {
        const float* ai = a + static_cast<int64_t>(i) * K;
        for (int32_t j = 0; j < J; ++j) {
            const float* bj = b + static_cast<int64_t>(j) * K;
            // Output rows of K floats follow each other with j running fastest: for J = 3 and K =
            // 5, i = 1 and j = 2 start at (3 + 2) * 5 = 25.
            float* out = y + (static_cast<int64_t>(i) * J + j) * K;
            int32_t k = 0;
            for (; k + 4 <= K; k += 4)
                vst1q_f32(out + k, vmulq_f32(vld1q_f32(ai + k), vld1q_f32(bj + k)));
            // Handles the last K % 4 elements, which do not fill a vector.
            for (; k < K; ++k) out[k] = ai[k] * bj[k];
        }
    }
}

int einsum_batched_rowmat(const float* a, const float* b, int32_t P, int32_t Q, int32_t K,
                          int32_t N, float* y) {
    Tensor row{}, mat{}, out{};
    // The three headers are set up once; the loop below moves just their data pointers.
    for (Tensor* t : {&row, &mat, &out}) {
        t->dtype = kFloat32;
        t->scale = 1.0f;
        t->shape.rank = 2;
        t->pack = 1;
    }
    row.shape.dims[0] = 1;
    row.shape.dims[1] = static_cast<uint32_t>(K);
    mat.shape.dims[0] = static_cast<uint32_t>(N);
    mat.shape.dims[1] = static_cast<uint32_t>(K);
    out.shape.dims[0] = 1;
    out.shape.dims[1] = static_cast<uint32_t>(N);
    const int64_t rows = static_cast<int64_t>(P) * Q;
    for (int64_t t = 0; t < rows; ++t) {
        // Row t of A belongs to p = t / Q and q = t % Q, so B's matrices are reused for each p:
        // with Q = 3, t = 4 uses matrix 1. If Q is 0 there are no rows and the modulo is not
        // reached.
        const int64_t q = t % Q;
        row.data = const_cast<float*>(a + t * K);
        mat.data = const_cast<float*>(b + q * N * K);
        out.data = y + t * N;
        // mat is stored N x K, so it enters transposed: 1 x K times K x N gives the 1 x N output
        // row.
        const int rc = linalg_gemm(&row, 0, &mat, 1, &out, kQuantTypeRint3, nullptr, 1.0f, 0.0f);
        if (rc != 0) return rc;
    }
    return 0;
}

void einsum_transpose_f32(float* destination, const float* source, int32_t rows, int32_t cols) {
    transpose2d_f32(destination, source, rows, cols);
}

int einsum_arm(Tensor* A, Tensor* B, int32_t code, Tensor* Y) {
    const uint32_t* ad = A->shape.dims;
    const uint32_t* bd = B->shape.dims;
    const float* a = static_cast<const float*>(A->data);
    const float* b = static_cast<const float*>(B->data);
    float* y = static_cast<float*>(Y->data);
    switch (code) {
        case 1:
            einsum_outer_mul(a, b, int32_t(ad[0]), int32_t(bd[0]), int32_t(ad[1]), y);
            return 0;
        case 2: {
            const int32_t P = int32_t(ad[0]), Q = int32_t(ad[1]), K = int32_t(ad[2]),
                          N = int32_t(bd[2]);
            const uint64_t n = uint64_t(Q) * uint64_t(N) * uint64_t(K);
            // Asks for at least one float. In the rearrangement B[k, q, n] moves from k * Q * N +
            // q * N + n to (q * N + n) * K + k: with K = 4, Q = 3, N = 5, B[1, 2, 3] goes from 28
            // to 53.
            std::unique_ptr<float[]> bt(new (std::nothrow) float[n ? n : 1]);
            if (!bt) return -1;
            // B [K, Q, N] as a K x (Q * N) matrix, transposed to [Q, N, K].
            einsum_transpose_f32(bt.get(), b, K, Q * N);
            return einsum_batched_rowmat(a, bt.get(), P, Q, K, N, y);
        }
        case 3:
            return einsum_batched_rowmat(a, b, int32_t(ad[0]), int32_t(ad[1]), int32_t(ad[2]),
                                         int32_t(bd[1]), y);
        default:
            return -1;
    }
}

}  // namespace zvela
