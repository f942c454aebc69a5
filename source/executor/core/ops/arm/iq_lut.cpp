/*
 * Applies iqSigmoid and iqTanh by computing the result for all 256 input bytes first and then
 * mapping the tensor through that array, so the cost per element does not depend on the
 * arithmetic. The map is built either in floating point or by integer-style steps that turn a code
 * into a table index, read the entry and requantise it. A map that cannot be built ends the call
 * before the output is touched. The map is local to each call, so nothing carries over between
 * tensors.
 */
#include "ops/arm/iq_lut.h"

#include <cmath>
#include <cstring>

#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/neon.h"
#include "rounding.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// What the two tables describe, as data: lut_params_by_kind and the pipelines read this list.
struct LutKindInfo {
    const char* name;
    float hi, lo;
    // This points at the table pointer rather than the table, so the table's address is read when
    // a map is built, not when the list is initialised.
    const int32_t* const* table;
    int32_t out_offset;  // added to the requantised value (the sigmoid's codes are unsigned)
};
// The list is indexed directly by kind, so its order must match kLutSigmoid and kLutTanh.
const LutKindInfo kLutKinds[] = {
    {"iqSigmoid", 5.8f, -5.8f, &sigmoid_lut_table, -128},
    {"iqTanh", 3.02f, -3.02f, &tanh_lut_table, 0},
};

int64_t clamp_int32(double r) {
    // The limits are tested in double because casting an out-of-range double to an integer is
    // undefined.
    if (r <= -2147483648.0) return INT32_MIN;
    if (r >= 2147483647.0) return INT32_MAX;
    return static_cast<int64_t>(r);
}

// The shift count wraps modulo 64, so 3 gives 8 and 64 gives 1.
double pow2_mod64(uint64_t s) { return static_cast<double>(uint64_t{1} << (s & 63u)); }

int64_t wrap_mul(int64_t v, int16_t m) {
    // Multiplying as unsigned makes an overflow wrap modulo 2^64 instead of being undefined;
    // widening m through int64_t first preserves its sign.
    return static_cast<int64_t>(static_cast<uint64_t>(v) * static_cast<uint64_t>(int64_t{m}));
}

// Maps every element of x through the byte map of its kind.
int run_map(const Tensor* x, Tensor* y, const IqByteMap map, const char* op) {
    const uint64_t n = tensor_count(x);
    if (!tensor_holds_bytes(x, n, op, "input") || !tensor_holds_bytes(y, n, op, "output"))
        return ZVELA_SHAPE_DISAGREES;
    if (n != 0)
        iq_apply_byte_map(static_cast<const uint8_t*>(x->data), static_cast<uint8_t*>(y->data), n,
                          map);
    return 0;
}

int lut_run(int32_t kind, const Tensor* x, Tensor* y, const IqActivationAttr* attr) {
    IqByteMap map;
    const int rc = iq_lut_byte_map(kind, *attr, map);
    return rc != 0 ? rc : run_map(x, y, map, kLutKinds[kind].name);
}

int float_run(const Tensor* x, Tensor* y, bool rint) {
    IqByteMap map;
    // The scales come from the tensors here, whereas lut_run takes them from the attribute record.
    if (iq_sigmoid_float_byte_map(x->scale, y->scale, y->dtype, rint, map) != 0) {
        ZV_ERROR("iqSigmoid: output type {} is neither int8 nor uint8", dtype_name(y->dtype));
        return -1;
    }
    return run_map(x, y, map, "iqSigmoid");
}

}  // namespace

void lut_params_default(LutParams* p) {
    p->in_range = 32768;
    p->out_range = 32767;
    p->out_max = 1.0f;
    // Multiplier 1 with shift 0 and offset 0 leaves an index unchanged until lut_input_multiplier
    // replaces them.
    p->multiplier = 1;
    p->shift = 0;
    p->offset = 0;
}

// Needs in_range, hi and lo to be set first. For the sigmoid the step is 32768 / 11.6, about
// 2824.8 index units per unit of input, and the symmetric range puts the centre at 0.
void lut_params_derive(LutParams* p) {
    p->step = static_cast<float>(p->in_range) / (p->hi - p->lo);
    p->centre = (p->hi + p->lo) * 0.5f;
}

namespace {
LutParams lut_params_of(const LutKindInfo& k) {
    LutParams p{};
    lut_params_default(&p);
    p.out_max = 1.0f;
    p.hi = k.hi;
    p.lo = k.lo;
    lut_params_derive(&p);
    return p;
}
}  // namespace

LutParams lut_params_sigmoid() { return lut_params_of(kLutKinds[kLutSigmoid]); }
LutParams lut_params_tanh() { return lut_params_of(kLutKinds[kLutTanh]); }

LutParams lut_params_by_kind(int32_t kind) {
    if (kind == kLutSigmoid || kind == kLutTanh) return lut_params_of(kLutKinds[kind]);
    // An unknown kind gets the defaults, with its range, step and centre left at zero.
    LutParams p{};
    lut_params_default(&p);
    return p;
}

