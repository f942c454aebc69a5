// Scalar references of the matrix-product family: naive products in double (and exact integer
// ones), products in the kernels' own per-element order, and a direct convolution for checking
// the column lowering. Shared by the linalg suites and the benchmark's correctness check.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

namespace zvt {
namespace ref {

// Element (i, k) of op(A) where A is stored rows x cols row-major with leading dimension ld.
template <class T>
inline T at(const T* m, bool trans, int64_t i, int64_t k, int64_t ld) {
    return trans ? m[k * ld + i] : m[i * ld + k];
}

// Naive C = op(A) op(B) in double; A is M x K (K x M stored when tA), B K x N (N x K when tB).
inline std::vector<double> gemm_f64(const float* A, bool tA, const float* B, bool tB, int M, int N,
                                    int K) {
    std::vector<double> c(static_cast<size_t>(M) * N, 0.0);
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            double s = 0;
            for (int k = 0; k < K; ++k)
                s += double(at(A, tA, i, k, tA ? M : K)) * double(at(B, tB, k, j, tB ? K : N));
            c[size_t(i) * N + j] = s;
        }
    return c;
}

// Exact integer product, wrapped to 32 bits as the kernels' accumulators are.
inline std::vector<int32_t> gemm_i8(const int8_t* A, bool tA, const int8_t* B, bool tB, int M,
                                    int N, int K) {
    std::vector<int32_t> c(static_cast<size_t>(M) * N, 0);
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            int64_t s = 0;
            for (int k = 0; k < K; ++k)
                s += int64_t(at(A, tA, i, k, tA ? M : K)) * int64_t(at(B, tB, k, j, tB ? K : N));
            c[size_t(i) * N + j] = static_cast<int32_t>(static_cast<uint32_t>(s));
        }
    return c;
}

// Sum of |a| |b| per element: the scale of the rounding error a float product can carry.
inline std::vector<double> gemm_abs_f64(const float* A, bool tA, const float* B, bool tB, int M,
                                        int N, int K) {
    std::vector<double> c(static_cast<size_t>(M) * N, 0.0);
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            double s = 0;
            for (int k = 0; k < K; ++k)
                s += std::fabs(double(at(A, tA, i, k, tA ? M : K))) *
                     std::fabs(double(at(B, tB, k, j, tB ? K : N)));
            c[size_t(i) * N + j] = s;
        }
    return c;
}

inline float epilogue(float s, float c, float alpha, float beta) {
    if (alpha == 1.0f && beta == 0.0f) return s;
    s = alpha * s;
    return beta != 0.0f ? std::fma(c, beta, s) : s;
}

// float NT in the kernel's order: four lane sums over k = l, l + 4, ... below K - K mod 4,
// reduced (l0 + l1) + (l2 + l3); columns below N - N mod 4 take the epilogue before the last
// K mod 4 products (added as fma(alpha * a, b, C)), the last N mod 4 columns after them.
inline void sgemm_nt(int M, int N, int K, const float* A, int lda, const float* B, int ldb,
                     float* C, int ldc, float alpha, float beta) {
    const int K4 = K & ~3, N4 = N & ~3;
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            const float* a = A + int64_t(i) * lda;
            const float* b = B + int64_t(j) * ldb;
            float lane[4] = {0, 0, 0, 0};
            for (int k = 0; k < K4; ++k) lane[k % 4] = std::fma(a[k], b[k], lane[k % 4]);
            float s = (lane[0] + lane[1]) + (lane[2] + lane[3]);
            float& c = C[int64_t(i) * ldc + j];
            if (j < N4) {
                s = epilogue(s, c, alpha, beta);
                for (int k = K4; k < K; ++k) s = std::fma(alpha * a[k], b[k], s);
            } else {
                for (int k = K4; k < K; ++k) s = std::fma(a[k], b[k], s);
                s = epilogue(s, c, alpha, beta);
            }
            c = s;
        }
}

// float NN and transposed-A products: one fused multiply-add chain per element from k = 0.
inline void sgemm_nn(int M, int N, int K, const float* A, int lda, const float* B, int ldb,
                     float* C, int ldc, float alpha, float beta) {
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            float s = 0;
            for (int k = 0; k < K; ++k)
                s = std::fma(A[int64_t(i) * lda + k], B[int64_t(k) * ldb + j], s);
            float& c = C[int64_t(i) * ldc + j];
            c = epilogue(s, c, alpha, beta);
        }
}

// Direct convolution of one image (C x H x W) with weights (OC x C x kh x kw), zero padding
// (top, left, bottom, right), in double (or exactly, for integer data).
struct ConvGeom {
    int C, H, W, kh, kw, pt, pl, pb, pr, sh, sw, dh, dw;
    int oh() const { return (H + pt + pb - (dh * (kh - 1) + 1)) / sh + 1; }
    int ow() const { return (W + pl + pr - (dw * (kw - 1) + 1)) / sw + 1; }
};
template <class T, class Acc>
inline std::vector<Acc> conv_direct(const T* image, const T* weights, int OC, const ConvGeom& g) {
    const int OH = g.oh(), OW = g.ow();
    std::vector<Acc> out(static_cast<size_t>(OC) * OH * OW, Acc(0));
    for (int o = 0; o < OC; ++o)
        for (int oy = 0; oy < OH; ++oy)
            for (int ox = 0; ox < OW; ++ox) {
                Acc s = 0;
                for (int c = 0; c < g.C; ++c)
                    for (int i = 0; i < g.kh; ++i)
                        for (int j = 0; j < g.kw; ++j) {
                            const int iy = oy * g.sh - g.pt + i * g.dh;
                            const int ix = ox * g.sw - g.pl + j * g.dw;
                            if (iy < 0 || iy >= g.H || ix < 0 || ix >= g.W) continue;
                            s += Acc(image[(int64_t(c) * g.H + iy) * g.W + ix]) *
                                 Acc(weights[((int64_t(o) * g.C + c) * g.kh + i) * g.kw + j]);
                        }
                out[(size_t(o) * OH + oy) * OW + ox] = s;
            }
    return out;
}

template <class T>
inline std::vector<T> random_values(size_t n, uint32_t seed, double lo = -1.0, double hi = 1.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    std::vector<T> v(n);
    for (T& x : v) x = static_cast<T>(std::is_integral<T>::value ? std::floor(d(rng)) : d(rng));
    return v;
}

}  // namespace ref
}  // namespace zvt
