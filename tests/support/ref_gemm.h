// Scalar references of the float32 GEMM family, shared by its tests and its benchmark.
//
// Matrices are logical and row-major here: A is M x K, B is K x N, C is M x N with row length ldc.
// The order-faithful reference forms each output with the same roundings in the same order as the
// kernels (so results compare bit for bit); the naive one works in double and gives the error
// bound a float result must meet.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zvt {

struct GemmEpilogue {
    const float* bias = nullptr;  // null: none
    int32_t bias_layout = 0;      // 0 per row, 1 per column, other: none
    uint8_t act = 0;              // 0 none, 1 ReLU, 2 leaky ReLU
    float beta = 0.0f;            // 0 or 1
    float slope = 0.125f;
};

inline bool ref_bits_zero(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u == 0;
}

// max(v, w) as the vector max instruction computes it for ordered operands: +0 beats -0.
inline float ref_max(float v, float w) {
    if (std::isnan(v)) return v;
    if (std::isnan(w)) return w;
    if (v == w) return std::signbit(v) ? w : v;
    return v > w ? v : w;
}

inline float ref_activate(float v, uint8_t act, float slope) {
    if (act == 1) return ref_max(v, 0.0f);
    if (act == 2) return ref_max(v, slope * v);
    return v;
}

// X(p, k) of a panel-packed operand, and the offset the packers give it.
inline int64_t ref_panel_offset(int32_t P, int32_t K, int32_t p, int32_t k, int32_t flag) {
    int32_t p0 = (p / 8) * 8, w = 8;
    if (p0 + 8 > P) {  // in the tail: 4, then 2, then 1
        p0 = (P / 8) * 8;
        for (w = 4; w >= 1; w >>= 1) {
            if (P - p0 >= w && p < p0 + w) break;
            if (P - p0 >= w) p0 += w;
        }
    }
    const int32_t i = p - p0, K4 = K & ~3;
    int64_t in_panel;
    if (flag != 0 || k >= K4)
        in_panel = k < K4 ? int64_t(k) * w + i : int64_t(K4) * w + int64_t(k - K4) * w + i;
    else
        in_panel = int64_t(k & ~3) * w + 4 * i + (k & 3);
    return int64_t(p0) * K + in_panel;
}

// Packs X (P x K, X(p, k) = x[p * K + k]) as the packers lay it out.
inline std::vector<float> ref_pack(const std::vector<float>& x, int32_t P, int32_t K,
                                   int32_t flag) {
    std::vector<float> out(size_t(P) * K);
    for (int32_t p = 0; p < P; ++p)
        for (int32_t k = 0; k < K; ++k)
            out[size_t(ref_panel_offset(P, K, p, k, flag))] = x[size_t(p) * K + k];
    return out;
}

// One output of a register tile other than 1 x 1: every step fused in order from the start value.
inline float ref_chain(int32_t K, const float* a, int64_t as, const float* b, int64_t bs,
                       float start) {
    float s = start;
    for (int32_t k = 0; k < K; ++k) s = std::fma(a[k * as], b[k * bs], s);
    return s;
}

// The 1 x 1 tile's dot product: eight partial sums over 16/8/4-step blocks, a fixed tree, the
// tail fused one by one, then the start value added.
inline float ref_dot(int32_t K, const float* a, int64_t as, const float* b, int64_t bs,
                     float start) {
    float p[8] = {};
    int32_t k = 0;
    auto steps = [&](int32_t n) {
        for (int32_t e = k + n; k < e; ++k) p[k % 8] = std::fma(a[k * as], b[k * bs], p[k % 8]);
    };
    while (K - k > 15) steps(16);
    if (K - k > 7) steps(8);
    if (K - k > 3) steps(4);
    float s = ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
    for (; k < K; ++k) s = std::fma(a[k * as], b[k * bs], s);
    return start + s;
}

// One output of a one-row product from a 2-, 4- or 8-wide block: four lane sums over groups of
// four steps, added (l0 + l1) + (l2 + l3), then the tail fused one by one.
inline float ref_lanes(int32_t K, const float* a, int64_t as, const float* b, int64_t bs) {
    float l[4] = {};
    const int32_t K4 = K & ~3;
    for (int32_t k = 0; k < K4; ++k) l[k & 3] = std::fma(a[k * as], b[k * bs], l[k & 3]);
    float s = (l[0] + l[1]) + (l[2] + l[3]);
    for (int32_t k = K4; k < K; ++k) s = std::fma(a[k * as], b[k * bs], s);
    return s;
}

