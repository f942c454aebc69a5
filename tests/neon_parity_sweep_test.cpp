// Float min/max and the reciprocal (square-root) estimates over sweeps of bit patterns, against
// scalar models of the instructions written here from their definitions. The host build computes
// these with x86 sequences for the common lanes and a lane loop for the rest, so the sweeps mix
// vectors that take either route; on AArch64 they check the models against the hardware.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ops/arm/neon.h"

namespace {

float from_bits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
bool is_nan(uint32_t u) { return (u & 0x7fffffffu) > 0x7f800000u; }
bool is_snan(uint32_t u) { return is_nan(u) && !(u & 0x00400000u); }

// FMAX/FMIN: a signalling NaN first, then a quiet one, made quiet; -0 below +0.
uint32_t fmax_model(uint32_t a, uint32_t b, bool is_max) {
    if (is_nan(a) || is_nan(b)) {
        if (is_snan(a)) return a | 0x00400000u;
        if (is_snan(b)) return b | 0x00400000u;
        return (is_nan(a) ? a : b) | 0x00400000u;
    }
    const float x = from_bits(a), y = from_bits(b);
    if (x == y) return is_max ? (a & b) : (a | b);  // differs from a only for a pair of zeros
    return (x > y) == is_max ? a : b;
}

// RecipEstimate and RecipSqrtEstimate on their 9-bit fixed-point inputs.
uint32_t recip_estimate(uint32_t a) {
    a = a * 2 + 1;
    return ((1u << 19) / a + 1) / 2;
}
uint32_t rsqrt_estimate(uint32_t a) {
    a = a < 256 ? a * 2 + 1 : ((a >> 1) << 1) * 2 + 2;
    uint32_t b = 512;
    while (uint64_t(a) * (b + 1) * (b + 1) < (uint64_t(1) << 28)) ++b;
    return (b + 1) / 2;
}

// FPRecipEstimate / FPRSqrtEstimate for single precision, FZ = 0, DN = 0, round to nearest.
uint32_t recpe_model(uint32_t x) {
    const uint32_t sign = x & 0x80000000u, exp = (x >> 23) & 0xff, frac = x & 0x7fffff;
    if (is_nan(x)) return x | 0x00400000u;
    if (exp == 0xff) return sign;
    if (exp == 0 && frac < (1u << 21)) return sign | 0x7f800000u;
    int e = int(exp);
    uint64_t f = uint64_t(frac) << 29;  // 52-bit fraction
    if (e == 0) {
        if (f & (uint64_t(1) << 51)) {
            f = (f << 1) & ((uint64_t(1) << 52) - 1);
        } else {
            e = -1;
            f = (f << 2) & ((uint64_t(1) << 52) - 1);
        }
    }
    const uint32_t est = recip_estimate(256 | uint32_t(f >> 44));
    int re = 253 - e;
    uint64_t rf = uint64_t(est & 0xff) << 44;
    if (re == 0) {
        rf = (uint64_t(1) << 51) | (rf >> 1);
    } else if (re == -1) {
        rf = (uint64_t(1) << 50) | (rf >> 2);
        re = 0;
    }
    return sign | (uint32_t(re) << 23) | uint32_t(rf >> 29);
}
uint32_t rsqrte_model(uint32_t x) {
    const uint32_t sign = x & 0x80000000u, exp = (x >> 23) & 0xff, frac = x & 0x7fffff;
    if (is_nan(x)) return x | 0x00400000u;
    if (exp == 0 && frac == 0) return sign | 0x7f800000u;
    if (sign) return 0x7fc00000u;
    if (exp == 0xff) return 0;
    int e = int(exp);
    uint64_t f = uint64_t(frac) << 29;
    if (e == 0) {
        while (!(f & (uint64_t(1) << 51))) {
            f <<= 1;
            --e;
        }
        f = (f << 1) & ((uint64_t(1) << 52) - 1);
    }
    const uint32_t a = (e & 1) ? (128 | uint32_t(f >> 45)) : (256 | uint32_t(f >> 44));
    const uint32_t est = rsqrt_estimate(a);
    return (uint32_t((380 - e) / 2) << 23) | ((est & 0xff) << 15);
}

// Patterns that matter to these instructions, mixed with random ones.
uint32_t pattern(std::mt19937& rng) {
    static const uint32_t special[] = {
        0x00000000u, 0x80000000u, 0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffc00001u,
        0x7f800001u, 0xff812345u, 0x00000001u, 0x80400000u, 0x001fffffu, 0x00200000u,
        0x3f800000u, 0xbf800000u, 0x7e800000u, 0x7f7fffffu, 0xfe7fffffu, 0x00800000u,
    };
    const uint32_t r = rng();
    if (r % 4 == 0) return special[(r >> 8) % (sizeof special / sizeof special[0])];
    return rng();
}

using Lanes = std::vector<uint32_t>;

TEST(NeonSweep, MinMaxMatchTheDefinition) {
    std::mt19937 rng(11);
    for (int v = 0; v < 20000; ++v) {
        uint32_t a[4], b[4];
        // Every fourth vector holds no special pattern, so both routes run often.
        for (int i = 0; i < 4; ++i) {
            a[i] = v % 4 == 0 ? (rng() & 0xbfffffffu) : pattern(rng);
            b[i] = v % 4 == 0 ? (rng() & 0xbfffffffu) : pattern(rng);
        }
        // Equal magnitudes and zeros of both signs in some lanes.
        if (v % 3 == 0) b[1] = a[1] ^ 0x80000000u;
        if (v % 5 == 0) b[2] = a[2];
        float32x4_t x, y;
        std::memcpy(&x, a, 16);
        std::memcpy(&y, b, 16);
        uint32_t mx[4], mn[4], mx2[2], mn2[2];
        vst1q_f32(reinterpret_cast<float*>(mx), vmaxq_f32(x, y));
        vst1q_f32(reinterpret_cast<float*>(mn), vminq_f32(x, y));
        vst1_f32(reinterpret_cast<float*>(mx2), vmax_f32(vget_high_f32(x), vget_high_f32(y)));
        vst1_f32(reinterpret_cast<float*>(mn2), vmin_f32(vget_high_f32(x), vget_high_f32(y)));
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(mx[i], fmax_model(a[i], b[i], true)) << std::hex << a[i] << " " << b[i];
            ASSERT_EQ(mn[i], fmax_model(a[i], b[i], false)) << std::hex << a[i] << " " << b[i];
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(mx2[i], fmax_model(a[2 + i], b[2 + i], true)) << std::hex << a[2 + i];
            ASSERT_EQ(mn2[i], fmax_model(a[2 + i], b[2 + i], false)) << std::hex << a[2 + i];
        }
    }
}