// Expresses v as mantissa / 2^shift with a 16-bit mantissa, taking e so that the magnitude of v /
// 2^e lies from 0.5 up to 1. For 0.75, e is 0 and the result is 24576 with shift 15. On failure
// neither output is written.
bool float_to_q15(int16_t* mantissa, uint32_t* shift, float v) {
    if (v == 0.0f) {
        *mantissa = 0;
        *shift = 0;
        return true;
    }
    if (!std::isfinite(v)) return false;
    const float lg = std::floor(std::log2(std::fabs(v))) + 1.0f;
    if (lg > 15.0f) return false;
    const int32_t e = static_cast<int32_t>(lg);
    const double m = std::rint(std::ldexp(1.0, 15 - e) * static_cast<double>(v));
    // Rounding can carry the mantissa up to 32768, which int16_t cannot hold. Halving it and
    // shifting one less keeps the value: 0.99999 becomes 16384 with shift 14.
    if (m == 32768.0 || m < -32768.0) {
        // A value within half a unit of 32768 would need a negative shift.
        if (e > 14) return false;
        *mantissa = static_cast<int16_t>(static_cast<int32_t>(m) >> 1);
        *shift = static_cast<uint32_t>(14 - e);
    } else {
        *mantissa = static_cast<int16_t>(m);
        *shift = static_cast<uint32_t>(15 - e);
    }
    return true;
}

int64_t fixed_requantize(int64_t v, int16_t m, uint64_t s, int32_t c) {
    // The offset is added after the division, in output units, and ties round to even: v = 3, m =
    // 1, s = 1 and c = 0 give 2.
    return clamp_int32(std::rint(static_cast<double>(wrap_mul(v, m)) / pow2_mod64(s)) + c);
}

int64_t fixed_lut_index(int64_t v, int16_t m, uint64_t s, int32_t c) {
    // Unlike in fixed_requantize, the offset is subtracted before the division, so it is expressed
    // in units of the product.
    const int64_t t = static_cast<int64_t>(static_cast<uint64_t>(wrap_mul(v, m)) - uint64_t(c));
    return clamp_int32(std::rint(static_cast<double>(t) / pow2_mod64(s)));
}

// The table is a flat run of key and value pairs whose keys rise by one, so with first = -4, key
// -2 is found at word 5. Keys outside the range take the value at the nearer end.
int32_t lut_lookup(const int32_t* table, int32_t words, int32_t k, int32_t first, int32_t last) {
    if (k <= first) return table[1];
    if (k < last) return table[2 * static_cast<int64_t>(k - first) + 1];
    return table[words - 1];
}

int32_t lut_index_lookup(const int32_t* table, int32_t words, int32_t code, int16_t m, uint64_t s,
                         int32_t offset) {
    const int64_t k = fixed_lut_index(code, m, s, offset);
    return lut_lookup(table, words, static_cast<int32_t>(k), table[0], table[words - 2]);
}

bool lut_input_multiplier(LutParams* p, int32_t k, float s) {
    // The centre and k are folded into one offset, since m * q - m * (centre / s + k) equals m *
    // (q - k - centre / s). The fields of p change only once both steps have succeeded.
    const double d = static_cast<double>(p->centre / s) + k;
    int16_t m;
    uint32_t sh;
    if (!float_to_q15(&m, &sh, s * p->step)) return false;
    const double off = std::rint(m * d);
    if (!std::isfinite(off)) return false;
    p->multiplier = m;
    p->shift = sh;
    p->offset = clamp_int32(off);
    return true;
}

bool lut_input_params(LutParams* p, int32_t k, float s, int16_t* m, uint32_t* shift,
                      int64_t* offset) {
    if (!lut_input_multiplier(p, k, s)) return false;
    *m = p->multiplier;
    *shift = p->shift;
    *offset = p->offset;
    return true;
}

double lut_output_step(const LutParams& p) { return 1.0 / p.out_range / p.out_max; }

IqActivationAttr iq_activation_read_attr(const uint8_t* record) {
    IqActivationAttr a;
    std::memcpy(&a.out_scale, record, 4);
    std::memcpy(&a.in_scale, record + 4, 4);
    a.mode = record[8];
    return a;
}

