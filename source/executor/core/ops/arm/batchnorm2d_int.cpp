/*
 * Scales an int8 tensor by a per-channel weight, adds a per-channel bias and requantises to int8.
 * The float modes share per_plane, which pairs each plane with its channel's constants, and differ
 * in rounding and in the number of steps. The fixed-point mode derives its multipliers and shifts
 * once from the scales, folds weight and bias into two integers per plane, and then needs only
 * integer work per element.
 */
#include "ops/arm/batchnorm2d_int.h"

#include <cmath>
#include <cstring>

#include "log.h"
#include "ops/arm/neon.h"
#include "rounding.h"

namespace zvela {

namespace {

// Runs f(x, y, n, w, b) over the planes in order, channel by channel.
template <class F>
void per_plane(const int8_t* x, const BnIntGeometry& g, const int8_t* w, const int32_t* b,
               int8_t* y, F f) {
    // A zero plane would never advance the loop, and with zero channels there is no w[0] to read.
    if (g.plane == 0 || g.channels == 0) return;
    uint32_t c = 0;
    for (uint64_t i = 0; i < g.count; i += g.plane) {
        // The last plane may be cut short: count 10 with plane 4 gives runs of 4, 4 and 2.
        const uint64_t n = g.count - i < g.plane ? g.count - i : g.plane;
        f(x + i, y + i, n, w[c], b[c]);
        if (++c == g.channels) c = 0;
    }
}

template <int8_t (*Round)(float)>
int two_step(const int8_t* x, const BnIntGeometry& g, const int8_t* w, const int32_t* b, int8_t* y,
             const BnIntScales& s) {
    // With s5 = 256, s6 = 32, s7 = 64 and s8 = s9 = 16 the factors are 0.25, 0.5 and 0.125. Then a
    // = 50, w = 10, b = 16 gives t = 125 and 62.5 + 2 = 64.5, which mode 0 rounds to 65 and mode 3
    // to 64.
    const float m1 = s.s7 / (s.s8 * s.s9), m2 = s.s6 / s.s7, m3 = s.s6 / s.s5;
    per_plane(x, g, w, b, y, [&](const int8_t* xp, int8_t* yp, uint64_t n, int8_t wc, int32_t bc) {
        const float bm = static_cast<float>(bc) * m3;
        for (uint64_t i = 0; i < n; ++i) {
            // t is rounded and saturated to int8 before the second factor, so merging the two
            // multiplications would change results.
            const int8_t t = Round(static_cast<float>(xp[i] * wc) * m1);
            yp[i] = Round(std::fma(static_cast<float>(t), m2, bm));
        }
    });
    return 0;
}

uint32_t float_bits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
float float_of_bits(uint32_t u) {
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
// The mask drops the sign; 1.0 gives 127, and infinity or NaN gives 255.
int32_t exponent_field(float v) { return static_cast<int32_t>((float_bits(v) >> 23) & 0xffu); }
// 2^(field - 127) for a normal exponent field.
float pow2_field(int32_t field) { return float_of_bits(static_cast<uint32_t>(field) << 23); }

// trunc(v + copysign(0.5, v)) with the addition in float32, then to int32 (saturating; NaN 0).
int32_t rhalf(float v) { return float_to_int32_sat(v + std::copysign(0.5f, v)); }
int32_t clamp16(int64_t v) {
    return static_cast<int32_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Keeps the low 32 bits, as 32-bit vector arithmetic does, without signed overflow.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

struct FixedSetup {
    int32_t m1, m2, sh1, R1, o, sh2, sh3, rnd;
};

// The multipliers of mode 6; false when the output multiplier's shift L is outside 1..29.
bool fixed_setup(float sa, float sb, float sy, FixedSetup* f) {
    // M1 comes out near 128 and M2 near sy / (128 * sa * sb). With sa = sb = 16 and sy = 64, M1 =
    // 128 gives m1 = 16384 and sh1 = -8, and M2 = 1/512 gives L = 8, m2 = 16384, o = 65280, sh2 =
    // 7 and sh3 = 1.
    const float ia = 1.0f / sa, ib = 1.0f / sb;
    const float p = 255.0f / (sy + sy), q = -255.0f / (sy + sy);
    const float r = 1.0f / (sa * sb);
    const float g = (ia * ib) * 0.0078125f;
    const float M1 = r / g;
    const float M2 = (255.0f / (p - q)) * g;
    // k is slightly above 1, so a multiplier that rounding left just under a power of two is given
    // the exponent of that power.
    const float k = float_of_bits(0x3F80009Au);
    const int32_t e1 = exponent_field(M1 * k);
    const int32_t E1 = e1 - 141 > -46 ? e1 - 141 : -46;
    const int32_t L = 126 - exponent_field(M2 * k);
    // The unsigned comparison rejects both ends at once. An infinite or NaN M2 has exponent field
    // 255, so L is -129 and is refused too.
    if (static_cast<uint32_t>(L - 1) > 28u) return false;
    const int32_t Ls = L < 22 ? L : 22;
    f->sh1 = -15 - E1;
    f->R1 = static_cast<int32_t>((uint32_t{1} << (static_cast<uint32_t>(f->sh1) & 31u)) >> 1);
    f->m1 = clamp16(rhalf(M1 * pow2_field(127 - E1)));
    f->m2 = clamp16(rhalf(M2 * pow2_field(Ls + 142)));
    f->o = rhalf((-q) / g);
    // The two shifts add up to Ls: 8 splits into 7 and 1, and 22 into 15 and 7. Only the second
    // one rounds, using rnd as half of its unit.
    f->sh3 = Ls - 15 > 1 ? Ls - 15 : 1;
    f->sh2 = (Ls - f->sh3) & 15;
    f->rnd = 1 << (f->sh3 - 1);
    return true;
}

// The two per-channel constants of one plane.
void channel_constants(const FixedSetup& f, int8_t w, int32_t b, int32_t* Mc, int32_t* Bc) {
    // T is the bias in units 128 times finer than a * w. Subtracting w * 16384 cancels the 128
    // that fixed_element adds to a, and o moves the result into 0..255. Continuing the example of
    // fixed_setup, w = 4 and b = 4 give P = 2, Qv = 512, T = 256, Mc = 256 and Bc = 128.
    const int32_t P = wrap32((int64_t{b} * f.m1 + 16384) >> 15);
    int32_t Qv;
    if (f.sh1 >= 0)
        Qv = wrap32((int64_t{P} + f.R1) >> f.sh1);
    else
        Qv = -f.sh1 >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(P) << -f.sh1);
    const int32_t T = wrap32(int64_t{Qv} - int64_t{w} * 16384 + f.o);
    *Mc = wrap32((int64_t{w} * 128 * f.m2 * 2 + 32768) >> 16);
    *Bc = wrap32((((int64_t{T} * f.m2) >> 14) + 1) >> 1);
}

// Has to match the vector loop of fixed_plane step by step, including the wrap and the 16-bit
// clamp, because it computes the tail. With the constants above, a = 10 gives 138 * 256 + 128 =
// 35456, then 277, then 139 and finally 11, which is (10 * 4 + 4) * 64 / 256.
inline int8_t fixed_element(int8_t a, int32_t Mc, int32_t Bc, const FixedSetup& f) {
    int32_t v = wrap32(int64_t{a + 128} * Mc + Bc) >> f.sh2;
    v = clamp16(v);
    v = (v + f.rnd) >> f.sh3;
    v = v < 0 ? 0 : (v > 255 ? 255 : v);
    return static_cast<int8_t>(v - 128);
}

void fixed_plane(const int8_t* x, int8_t* y, int64_t n, int32_t Mc, int32_t Bc, const FixedSetup& f,
                 bool vector) {
    int64_t i = 0;
    if (vector) {
        const int32x4_t vm = vdupq_n_s32(Mc), vb = vdupq_n_s32(Bc);
        // NEON shifts by a vector go left for positive counts, so the right shifts are passed
        // negated.
        const int32x4_t s2 = vdupq_n_s32(-f.sh2);
        const int16x8_t s3 = vdupq_n_s16(static_cast<int16_t>(-f.sh3));
        const uint8x16_t flip = vdupq_n_u8(0x80);
        for (; i + 16 <= n; i += 16) {
            // a + 128 as an unsigned byte.
            const uint8x16_t u = veorq_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(x + i)), flip);
            const uint16x8_t lo = vmovl_u8(vget_low_u8(u)), hi = vmovl_high_u8(u);
            int32x4_t v[4] = {vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(lo))),
                              vreinterpretq_s32_u32(vmovl_high_u16(lo)),
                              vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(hi))),
                              vreinterpretq_s32_u32(vmovl_high_u16(hi))};
            for (int g = 0; g < 4; ++g) v[g] = vshlq_s32(vmlaq_s32(vb, v[g], vm), s2);
            // Saturating to 16 bits, then the rounding shift, which cannot overflow.
            const int16x8_t h0 = vrshlq_s16(vcombine_s16(vqmovn_s32(v[0]), vqmovn_s32(v[1])), s3);
            const int16x8_t h1 = vrshlq_s16(vcombine_s16(vqmovn_s32(v[2]), vqmovn_s32(v[3])), s3);
            const uint8x16_t r = vcombine_u8(vqmovun_s16(h0), vqmovun_s16(h1));
            // Flipping the top bit again takes the 128 back off, turning 0..255 into -128..127.
            vst1q_u8(reinterpret_cast<uint8_t*>(y + i), veorq_u8(r, flip));
        }
    }
    for (; i < n; ++i) y[i] = fixed_element(x[i], Mc, Bc, f);
}

}  // namespace