// C = product in the kernels' order, with their epilogue. A is M x K, B is K x N. With M or N of
// 1 the output is one contiguous row whatever ldc is, as in the kernels.
inline void ref_sgemm_ordered(int32_t M, int32_t N, int32_t K, const float* A, const float* B,
                              float* C, int32_t ldc, const GemmEpilogue& e) {
    const bool zero_start = ref_bits_zero(e.beta);
    if (M == 1 || N == 1) {
        // One output row: c[j] = v . X(j, :), the vector and the matrix swapped when N is 1.
        const bool swap = M != 1;
        const int32_t n = swap ? M : N;
        const float* v = swap ? B : A;
        const int64_t vs = swap ? N : 1;  // B's column 0 has stride N (N = 1 here)
        int32_t layout = e.bias_layout;
        const float* bias = (layout == 0 || layout == 1) ? e.bias : nullptr;
        if (swap) layout = layout == 0 ? 1 : 0;
        const int32_t single = (n % 2) ? n - 1 : -1;  // the column left after the 8/4/2 blocks
        for (int32_t j = 0; j < n; ++j) {
            const float* x = swap ? A + int64_t(j) * K : B + j;
            const int64_t xs = swap ? 1 : N;
            float s = j == single ? ref_chain(K, v, vs, x, xs, 0.0f) : ref_lanes(K, v, vs, x, xs);
            if (bias) s = s + (layout == 1 ? bias[j] : bias[0]);
            float* out = C + j;  // an M x 1 column is stored as a 1 x M row
            if (!zero_start) s = s * e.beta + *out;
            *out = ref_activate(s, e.act, e.slope);
        }
        return;
    }
    for (int32_t i = 0; i < M; ++i) {
        for (int32_t j = 0; j < N; ++j) {
            float* out = C + int64_t(i) * ldc + j;
            const float start = zero_start ? 0.0f : *out * e.beta;
            const float* a = A + int64_t(i) * K;
            const float* b = B + j;
            const bool dot = (M % 2) && (N % 2) && i == M - 1 && j == N - 1;
            float s = dot ? ref_dot(K, a, 1, b, N, start) : ref_chain(K, a, 1, b, N, start);
            if (e.bias && e.bias_layout == 0) s = s + e.bias[i];
            if (e.bias && e.bias_layout == 1) s = s + e.bias[j];
            *out = ref_activate(s, e.act, e.slope);
        }
    }
}

// The same product in double, with an error bound per output: |float result - value| <= bound
// for any summation order with float roundings.
struct NaiveResult {
    std::vector<double> value, bound;
};
inline NaiveResult ref_sgemm_naive(int32_t M, int32_t N, int32_t K, const float* A, const float* B,
                                   const float* C_before, int32_t ldc, const GemmEpilogue& e) {
    NaiveResult r;
    r.value.resize(size_t(M) * N);
    r.bound.resize(size_t(M) * N);
    const double u = std::ldexp(1.0, -24);
    for (int32_t i = 0; i < M; ++i) {
        for (int32_t j = 0; j < N; ++j) {
            double s = 0, mag = 0;
            for (int32_t k = 0; k < K; ++k) {
                const double p = double(A[int64_t(i) * K + k]) * B[int64_t(k) * N + j];
                s += p;
                mag += std::fabs(p);
            }
            if (!ref_bits_zero(e.beta)) {
                const double c = double(e.beta) * C_before[int64_t(i) * ldc + j];
                s += c;
                mag += std::fabs(c);
            }
            if (e.bias && (e.bias_layout == 0 || e.bias_layout == 1)) {
                const double b = e.bias[e.bias_layout == 0 ? i : j];
                s += b;
                mag += std::fabs(b);
            }
            mag += std::fabs(s);
            const double act = e.act == 1   ? (s > 0 ? s : 0)
                               : e.act == 2 ? (s > 0 ? s : e.slope * s)
                                            : s;
            r.value[size_t(i) * N + j] = act;
            r.bound[size_t(i) * N + j] = 2.0 * (K + 3) * u * mag + 1e-30;
        }
    }
    return r;
}

}  // namespace zvt
