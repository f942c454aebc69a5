// Dense direct 3x3 convolution, stride 1 and 2. Output channels go in pairs (one left over when
// the count is odd); each input channel's contribution is added into the output planes in place.
// The order of the fused multiply-adds differs between the pair and single passes, between row
// pairs and a lone row, and between vector steps and tail columns: it fixes the rounding.
#include <cmath>

#include "ops/arm/conv_dense_kernels.h"
#include "ops/arm/conv_nopack_direct.h"

namespace zvela {
namespace {

using conv_direct::Image;
using conv_direct::Stride2Row;

// The nine weights of one (output, input) channel pair: taps 0..3, 4..7 as lanes, 8 apart.
struct Taps3 {
    float32x4_t lo, hi;
    float t8;
    ZV_KERNEL_INLINE explicit Taps3(const float* k)
        : lo(vld1q_f32(k)), hi(vld1q_f32(k + 4)), t8(k[8]) {}
};

// acc += x * tap T, fused.
template <int T>
ZV_KERNEL_INLINE float32x4_t fma_tap(float32x4_t acc, float32x4_t x, const Taps3& k) {
    if constexpr (T < 4)
        return vfmaq_laneq_f32(acc, x, k.lo, T);
    else if constexpr (T < 8)
        return vfmaq_laneq_f32(acc, x, k.hi, T - 4);
    else
        return vfmaq_n_f32(acc, x, k.t8);
}
template <int T>
ZV_KERNEL_INLINE float32x4_t mul_tap(float32x4_t x, const Taps3& k) {
    if constexpr (T < 4)
        return vmulq_laneq_f32(x, k.lo, T);
    else if constexpr (T < 8)
        return vmulq_laneq_f32(x, k.hi, T - 4);
    else
        return vmulq_n_f32(x, k.t8);
}

// A 3x3 window of four adjacent outputs: x[t] holds the input under tap t for each of them.
struct Window4 {
    float32x4_t x[9];
};

// The window's rows are written out (a rolled row loop keeps the window on the stack).
ZV_KERNEL_INLINE Window4 window_s1(const float* r0, size_t w) {
    Window4 v;
    conv_direct::static_for<3>([&](auto i) {
        const float* r = r0 + size_t(i) * w;
        v.x[3 * i] = vld1q_f32(r);
        v.x[3 * i + 1] = vld1q_f32(r + 1);
        v.x[3 * i + 2] = vld1q_f32(r + 2);
    });
    return v;
}

ZV_KERNEL_INLINE Window4 window_s2(const float* r0, size_t w) {
    Window4 v;
    conv_direct::static_for<3>([&](auto i) {
        const Stride2Row<3> r(r0 + size_t(i) * w);
        v.x[3 * i] = r.tap<0>();
        v.x[3 * i + 1] = r.tap<1>();
        v.x[3 * i + 2] = r.tap<2>();
    });
    return v;
}

// Out fused with taps 1, 3, 5, 7 (A); B from the product of tap 0 and taps 2, 4, 6, 8 fused;
// out = A + B.
ZV_KERNEL_INLINE float32x4_t a_plus_b(float32x4_t out, const Window4& v, const Taps3& k) {
    float32x4_t A = fma_tap<1>(out, v.x[1], k);
    float32x4_t B = mul_tap<0>(v.x[0], k);
    A = fma_tap<3>(A, v.x[3], k);
    B = fma_tap<2>(B, v.x[2], k);
    A = fma_tap<5>(A, v.x[5], k);
    B = fma_tap<4>(B, v.x[4], k);
    A = fma_tap<7>(A, v.x[7], k);
    B = fma_tap<6>(B, v.x[6], k);
    B = fma_tap<8>(B, v.x[8], k);
    return vaddq_f32(A, B);
}

// S0 = out fused with taps 0, 3, 6; S1 from tap 1 then 4, 7; S2 from tap 2 then 5, 8;
// out = (S0 + S1) + S2.
ZV_KERNEL_INLINE float32x4_t three_sums(float32x4_t out, const Window4& v, const Taps3& k) {
    float32x4_t s0 = fma_tap<0>(out, v.x[0], k);
    float32x4_t s1 = mul_tap<1>(v.x[1], k);
    float32x4_t s2 = mul_tap<2>(v.x[2], k);
    s0 = fma_tap<3>(s0, v.x[3], k);
    s1 = fma_tap<4>(s1, v.x[4], k);
    s2 = fma_tap<5>(s2, v.x[5], k);
    s0 = fma_tap<6>(s0, v.x[6], k);
    s1 = fma_tap<7>(s1, v.x[7], k);
    s2 = fma_tap<8>(s2, v.x[8], k);
    return vaddq_f32(vaddq_f32(s0, s1), s2);
}

// Tail column: per kernel column j, t_j = a(1,j) w(3+j) rounded, then a(0,j) w(j) and
// a(2,j) w(6+j) fused; out = (t_0 + t_1) + (t_2 + out). r0 is the window's top-left input value.
ZV_KERNEL_INLINE float column_partials(float out, const float* r0, size_t w, const float* k) {
    float t[3];
    for (int j = 0; j < 3; ++j) {
        const float* c = r0 + j;
        float s = c[w] * k[3 + j];
        s = std::fma(c[0], k[j], s);
        t[j] = std::fma(c[2 * w], k[6 + j], s);
    }
    return (t[0] + t[1]) + (t[2] + out);
}

// ---- stride 1 ----------------------------------------------------------------------------------
//
// Where a row has room, two four-column steps go together: each weight lane then serves both and
// twice the chains are in flight. Each step still takes its own form.

// Tap orders of the upper and lower row of a row pair in the channel-pair pass.
constexpr int kUpper[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr int kLower[9] = {6, 8, 7, 0, 1, 2, 3, 4, 5};

// Channel pair (p, p + 1), one input channel: rows in pairs, then a lone last row.
void k3s1_pair_channel(const float* img, size_t w, const float* k0w, const float* k1w, float* o0,
                       float* o1, int outh, int outw) {
    const Taps3 k0(k0w), k1(k1w);
    const int nstep = outw / 4 * 4;
    int y = 0;
    for (; y + 1 < outh; y += 2) {
        const float* r0 = img + size_t(y) * w;
        const float* r1 = r0 + w;
        const float* r2 = r1 + w;
        const float* r3 = r2 + w;
        float* a0 = o0 + size_t(y) * outw;  // channel p, row y
        float* a1 = a0 + outw;              // channel p, row y + 1
        float* b0 = o1 + size_t(y) * outw;
        float* b1 = b0 + outw;
        int u = 0;
        for (; u < nstep; u += 4) {
            ZV_PREFETCH(r0 + u + 64);
            ZV_PREFETCH(r1 + u + 64);
            ZV_PREFETCH(r2 + u + 64);
            ZV_PREFETCH(r3 + u + 64);
            ZV_PREFETCH(a0 + u + 32);
            ZV_PREFETCH(a1 + u + 32);
            ZV_PREFETCH(b0 + u + 32);
            ZV_PREFETCH(b1 + u + 32);
            // Rows y .. y + 3 under the columns u .. u + 5, each loaded once for all four outputs.
            float32x4_t x[4][3];
            const float* rows[4] = {r0 + u, r1 + u, r2 + u, r3 + u};
            conv_direct::static_for<4>([&](auto i) {
                conv_direct::static_for<3>([&](auto j) { x[i][j] = vld1q_f32(rows[i] + j); });
            });
            float32x4_t A0 = vld1q_f32(a0 + u), A1 = vld1q_f32(a1 + u);
            float32x4_t B0 = vld1q_f32(b0 + u), B1 = vld1q_f32(b1 + u);
            // Row y takes taps 0..8 in order; row y + 1 takes 6, 8, 7, 0, 1, 2, 3, 4, 5 of its own
            // window (input rows y + 1 .. y + 3).
            conv_direct::static_for<9>([&](auto n) {
                constexpr int tu = kUpper[decltype(n)::value];
                constexpr int tl = kLower[decltype(n)::value];
                const float32x4_t xu = x[tu / 3][tu % 3];
                const float32x4_t xl = x[1 + tl / 3][tl % 3];
                A0 = fma_tap<tu>(A0, xu, k0);
                B0 = fma_tap<tu>(B0, xu, k1);
                A1 = fma_tap<tl>(A1, xl, k0);
                B1 = fma_tap<tl>(B1, xl, k1);
            });
            vst1q_f32(a0 + u, A0);
            vst1q_f32(a1 + u, A1);
            vst1q_f32(b0 + u, B0);
            vst1q_f32(b1 + u, B1);
        }
        for (; u < outw; ++u) {
            a0[u] = column_partials(a0[u], r0 + u, w, k0w);
            b0[u] = column_partials(b0[u], r0 + u, w, k1w);
            a1[u] = column_partials(a1[u], r1 + u, w, k0w);
            b1[u] = column_partials(b1[u], r1 + u, w, k1w);
        }
    }
    if (y < outh) {
        const float* r0 = img + size_t(y) * w;
        float* a0 = o0 + size_t(y) * outw;
        float* b0 = o1 + size_t(y) * outw;
        int u = 0;
        for (; u + 8 <= nstep; u += 8) {
            ZV_PREFETCH(r0 + u + 64);
            ZV_PREFETCH(a0 + u + 32);
            ZV_PREFETCH(b0 + u + 32);
            const Window4 v = window_s1(r0 + u, w), v4 = window_s1(r0 + u + 4, w);
            const float32x4_t A = a_plus_b(vld1q_f32(a0 + u), v, k0);
            const float32x4_t A4 = a_plus_b(vld1q_f32(a0 + u + 4), v4, k0);
            const float32x4_t B = a_plus_b(vld1q_f32(b0 + u), v, k1);
            const float32x4_t B4 = a_plus_b(vld1q_f32(b0 + u + 4), v4, k1);
            vst1q_f32(a0 + u, A);
            vst1q_f32(a0 + u + 4, A4);
            vst1q_f32(b0 + u, B);
            vst1q_f32(b0 + u + 4, B4);
        }
        for (; u < nstep; u += 4) {
            const Window4 v = window_s1(r0 + u, w);
            vst1q_f32(a0 + u, a_plus_b(vld1q_f32(a0 + u), v, k0));
            vst1q_f32(b0 + u, a_plus_b(vld1q_f32(b0 + u), v, k1));
        }
        for (; u < outw; ++u) {
            a0[u] = column_partials(a0[u], r0 + u, w, k0w);
            b0[u] = column_partials(b0[u], r0 + u, w, k1w);
        }
    }
}

void k3s1_single_channel(const float* img, size_t w, const float* kw, float* o, int outh,
                         int outw) {
    const Taps3 k(kw);
    const int nstep = outw / 4 * 4;
    for (int y = 0; y < outh; ++y) {
        const float* r0 = img + size_t(y) * w;
        float* a = o + size_t(y) * outw;
        int u = 0;
        for (; u + 8 <= nstep; u += 8) {
            ZV_PREFETCH(r0 + u + 64);
            ZV_PREFETCH(a + u + 32);
            const float32x4_t s = three_sums(vld1q_f32(a + u), window_s1(r0 + u, w), k);
            const float32x4_t s4 = three_sums(vld1q_f32(a + u + 4), window_s1(r0 + u + 4, w), k);
            vst1q_f32(a + u, s);
            vst1q_f32(a + u + 4, s4);
        }
        for (; u < nstep; u += 4)
            vst1q_f32(a + u, three_sums(vld1q_f32(a + u), window_s1(r0 + u, w), k));
        for (; u < outw; ++u) a[u] = column_partials(a[u], r0 + u, w, kw);
    }
}

// ---- stride 2 ----------------------------------------------------------------------------------

void k3s2_pair_channel(const float* img, size_t w, const float* k0w, const float* k1w, float* o0,
                       float* o1, int outh, int outw) {
    const Taps3 k0(k0w), k1(k1w);
    const int nstep = outw / 4 * 4;
    for (int y = 0; y < outh; ++y) {
        const float* r0 = img + size_t(2 * y) * w;
        float* a = o0 + size_t(y) * outw;
        float* b = o1 + size_t(y) * outw;
        int u = 0;
        for (; u + 8 <= nstep; u += 8) {
            const float* r = r0 + 2 * u;
            ZV_PREFETCH(r + 64);
            ZV_PREFETCH(r + w + 64);
            ZV_PREFETCH(r + 2 * w + 64);
            ZV_PREFETCH(r + 8 + 32);
            ZV_PREFETCH(a + u + 32);
            ZV_PREFETCH(b + u + 32);
            const Window4 v = window_s2(r, w), v4 = window_s2(r + 8, w);
            const float32x4_t A = a_plus_b(vld1q_f32(a + u), v, k0);
            const float32x4_t A4 = a_plus_b(vld1q_f32(a + u + 4), v4, k0);
            const float32x4_t B = a_plus_b(vld1q_f32(b + u), v, k1);
            const float32x4_t B4 = a_plus_b(vld1q_f32(b + u + 4), v4, k1);
            vst1q_f32(a + u, A);
            vst1q_f32(a + u + 4, A4);
            vst1q_f32(b + u, B);
            vst1q_f32(b + u + 4, B4);
        }
        for (; u < nstep; u += 4) {
            const float* r = r0 + 2 * u;
            const Window4 v = window_s2(r, w);
            vst1q_f32(a + u, a_plus_b(vld1q_f32(a + u), v, k0));
            vst1q_f32(b + u, a_plus_b(vld1q_f32(b + u), v, k1));
        }
        for (; u < outw; ++u) {
            a[u] = column_partials(a[u], r0 + 2 * u, w, k0w);
            b[u] = column_partials(b[u], r0 + 2 * u, w, k1w);
        }
    }
}

void k3s2_single_channel(const float* img, size_t w, const float* kw, float* o, int outh,
                         int outw) {
    const Taps3 k(kw);
    const int nstep = outw / 4 * 4;
    for (int y = 0; y < outh; ++y) {
        const float* r0 = img + size_t(2 * y) * w;
        float* a = o + size_t(y) * outw;
        int u = 0;
        for (; u + 8 <= nstep; u += 8) {
            const float* r = r0 + 2 * u;
            ZV_PREFETCH(r + 64);
            ZV_PREFETCH(a + u + 32);
            const float32x4_t s = three_sums(vld1q_f32(a + u), window_s2(r, w), k);
            const float32x4_t s4 = three_sums(vld1q_f32(a + u + 4), window_s2(r + 8, w), k);
            vst1q_f32(a + u, s);
            vst1q_f32(a + u + 4, s4);
        }
        for (; u < nstep; u += 4)
            vst1q_f32(a + u, three_sums(vld1q_f32(a + u), window_s2(r0 + 2 * u, w), k));
        for (; u < outw; ++u) a[u] = column_partials(a[u], r0 + 2 * u, w, kw);
    }
}

using PairPass = void (*)(const float*, size_t, const float*, const float*, float*, float*, int,
                          int);
using SinglePass = void (*)(const float*, size_t, const float*, float*, int, int);

void conv3x3(const Image& im, PairPass pair, SinglePass single) {
    const size_t plane = im.in_plane(), wrun = size_t(im.cin) * 9;
    int p = 0;
    for (; p + 1 < im.cout; p += 2) {
        float* o0 = conv_direct::start_plane(im, p);
        float* o1 = conv_direct::start_plane(im, p + 1);
        const float* k0 = im.weight + size_t(p) * wrun;
        const float* k1 = k0 + wrun;
        for (int q = 0; q < im.cin; ++q)
            pair(im.in + size_t(q) * plane, size_t(im.w), k0 + 9 * size_t(q), k1 + 9 * size_t(q),
                 o0, o1, im.outh, im.outw);
    }
    if (p < im.cout) {
        float* o = conv_direct::start_plane(im, p);
        const float* k = im.weight + size_t(p) * wrun;
        for (int q = 0; q < im.cin; ++q)
            single(im.in + size_t(q) * plane, size_t(im.w), k + 9 * size_t(q), o, im.outh, im.outw);
    }
}

}  // namespace

void conv_nopack_k3s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                      const Tensor* bias) {
    conv3x3(conv_direct::image_of(in, out, weight, bias), k3s1_pair_channel, k3s1_single_channel);
}

void conv_nopack_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                      const Tensor* bias) {
    conv3x3(conv_direct::image_of(in, out, weight, bias), k3s2_pair_channel, k3s2_single_channel);
}

}  // namespace zvela
