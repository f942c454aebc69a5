// Dense direct 5x5 and 7x7 convolution, stride 1 and 2: one output channel and one input channel at
// a time, each input channel's window sum added into the output plane in place.
//
// 5x5: every output value takes a zero-started sum over the 25 taps (the first product rounded,
// the rest fused into it) and adds it to the output. 7x7: the four-column steps fuse the 49 taps
// straight into the output; the last 0-3 columns of a row take the zero-started sum. Taps go in
// row-major order. The 5x5 sums are computed for four adjacent columns at once and several such
// vectors are kept in flight; every lane does exactly the scalar value's operations, so the
// bytes are those of one column at a time.
#include <cmath>

#include "ops/arm/conv_dense_kernels.h"
#include "ops/arm/conv_nopack_direct.h"

namespace zvela {
namespace {

using conv_direct::Image;
using conv_direct::static_for;
using conv_direct::Stride2Row;

enum class Form { kFused, kZeroStarted };

// R output rows x NV vectors of four columns, one input channel. src: input at the window's
// top-left for the first output (input row S*y, column S*u); o: output (y, u).
template <int K, int S, int R, int NV, Form F>
ZV_INLINE void window_block(const float* src, size_t w, const float* k, float* o, size_t outw) {
    float32x4_t acc[R][NV];
    for (int r = 0; r < R; ++r)
        for (int v = 0; v < NV; ++v)
            acc[r][v] = F == Form::kFused ? vld1q_f32(o + r * outw + 4 * v) : vdupq_n_f32(0.0f);
    static_for<K>([&](auto ic) {
        constexpr int i = decltype(ic)::value;
        for (int r = 0; r < R; ++r)
            for (int v = 0; v < NV; ++v) {
                const float* row = src + (size_t(r) * S + i) * w + size_t(4 * S * v);
                auto step = [&](auto jc, float32x4_t x) {
                    constexpr int t = i * K + decltype(jc)::value;
                    if constexpr (F == Form::kZeroStarted && t == 0)
                        acc[r][v] = vmulq_n_f32(x, k[0]);
                    else
                        acc[r][v] = vfmaq_n_f32(acc[r][v], x, k[t]);
                };
                if constexpr (S == 1) {
                    static_for<K>([&](auto jc) { step(jc, vld1q_f32(row + decltype(jc)::value)); });
                } else {
                    const Stride2Row<K> in(row);
                    static_for<K>(
                        [&](auto jc) { step(jc, in.template tap<decltype(jc)::value>()); });
                }
            }
    });
    for (int r = 0; r < R; ++r)
        for (int v = 0; v < NV; ++v) {
            float* d = o + r * outw + 4 * v;
            if constexpr (F == Form::kFused)
                vst1q_f32(d, acc[r][v]);
            else
                vst1q_f32(d, vaddq_f32(vld1q_f32(d), acc[r][v]));
        }
}

// One output value, zero-started sum.
template <int K>
ZV_INLINE float zero_started(float out, const float* src, size_t w, const float* k) {
    float s = src[0] * k[0];
    for (int i = 0; i < K; ++i)
        for (int j = (i == 0 ? 1 : 0); j < K; ++j)
            s = std::fma(src[size_t(i) * w + j], k[i * K + j], s);
    return out + s;
}

// R output rows starting at y, one input channel. Vector blocks cover the columns before nstep;
// the rest are scalar zero-started columns.
template <int K, int S, int R, Form F>
ZV_INLINE void rows(const float* img, size_t w, const float* k, float* o, int y, int outw,
                    int nstep) {
    const float* src = img + size_t(S) * y * w;
    float* dst = o + size_t(y) * outw;
    int u = 0;
    constexpr int kWide = R == 1 ? 4 : 2;
    for (; u + 4 * kWide <= nstep; u += 4 * kWide)
        window_block<K, S, R, kWide, F>(src + size_t(S) * u, w, k, dst + u, size_t(outw));
    for (; u < nstep; u += 4)
        window_block<K, S, R, 1, F>(src + size_t(S) * u, w, k, dst + u, size_t(outw));
    for (; u < outw; ++u)
        for (int r = 0; r < R; ++r)
            dst[size_t(r) * outw + u] = zero_started<K>(
                dst[size_t(r) * outw + u], src + size_t(r) * S * w + size_t(S) * u, w, k);
}

// R: output rows taken together; F: the form of the vector steps.
template <int K, int S, int R, Form F>
void conv_window(const Image& im) {
    const size_t plane = im.in_plane(), taps = size_t(K) * K;
    const int nstep = im.outw / 4 * 4;
    for (int p = 0; p < im.cout; ++p) {
        float* o = conv_direct::start_plane(im, p);
        for (int q = 0; q < im.cin; ++q) {
            const float* img = im.in + size_t(q) * plane;
            const float* k = im.weight + (size_t(p) * im.cin + q) * taps;
            int y = 0;
            for (; y + R <= im.outh; y += R)
                rows<K, S, R, F>(img, size_t(im.w), k, o, y, im.outw, nstep);
            for (; y < im.outh; ++y) rows<K, S, 1, F>(img, size_t(im.w), k, o, y, im.outw, nstep);
        }
    }
}

}  // namespace

void conv_nopack_k5s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                      const Tensor* bias) {
    conv_window<5, 1, 2, Form::kZeroStarted>(conv_direct::image_of(in, out, weight, bias));
}

void conv_nopack_k5s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                      const Tensor* bias) {
    conv_window<5, 2, 1, Form::kZeroStarted>(conv_direct::image_of(in, out, weight, bias));
}

void conv_nopack_k7s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                      const Tensor* bias) {
    conv_window<7, 1, 1, Form::kFused>(conv_direct::image_of(in, out, weight, bias));
}

void conv_nopack_k7s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                      const Tensor* bias) {
    conv_window<7, 2, 1, Form::kFused>(conv_direct::image_of(in, out, weight, bias));
}

}  // namespace zvela