void check_estimates(const Lanes& in) {
    ASSERT_EQ(in.size() % 4, 0u);
    for (size_t k = 0; k < in.size(); k += 4) {
        float32x4_t x;
        std::memcpy(&x, &in[k], 16);
        uint32_t re[4], rs[4], re2[2], rs2[2];
        vst1q_f32(reinterpret_cast<float*>(re), vrecpeq_f32(x));
        vst1q_f32(reinterpret_cast<float*>(rs), vrsqrteq_f32(x));
        vst1_f32(reinterpret_cast<float*>(re2), vrecpe_f32(vget_low_f32(x)));
        vst1_f32(reinterpret_cast<float*>(rs2), vrsqrte_f32(vget_low_f32(x)));
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(re[i], recpe_model(in[k + i])) << "recpe " << std::hex << in[k + i];
            ASSERT_EQ(rs[i], rsqrte_model(in[k + i])) << "rsqrte " << std::hex << in[k + i];
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(re2[i], recpe_model(in[k + i])) << "recpe " << std::hex << in[k + i];
            ASSERT_EQ(rs2[i], rsqrte_model(in[k + i])) << "rsqrte " << std::hex << in[k + i];
        }
    }
}

// The estimates depend on the sign, the exponent and the top eight fraction bits only (plus
// the lower bits for denormals): every combination, with random lower bits, in vectors of one
// exponent each.
TEST(NeonSweep, EstimatesOverEveryExponentAndIndex) {
    std::mt19937 rng(12);
    Lanes in;
    for (uint32_t sign = 0; sign < 2; ++sign)
        for (uint32_t e = 0; e < 256; ++e)
            for (uint32_t idx = 0; idx < 256; ++idx)
                in.push_back(sign << 31 | e << 23 | idx << 15 | (rng() & 0x7fffu));
    check_estimates(in);
    // Denormals by leading-bit position, and random mixes of every kind in one vector.
    Lanes mixed;
    for (int lead = 0; lead < 23; ++lead)
        for (int k = 0; k < 8; ++k) mixed.push_back((1u << lead) | (rng() & ((1u << lead) - 1)));
    for (int k = 0; k < 40000; ++k) mixed.push_back(pattern(rng));
    while (mixed.size() % 4) mixed.push_back(pattern(rng));
    check_estimates(mixed);
}

}  // namespace
