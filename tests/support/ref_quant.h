// Scalar references of the int8 rounding rules of the quantisers: a naive double-precision one
// and one faithful to the kernels' split into blocks of eight and a one-by-one remainder.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zvt {

inline int8_t sat8(double v) { return static_cast<int8_t>(v > 127 ? 127 : (v < -128 ? -128 : v)); }

enum class QRound { kAway, kEven, kFloorHalf };

// Exact rounding of an exact value.
inline int8_t round_naive(double v, QRound r) {
    if (r == QRound::kAway) return sat8(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
    if (r == QRound::kEven) return sat8(std::nearbyint(v));
    return sat8(std::floor(v + 0.5));
}

// Block lanes round the float32 product (and, for floor-half, the float32 sum); the remainder
// adds the half in float32 for half-away and forms the floor-half sum with one rounding.
inline std::vector<int8_t> quantize_faithful(const std::vector<float>& x, float m, QRound r) {
    std::vector<int8_t> y(x.size());
    const size_t blocks = x.size() / 8 * 8;
    for (size_t i = 0; i < x.size(); ++i) {
        const float p = x[i] * m;
        if (i < blocks) {
            y[i] = r == QRound::kFloorHalf ? sat8(std::floor(p + 0.5f)) : round_naive(p, r);
        } else if (r == QRound::kAway) {
            y[i] = p < -128.0f  ? -128
                   : p > 127.0f ? 127
                                : sat8(std::trunc(p < 0 ? p - 0.5f : p + 0.5f));
        } else if (r == QRound::kEven) {
            y[i] = round_naive(p, r);
        } else {
            y[i] = sat8(std::floor(std::fma(x[i], m, 0.5f)));
        }
    }
    return y;
}

// The offset quantiser's nominal value; its integer steps may land one code from it.
inline int offset_nominal(double v, double s) {
    const double q = std::floor(v * s + 128.0);
    return static_cast<int>(q < 0 ? 0 : q > 255 ? 255 : q) - 128;
}

}  // namespace zvt
