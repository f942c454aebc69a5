// Pieces shared by the dense direct convolution kernels: the image geometry read from the views,
// the bias fill, compile-time tap loops and the stride-2 row loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "layout_helpers.h"
#include "ops/arm/neon.h"
#include "zvela_types.h"

namespace zvela {
namespace conv_direct {

// Read, keep in cache.
#define ZV_PREFETCH(p) __builtin_prefetch((p), 0, 3)
#define ZV_KERNEL_INLINE inline __attribute__((__always_inline__))

struct Image {
    const float* in;
    float* out;
    const float* weight;
    const float* bias;  // null: zero bias
    int cin, h, w;
    int cout, outh, outw;
    size_t in_plane() const { return size_t(h) * size_t(w); }
    size_t out_plane() const { return size_t(outh) * size_t(outw); }
};

inline Image image_of(const Tensor* in, const Tensor* out, const Tensor* weight,
                      const Tensor* bias) {
    Image im;
    im.in = static_cast<const float*>(in->data);
    im.out = static_cast<float*>(out->data);
    im.weight = static_cast<const float*>(weight->data);
    im.bias = bias ? static_cast<const float*>(bias->data) : nullptr;
    im.cin = static_cast<int>(in->shape.dims[1]);
    im.h = static_cast<int>(in->shape.dims[2]);
    im.w = static_cast<int>(in->shape.dims[3]);
    im.cout = static_cast<int>(out->shape.dims[1]);
    im.outh = static_cast<int>(out->shape.dims[2]);
    im.outw = static_cast<int>(out->shape.dims[3]);
    return im;
}

// Output channel p's plane, filled with its bias (0 without one).
inline float* start_plane(const Image& im, int p) {
    float* o = im.out + size_t(p) * im.out_plane();
    fill_f32(o, static_cast<int32_t>(im.out_plane()), im.bias ? im.bias[p] : 0.0f);
    return o;
}

// f(std::integral_constant<int, I>{}) for I = 0 .. N-1, so tap and lane indices are constants.
template <class F, int... I>
ZV_KERNEL_INLINE void static_for_seq(F&& f, std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
}
template <int N, class F>
ZV_KERNEL_INLINE void static_for(F&& f) {
    static_for_seq(f, std::make_integer_sequence<int, N>{});
}

// Four outputs of a stride-2 row at p (input columns 2u .. 2u + 6 + K - 1): the even and odd
// columns de-interleaved, plus the columns past the first eight that the window reaches. Nothing
// past column 6 + K - 1 is loaded, so a row that ends at the last used column is safe to read.
template <int K>
struct Stride2Row {
    float32x4_t e0, o0, e1, o1;

    ZV_KERNEL_INLINE explicit Stride2Row(const float* p) {
        const float32x4x2_t v = vld2q_f32(p);
        e0 = v.val[0];
        o0 = v.val[1];
        if constexpr (K == 3) {
            e1 = vld1q_dup_f32(p + 8);
            o1 = e1;
        } else if constexpr (K == 5) {
            const float32x4_t a = vld1q_f32(p + 7);  // columns 7 .. 10
            e1 = vuzp2q_f32(a, a);
            o1 = vdupq_laneq_f32(a, 2);
        } else {
            static_assert(K == 7, "stride-2 rows serve windows of 3, 5 and 7");
            const float32x4_t a = vld1q_f32(p + 8);  // columns 8 .. 11, then 12 alone
            e1 = vuzp1q_f32(a, vld1q_dup_f32(p + 12));
            o1 = vuzp2q_f32(a, a);
        }
    }

    // Columns 2u + J, 2u + 2 + J, 2u + 4 + J, 2u + 6 + J.
    template <int J>
    ZV_KERNEL_INLINE float32x4_t tap() const {
        if constexpr (J % 2 == 0)
            return J == 0 ? e0 : vextq_f32(e0, e1, J / 2);
        else
            return J == 1 ? o0 : vextq_f32(o0, o1, J / 2);
    }
};

}  // namespace conv_direct
}  // namespace zvela
