// Dense direct 1x1 (stride 1 and 2) and 1x8 (stride 1) convolution.
//
// 1x1: output channels in blocks that share each loaded input vector; input channels in groups
// whose products are fused into the output in channel order on the vector steps, while a tail
// pixel sums the group first (product of the group's second channel, then the first, then the
// rest) and adds the sum. 1x8: blocks of six output channels keep 8 columns of each in registers
// across all input channels; a tail column keeps one partial per tap and combines them at the end.
#include <cmath>

#include "ops/arm/conv_dense_kernels.h"
#include "ops/arm/conv_nopack_direct.h"

namespace zvela {
namespace {

using conv_direct::Image;
using conv_direct::static_for;

template <int L>
ZV_INLINE float32x4_t fma_lane(float32x4_t acc, float32x4_t x, const float32x4_t* w) {
    return vfmaq_laneq_f32(acc, x, w[L / 4], L % 4);
}

// A tail pixel of an input group of G channels: s = a(1) w(1), then a(0) w(0), a(2) w(2), ...
// fused; out + s. a[r] is channel r's input at the pixel, w[r] its weight.
template <int G>
ZV_INLINE float group_tail(float out, const float* const* a, size_t k, const float* w) {
    float s = a[1][k] * w[1];
    s = std::fma(a[0][k], w[0], s);
    for (int r = 2; r < G; ++r) s = std::fma(a[r][k], w[r], s);
    return out + s;
}

// Even columns 0, 2, ..., 14 from p, as two vectors. The upper half is split from columns 7 .. 14
// (its odd lanes), so column 15, which may lie past the last column any output uses, is never
// loaded.
ZV_INLINE void load_even8(const float* p, float32x4_t* lo, float32x4_t* hi) {
    *lo = vld2q_f32(p).val[0];
    *hi = vuzp2q_f32(vld1q_f32(p + 7), vld1q_f32(p + 11));
}

// ---- 1x1 stride 1, blocks of 8 output channels: 4-column steps, input groups of 8 ----------

void k1s1_block8(const Image& im, int p) {
    const size_t plane = im.in_plane(), n = im.out_plane(), n4 = n / 4 * 4;
    float* o[8];
    for (int c = 0; c < 8; ++c) o[c] = conv_direct::start_plane(im, p + c);
    const float* wrow[8];
    for (int c = 0; c < 8; ++c) wrow[c] = im.weight + size_t(p + c) * im.cin;
    int q = 0;
    for (; q + 8 <= im.cin; q += 8) {
        const float* a[8];
        for (int r = 0; r < 8; ++r) a[r] = im.in + size_t(q + r) * plane;
        float32x4_t wv[8][2];
        for (int c = 0; c < 8; ++c) {
            wv[c][0] = vld1q_f32(wrow[c] + q);
            wv[c][1] = vld1q_f32(wrow[c] + q + 4);
        }
        size_t k = 0;
        for (; k < n4; k += 4) {
            float32x4_t acc[8];
            for (int c = 0; c < 8; ++c) acc[c] = vld1q_f32(o[c] + k);
            static_for<8>([&](auto rc) {
                constexpr int r = decltype(rc)::value;
                const float32x4_t x = vld1q_f32(a[r] + k);
                for (int c = 0; c < 8; ++c) acc[c] = fma_lane<r>(acc[c], x, wv[c]);
            });
            for (int c = 0; c < 8; ++c) vst1q_f32(o[c] + k, acc[c]);
        }
        for (; k < n; ++k)
            for (int c = 0; c < 8; ++c) o[c][k] = group_tail<8>(o[c][k], a, k, wrow[c] + q);
    }
    for (; q < im.cin; ++q) {
        const float* a = im.in + size_t(q) * plane;
        float wq[8];
        for (int c = 0; c < 8; ++c) wq[c] = wrow[c][q];
        size_t k = 0;
        for (; k < n4; k += 4) {
            const float32x4_t x = vld1q_f32(a + k);
            for (int c = 0; c < 8; ++c)
                vst1q_f32(o[c] + k, vfmaq_n_f32(vld1q_f32(o[c] + k), x, wq[c]));
        }
        for (; k < n; ++k)
            for (int c = 0; c < 8; ++c) o[c][k] = std::fma(a[k], wq[c], o[c][k]);
    }
}

// ---- 1x1, NC (4 or 1) output channels: 8-column steps, input groups of 4 ----------------------
//
// S 1: the plane is one run of pixels; S 2: each output row reads the even columns of input row
// 2y.

template <int NC, int S>
void k1_pass8(const Image& im, int p) {
    const size_t plane = im.in_plane();
    // Runs: stride 1 treats the plane as one row of outh * outw pixels.
    const size_t nrows = S == 1 ? 1 : size_t(im.outh);
    const size_t run = S == 1 ? im.out_plane() : size_t(im.outw), run8 = run / 8 * 8;
    const size_t in_row = S == 1 ? 0 : 2 * size_t(im.w);
    constexpr int kInAhead = S == 1 ? 64 : 128, kOutAhead = 64;  // floats
    float* o[NC];
    const float* wrow[NC];
    for (int c = 0; c < NC; ++c) {
        o[c] = conv_direct::start_plane(im, p + c);
        wrow[c] = im.weight + size_t(p + c) * im.cin;
    }
    int q = 0;
    for (; q + 4 <= im.cin; q += 4) {
        float32x4_t wv[NC];
        for (int c = 0; c < NC; ++c) wv[c] = vld1q_f32(wrow[c] + q);
        for (size_t y = 0; y < nrows; ++y) {
            const float* a[4];
            for (int r = 0; r < 4; ++r) a[r] = im.in + size_t(q + r) * plane + y * in_row;
            float* d[NC];
            for (int c = 0; c < NC; ++c) d[c] = o[c] + y * run;
            size_t u = 0;
            for (; u < run8; u += 8) {
                for (int r = 0; r < 4; ++r) ZV_PREFETCH(a[r] + S * u + kInAhead);
                for (int c = 0; c < NC; ++c) ZV_PREFETCH(d[c] + u + kOutAhead);
                float32x4_t lo[NC], hi[NC];
                for (int c = 0; c < NC; ++c) {
                    lo[c] = vld1q_f32(d[c] + u);
                    hi[c] = vld1q_f32(d[c] + u + 4);
                }
                static_for<4>([&](auto rc) {
                    constexpr int r = decltype(rc)::value;
                    float32x4_t xl, xh;
                    if constexpr (S == 1) {
                        xl = vld1q_f32(a[r] + u);
                        xh = vld1q_f32(a[r] + u + 4);
                    } else {
                        load_even8(a[r] + 2 * u, &xl, &xh);
                    }
                    for (int c = 0; c < NC; ++c) {
                        lo[c] = vfmaq_laneq_f32(lo[c], xl, wv[c], r);
                        hi[c] = vfmaq_laneq_f32(hi[c], xh, wv[c], r);
                    }
                });
                for (int c = 0; c < NC; ++c) {
                    vst1q_f32(d[c] + u, lo[c]);
                    vst1q_f32(d[c] + u + 4, hi[c]);
                }
            }
            for (; u < run; ++u)
                for (int c = 0; c < NC; ++c)
                    d[c][u] = group_tail<4>(d[c][u], a, S * u, wrow[c] + q);
        }
    }
    for (; q < im.cin; ++q) {
        float wq[NC];
        for (int c = 0; c < NC; ++c) wq[c] = wrow[c][q];
        for (size_t y = 0; y < nrows; ++y) {
            const float* a = im.in + size_t(q) * plane + y * in_row;
            float* d[NC];
            for (int c = 0; c < NC; ++c) d[c] = o[c] + y * run;
            size_t u = 0;
            for (; u < run8; u += 8) {
                ZV_PREFETCH(a + S * u + kInAhead);
                for (int c = 0; c < NC; ++c) ZV_PREFETCH(d[c] + u + kOutAhead);
                float32x4_t xl, xh;
                if constexpr (S == 1) {
                    xl = vld1q_f32(a + u);
                    xh = vld1q_f32(a + u + 4);
                } else {
                    load_even8(a + 2 * u, &xl, &xh);
                }
                for (int c = 0; c < NC; ++c) {
                    vst1q_f32(d[c] + u, vfmaq_n_f32(vld1q_f32(d[c] + u), xl, wq[c]));
                    vst1q_f32(d[c] + u + 4, vfmaq_n_f32(vld1q_f32(d[c] + u + 4), xh, wq[c]));
                }
            }
            for (; u < run; ++u)
                for (int c = 0; c < NC; ++c) d[c][u] = std::fma(a[S * u], wq[c], d[c][u]);
        }
    }
}

// ---- 1x8 stride 1 ------------------------------------------------------------------------------

// NC (6 or 1) output channels from p: per row, 8-column steps with every input channel folded
// into register accumulators, then tail columns of tap partials.
template <int NC>
void k1by8_pass(const Image& im, int p) {
    const size_t plane = im.in_plane(), wrun = size_t(im.cin) * 8;
    float* o[NC];
    const float* wp[NC];
    for (int c = 0; c < NC; ++c) {
        o[c] = conv_direct::start_plane(im, p + c);
        wp[c] = im.weight + size_t(p + c) * wrun;
    }
    const int nstep = im.outw / 8 * 8;
    for (int y = 0; y < im.outh; ++y) {
        const float* row = im.in + size_t(y) * im.w;
        float* d[NC];
        for (int c = 0; c < NC; ++c) d[c] = o[c] + size_t(y) * im.outw;
        int u = 0;
        for (; u < nstep; u += 8) {
            float32x4_t lo[NC], hi[NC];
            for (int c = 0; c < NC; ++c) {
                lo[c] = vld1q_f32(d[c] + u);
                hi[c] = vld1q_f32(d[c] + u + 4);
            }
            for (int q = 0; q < im.cin; ++q) {
                // Columns u .. u + 14: the windows of the eight outputs, and nothing further.
                const float* x = row + size_t(q) * plane + u;
                ZV_PREFETCH(x + 128);
                float32x4_t wv[NC][2];
                for (int c = 0; c < NC; ++c) {
                    const float* k = wp[c] + size_t(q) * 8;
                    ZV_PREFETCH(k + 64);
                    wv[c][0] = vld1q_f32(k);
                    wv[c][1] = vld1q_f32(k + 4);
                }
                static_for<8>([&](auto jc) {
                    constexpr int j = decltype(jc)::value;
                    const float32x4_t xl = vld1q_f32(x + j), xh = vld1q_f32(x + 4 + j);
                    for (int c = 0; c < NC; ++c) {
                        lo[c] = fma_lane<j>(lo[c], xl, wv[c]);
                        hi[c] = fma_lane<j>(hi[c], xh, wv[c]);
                    }
                });
            }
            for (int c = 0; c < NC; ++c) {
                vst1q_f32(d[c] + u, lo[c]);
                vst1q_f32(d[c] + u + 4, hi[c]);
            }
        }
        for (; u < im.outw; ++u)
            for (int c = 0; c < NC; ++c) {
                float t[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
                for (int q = 0; q < im.cin; ++q) {
                    const float* x = row + size_t(q) * plane + u;
                    const float* k = wp[c] + size_t(q) * 8;
                    for (int j = 0; j < 8; ++j) t[j] = std::fma(x[j], k[j], t[j]);
                }
                float v[4];
                for (int l = 0; l < 4; ++l) v[l] = t[l + 4] + t[l];
                const float s =
                    NC == 6 ? (v[2] + v[3]) + (v[0] + v[1]) : ((v[0] + v[1]) + v[2]) + v[3];
                d[c][u] = d[c][u] + s;
            }
    }
}

}  // namespace

void conv_nopack_k1s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                      const Tensor* bias) {
    const Image im = conv_direct::image_of(in, out, weight, bias);
    int p = 0;
    for (; p + 8 <= im.cout; p += 8) k1s1_block8(im, p);
    if (im.cout - p >= 4) {
        k1_pass8<4, 1>(im, p);
        p += 4;
    }
    for (; p < im.cout; ++p) k1_pass8<1, 1>(im, p);
}

void conv_nopack_k1s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                      const Tensor* bias) {
    const Image im = conv_direct::image_of(in, out, weight, bias);
    int p = 0;
    for (; p + 4 <= im.cout; p += 4) k1_pass8<4, 2>(im, p);
    for (; p < im.cout; ++p) k1_pass8<1, 2>(im, p);
}

void conv_nopack_k1by8s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                         const Tensor* bias) {
    const Image im = conv_direct::image_of(in, out, weight, bias);
    int p = 0;
    for (; p + 6 <= im.cout; p += 6) k1by8_pass<6>(im, p);
    for (; p < im.cout; ++p) k1by8_pass<1>(im, p);
}

}  // namespace zvela
