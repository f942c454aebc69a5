#include "ops/arm/clip_arm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "log.h"
#include "ops/arm/neon.h"
#include "ops/arm/unary_arm.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Int8 bounds saturate before truncation, so a huge bound clamps at the type's limit instead of
// wrapping into an unrelated value. NaN bounds become 0, as the architecture's conversion does.
int8_t int8_bound(float b) {
    if (std::isnan(b)) return 0;
    return static_cast<int8_t>(std::trunc(std::min(127.0f, std::max(-128.0f, b))));
}

int64_t int64_bound(float b) {
    if (std::isnan(b)) return 0;
    if (b >= 9223372036854775808.0f) return std::numeric_limits<int64_t>::max();
    if (b < -9223372036854775808.0f) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(b);
}

// Lane form throughout, remainders included: the tail goes through the same vector operations
// on a padded copy, so NaN data and NaN bounds give the same bits in every position.
void clip_f32(const float* in, float* out, uint64_t n, float lo, float hi) {
    const float32x4_t vlo = vdupq_n_f32(lo), vhi = vdupq_n_f32(hi);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        vst1q_f32(out + i, vminq_f32(vmaxq_f32(vld1q_f32(in + i), vlo), vhi));
        vst1q_f32(out + i + 4, vminq_f32(vmaxq_f32(vld1q_f32(in + i + 4), vlo), vhi));
    }
    for (; i + 4 <= n; i += 4)
        vst1q_f32(out + i, vminq_f32(vmaxq_f32(vld1q_f32(in + i), vlo), vhi));
    if (i < n) {
        float buf[4] = {};
        std::memcpy(buf, in + i, (n - i) * sizeof(float));
        vst1q_f32(buf, vminq_f32(vmaxq_f32(vld1q_f32(buf), vlo), vhi));
        std::memcpy(out + i, buf, (n - i) * sizeof(float));
    }
}

void clip_i8(const int8_t* in, int8_t* out, uint64_t n, int8_t lo, int8_t hi) {
    const int8x16_t vlo = vdupq_n_s8(lo), vhi = vdupq_n_s8(hi);
    uint64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        vst1q_s8(out + i, vminq_s8(vmaxq_s8(vld1q_s8(in + i), vlo), vhi));
        vst1q_s8(out + i + 16, vminq_s8(vmaxq_s8(vld1q_s8(in + i + 16), vlo), vhi));
    }
    for (; i + 16 <= n; i += 16) vst1q_s8(out + i, vminq_s8(vmaxq_s8(vld1q_s8(in + i), vlo), vhi));
    for (; i < n; ++i) out[i] = std::min(std::max(in[i], lo), hi);
}

void clip_i64(const int64_t* in, int64_t* out, uint64_t n, int64_t lo, int64_t hi) {
    for (uint64_t i = 0; i < n; ++i) out[i] = std::min(std::max(in[i], lo), hi);
}

int clip_plain(const Tensor* x, Tensor* y, float hi, float lo) {
    uint64_t n = 0;
    int rc = 0;
    switch (x->dtype) {
        case kFloat32:
            rc = unary_span(x, y, UnaryCount::kStored, sizeof(float), &n);
            if (rc == 0)
                clip_f32(static_cast<const float*>(x->data), static_cast<float*>(y->data), n, lo,
                         hi);
            return rc;
        case kInt8:
            rc = unary_span(x, y, UnaryCount::kStored, 1, &n);
            if (rc == 0)
                clip_i8(static_cast<const int8_t*>(x->data), static_cast<int8_t*>(y->data), n,
                        int8_bound(lo), int8_bound(hi));
            return rc;
        case kInt64:
            rc = unary_span(x, y, UnaryCount::kStored, sizeof(int64_t), &n);
            if (rc == 0)
                clip_i64(static_cast<const int64_t*>(x->data), static_cast<int64_t*>(y->data), n,
                         int64_bound(lo), int64_bound(hi));
            return rc;
        default:
            return ZVELA_NOT_SUPPORTED;
    }
}

// Bytes from the start of the data to the end of the last plane's H x W stored elements.
uint64_t planes_span(const Tensor* t, uint64_t planes, uint64_t hw, uint64_t cstep) {
    return planes == 0 ? 0 : ((planes - 1) * cstep + hw) * t->elem_size;
}

// Channel-aligned rank-4 storage: each (n, c) plane of H x W stored elements of `pack` lanes
// starts at a 16-byte-aligned step; the padding after each plane is left alone.
int clip_aligned(const Tensor* x, Tensor* y, float hi, float lo) {
    const size_t lane = x->dtype == kFloat32 ? sizeof(float) : x->dtype == kInt8 ? 1 : 0;
    if (lane == 0) return ZVELA_NOT_SUPPORTED;
    const ShapeBlock& s = x->shape;
    const uint64_t pack = x->pack ? x->pack : 1;
    if (s.rank != 4 || !shape_equal(&s, &y->shape) || x->elem_size == 0 ||
        pack * lane != x->elem_size || y->elem_size != x->elem_size || y->pack != x->pack ||
        y->dtype != x->dtype) {
        ZV_ERROR("Clip: channel-aligned input {} and output {} do not match",
                 x->name ? x->name : "", y->name ? y->name : "");
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint64_t planes = uint64_t(s.dims[0]) * s.dims[1];
    const uint64_t hw = uint64_t(s.dims[2]) * s.dims[3];
    const uint64_t esize = x->elem_size;
    const uint64_t cstep = ((hw * esize + 15) / 16 * 16) / esize;
    const uint64_t span = planes_span(x, planes, hw, cstep);
    if (span > tensor_span_bytes(x) || span > tensor_span_bytes(y)) {
        ZV_ERROR("Clip: channel-aligned planes of {} span {} bytes, storage holds less",
                 x->name ? x->name : "", span);
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint8_t* in = static_cast<const uint8_t*>(x->data);
    uint8_t* out = static_cast<uint8_t*>(y->data);
    // The lanes of one stored element are consecutive channels of the same position.
    const uint64_t lanes = hw * pack;
    for (uint64_t p = 0; p < planes; ++p) {
        const uint64_t at = p * cstep * esize;
        if (lane == sizeof(float))
            clip_f32(reinterpret_cast<const float*>(in + at), reinterpret_cast<float*>(out + at),
                     lanes, lo, hi);
        else
            clip_i8(reinterpret_cast<const int8_t*>(in + at), reinterpret_cast<int8_t*>(out + at),
                    lanes, int8_bound(lo), int8_bound(hi));
    }
    return 0;
}

}  // namespace

int clip_arm(const Tensor* input, Tensor* output, float max, float min) {
    return input->aligned == 1 ? clip_aligned(input, output, max, min)
                               : clip_plain(input, output, max, min);
}

}  // namespace zvela
