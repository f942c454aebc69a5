/*
 * Converts tensor data between float or int32 values and 8-bit codes. A scale here counts codes
 * per unit, so quantising multiplies by it, dequantising multiplies by its reciprocal, and moving
 * between two scales multiplies by new over old. The tensor entry points check types, scales and
 * room before they write any element, then mostly hand one multiplier and a rounding mode to
 * round_all, which works in blocks of eight with a scalar tail. The offset mode instead runs its
 * own integer arithmetic per element, and the signed/unsigned conversion just flips the top bit.
 */
#include "ops/arm/quantize.h"

#include <cmath>
#include <cstring>

#include "dtype.h"
#include "log.h"
#include "ops/arm/neon.h"
#include "rounding.h"
#include "tensor_helpers.h"

namespace zvela {
namespace {

// The modes differ only on ties: 2.5 gives 3, 2 and 3 in the order listed, and -2.5 gives -3, -2
// and -2.
enum class Round { kAway, kEven, kFloorHalf };

// Rounds v * m for eight lanes in the mode's vector conversion, narrowing with saturation.
// The floor-half lanes round the product and the added half separately.
inline void round8(const float* v, float m, Round r, int8_t* out) {
    const float32x4_t vm = vdupq_n_f32(m);
    const float32x4_t lo = vmulq_f32(vld1q_f32(v), vm);
    const float32x4_t hi = vmulq_f32(vld1q_f32(v + 4), vm);
    int32x4_t a, b;
    if (r == Round::kAway) {
        a = vcvtaq_s32_f32(lo);
        b = vcvtaq_s32_f32(hi);
    } else if (r == Round::kEven) {
        a = vcvtnq_s32_f32(lo);
        b = vcvtnq_s32_f32(hi);
    } else {
        const float32x4_t half = vdupq_n_f32(0.5f);
        a = vcvtmq_s32_f32(vaddq_f32(lo, half));
        b = vcvtmq_s32_f32(vaddq_f32(hi, half));
    }
    // Narrowing in two saturating steps clamps large results to -128 or 127 instead of wrapping
    // them.
    vst1_s8(out, vqmovn_s16(vcombine_s16(vqmovn_s32(a), vqmovn_s32(b))));
}

// The one-by-one remainder: floor-half forms v * m + 0.5 with one rounding.
inline int8_t round1(float v, float m, Round r) {
    if (r == Round::kAway) return float_to_int8_round(v * m);
    if (r == Round::kEven) return float_to_int8_rint(v * m);
    return saturate_int8(float_to_int32_sat(std::floor(std::fma(v, m, 0.5f))));
}

// Integer elements are widened to float block by block, so int32 values beyond 24 bits are rounded
// once before the multiply. A block is read in full before its eight bytes are stored, so y may
// start at the same address as x.
template <class T>
void round_all(const T* x, uint64_t n, float m, Round r, int8_t* y) {
    uint64_t i = 0;
    float block[8];
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) block[k] = static_cast<float>(x[i + k]);
        round8(block, m, r, y + i);
    }
    for (; i < n; ++i) y[i] = round1(static_cast<float>(x[i]), m, r);
}

template <>
void round_all<float>(const float* x, uint64_t n, float m, Round r, int8_t* y) {
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) round8(x + i, m, r, y + i);
    // In floor-half mode the tail can differ from the lanes in rare cases, so cutting an array at
    // a point that is not a multiple of eight may change results.
    for (; i < n; ++i) y[i] = round1(x[i], m, r);
}

// The quantisers store one byte per element: the output needs n elements and n bytes behind
// them (an element type the vocabulary does not know spans no bytes).
bool holds(const Tensor* t, uint64_t n, const char* op) {
    if (tensor_count(t) >= n && tensor_span_bytes(t) >= n) return true;
    ZV_ERROR("{}: output {} holds {} elements in {} bytes, {} needed", op, t->name ? t->name : "",
             tensor_count(t), tensor_span_bytes(t), n);
    return false;
}

uint32_t float_bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

