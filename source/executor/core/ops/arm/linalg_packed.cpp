/*
 * Multiplies a dense A by a weight already laid out in eight-column panels, and also holds the
 * matrix-vector kernels. The packed drivers take M and K from A and N from W, then walk A four
 * rows at a time and singly for the rest; within each group the full panels come first and the N
 * mod 8 leftover columns after. Int8 code computes 32-bit sums and passes them to a store object
 * that decides how to write C, while float code picks overwrite or add through a template flag.
 * The public functions choose among these by element type.
 */
#include "ops/arm/linalg_packed.h"

#include <algorithm>
#include <cmath>

#include "ops/arm/neon.h"
#include "rounding.h"

namespace zvela {

namespace {

struct PackedDims {
    int32_t M, N, K, N8;
};
// C's shape is not consulted, so its buffer has to hold M x N elements. N = 21 gives N8 = 16: two
// panels and five single columns.
PackedDims packed_dims(const Tensor* A, const Tensor* W) {
    const int32_t N = static_cast<int32_t>(W->shape.dims[0]);
    return {static_cast<int32_t>(A->shape.dims[0]), N, static_cast<int32_t>(A->shape.dims[1]),
            N & ~7};
}

// ---- int8 weights: exact int32 sums handed to a store ------------------------------------------

struct StoreI32 {
    int32_t* c;
    void operator()(int64_t e, int32_t v) const { c[e] = v; }
};
struct StoreI16 {
    int16_t* c;
    // Clamps the finished sum once, so partial sums may pass outside 16 bits and come back; 40000
    // is stored as 32767.
    void operator()(int64_t e, int32_t v) const {
        c[e] = static_cast<int16_t>(std::min(32767, std::max(-32768, v)));
    }
};
struct AddI32 {
    int32_t* c;
    // Adds through uint32_t because signed overflow is undefined; the result wraps.
    void operator()(int64_t e, int32_t v) const {
        c[e] = static_cast<int32_t>(static_cast<uint32_t>(c[e]) + static_cast<uint32_t>(v));
    }
};

int32_t dot_i8(const int8_t* a, const int8_t* w, int32_t K) {
    int32x4_t acc = vdupq_n_s32(0);
    int32_t k = 0;
    for (; k + 16 <= K; k += 16) {
        const int8x16_t av = vld1q_s8(a + k), wv = vld1q_s8(w + k);
        // An int8 product reaches 16384 and fits 16 bits, but a pair may reach 32768 and does not,
        // so the pairwise add widens to 32 bits as it accumulates.
        acc = vpadalq_s16(acc, vmull_s8(vget_low_s8(av), vget_low_s8(wv)));
        acc = vpadalq_s16(acc, vmull_high_s8(av, wv));
    }
    uint32_t s = static_cast<uint32_t>(vaddvq_s32(acc));
    for (; k < K; ++k) s += static_cast<uint32_t>(int32_t(a[k]) * int32_t(w[k]));
    return static_cast<int32_t>(s);
}

// R rows against one 8-column panel; every product is widened before it is added.
template <int R, class Store>
void panel_i8(const int8_t* const* a, const int8_t* panel, int32_t K, int64_t out0, int32_t N,
              Store store) {
    // acc[r][0] holds panel columns 0 to 3 for row r and acc[r][1] columns 4 to 7.
    int32x4_t acc[R][2];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = vdupq_n_s32(0);
    for (int32_t k = 0; k < K; ++k) {
        // Step k reads one weight from each of the eight columns. With K = 5, column 10 and k = 3,
        // the panel starts at 40 and the weight is at 40 + 24 + 2 = 66.
        const int16x8_t w = vmovl_s8(vld1_s8(panel + 8 * static_cast<int64_t>(k)));
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const int16_t x = a[r][k];
            acc[r][0] = vmlal_n_s16(acc[r][0], vget_low_s16(w), x);
            acc[r][1] = vmlal_n_s16(acc[r][1], vget_high_s16(w), x);
        }
    }
    for (int r = 0; r < R; ++r) {
        // The lanes are spilled to memory because a store takes one element index and value at a
        // time.
        int32_t v[8];
        vst1q_s32(v, acc[r][0]);
        vst1q_s32(v + 4, acc[r][1]);
        for (int l = 0; l < 8; ++l) store(out0 + static_cast<int64_t>(r) * N + l, v[l]);
    }
}

template <int R, class Store>
void rows_i8(const PackedDims& d, const int8_t* A, const int8_t* W, int32_t row0, Store store) {
    const int8_t* a[R];
    for (int r = 0; r < R; ++r) a[r] = A + static_cast<int64_t>(row0 + r) * d.K;
    const int64_t out0 = static_cast<int64_t>(row0) * d.N;
    // j * K is the start of a panel because j is a multiple of 8 and each panel holds 8 * K
    // values. The leftover columns below use the same formula, since N8 * K values come before
    // them.
    for (int32_t j = 0; j < d.N8; j += 8)
        panel_i8<R>(a, W + static_cast<int64_t>(j) * d.K, d.K, out0 + j, d.N, store);
    for (int32_t j = d.N8; j < d.N; ++j)
        for (int r = 0; r < R; ++r)
            store(out0 + static_cast<int64_t>(r) * d.N + j,
                  dot_i8(a[r], W + static_cast<int64_t>(j) * d.K, d.K));
}

template <class Store>
void packed_i8(const Tensor* A, const Tensor* W, Store store) {
    const PackedDims d = packed_dims(A, W);
    if (d.M <= 0 || d.N <= 0) return;
    const int8_t* a = static_cast<const int8_t*>(A->data);
    const int8_t* w = static_cast<const int8_t*>(W->data);
    int32_t i = 0;
    for (; i + 4 <= d.M; i += 4) rows_i8<4>(d, a, w, i, store);
    for (; i < d.M; ++i) rows_i8<1>(d, a, w, i, store);
}

// ---- float weights: one fused multiply-add chain per element -----------------------------------

template <bool kAdd>
inline void put_f32(float* c, float s) {
    *c = kAdd ? *c + s : s;
}

template <int R, bool kAdd>
void rows_f32(const PackedDims& d, const float* A, const float* W, float* C, int32_t row0) {
    const float* a[R];
    for (int r = 0; r < R; ++r) a[r] = A + static_cast<int64_t>(row0 + r) * d.K;
    float* c = C + static_cast<int64_t>(row0) * d.N;
    for (int32_t j = 0; j < d.N8; j += 8) {
        const float* panel = W + static_cast<int64_t>(j) * d.K;
        float32x4_t acc[R][2];
#pragma GCC unroll 4
        // Chains start at zero in the adding form too; the old C joins by one separate addition at
        // the end. Starting from C instead would round differently.
        for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = vdupq_n_f32(0.0f);
        for (int32_t k = 0; k < d.K; ++k) {
            const float32x4_t w0 = vld1q_f32(panel + 8 * static_cast<int64_t>(k));
            const float32x4_t w1 = vld1q_f32(panel + 8 * static_cast<int64_t>(k) + 4);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                acc[r][0] = vfmaq_n_f32(acc[r][0], w0, a[r][k]);
                acc[r][1] = vfmaq_n_f32(acc[r][1], w1, a[r][k]);
            }
        }
        for (int r = 0; r < R; ++r) {
            float* cr = c + static_cast<int64_t>(r) * d.N + j;
            if (kAdd) {
                acc[r][0] = vaddq_f32(vld1q_f32(cr), acc[r][0]);
                acc[r][1] = vaddq_f32(vld1q_f32(cr + 4), acc[r][1]);
            }
            vst1q_f32(cr, acc[r][0]);
            vst1q_f32(cr + 4, acc[r][1]);
        }
    }
    for (int32_t j = d.N8; j < d.N; ++j) {
        const float* w = W + static_cast<int64_t>(j) * d.K;
        for (int r = 0; r < R; ++r) {
            float s = 0.0f;
            // Follows the same k order and fused step as a panel lane, so a column's value does
            // not depend on which side of N8 it lies.
            for (int32_t k = 0; k < d.K; ++k) s = std::fma(a[r][k], w[k], s);
            put_f32<kAdd>(c + static_cast<int64_t>(r) * d.N + j, s);
        }
    }
}