int batchnorm2d_int_mode0(const int8_t* x, const BnIntGeometry& g, const int8_t* w,
                          const int32_t* b, int8_t* y, const BnIntScales& s) {
    return two_step<&float_to_int8_away>(x, g, w, b, y, s);
}

int batchnorm2d_int_mode3(const int8_t* x, const BnIntGeometry& g, const int8_t* w,
                          const int32_t* b, int8_t* y, const BnIntScales& s) {
    return two_step<&float_to_int8_rint>(x, g, w, b, y, s);
}

int batchnorm2d_int_mode5(const int8_t* x, const BnIntGeometry& g, const int8_t* w,
                          const int32_t* b, int8_t* y, const BnIntScales& s) {
    // b is added in the units of a * w, so s5 and s7 play no part. With s6 = 64 and s8 = s9 = 16,
    // a = 10, w = 4, b = 6 gives 46 * 0.25 = 11.5, rounded to 12, where the fixed-point mode gives
    // 11.
    const float m = s.s6 / (s.s9 * s.s8);
    per_plane(x, g, w, b, y, [&](const int8_t* xp, int8_t* yp, uint64_t n, int8_t wc, int32_t bc) {
        for (uint64_t i = 0; i < n; ++i) {
            const int32_t v = wrap32(int64_t{xp[i] * wc} + bc);
            yp[i] = float_to_int8_rint(static_cast<float>(v) * m);
        }
    });
    return 0;
}