// Picks the conversion from the input type. Combinations it does not serve return -1 without a log
// line; attr[1], the rounding mode, matters only for float input.
int quantize_linear_arm(const Tensor* x, const Tensor* y_scale, Tensor* y, const uint8_t* attr) {
    static const char* op = "QuantizeLinear";
    if (attr[0] != 8) return -1;
    const uint64_t n = tensor_count(x);
    if (x->dtype == kInt8) {
        if (y->dtype != kInt8) return -1;
        float s;
        if (!tensor_first_float(y_scale, &s, op)) return ZVELA_BAD_ARGUMENT;
        if (!holds(y, n, op)) return ZVELA_SHAPE_DISAGREES;
        if (n == 0) return 0;
        // Equal scales make the multiplier 1, so the codes are copied; memmove allows x and y to
        // overlap.
        if (x->scale == s) {
            std::memmove(y->data, x->data, n);
            return 0;
        }
        // With x->scale 10 and a new scale of 5 the multiplier is 0.5, and code 7 becomes 3.5,
        // then 4.
        round_all(static_cast<const int8_t*>(x->data), n, s / x->scale, Round::kAway,
                  static_cast<int8_t*>(y->data));
        return 0;
    }
    if ((x->dtype != kFloat32 && x->dtype != kInt32) || y_scale->dtype != kFloat32) return -1;
    float s;
    if (!tensor_first_float(y_scale, &s, op)) return ZVELA_BAD_ARGUMENT;
    if (x->dtype == kInt32) {
        // Int32 codes round half away from zero whatever the mode.
        if (!holds(y, n, op)) return ZVELA_SHAPE_DISAGREES;
        const int32_t* src = static_cast<const int32_t*>(x->data);
        int8_t* dst = static_cast<int8_t*>(y->data);
        for (uint64_t i = 0; i < n; ++i)
            dst[i] = float_to_int8_round(static_cast<float>(src[i]) * s);
        return 0;
    }
    if (y->dtype != kInt8) {
        ZV_ERROR("{}: float input needs an int8 output, not {}", op, dtype_name(y->dtype));
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    Round r;
    switch (attr[1]) {
        case kQuantizeRoundAway:
            r = Round::kAway;
            break;
        case kQuantizeRoundEven:
            r = Round::kEven;
            break;
        case kQuantizeFloorHalf:
            r = Round::kFloorHalf;
            break;
        case kQuantizeOffset:
            // Leaves before the room check below because the offset path makes its own checks, and
            // it accepts an empty input without reading the scale.
            return quantize_linear_offset_arm(x, y_scale, y, attr);
        default:
            ZV_ERROR("{}: rounding mode {} not supported", op, attr[1]);
            return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (!holds(y, n, op)) return ZVELA_SHAPE_DISAGREES;
    round_all(static_cast<const float*>(x->data), n, s, r, static_cast<int8_t*>(y->data));
    return 0;
}

int quantize_linear_offset_arm(const Tensor* x, const Tensor* y_scale, Tensor* y,
                               const uint8_t* attr) {
    static const char* op = "QuantizeLinear";
    if (attr[0] != 8 || x->dtype != kFloat32 || y_scale->dtype != kFloat32 ||
        attr[1] != kQuantizeOffset)
        return -1;
    const uint64_t n = tensor_count(x);
    if (n == 0) return 0;
    float s;
    if (!tensor_first_float(y_scale, &s, op)) return ZVELA_BAD_ARGUMENT;
    if (!holds(y, n, op)) return ZVELA_SHAPE_DISAGREES;

    // The represented range is -a to a, and c is its width 2a stretched by k, so that c spans 256
    // code steps. With s = 1, a is 127.5 and c is 256.
    const float a = 255.0f / (s + s);
    float k;
    const uint32_t k_bits = 0x3F808081u;
    std::memcpy(&k, &k_bits, sizeof k);
    const float c = (a + a) * k;
    const uint32_t ab = float_bits(a);
    const int32_t e_a = static_cast<int32_t>((ab >> 23) & 0xFFu);
    const uint32_t m_a = (ab & 0x7FFFFFu) | 0x800000u;
    const uint32_t cb = float_bits(c);
    // All terms share one fixed-point unit, set by c's exponent plus 4, which leaves c as the
    // 20-bit integer m_c. Its top bit is forced on, so the division for r never sees zero.
    const int32_t big_e = static_cast<int32_t>((cb >> 23) & 0xFFu) + 4;
    const uint32_t m_c = ((cb >> 4) & 0x7FFFFu) | 0x80000u;
    const uint32_t r = 0xFFFFFFFFu / m_c;
    const int32_t d = big_e - e_a;
    // Brings a to the shared unit; for finite normal values d is 5 or 6. With s = 1, d is 6 and
    // big_a is 16711680 >> 6 = 261120.
    const uint32_t big_a = d < 24 ? m_a >> (static_cast<uint32_t>(d) & 31u) : 0u;
    // One code step is m_c / 256, so m_c >> 9 adds half a step for rounding. With s = 1 that is
    // 1024, and big_k is 262144.
    const uint32_t big_k = big_a + (m_c >> 9);

    const float* src = static_cast<const float*>(x->data);
    int8_t* dst = static_cast<int8_t*>(y->data);
    for (uint64_t i = 0; i < n; ++i) {
        const float v = src[i];
        const uint32_t vb = float_bits(v);
        const int32_t e_v = static_cast<int32_t>((vb >> 23) & 0xFFu);
        const uint32_t m_v = (vb & 0x7FFFFFu) | 0x800000u;
        // Aligns v's mantissa with the shared unit. The right shift is capped at 31 because
        // shifting by 32 or more is undefined, and 24 or more already leaves zero.
        const int32_t sh = big_e - e_v;
        uint32_t f =
            sh >= 0 ? m_v >> (sh < 31 ? sh : 31) : m_v << (static_cast<uint32_t>(-sh) & 31u);
        // The sign is applied after the shift, so magnitudes are truncated toward zero; unsigned
        // negation gives the two's complement bits.
        if (v < 0.0f) f = 0u - f;
        const int64_t t = static_cast<int32_t>(big_k + f);
        // Multiplying by r, about 2^32 / m_c, and shifting by 24 divides by one code step; the
        // product needs 64 bits. With s = 1 and v = 0, 262144 * 8191 >> 24 is 127, stored as -1.
        const int64_t q = (t * static_cast<int64_t>(r)) >> 24;
        dst[i] = q < 0 ? int8_t{-128} : static_cast<int8_t>((q < 255 ? q : 255) - 128);
    }
    return 0;
}

// target names the output type, and the input must be the other 8-bit type. Both directions share
// one operation, since adding 128 modulo 256 equals flipping the top bit: unsigned 200 becomes 72,
// and signed -128 becomes 0.
int quantize_convert_int8(const Tensor* x, Tensor* y, uint32_t target) {
    uint32_t want;
    if (target == kUInt8)
        want = kInt8;
    else if (target == kInt8)
        want = kUInt8;
    else
        return -1;
    if (x->dtype != want) {
        std::puts("cast: do not support!");
        return -1;
    }
    const uint64_t n = tensor_count(x);
    if (!holds(y, n, "QuantizeConvert")) return ZVELA_SHAPE_DISAGREES;
    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    uint64_t i = 0;
    const uint8x16_t flip = vdupq_n_u8(0x80);
    // Buffers less than 16 bytes apart, unless identical, take the byte loop: a 16-byte load could
    // otherwise read bytes that the forward byte order would already have overwritten.
    const bool apart = src + 16 <= dst || dst + 16 <= src || src == dst;
    if (apart)
        for (; i + 16 <= n; i += 16) vst1q_u8(dst + i, vaddq_u8(vld1q_u8(src + i), flip));
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] ^ 0x80u);
    return 0;
}

