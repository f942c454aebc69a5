// Scalar references of the integer operators, written per element from their formulas: the iq
// binary operators over broadcast shapes, iqMul, LinearInt's requantisation and the fixed-point
// steps of BatchNorm2dInt's mode 6.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/dims.h"
#include "support/ref_broadcast.h"

namespace zvt {

inline int8_t clamp8(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int8_t>(v > 127 ? 127 : (v < -128 ? -128 : v));
}

// Half away from zero of the exact float, half to even, floor(v + 0.5) with a float32 addition.
inline int8_t iq_round(float v, int kind) {
    if (kind == 0) return clamp8(std::round(v));
    return clamp8(std::nearbyint(v));
}

// The kind of a rounding mode byte: {0, 3, 3, 3, 4}, 3 above.
inline int iq_kind(int mode) {
    static const int table[5] = {0, 3, 3, 3, 4};
    return mode < 5 ? table[mode] : 3;
}

enum class IqOp { kAdd, kSub, kDiv };

inline float iq_apply(IqOp op, float a, float b) {
    return op == IqOp::kAdd ? a + b : (op == IqOp::kSub ? a - b : a / b);
}

// The broadcast loop: y = round(op(a * fa, b * fb)), each input at its broadcast index.
inline std::vector<int8_t> iq_broadcast_ref(const std::vector<int8_t>& a, const Dims& da,
                                            const std::vector<int8_t>& b, const Dims& db, IqOp op,
                                            int kind, float fa, float fb) {
    return broadcast_reference(a, da, b, db, broadcast_dims(da, db), [&](int8_t x, int8_t z) {
        return iq_round(iq_apply(op, static_cast<float>(x) * fa, static_cast<float>(z) * fb), kind);
    });
}

// iqAdd with equal shapes: ma = out / a_scale, mb = out / b_scale; blocks of 16 fuse b's term
// into a's rounded term, the remainder a's into b's; kind 4 floors each fused term plus one half.
inline std::vector<int8_t> iq_add_same_ref(const std::vector<int8_t>& a,
                                           const std::vector<int8_t>& b, int kind, float a_scale,
                                           float b_scale, float out_scale) {
    const float ma = out_scale / a_scale, mb = out_scale / b_scale;
    std::vector<int8_t> y(a.size());
    const size_t blocks = a.size() / 16 * 16;
    for (size_t i = 0; i < a.size(); ++i) {
        const float fa = a[i], fb = b[i];
        if (kind == 4) {
            const double t =
                std::floor(std::fma(fa, ma, 0.5f)) + std::floor(std::fma(fb, mb, 0.5f));
            y[i] = clamp8(t);
        } else {
            const float v = i < blocks ? std::fma(fb, mb, fa * ma) : std::fma(fa, ma, fb * mb);
            y[i] = iq_round(v, kind);
        }
    }
    return y;
}

// float_to_int8_round: trunc(v +- 0.5) with the addition in float32, saturated.
inline int8_t round_add_half(float v) {
    if (v < -128.0f) return -128;
    if (v > 127.0f) return 127;
    return clamp8(std::trunc(v < 0.0f ? v - 0.5f : v + 0.5f));
}

// iqMul per element: (a * M) * b in float32, M = out / (a_scale * b_scale).
template <class TA, class TB>
std::vector<int8_t> iq_mul_ref(const std::vector<TA>& a, const Dims& da, const std::vector<TB>& b,
                               const Dims& db, float m) {
    const Dims out = broadcast_dims(da, db);
    std::vector<int8_t> y(count_of(out));
    for (uint64_t i = 0; i < y.size(); ++i) {
        const float p = static_cast<float>(a[broadcast_offset(da, out, i)]) * m;
        y[i] = round_add_half(p * static_cast<float>(b[broadcast_offset(db, out, i)]));
    }
    return y;
}

// LinearInt: acc[m][n] = sum_k A[m][k] * W[n][k] + bias[n].
inline std::vector<int32_t> linear_int_acc(const std::vector<int8_t>& A,
                                           const std::vector<int8_t>& W,
                                           const std::vector<int32_t>& bias, uint32_t M, uint32_t N,
                                           uint32_t K) {
    std::vector<int32_t> acc(uint64_t{M} * N);
    for (uint32_t m = 0; m < M; ++m)
        for (uint32_t n = 0; n < N; ++n) {
            int64_t s = bias.empty() ? 0 : bias[n];
            for (uint32_t k = 0; k < K; ++k) s += A[m * K + k] * W[n * K + k];
            acc[m * N + n] = static_cast<int32_t>(s);
        }
    return acc;
}

// One accumulator to int8 by the kind of the mode: 0 rounding shift by round(log2 y - log2 acc),
// 3 rint(v * y / acc), 4 floor(v * y / acc + 0.5).
inline int8_t linear_int_requant(int32_t v, int kind, float y_scale, float acc_scale) {
    if (kind == 0) {
        const int s = static_cast<int>(std::round(std::log2(y_scale) - std::log2(acc_scale)));
        const int64_t r = s >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(int64_t{v}) << s)
                                 : ((int64_t{v} + (int64_t{1} << (-s - 1))) >> -s);
        return clamp8(static_cast<double>(static_cast<int32_t>(r)));
    }
    const float p = static_cast<float>(v) * (y_scale / acc_scale);
    return kind == 4 ? clamp8(std::floor(p + 0.5f)) : clamp8(std::nearbyint(p));
}