template <bool kAdd>
void packed_f32(const Tensor* A, const Tensor* W, Tensor* C) {
    const PackedDims d = packed_dims(A, W);
    if (d.M <= 0 || d.N <= 0) return;
    const float* a = static_cast<const float*>(A->data);
    const float* w = static_cast<const float*>(W->data);
    float* c = static_cast<float*>(C->data);
    int32_t i = 0;
    for (; i + 4 <= d.M; i += 4) rows_f32<4, kAdd>(d, a, w, c, i);
    for (; i < d.M; ++i) rows_f32<1, kAdd>(d, a, w, c, i);
}

// The element-type pairs, as data: A's type, C's type (0 for any) and the kernel.
struct PackedRoute {
    uint16_t a_type, c_type;
    void (*kernel)(Tensor*, Tensor*, Tensor*);
};
const PackedRoute kPackedRoutes[] = {
    {kFloat32, 0, &linalg_gemm_w_packed_f32f32f32},
    {kInt8, kInt32, &linalg_gemm_w_packed_i8i8i32},
    {kInt8, kInt16, &linalg_gemm_w_packed_i8i8i16},
};

}  // namespace

void linalg_gemm_w_packed_i8i8i32(Tensor* A, Tensor* W, Tensor* C) {
    packed_i8(A, W, StoreI32{static_cast<int32_t*>(C->data)});
}
void linalg_gemm_w_packed_i8i8i16(Tensor* A, Tensor* W, Tensor* C) {
    packed_i8(A, W, StoreI16{static_cast<int16_t*>(C->data)});
}
void linalg_gemm_w_packed_f32f32f32(Tensor* A, Tensor* W, Tensor* C) { packed_f32<false>(A, W, C); }
void linalg_gemm_add_w_packed_f32f32f32(Tensor* A, Tensor* W, Tensor* C) {
    packed_f32<true>(A, W, C);
}
void linalg_gemm_add_w_packed_i8i8i32(Tensor* A, Tensor* W, Tensor* C) {
    packed_i8(A, W, AddI32{static_cast<int32_t*>(C->data)});
}