int iq_lut_byte_map(int32_t kind, const IqActivationAttr& attr, IqByteMap map) {
    const LutKindInfo& info = kLutKinds[kind];
    if (attr.mode != 5) {
        ZV_ERROR("{}: the table pipeline needs mode 5, not {}", info.name, attr.mode);
        return ZVELA_NOT_SUPPORTED;
    }
    // The record's scales count codes per real unit, so the inverse is the real value of one code:
    // with in_scale 16, code 8 means 0.5.
    const float a = 1.0f / attr.in_scale;
    const float b = 1.0f / attr.out_scale;
    LutParams p = lut_params_by_kind(kind);
    int16_t m_in, m_out;
    uint32_t s_in, s_out;
    int64_t o_in;
    const bool in_ok = lut_input_params(&p, 0, a, &m_in, &s_in, &o_in);
    const float w = static_cast<float>(lut_output_step(p) / static_cast<double>(b));
    if (!in_ok || !float_to_q15(&m_out, &s_out, w)) {
        ZV_ERROR("{}: scales in {} and out {} give no Q15 multiplier", info.name, attr.in_scale,
                 attr.out_scale);
        return ZVELA_BAD_ARGUMENT;
    }
    const int32_t* table = *info.table;
    const int32_t offset = static_cast<int32_t>(o_in);
    for (int u = 0; u < 256; ++u) {
        // The map is indexed by bit pattern, so entry 200 holds the result for input code -56.
        const int32_t q = static_cast<int8_t>(u);
        const int32_t t = lut_index_lookup(table, kLutWords, q, m_in, s_in, offset);
        const int64_t r = fixed_requantize(t, m_out, s_out, info.out_offset);
        // The offset is already inside r, so clamping happens in the int8 range and the offset is
        // then taken off again. For the sigmoid, a requantised 200 gives r = 72 and is stored as
        // 200; with offset 0 the code stays signed.
        const int64_t lo = info.out_offset == 0 ? -128 : 0;
        const int64_t v = r < -128 ? lo : (r >= 127 ? lo + 255 : r - info.out_offset);
        map[u] = static_cast<uint8_t>(v);
    }
    return 0;
}

int iq_sigmoid_float_byte_map(float x_scale, float y_scale, uint16_t y_type, bool rint,
                              IqByteMap map) {
    if (y_type != kInt8 && y_type != kUInt8) return -1;
    const float inv = 1.0f / x_scale;
    for (int u = 0; u < 256; ++u) {
        const float q = static_cast<float>(static_cast<int8_t>(u));
        // Code 0 gives half of y_scale: with y_scale 5 that is 2.5, which becomes 2 with rint and
        // 3 without.
        const float v = (1.0f / (std::exp(-(inv * q)) + 1.0f)) * y_scale;
        if (y_type == kInt8) {
            map[u] = static_cast<uint8_t>(rint ? float_to_int8_rint(v) : float_to_int8_round(v));
        } else if (v > 255.0f) {
            map[u] = 255;
        } else if (rint) {
            // Written as a comparison, the lower clamp also turns NaN into 0.
            map[u] = static_cast<uint8_t>(float_to_int32_sat(std::rint(v > 0.0f ? v : 0.0f)));
        } else {
            map[u] = v < 0.0f ? 0 : static_cast<uint8_t>(float_to_int32_sat(v + 0.5f));
        }
    }
    return 0;
}

void iq_apply_byte_map(const uint8_t* x, uint8_t* y, uint64_t n, const IqByteMap map) {
    uint8x16x4_t t[4];
    for (int j = 0; j < 4; ++j)
        for (int r = 0; r < 4; ++r) t[j].val[r] = vld1q_u8(map + 64 * j + 16 * r);
    const uint8x16_t step = vdupq_n_u8(64);
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint8x16_t idx = vld1q_u8(x + i);
        // A table lookup returns 0 for indices above 63, and the extended form below keeps the
        // lane instead, so each pass fills only its own quarter of the map. Byte 70 misses at
        // first, becomes 6 and reads map[70], then wraps to 198 and 134 and is left alone.
        uint8x16_t r = vqtbl4q_u8(t[0], idx);
#pragma GCC unroll 3
        for (int j = 1; j < 4; ++j) {
            idx = vsubq_u8(idx, step);
            r = vqtbx4q_u8(r, t[j], idx);
        }
        vst1q_u8(y + i, r);
    }
    for (; i < n; ++i) y[i] = map[x[i]];
}

int iq_sigmoid_float(const Tensor* x, Tensor* y) { return float_run(x, y, false); }
int iq_sigmoid_float_rint(const Tensor* x, Tensor* y) { return float_run(x, y, true); }

int iq_sigmoid_lut(const Tensor* x, Tensor* y, const IqActivationAttr* attr) {
    return lut_run(kLutSigmoid, x, y, attr);
}

int iq_tanh_lut(const Tensor* x, Tensor* y, const IqActivationAttr* attr) {
    return lut_run(kLutTanh, x, y, attr);
}

int iq_sigmoid_arm(const Tensor* x, Tensor* y, const IqActivationAttr* attr) {
    if (x->dtype != kInt8) {
        ZV_ERROR("iqSigmoid: input type {} is not int8", dtype_name(x->dtype));
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    // Modes 0 and 3 ignore the scales in the attribute; only mode 5 passes it on.
    switch (attr->mode) {
        case 0:
            return iq_sigmoid_float(x, y);
        case 3:
            return iq_sigmoid_float_rint(x, y);
        case 5:
            return iq_sigmoid_lut(x, y, attr);
        default:
            ZV_ERROR("iqSigmoid: rounding mode {} not supported", attr->mode);
            return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
}

}  // namespace zvela