// Entries have to be found by their mode field, since positions and mode numbers differ. Mode 6
// has another signature and does not fit this table.
const BnIntMode kBnIntModes[] = {
    {0, "batchnorm2d_int_mode0", &batchnorm2d_int_mode0},
    {3, "batchnorm2d_int_mode3", &batchnorm2d_int_mode3},
    {5, "batchnorm2d_int_mode5", &batchnorm2d_int_mode5},
};
const int kBnIntModeCount = sizeof(kBnIntModes) / sizeof(kBnIntModes[0]);

int batchnorm2d_int8_neon(const int8_t* x, int8_t* y, const int8_t* w, const int32_t* b,
                          int32_t width, int32_t height, int32_t channels, int32_t batch, float s9,
                          float s8, float s6) {
    FixedSetup f;
    // Runs before the test for an empty batch, so unusable scales are reported even when there is
    // nothing to compute.
    if (!fixed_setup(s9, s8, s6, &f)) {
        ZV_ERROR("BatchNorm2dInt: scales {}, {} and {} give an output shift outside 1..29", s9, s8,
                 s6);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (batch < 1 || channels < 1) return 0;
    const int64_t plane = int64_t{width} * height;
    // Buffers that start at the same address still use the vector loop, because each block of 16
    // is loaded before it is stored in the same place.
    const int64_t total = plane * channels * batch;
    // Overlapping buffers go element by element, as in-order writes would leave them.
    const bool apart = x == y || x + total <= y || y + total <= x;
    for (int64_t n = 0; n < batch; ++n) {
        for (int32_t c = 0; c < channels; ++c) {
            int32_t Mc, Bc;
            channel_constants(f, w[c], b[c], &Mc, &Bc);
            const int64_t at = (n * channels + c) * plane;
            fixed_plane(x + at, y + at, plane, Mc, Bc, f, apart);
        }
    }
    return 0;
}

}  // namespace zvela