int linalg_gemm_w_packed(Tensor* A, Tensor* W, Tensor* C) {
    for (const PackedRoute& r : kPackedRoutes)
        if (r.a_type == A->dtype && (r.c_type == 0 || r.c_type == C->dtype)) {
            r.kernel(A, W, C);
            return 0;
        }
    return -1;
}

int linalg_gemm_add_w_packed(Tensor* A, Tensor* W, Tensor* C) {
    if (A->dtype == kFloat32) {
        linalg_gemm_add_w_packed_f32f32f32(A, W, C);
        return 0;
    }
    // C's element type is not looked at here: its buffer is taken as int32, so the caller must
    // supply one of that type.
    if (A->dtype == kInt8) {
        linalg_gemm_add_w_packed_i8i8i32(A, W, C);
        return 0;
    }
    return -1;
}

void cblas_sgemv(int32_t M, int32_t K, const float* v, int32_t, const float* A, int32_t lda,
                 float* y, int32_t, float alpha, float beta) {
    const int32_t K4 = K & ~3;
    for (int32_t i = 0; i < M; ++i) {
        const float* a = A + static_cast<int64_t>(i) * lda;
        float32x4_t acc = vdupq_n_f32(0.0f);
        for (int32_t k = 0; k < K4; k += 4)
            acc = vfmaq_f32(acc, vld1q_f32(a + k), vld1q_f32(v + k));
        // For K = 7 the lanes cover k 0 to 3 and the tail adds 4 to 6 onto their total. This
        // grouping differs from the single chain in rows_f32, so the last bits may differ too.
        float s = vaddvq_f32(acc);
        for (int32_t k = K4; k < K; ++k) s = std::fma(a[k], v[k], s);
        if (alpha == 1.0f && beta == 0.0f) {
            y[i] = s;
        } else {
            s = alpha * s;
            y[i] = beta != 0.0f ? std::fma(y[i], beta, s) : s;
        }
    }
}

void cblas_sgemv_int8(int32_t M, int32_t K, int32_t alpha, const int8_t* v, int32_t,
                      const int8_t* A, int32_t lda, int32_t beta, int32_t* y, int32_t) {
    for (int32_t i = 0; i < M; ++i) {
        const uint32_t s = static_cast<uint32_t>(dot_i8(A + static_cast<int64_t>(i) * lda, v, K));
        // Multiplying as unsigned gives the same low 32 bits as a signed product without undefined
        // overflow: alpha -1 becomes 2^32 - 1, and the result is -s modulo 2^32.
        uint32_t r = static_cast<uint32_t>(alpha) * s;
        if (beta != 0) r += static_cast<uint32_t>(beta) * static_cast<uint32_t>(y[i]);
        y[i] = static_cast<int32_t>(r);
    }
}

int cblas_gemv(uint16_t dtype, int32_t M, int32_t K, const void* v, int32_t incv, const void* A,
               int32_t lda, void* y, int32_t incy, float alpha, float beta) {
    if (dtype == kFloat32) {
        cblas_sgemv(M, K, static_cast<const float*>(v), incv, static_cast<const float*>(A), lda,
                    static_cast<float*>(y), incy, alpha, beta);
        return 0;
    }
    if (dtype == kInt8) {
        // The integer kernel only sees whole factors: an alpha of 1.9 acts as 1, and a beta of 0.5
        // becomes 0, so y is overwritten.
        cblas_sgemv_int8(M, K, float_to_int32_sat(alpha), static_cast<const int8_t*>(v), incv,
                         static_cast<const int8_t*>(A), lda, float_to_int32_sat(beta),
                         static_cast<int32_t*>(y), incy);
        return 0;
    }
    return -1;
}

}  // namespace zvela
