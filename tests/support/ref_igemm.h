// Plain references for the int8 GEMM family: panel layout from its definition, int32 products,
// the scalar requantisation of the kernels and of the output stages.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace zvt {

// Packed int8 operand of L lines of K values: 8-line panels, one 4-line panel when L mod 8 >= 4,
// then single lines, each panel k-major with its lines' values adjacent.
inline std::vector<int8_t> ref_pack_lines(int L, int K, const std::function<int8_t(int, int)>& at) {
    std::vector<int8_t> out;
    out.reserve(static_cast<size_t>(L) * K);
    int l = 0;
    auto panel = [&](int w) {
        for (int k = 0; k < K; ++k)
            for (int i = 0; i < w; ++i) out.push_back(at(l + i, k));
        l += w;
    };
    while (l + 8 <= L) panel(8);
    if (L - l >= 4) panel(4);
    while (l < L) panel(1);
    return out;
}

// A as M x K and B as K x N, row-major; the int32 sums wrap as the kernels' do.
inline std::vector<int32_t> ref_igemm_acc(int M, int N, int K, const int8_t* A, const int8_t* B) {
    std::vector<int32_t> acc(static_cast<size_t>(M) * N);
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            uint32_t s = 0;
            for (int k = 0; k < K; ++k)
                s += static_cast<uint32_t>(int32_t{A[i * K + k]} * int32_t{B[k * N + j]});
            acc[static_cast<size_t>(i) * N + j] = static_cast<int32_t>(s);
        }
    return acc;
}

inline int32_t ref_wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Plain arithmetic for the requantisation below, written from the rules rather than taken from
// the library's helpers, so the kernel tests do not check the library with itself.

// A float holding a whole number (or NaN) as int32: NaN gives 0, the rest clamps to the range.
inline int32_t ref_whole_to_int32(float v) {
    if (std::isnan(v)) return 0;
    const double d = v;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// acc x 2^k: k >= 0 keeps the low 32 bits of the product; k < 0 divides by 2^-k rounding halves
// up. Shifts of 32 or more either way give 0.
inline int32_t ref_shift_round(int32_t acc, int64_t k) {
    if (k >= 32 || k <= -32) return 0;
    if (k >= 0) {
        const int64_t wide = static_cast<int64_t>(acc) * (int64_t{1} << k);
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
    }
    const double d = std::ldexp(1.0, static_cast<int>(-k));
    return static_cast<int32_t>(std::floor((static_cast<double>(acc) + d / 2) / d));
}

inline int32_t ref_clamp_int8(int32_t v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }

// The int8 GEMM's requantisation of one accumulator with parameter p, then int8 saturation and
// the activation on the int8 value. For QuantType 0, p is an exponent difference: truncated
// toward zero and held to [-128, 127].
inline int8_t ref_igemm_finish(int32_t acc, int quant_type, float p, int act) {
    int32_t v = acc;
    switch (quant_type) {
        case 0: {
            const double t = std::isnan(p) ? 0.0 : std::trunc(static_cast<double>(p));
            v = ref_shift_round(
                acc, static_cast<int64_t>(t < -128.0 ? -128.0 : (t > 127.0 ? 127.0 : t)));
            break;
        }
        case 1:
        case 3:
            v = ref_whole_to_int32(std::rint(static_cast<float>(acc) * p));
            break;
        case 4:
            v = ref_whole_to_int32(std::floor(static_cast<float>(acc) * p + 0.5f));
            break;
        default:
            break;
    }
    int32_t s = ref_clamp_int8(v);
    if (act == 1) s = s > 0 ? s : 0;
    if (act == 2) s = std::max(s, (s + 4) >> 3);
    return static_cast<int8_t>(s);
}

// C = act(sat8(requantise(beta C + A B + bias))) on plain row-major operands.
inline void ref_igemm(int M, int N, int K, const int8_t* A, const int8_t* B, int8_t* C,
                      int quant_type, const int32_t* bias, int bias_layout, int act, int beta,
                      float p) {
    const std::vector<int32_t> acc = ref_igemm_acc(M, N, K, A, B);
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            int32_t a = acc[static_cast<size_t>(i) * N + j];
            if (beta) a = ref_wrap_add(a, C[i * N + j]);
            if (bias && bias_layout == 0) a = ref_wrap_add(a, bias[i]);
            if (bias && bias_layout == 1) a = ref_wrap_add(a, bias[j]);
            C[i * N + j] = ref_igemm_finish(a, quant_type, p, act);
        }
}

template <class T>
std::vector<T> random_ints(size_t n, int lo, int hi, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<T> v(n);
    for (auto& x : v) x = static_cast<T>(d(gen));
    return v;
}

}  // namespace zvt
