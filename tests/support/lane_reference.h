// Scalar models of the four-lane exp, log and reciprocal, step by step with explicit fused
// multiply-adds, and float bit-pattern helpers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

namespace zvt {

inline uint32_t bits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
}

// Float results compared bit for bit, so 0.0 and -0.0 or NaN cannot slip through.
inline std::vector<uint32_t> bits(const std::vector<float>& v) {
    std::vector<uint32_t> r(v.size());
    for (size_t i = 0; i < v.size(); ++i) r[i] = bits(v[i]);
    return r;
}

inline float from_bits(uint32_t u) {
    float x;
    std::memcpy(&x, &u, 4);
    return x;
}

// Equal bit patterns, or both NaN (NaN payloads are not part of any result here).
inline bool same_float(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

inline float exp_model(float v) {
    if (std::isnan(v)) return v;
    v = std::fmin(v, 88.3762589f);
    v = std::fmax(v, -88.3762589f);
    const float w = std::fma(v, 1.44269502f, 0.5f);
    float t = static_cast<float>(static_cast<int32_t>(w));
    if (t > w) t = t - 1.0f;
    v = std::fma(-t, 0.693359375f, v);
    v = std::fma(-t, -0.000212194442f, v);
    const float scale = from_bits(static_cast<uint32_t>(static_cast<int32_t>(t) + 127) << 23);
    const float z = v * v;
    float y = std::fma(v, 0.000198756912f, 0.00139819994f);
    for (float c : {0.00833345205f, 0.0416657962f, 0.166666657f, 0.5f}) y = std::fma(y, v, c);
    y = std::fma(y, z, v);
    y = y + 1.0f;
    return y * scale;
}

inline float log_model(float x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0f) return from_bits(0xFFFFFFFFu);
    const uint32_t b = bits(x);
    float e = static_cast<float>(static_cast<int32_t>(b >> 23) - 127);
    const float m = from_bits((b & 0x807FFFFFu) | 0x3F000000u);
    float u;
    if (m < 0.707106769f) {
        u = (m - 1.0f) + m;
        e = (e + 1.0f) - 1.0f;
    } else {
        u = (m - 1.0f) + 0.0f;
        e = (e + 1.0f) - 0.0f;
    }
    const float z = u * u;
    float p = std::fma(u, 0.0703768358f, -0.115146101f);
    for (float c : {0.116769984f, -0.12420141f, 0.142493233f, -0.166680574f, 0.200007141f,
                    -0.24999994f, 0.333333313f})
        p = std::fma(p, u, c);
    float y = e * -0.000212194442f;
    y = std::fma(z, p * u, y);
    y = std::fma(-z, 0.5f, y);
    float r = y + u;
    r = std::fma(e, 0.693359375f, r);
    return r;
}

// The architecture's reciprocal estimate: a 9-bit index into 1/x, an 8-bit significand out.
inline float recip_estimate_model(float x) {
    if (std::isnan(x)) return x;
    if (std::isinf(x)) return std::copysign(0.0f, x);
    if (std::fabs(x) < 0x1p-128f) return std::copysign(std::numeric_limits<float>::infinity(), x);
    int e = 0;
    const float s = std::frexp(std::fabs(x), &e);  // |x| = s * 2^e, s in [0.5, 1)
    const int index = static_cast<int>(s * 512.0f);
    const int r = ((1 << 19) / (2 * index + 1) + 1) / 2;
    return std::copysign(std::ldexp(static_cast<float>(r), -(e - 1) - 9), x);
}

inline float recip_model(float d) {
    const float r0 = recip_estimate_model(d);
    float step;
    if ((std::isinf(d) && r0 == 0.0f) || (d == 0.0f && std::isinf(r0)))
        step = 2.0f;
    else
        step = std::fma(-d, r0, 2.0f);
    return r0 * step;
}

}  // namespace zvt