// The reciprocal is formed once, so a result may differ in the last bit from a true division. With
// scale 4, code 6 becomes 1.5.
int dequantize_int8(const int8_t* src, float* dst, uint64_t n, float scale) {
    const float inv = 1.0f / scale;
    for (uint64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * inv;
    return 0;
}

int dequantize_uint8(const uint8_t* src, float* dst, uint64_t n, float scale) {
    const float inv = 1.0f / scale;
    for (uint64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * inv;
    return 0;
}

// Values beyond 24 bits are rounded on conversion to float, before the multiply.
int dequantize_int32(const int32_t* src, float* dst, uint64_t n, float scale) {
    const float inv = 1.0f / scale;
    for (uint64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * inv;
    return 0;
}

int requantize_linear_arm(const Tensor* x, const Tensor* in_scale, const Tensor* out_scale,
                          Tensor* y, const uint8_t* attr) {
    static const char* op = "RequantizeLinear";
    if (x->dtype != kInt32 && x->dtype != kInt8) {
        ZV_ERROR("{}: input type {} not supported", op, dtype_name(x->dtype));
        return ZVELA_NOT_SUPPORTED;
    }
    if (in_scale->dtype != kFloat32 || out_scale->dtype != kFloat32) return -1;
    float s_in, s_out;
    if (!tensor_first_float(in_scale, &s_in, op) || !tensor_first_float(out_scale, &s_out, op))
        return ZVELA_BAD_ARGUMENT;
    // The capacity must be taken before y receives x's shape; afterwards the count would describe
    // x and the room check could not fail. Later refusals leave y with the new shape.
    const uint64_t room = tensor_count(y);
    y->shape = x->shape;
    if (y->dtype != kInt8) {
        ZV_ERROR("{}: output type {} not supported", op, dtype_name(y->dtype));
        return ZVELA_NOT_SUPPORTED;
    }
    const uint64_t n = tensor_count(x);
    if (room < n) {
        ZV_ERROR("{}: output holds {} elements, {} needed", op, room, n);
        return ZVELA_SHAPE_DISAGREES;
    }
    // With s_in 200 and s_out 50 the multiplier is 0.25, so code 10 becomes 2.5, then 2 under half
    // to even.
    const float m = s_out / s_in;
    // The mode here is a 32-bit field at byte 4, unlike the single byte at attr[1] used for
    // quantising; memcpy avoids an alignment requirement on attr.
    uint32_t mode;
    std::memcpy(&mode, attr + 4, sizeof mode);
    // Unrecognised modes fall back to half to even rather than being refused.
    Round r = Round::kEven;
    if (mode == kQuantizeRoundAway) r = Round::kAway;
    // Int32 accumulators round half to even in mode 4 as well.
    if (mode == kQuantizeFloorHalf && x->dtype == kInt8) r = Round::kFloorHalf;
    int8_t* dst = static_cast<int8_t*>(y->data);
    if (x->dtype == kInt8)
        round_all(static_cast<const int8_t*>(x->data), n, m, r, dst);
    else
        round_all(static_cast<const int32_t*>(x->data), n, m, r, dst);
    return 0;
}

}  // namespace zvela
