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
// Older spelling of ZV_INLINE, kept while kernels still use it.
#define ZV_KERNEL_INLINE ZV_INLINE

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
ZV_INLINE void static_for_seq(F&& f, std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
}
template <int N, class F>
ZV_INLINE void static_for(F&& f) {
    static_for_seq(f, std::make_integer_sequence<int, N>{});
}

// Four outputs of a stride-2 row at p, the input under each of the K taps: tap J holds columns
// J, J + 2, J + 4, J + 6. Taps 0 and 1 come from one de-interleaving load, the others from pairs of
// plain loads split into even and odd lanes; the last tap takes its pair one column early (odd
// lanes of columns K - 2 .. K + 5), so nothing past column 6 + K - 1, the last one the four
// windows use, is loaded and a row ending there is safe to read.
template <int K>
struct Stride2Row {
    static_assert(K % 2 == 1 && K >= 3, "odd windows of 3 or more");
    float32x4_t t[K];

    ZV_INLINE explicit Stride2Row(const float* p) {
        const float32x4x2_t v = vld2q_f32(p);
        t[0] = v.val[0];
        t[1] = v.val[1];
        for (int j = 2; j + 1 < K; j += 2) {
            const float32x4_t a = vld1q_f32(p + j), b = vld1q_f32(p + j + 4);
            t[j] = vuzp1q_f32(a, b);
            t[j + 1] = vuzp2q_f32(a, b);
        }
        t[K - 1] = vuzp2q_f32(vld1q_f32(p + K - 2), vld1q_f32(p + K + 2));
    }

    template <int J>
    ZV_INLINE float32x4_t tap() const {
        return t[J];
    }
};

}  // namespace conv_direct
}  // namespace zvela
