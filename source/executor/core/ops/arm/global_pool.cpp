/*
 * Reduces each channel plane of a 4-D tensor to one value: its mean, its maximum or its p-norm.
 * plan checks types, packing and output size and works out where planes lie; for_each_plane then
 * hands each plane to a kernel together with its result index. The average and max entries send
 * plain tensors to the nopack kernels and packed or channel-aligned ones to the pack kernels. In a
 * packed tensor a plane interleaves 4 float32 or 8 int8 channels, which are pooled side by side in
 * vector lanes.
 */
#include "ops/arm/global_pool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "channel_layout.h"
#include "layout_helpers.h"
#include "log.h"
#include "ops/arm/neon.h"

namespace zvela {

namespace {

// Geometry in stored elements. When packed, a stored element is a group of values, one per
// channel, so C counts groups: float32 with pack 4 has eb = 16.
struct Planes {
    int32_t N, C, H, W;
    int64_t count;  // values (stored elements) per plane
    uint64_t step;  // stored elements from one plane to the next
    uint32_t eb;    // bytes of a stored element
};

// Fills p for the kernels, which may use it only when 0 is returned. Rank, type and pack are
// checked before the shape is read.
int plan(const Tensor* X, const Tensor* Y, bool packed, Planes* p, const char* op) {
    if (X->shape.rank != 4 || (X->dtype != kFloat32 && X->dtype != kInt8) || Y->dtype != X->dtype) {
        ZV_ERROR("{}: pools 4-D float32 or int8 tensors (input type {} rank {}, output type {})",
                 op, X->dtype, X->shape.rank, Y->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const uint32_t vector_pack = X->dtype == kFloat32 ? 4 : 8;
    // Callers that pass packed = false are laid out as pack 1 whatever X->pack says.
    const uint32_t pack = packed ? X->pack : 1;
    if (packed && pack != 1 && pack != vector_pack) {
        ZV_ERROR("{}: no kernel for pack {} of type {}", op, X->pack, X->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    p->N = static_cast<int32_t>(X->shape.dims[0]);
    p->C = static_cast<int32_t>(X->shape.dims[1]);
    p->H = static_cast<int32_t>(X->shape.dims[2]);
    p->W = static_cast<int32_t>(X->shape.dims[3]);
    p->count = static_cast<int64_t>(X->shape.dims[2]) * X->shape.dims[3];
    p->eb = static_cast<uint32_t>(dtype_width(X->dtype)) * pack;
    // Aligned tensors may hold padding after a plane, so step can exceed count; only count
    // elements are pooled. Swapping the two would read the padding or start planes in the wrong
    // place.
    p->step = X->aligned == 1 ? aligned_cstep(X->shape.dims[3], X->shape.dims[2], p->eb)
                              : static_cast<uint64_t>(p->count);
    // An elem_size of 0 is accepted; any other value must agree with the width derived from type
    // and pack.
    if (packed && X->elem_size && X->elem_size != p->eb) return ZVELA_NOT_SUPPORTED;
    // One stored element per plane: N = 1, C = 8 and float32 with pack 4 need 1 * 8 * 16 = 128
    // bytes.
    const uint64_t need = static_cast<uint64_t>(X->shape.dims[0]) * X->shape.dims[1] * p->eb;
    if (need > tensor_span_bytes(Y)) {
        ZV_ERROR("{}: output holds {} bytes, the results need {}", op, tensor_span_bytes(Y), need);
        return ZVELA_SHAPE_DISAGREES;
    }
    return 0;
}

// Calls f(plane data, result index) for every plane in (n, c) order.
template <class F>
void for_each_plane(const Tensor* X, const Planes& p, F f) {
    const uint8_t* base = static_cast<const uint8_t*>(X->data);
    const int64_t planes = static_cast<int64_t>(p.N) * p.C;
    // q is widened before the multiplications so that byte offsets of large tensors do not
    // overflow 32 bits.
    for (int64_t q = 0; q < planes; ++q) f(base + static_cast<uint64_t>(q) * p.step * p.eb, q);
}

// Planes of at most this many int8 values have sums below 2^24.
constexpr int64_t kExactIntSums = 131072;

// The cast to int32_t drops the fraction: a sum of -7 over 2 values is -3.5 and gives -3. An empty
// plane gives 0 rather than a division by zero.
int8_t mean_to_int8(float sum, int64_t count) {
    // The mean of int8 values fits a byte; truncated toward zero.
    return count ? static_cast<int8_t>(static_cast<int32_t>(sum / static_cast<float>(count))) : 0;
}

}  // namespace

// Values are added one by one in storage order; regrouping the sum would change float rounding and
// so the result's last bits.
void globalaveragepool_nopack_f32(const float* in, float* out, int32_t N, int32_t C, int32_t H,
                                  int32_t W) {
    const int64_t n = static_cast<int64_t>(H) * W;
    for (int64_t q = 0; q < static_cast<int64_t>(N) * C; ++q) {
        const float* v = in + q * n;
        float s = 0.0f;
        for (int64_t i = 0; i < n; ++i) s += v[i];
        out[q] = n ? s / static_cast<float>(n) : 0.0f;
    }
}

// The sum is kept in float, so once it passes 2^24 each addition may round. The packed int8 kernel
// reproduces this behaviour for its large planes.
void globalaveragepool_nopack_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                   int32_t W) {
    const int64_t n = static_cast<int64_t>(H) * W;
    for (int64_t q = 0; q < static_cast<int64_t>(N) * C; ++q) {
        const int8_t* v = in + q * n;
        float s = 0.0f;
        for (int64_t i = 0; i < n; ++i) s += static_cast<float>(v[i]);
        out[q] = mean_to_int8(s, n);
    }
}

// The kernels below step by H * W and ignore p.step, so planes must lie back to back;
// globalaveragepool_arm sends only unaligned tensors here.
int globalaveragepool_nopack_arm(const Tensor* X, Tensor* Y) {
    if (X->dtype != kFloat32 && X->dtype != kInt8) {
        ZV_FATAL("do not support data type!\n");
        return ZVELA_NOT_SUPPORTED;
    }
    Planes p;
    if (const int rc = plan(X, Y, false, &p, "GlobalAveragePool")) return rc;
    if (X->dtype == kFloat32)
        globalaveragepool_nopack_f32(static_cast<const float*>(X->data),
                                     static_cast<float*>(Y->data), p.N, p.C, p.H, p.W);
    else
        globalaveragepool_nopack_int8(static_cast<const int8_t*>(X->data),
                                      static_cast<int8_t*>(Y->data), p.N, p.C, p.H, p.W);
    return 0;
}

int globalaveragepool_pack_f32(const Tensor* X, Tensor* Y) {
    Planes p;
    if (const int rc = plan(X, Y, true, &p, "GlobalAveragePool")) return rc;
    // One value per plane: the pooled plane is 1 x 1.
    if (Y->shape.rank == 4) Y->shape.dims[2] = Y->shape.dims[3] = 1;
    float* out = static_cast<float*>(Y->data);
    if (X->pack == 4) {
        // The vector path multiplies by a rounded reciprocal while the pack 1 path divides, so
        // their last bits may differ. An empty plane gives 0 in both.
        const float r = p.count ? 1.0f / static_cast<float>(p.count) : 0.0f;
        for_each_plane(X, p, [&](const uint8_t* plane, int64_t q) {
            const float* v = reinterpret_cast<const float*>(plane);
            float32x4_t s = vdupq_n_f32(0.0f);
            // Lane k adds up channel k of the group, so the four means come out in channel order.
            for (int64_t i = 0; i < p.count; ++i) s = vaddq_f32(s, vld1q_f32(v + 4 * i));
            vst1q_f32(out + 4 * q, vmulq_n_f32(s, r));
        });
        return 0;
    }
    // Reached with pack 1 for channel-aligned tensors; for_each_plane skips any padding between
    // planes.
    for_each_plane(X, p, [&](const uint8_t* plane, int64_t q) {
        const float* v = reinterpret_cast<const float*>(plane);
        float s = 0.0f;
        for (int64_t i = 0; i < p.count; ++i) s += v[i];
        out[q] = p.count ? s / static_cast<float>(p.count) : 0.0f;
    });
    return 0;
}

int globalaveragepool_pack_int8(const Tensor* X, Tensor* Y) {
    Planes p;
    if (const int rc = plan(X, Y, true, &p, "GlobalAveragePool")) return rc;
    int8_t* out = static_cast<int8_t*>(Y->data);
    if (X->pack == 8) {
        for_each_plane(X, p, [&](const uint8_t* plane, int64_t q) {
            const int8_t* v = reinterpret_cast<const int8_t*>(plane);
            float s[8];
            // The limit comes from 131072 * 128 = 2^24, up to which float32 holds every integer
            // exactly.
            if (p.count <= kExactIntSums) {
                // Every partial float sum is an integer below 2^24, so integer sums in 16-bit
                // runs of 256 values give the same bits.
                int32x4_t lo = vdupq_n_s32(0), hi = vdupq_n_s32(0);
                // 256 values is the longest run that fits an int16 lane: 256 * -128 = -32768, the
                // type's minimum. The partial sums are widened into lo and hi before the next run
                // starts from 0.
                for (int64_t i0 = 0; i0 < p.count; i0 += 256) {
                    const int64_t i1 = std::min<int64_t>(p.count, i0 + 256);
                    int16x8_t part = vdupq_n_s16(0);
                    for (int64_t i = i0; i < i1; ++i) part = vaddw_s8(part, vld1_s8(v + 8 * i));
                    lo = vaddw_s16(lo, vget_low_s16(part));
                    hi = vaddw_s16(hi, vget_high_s16(part));
                }
                vst1q_f32(s, vcvtq_f32_s32(lo));
                vst1q_f32(s + 4, vcvtq_f32_s32(hi));
            } else {
                // Beyond the limit the order of float additions affects rounding, so each lane
                // adds value by value just as the scalar kernels do.
                float32x4_t lo = vdupq_n_f32(0.0f), hi = vdupq_n_f32(0.0f);
                for (int64_t i = 0; i < p.count; ++i) {
                    const int16x8_t w = vmovl_s8(vld1_s8(v + 8 * i));
                    lo = vaddq_f32(lo, vcvtq_f32_s32(vmovl_s16(vget_low_s16(w))));
                    hi = vaddq_f32(hi, vcvtq_f32_s32(vmovl_s16(vget_high_s16(w))));
                }
                vst1q_f32(s, lo);
                vst1q_f32(s + 4, hi);
            }
            for (int k = 0; k < 8; ++k) out[8 * q + k] = mean_to_int8(s[k], p.count);
        });
        return 0;
    }
    for_each_plane(X, p, [&](const uint8_t* plane, int64_t q) {
        const int8_t* v = reinterpret_cast<const int8_t*>(plane);
        float s = 0.0f;
        for (int64_t i = 0; i < p.count; ++i) s += static_cast<float>(v[i]);
        out[q] = mean_to_int8(s, p.count);
    });
    return 0;
}

// Alignment alone is enough to leave the plain path: a pack 1 tensor with padded planes goes to
// the pack functions, whose scalar branches follow p.step.
int globalaveragepool_arm(const Tensor* X, Tensor* Y) {
    if (X->pack == 1 && X->aligned == 0) return globalaveragepool_nopack_arm(X, Y);
    if (X->dtype == kFloat32) return globalaveragepool_pack_f32(X, Y);
    if (X->dtype == kInt8) return globalaveragepool_pack_int8(X, Y);
    ZV_ERROR("GlobalAveragePool: no packed kernel for type {}", X->dtype);
    return ZVELA_NOT_SUPPORTED;
}

// Unlike the plain average, this walks planes through for_each_plane.
int globalmaxpool_nopack_arm(const Tensor* X, Tensor* Y) {
    if (X->dtype != kFloat32 && X->dtype != kInt8) {
        std::puts("do not support data type!");
        return ZVELA_NOT_SUPPORTED;
    }
    Planes p;
    if (const int rc = plan(X, Y, false, &p, "GlobalMaxPool")) return rc;
    if (X->dtype == kFloat32) {
        float* out = static_cast<float*>(Y->data);
        for_each_plane(X, p, [&](const uint8_t* plane, int64_t q) {
            const float* v = reinterpret_cast<const float*>(plane);
            // The start value is also the result of an empty plane. Since it takes part in the
            // comparison, a plane holding only -infinity gives -FLT_MAX here, while the pack
            // kernel starts from the first value and gives -infinity.
            float m = -FLT_MAX;
            for (int64_t i = 0; i < p.count; ++i) m = v[i] < m ? m : v[i];
            out[q] = m;
        });
        return 0;
    }
    int8_t* out = static_cast<int8_t*>(Y->data);
    for_each_plane(X, p, [&](const uint8_t* plane, int64_t q) {
        const int8_t* v = reinterpret_cast<const int8_t*>(plane);
        int64_t i = 0;
        // -128 is the smallest int8, so it never beats a real value, and it is the result of an
        // empty plane.
        int8_t m = -128;
        if (p.count >= 16) {
            int8x16_t acc = vld1q_s8(v);
            // Whole blocks of 16 go through the vector and the rest through the scalar loop, since
            // i carries over: with 35 values the blocks cover 0 to 31 and the tail 32 to 34.
            for (i = 16; i + 16 <= p.count; i += 16) acc = vmaxq_s8(acc, vld1q_s8(v + i));
            m = vmaxvq_s8(acc);
        }
        for (; i < p.count; ++i) m = v[i] > m ? v[i] : m;
        out[q] = m;
    });
    return 0;
}

int globalmaxpool_pack_f32(const Tensor* X, Tensor* Y) {
    Planes p;
    if (const int rc = plan(X, Y, true, &p, "GlobalMaxPool")) return rc;
    float* out = static_cast<float*>(Y->data);
    if (X->pack == 4) {
        for_each_plane(X, p, [&](const uint8_t* plane, int64_t q) {
            const float* v = reinterpret_cast<const float*>(plane);
            // Starting from the first stored element lets the loop begin at 1; the test keeps an
            // empty plane from being read.
            float32x4_t m = p.count ? vld1q_f32(v) : vdupq_n_f32(-FLT_MAX);
            for (int64_t i = 1; i < p.count; ++i) m = vmaxq_f32(m, vld1q_f32(v + 4 * i));
            vst1q_f32(out + 4 * q, m);
        });
        return 0;
    }
    for_each_plane(X, p, [&](const uint8_t* plane, int64_t q) {
        const float* v = reinterpret_cast<const float*>(plane);
        float m = p.count ? v[0] : -FLT_MAX;
        for (int64_t i = 1; i < p.count; ++i) m = m > v[i] ? m : v[i];
        out[q] = m;
    });
    return 0;
}

int globalmaxpool_pack_int8(const Tensor* X, Tensor* Y) {
    Planes p;
    if (const int rc = plan(X, Y, true, &p, "GlobalMaxPool")) return rc;
    int8_t* out = static_cast<int8_t*>(Y->data);
    if (X->pack == 8) {
        for_each_plane(X, p, [&](const uint8_t* plane, int64_t q) {
            const int8_t* v = reinterpret_cast<const int8_t*>(plane);
            // Eight channels at once, one per lane, with -128 in each lane for an empty plane.
            int8x8_t m = p.count ? vld1_s8(v) : vdup_n_s8(-128);
            for (int64_t i = 1; i < p.count; ++i) m = vmax_s8(m, vld1_s8(v + 8 * i));
            vst1_s8(out + 8 * q, m);
        });
        return 0;
    }
    for_each_plane(X, p, [&](const uint8_t* plane, int64_t q) {
        const int8_t* v = reinterpret_cast<const int8_t*>(plane);
        int8_t m = p.count ? v[0] : -128;
        for (int64_t i = 1; i < p.count; ++i) m = m >= v[i] ? m : v[i];
        out[q] = m;
    });
    return 0;
}

// Same routing as the average: only unpacked, unaligned tensors take the nopack kernel.
int globalmaxpool_arm(const Tensor* X, Tensor* Y) {
    if (X->pack == 1 && X->aligned == 0) return globalmaxpool_nopack_arm(X, Y);
    if (X->dtype == kFloat32) return globalmaxpool_pack_f32(X, Y);
    if (X->dtype == kInt8) return globalmaxpool_pack_int8(X, Y);
    ZV_ERROR("GlobalMaxPool: no packed kernel for type {}", X->dtype);
    return ZVELA_NOT_SUPPORTED;
}

// Computes (sum of |v|^p)^(1/p) per plane: with p = 2, values 3 and -4 give 9 + 16 = 25, then 5.
int globallppool_arm(const Tensor* X, Tensor* Y, int32_t p) {
    if (X->dtype != kFloat32) {
        ZV_FATAL("GlobalLpPool support float data type only.");
        return ZVELA_NOT_SUPPORTED;
    }
    // plan is called below with packed = false and would lay out any tensor as pack 1, so packed
    // input has to be turned away here.
    if (X->aligned == 1 || X->pack != 1) {
        ZV_ERROR("GlobalLpPool: reads plain planes only (pack {}, channel-aligned {})", X->pack,
                 X->aligned);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (p < 1) {
        ZV_ERROR("GlobalLpPool: p = {} is not a norm", p);
        return ZVELA_BAD_ARGUMENT;
    }
    Planes pl;
    if (const int rc = plan(X, Y, false, &pl, "GlobalLpPool")) return rc;
    const float fp = static_cast<float>(p);
    // The reciprocal is taken in double and rounded to float once, after p has been ruled out as
    // 0.
    const float r = static_cast<float>(1.0 / static_cast<double>(p));
    float* out = static_cast<float*>(Y->data);
    for_each_plane(X, pl, [&](const uint8_t* plane, int64_t q) {
        const float* v = reinterpret_cast<const float*>(plane);
        float s = 0.0f;
        for (int64_t i = 0; i < pl.count; ++i) s += std::pow(std::fabs(v[i]), fp);
        out[q] = std::pow(s, r);
    });
    return 0;
}

}  // namespace zvela