// BatchNorm2dInt mode 6, the fixed-point steps one by one for one element of channel (w, b).
struct BnFixedRef {
    bool ok = false;
    int32_t m1, m2, sh1, R1, o, sh2, sh3, rnd;

    static float bits(uint32_t u) {
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    static int field(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return (u >> 23) & 0xff;
    }
    static int32_t rhalf(float v) {
        return static_cast<int32_t>(std::trunc(v + std::copysign(0.5f, v)));
    }
    static int32_t c16(int64_t v) {
        return static_cast<int32_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }

    BnFixedRef(float sa, float sb, float sy) {
        const float ia = 1.0f / sa, ib = 1.0f / sb, p = 255.0f / (sy + sy), q = -255.0f / (sy + sy);
        const float r = 1.0f / (sa * sb), g = (ia * ib) * 0.0078125f;
        const float M1 = r / g, M2 = (255.0f / (p - q)) * g, k = bits(0x3F80009Au);
        const int E1 = std::max(field(M1 * k) - 141, -46);
        const int L = 126 - field(M2 * k);
        if (L < 1 || L > 29) return;
        ok = true;
        const int Ls = std::min(L, 22);
        sh1 = -15 - E1;
        R1 = sh1 > 0 ? 1 << (sh1 - 1) : 0;
        m1 = c16(rhalf(M1 * bits(uint32_t(127 - E1) << 23)));
        m2 = c16(rhalf(M2 * bits(uint32_t(Ls + 142) << 23)));
        o = rhalf((-q) / g);
        sh3 = std::max(Ls - 15, 1);
        sh2 = (Ls - sh3) % 16;
        rnd = 1 << (sh3 - 1);
    }

    int8_t operator()(int8_t a, int8_t w, int32_t b) const {
        const int32_t P = static_cast<int32_t>((int64_t{b} * m1 + 16384) >> 15);
        const int32_t Qv = sh1 >= 0 ? static_cast<int32_t>((int64_t{P} + R1) >> sh1)
                                    : static_cast<int32_t>(static_cast<uint32_t>(P) << -sh1);
        const int32_t T = static_cast<int32_t>(int64_t{Qv} - w * 16384 + o);
        const int32_t Mc = static_cast<int32_t>((int64_t{w} * 128 * m2 * 2 + 32768) >> 16);
        const int32_t Bc = static_cast<int32_t>((((int64_t{T} * m2) >> 14) + 1) >> 1);
        int32_t v = static_cast<int32_t>(int64_t{a + 128} * Mc + Bc) >> sh2;
        v = c16(v);
        v = (v + rnd) >> sh3;
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        return static_cast<int8_t>(v - 128);
    }
};

}  // namespace zvt
