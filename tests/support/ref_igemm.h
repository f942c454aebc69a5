// Plain references for the int8 GEMM family: panel layout from its definition, int32 products,
// the scalar requantisation of the kernels and of the output stages.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "ops/arm/requant.h"
#include "rounding.h"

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

// The int8 GEMM's requantisation of one accumulator with parameter p, then int8 saturation and
// the activation on the int8 value.
inline int8_t ref_igemm_finish(int32_t acc, int quant_type, float p, int act) {
    int32_t v = acc;
    switch (quant_type) {
        case 0:
            v = zvela::requant_shift_to_int32(acc, zvela::shift_from_exponents(p, 0.0f));
            break;
        case 1:
        case 3:
            v = zvela::float_to_int32_sat(std::rint(static_cast<float>(acc) * p));
            break;
        case 4:
            v = zvela::float_to_int32_sat(std::floor(static_cast<float>(acc) * p + 0.5f));
            break;
        default:
            break;
    }
    int32_t s = zvela::saturate_int8(v);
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
