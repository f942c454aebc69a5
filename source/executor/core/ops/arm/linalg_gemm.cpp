/*
 * Forms whole-tensor matrix products by looking up a route from A's element type and the two
 * transpose flags, then calling its dims function for M, N and K and its product function for the
 * work. Untransposed A goes to the cblas kernels; transposed A is handled by the loops in f32_t
 * and i8_t. linalg_gemm then adds the bias to C in place and, for int8 operands, may rescale C, in
 * that order. linalg_batch_gemm bypasses the table and calls cblas_gemm once per batch entry, with
 * no bias or rescale.
 */
#include "ops/arm/linalg_gemm.h"

#include <cmath>
#include <cstdio>

#include "ops/arm/cblas_gemm.h"
#include "ops/arm/neon.h"
#include "rounding.h"

namespace zvela {

namespace {

inline int32_t rows_of(const Tensor* t) { return static_cast<int32_t>(t->shape.dims[0]); }
inline int32_t cols_of(const Tensor* t) { return static_cast<int32_t>(t->shape.dims[1]); }

// K is taken from A alone in all four dims functions, so B's matching dimension has to agree
// before the call. For A 2 x 3 and B 3 x 5 this gives M 2, N 5, K 3.
LinalgDims dims_nn(const Tensor* A, const Tensor* B) {
    return {rows_of(A), cols_of(B), cols_of(A)};
}
LinalgDims dims_nt(const Tensor* A, const Tensor* B) {
    return {rows_of(A), rows_of(B), cols_of(A)};
}
LinalgDims dims_tn(const Tensor* A, const Tensor* B) {
    return {cols_of(A), cols_of(B), rows_of(A)};
}
LinalgDims dims_tt(const Tensor* A, const Tensor* B) {
    return {cols_of(A), rows_of(B), rows_of(A)};
}

int f32_nn(const LinalgDims& d, const Tensor* A, const Tensor* B, Tensor* C, float alpha,
           float beta) {
    // The operands are dense: rows K, N and N apart.
    return cblas_sgemm(0, 0, d.M, d.N, d.K, static_cast<const float*>(A->data), d.K,
                       static_cast<const float*>(B->data), d.N, static_cast<float*>(C->data), d.N,
                       alpha, beta);
}
int f32_nt(const LinalgDims& d, const Tensor* A, const Tensor* B, Tensor* C, float alpha,
           float beta) {
    return cblas_sgemm(0, 1, d.M, d.N, d.K, static_cast<const float*>(A->data), cols_of(A),
                       static_cast<const float*>(B->data), cols_of(B), static_cast<float*>(C->data),
                       cols_of(C), alpha, beta);
}
int i8_nn(const LinalgDims& d, const Tensor* A, const Tensor* B, Tensor* C, float alpha,
          float beta) {
    return cblas_gemm(kInt8, 0, 0, d.M, d.N, d.K, A->data, cols_of(A), B->data, cols_of(B), C->data,
                      cols_of(C), alpha, beta);
}
int i8_nt(const LinalgDims& d, const Tensor* A, const Tensor* B, Tensor* C, float alpha,
          float beta) {
    return cblas_gemm(kInt8, 0, 1, d.M, d.N, d.K, A->data, cols_of(A), B->data, cols_of(B), C->data,
                      cols_of(C), alpha, beta);
}

// Transposed A: A is stored K x M. Each element is one fused multiply-add chain over k from 0,
// then s = alpha * s and C = s + 0 (beta 0, C not read) or fma(C, beta, s).
template <bool kTransB>
int f32_t(const LinalgDims& d, const Tensor* A, const Tensor* B, Tensor* C, float alpha,
          float beta) {
    const int32_t M = d.M, N = d.N, K = d.K, ldc = cols_of(C);
    if (M <= 0 || N <= 0) return 0;
    const float* a = static_cast<const float*>(A->data);
    const float* b = static_cast<const float*>(B->data);
    float* c = static_cast<float*>(C->data);
    for (int32_t i = 0; i < M; ++i) {
        float* ci = c + static_cast<int64_t>(i) * ldc;
        int32_t j = 0;
        if (!kTransB) {
            // Row k of an untransposed B holds neighbouring columns side by side, so four results
            // can grow together. With B transposed they lie K apart, and the scalar loop below
            // does every column.
            for (; j + 4 <= N; j += 4) {
                float32x4_t s = vdupq_n_f32(0.0f);
                for (int32_t k = 0; k < K; ++k)
                    s = vfmaq_n_f32(s, vld1q_f32(b + static_cast<int64_t>(k) * N + j),
                                    a[static_cast<int64_t>(k) * M + i]);
                s = vmulq_n_f32(s, alpha);
                // A beta of 0 must not become a multiply: 0 times a NaN or infinity left in C
                // would give NaN. Adding +0 turns a -0 result into +0.
                s = beta == 0.0f ? vaddq_f32(s, vdupq_n_f32(0.0f))
                                 : vfmaq_n_f32(s, vld1q_f32(ci + j), beta);
                vst1q_f32(ci + j, s);
            }
        }
        for (; j < N; ++j) {
            float s = 0.0f;
            for (int32_t k = 0; k < K; ++k) {
                const float bv = kTransB ? b[static_cast<int64_t>(j) * K + k]
                                         : b[static_cast<int64_t>(k) * N + j];
                // Same order of k and the same fused step as a vector lane, so a column's bits do
                // not depend on whether it falls in the tail.
                s = std::fma(a[static_cast<int64_t>(k) * M + i], bv, s);
            }
            s = alpha * s;
            ci[j] = beta == 0.0f ? s + 0.0f : std::fma(ci[j], beta, s);
        }
    }
    return 0;
}

// Transposed int8 A into an int32 C: exact sums, then t = alpha * acc in float and C = t + 0 or
// fma(C, beta, t), truncated toward zero (saturating).
template <bool kTransB>
int i8_t(const LinalgDims& d, const Tensor* A, const Tensor* B, Tensor* C, float alpha,
         float beta) {
    // Anything but an int32 C would be overrun by the int32 results.
    if (C->dtype != kInt32) return -1;
    const int32_t M = d.M, N = d.N, K = d.K, ldc = cols_of(C);
    if (M <= 0 || N <= 0) return 0;
    const int8_t* a = static_cast<const int8_t*>(A->data);
    const int8_t* b = static_cast<const int8_t*>(B->data);
    int32_t* c = static_cast<int32_t*>(C->data);
    for (int32_t i = 0; i < M; ++i) {
        for (int32_t j = 0; j < N; ++j) {
            // Unsigned so that overflow wraps instead of being undefined. One product is at most
            // 16384 in size, so 131072 of them at that size reach 2^31.
            uint32_t acc = 0;
            for (int32_t k = 0; k < K; ++k) {
                const int32_t bv = kTransB ? b[static_cast<int64_t>(j) * K + k]
                                           : b[static_cast<int64_t>(k) * N + j];
                acc += static_cast<uint32_t>(a[static_cast<int64_t>(k) * M + i] * bv);
            }
            // The float conversion is exact for every sum only up to 2^24 in size; 16777217
            // becomes 16777216 even with alpha 1.
            const float t = alpha * static_cast<float>(static_cast<int32_t>(acc));
            int32_t* out = c + static_cast<int64_t>(i) * ldc + j;
            *out = float_to_int32_sat(beta == 0.0f ? t + 0.0f
                                                   : std::fma(static_cast<float>(*out), beta, t));
        }
    }
    return 0;
}

// The same S bias values are added to every row. c moves on by S, so the rows of C must be packed
// without gaps.
void add_bias_f32(Tensor* C, const Tensor* bias) {
    const int64_t R = C->shape.dims[0], S = C->shape.dims[1];
    float* c = static_cast<float*>(C->data);
    const float* b = static_cast<const float*>(bias->data);
    for (int64_t r = 0; r < R; ++r, c += S) {
        int64_t j = 0;
        for (; j + 4 <= S; j += 4) vst1q_f32(c + j, vaddq_f32(vld1q_f32(c + j), vld1q_f32(b + j)));
        for (; j < S; ++j) c[j] += b[j];
    }
}

void add_bias_i32(Tensor* C, const Tensor* bias) {
    const int64_t R = C->shape.dims[0], S = C->shape.dims[1];
    int32_t* c = static_cast<int32_t*>(C->data);
    const int32_t* b = static_cast<const int32_t*>(bias->data);
    for (int64_t r = 0; r < R; ++r, c += S) {
        int64_t j = 0;
        for (; j + 4 <= S; j += 4) vst1q_s32(c + j, vaddq_s32(vld1q_s32(c + j), vld1q_s32(b + j)));
        // NEON integer addition wraps on overflow; the tail goes through uint32_t to wrap the same
        // way.
        for (; j < S; ++j)
            c[j] = static_cast<int32_t>(static_cast<uint32_t>(c[j]) + static_cast<uint32_t>(b[j]));
    }
}

// int32 C brought to its own scale: C = rint(C * C.scale / (A.scale * B.scale)), ties to even.
void rescale_i32(Tensor* C, const Tensor* A, const Tensor* B) {
    // With scales C 2, A 4 and B 2 the ratio is 0.25, so 10 becomes 2.5 and rounds to 2, while 14
    // becomes 3.5 and rounds to 4.
    const float ratio = C->scale / (A->scale * B->scale);
    // Besides saving work, this keeps sums beyond 2^24 exact, which the trip through float could
    // round.
    if (ratio == 1.0f) return;
    const int64_t n = static_cast<int64_t>(C->shape.dims[0]) * C->shape.dims[1];
    int32_t* c = static_cast<int32_t*>(C->data);
    for (int64_t i = 0; i < n; ++i)
        c[i] = float_to_int32_sat(std::rint(static_cast<float>(c[i]) * ratio));
}

}  // namespace

// Each combination of type and flags appears once, so the order of rows does not affect the
// lookup. A new route needs a dims function whose layout matches its product function.
const LinalgRoute kLinalgRoutes[] = {
    {"f32_nn", kFloat32, 0, 0, &dims_nn, &f32_nn},
    {"f32_nt", kFloat32, 0, 1, &dims_nt, &f32_nt},
    {"f32_tn", kFloat32, 1, 0, &dims_tn, &f32_t<false>},
    {"f32_tt", kFloat32, 1, 1, &dims_tt, &f32_t<true>},
    {"i8_nn", kInt8, 0, 0, &dims_nn, &i8_nn},
    {"i8_nt", kInt8, 0, 1, &dims_nt, &i8_nt},
    {"i8_tn", kInt8, 1, 0, &dims_tn, &i8_t<false>},
    {"i8_tt", kInt8, 1, 1, &dims_tt, &i8_t<true>},
};
const int kLinalgRouteCount = sizeof(kLinalgRoutes) / sizeof(kLinalgRoutes[0]);

int linalg_gemm(Tensor* A, uint32_t transA, Tensor* B, uint32_t transB, Tensor* C,
                uint32_t quant_type, Tensor* bias, float alpha, float beta) {
    // Any nonzero flag counts as transposed; folding to 1 is needed because the table is compared
    // by equality.
    const uint8_t ta = transA ? 1 : 0, tb = transB ? 1 : 0;
    const LinalgRoute* route = nullptr;
    for (int i = 0; i < kLinalgRouteCount && !route; ++i)
        if (kLinalgRoutes[i].dtype == A->dtype && kLinalgRoutes[i].transA == ta &&
            kLinalgRoutes[i].transB == tb)
            route = &kLinalgRoutes[i];
    if (!route) return -1;
    const int rc = route->product(route->dims(A, B), A, B, C, alpha, beta);
    if (rc != 0) return rc;
    const bool has_bias = bias && C->shape.dims[0] != 0 && C->shape.dims[1] != 0;
    if (A->dtype == kFloat32) {
        if (has_bias) add_bias_f32(C, bias);
        return 0;
    }
    // The bias goes in before the rescale, so it is in the units of the raw sums. A sum of 8 plus
    // bias 2 at ratio 0.25 gives 2.5, stored as 2; rescaling first would give 2 + 2 = 4.
    if (has_bias) add_bias_i32(C, bias);
    if (quant_type == kQuantTypeRint3) rescale_i32(C, A, B);
    return 0;
}

int linalg_batch_gemm(Tensor* A, Tensor* B, Tensor* C, uint32_t transA, uint32_t transB,
                      float alpha, float beta) {
    const uint32_t* a = A->shape.dims;
    const uint32_t* b = B->shape.dims;
    const uint32_t* c = C->shape.dims;
    if (a[0] != b[0]) {
        std::printf("linalg batch gemm input A and input B batch size should be equal.");
        return -1;
    }
    if (a[0] != c[0]) {
        std::printf("linalg batch gemm input A and input C batch size should be equal.");
        return -1;
    }
    const uint32_t inner_a = transA ? a[1] : a[2];
    const uint32_t inner_b = transB ? b[2] : b[1];
    if (inner_a != inner_b) {
        std::printf("Input Matrix A and B for linalg_gemm does not match.");
        return -1;
    }
    // Tested after the inner sizes, so a transposed A with mismatched sizes prints the message
    // first, while a matching one fails silently.
    if (transA) return -1;
    const int32_t M = static_cast<int32_t>(a[1]), K = static_cast<int32_t>(a[2]);
    const int32_t N = static_cast<int32_t>(transB ? b[1] : b[2]);
    const uint64_t sa = dtype_size(A->dtype), sb = dtype_size(B->dtype), sc = dtype_size(C->dtype);
    // Offsets are in bytes and computed in 64 bits; C steps by its own element size, which may
    // differ from that of the operands. A failure stops the loop and leaves earlier entries
    // written.
    for (uint32_t n = 0; n < a[0]; ++n) {
        const char* pa = static_cast<const char*>(A->data) + uint64_t(n) * a[1] * a[2] * sa;
        const char* pb = static_cast<const char*>(B->data) + uint64_t(n) * b[1] * b[2] * sb;
        char* pc = static_cast<char*>(C->data) + uint64_t(n) * c[1] * c[2] * sc;
        const int rc =
            cblas_gemm(A->dtype, 0, transB ? 1 : 0, M, N, K, pa, static_cast<int32_t>(a[2]), pb,
                       static_cast<int32_t>(b[2]), pc, static_cast<int32_t>(c[2]), alpha, beta);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace zvela
