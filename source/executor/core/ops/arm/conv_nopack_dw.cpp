// Dense depthwise convolution kernels: 3x3, 5x5 and 7x7 windows at stride 1 or 2 on one NCHW
// image that the engine has already bordered.
//
// Every output is the channel's bias plus its k * k products, summed with fused multiply-adds in
// an order fixed per kernel (the tests hold each kernel bit for bit to a scalar model of that
// order) and stored once. A block of outputs loads only the input columns it uses, so the last
// row of the last plane may end right at the end of the buffer.
#include <cmath>
#include <cstdint>
#include <utility>

#include "ops/arm/conv_dense_kernels.h"
#include "ops/arm/neon.h"

#define ZV_DW_INLINE inline __attribute__((__always_inline__))
// The prefetch loops over a block's rows are written out: a rolled one reloads the row pointers
// from the stack every block.
#define ZV_DW_UNROLL _Pragma("GCC unroll 8")

namespace zvela {
namespace {

template <int N>
using Seq = std::make_integer_sequence<int, N>;

struct Image {
    const float* in;
    float* out;
    const float* weight;
    const float* bias;  // null: every channel's bias is 0
    int64_t c, h, w, oh, ow;

    const float* in_plane(int64_t ch) const { return in + ch * h * w; }
    float* out_plane(int64_t ch) const { return out + ch * oh * ow; }
    float bias_of(int64_t ch) const { return bias ? bias[ch] : 0.0f; }
};

Image image_of(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias) {
    Image im;
    im.in = static_cast<const float*>(in->data);
    im.out = static_cast<float*>(out->data);
    im.weight = static_cast<const float*>(weight->data);
    im.bias = bias && bias->data ? static_cast<const float*>(bias->data) : nullptr;
    im.c = in->shape.dims[1];
    im.h = in->shape.dims[2];
    im.w = in->shape.dims[3];
    im.oh = out->shape.dims[2];
    im.ow = out->shape.dims[3];
    return im;
}

// Read hint `bytes` ahead of p. The address may lie past the buffer: a hint never faults.
ZV_DW_INLINE void prefetch_ahead(const float* p, uintptr_t bytes) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + bytes), 0, 3);
}

// A channel's k x k taps as plain floats (the single columns read these).
template <int K>
struct Taps {
    static constexpr int kCount = K * K;
    static constexpr int kVectors = (kCount + 3) / 4;
    float s[kVectors * 4];

    // Copied, zero-padded: vector loads straight from W would pass the last channel's taps.
    explicit Taps(const float* w) {
        for (int t = 0; t < kVectors * 4; ++t) s[t] = t < kCount ? w[t] : 0.0f;
    }
};

// The same taps as lanes of whole vectors for the blocks: tap t is lane t % 4 of v[t / 4].
template <int K>
struct Lanes {
    float32x4_t v[Taps<K>::kVectors];

    explicit Lanes(const Taps<K>& t) {
        for (int i = 0; i < Taps<K>::kVectors; ++i) v[i] = vld1q_f32(t.s + 4 * i);
    }

    // Called once per block. GCC moves the lane broadcasts of the by-lane multiply-adds out of
    // the column loop and, with more taps than free registers, spills them; an empty asm that
    // claims to change the tap vectors keeps each broadcast inside its multiply-add.
    ZV_DW_INLINE void pin() {
#if defined(__aarch64__) && defined(__GNUC__)
        for (int i = 0; i < Taps<K>::kVectors; ++i) asm("" : "+w"(v[i]));
#endif
    }
};

template <int T>
ZV_DW_INLINE float32x4_t fma_tap(float32x4_t acc, float32x4_t x, const float32x4_t* q) {
    return vfmaq_laneq_f32(acc, x, q[T / 4], T % 4);
}

template <int T>
ZV_DW_INLINE float32x4_t mul_tap(float32x4_t x, const float32x4_t* q) {
    return vmulq_laneq_f32(x, q[T / 4], T % 4);
}

// How a block sums its products: one chain from the bias, or dealt alternately to A (from the
// bias, odd-numbered products) and B (the plain product 0, then the even-numbered ones), which
// meet as A + B.
enum class Sum { kChain, kSplit };

template <Sum S, int T, int N>
ZV_DW_INLINE void product(float32x4_t& a, float32x4_t& b, float32x4_t x, const float32x4_t* q) {
    if constexpr (S == Sum::kChain || N % 2 == 1)
        a = fma_tap<T>(a, x, q);
    else if constexpr (N == 0)
        b = mul_tap<T>(x, q);
    else
        b = fma_tap<T>(b, x, q);
}

// Column of the p-th product of a kernel row; the 5x5 stride-1 kernel takes its last column second.
template <int K, bool LastSecond>
constexpr int col_at(int p) {
    return !LastSecond ? p : p == 0 ? 0 : p == 1 ? K - 1 : p - 1;
}

// Adds kernel row R's products, numbered N0 onwards in the sum, from the row's input vectors x.
template <int K, bool LastSecond, Sum S, int R, int N0, int... P>
ZV_DW_INLINE void add_row(float32x4_t& a, float32x4_t& b, const float32x4_t* x,
                          const float32x4_t* q, std::integer_sequence<int, P...>) {
    (product<S, R * K + col_at<K, LastSecond>(P), N0 + P>(a, b, x[col_at<K, LastSecond>(P)], q),
     ...);
}

template <int K, bool LastSecond, Sum S, int R, int N0>
ZV_DW_INLINE void add_row(float32x4_t& a, float32x4_t& b, const float32x4_t* x,
                          const float32x4_t* q) {
    add_row<K, LastSecond, S, R, N0>(a, b, x, q, Seq<K>{});
}

ZV_DW_INLINE float32x4_t finish(Sum s, float32x4_t a, float32x4_t b) {
    return s == Sum::kChain ? a : vaddq_f32(a, b);
}

// Input vectors of four stride-1 outputs: x[j] holds columns j to j + 3.
template <int... J>
ZV_DW_INLINE void load_s1(const float* p, float32x4_t* x, std::integer_sequence<int, J...>) {
    ((x[J] = vld1q_f32(p + J)), ...);
}

// Input vectors of four stride-2 outputs: x[j] holds columns j, j + 2, j + 4, j + 6. One
// de-interleaving load gives two neighbouring tap columns; the last (even) tap column comes from
// the odd lanes of the eight columns from one column earlier, which end exactly on the last column
// used.
template <int J>
ZV_DW_INLINE void load_s2_pair(const float* p, float32x4_t* x) {
    const float32x4x2_t v = vld2q_f32(p + J);
    x[J] = v.val[0];
    x[J + 1] = v.val[1];
}

template <int... I>
ZV_DW_INLINE void load_s2_pairs(const float* p, float32x4_t* x, std::integer_sequence<int, I...>) {
    (load_s2_pair<2 * I>(p, x), ...);
}

template <int K, int S>
ZV_DW_INLINE void load_row(const float* p, float32x4_t* x) {
    static_assert(K % 2 == 1, "odd windows only");
    if constexpr (S == 1) {
        load_s1(p, x, Seq<K>{});
    } else {
        load_s2_pairs(p, x, Seq<K / 2>{});
        // Plain loads and one unzip: a de-interleaving load would spend two shuffles on a half
        // that is not used.
        x[K - 1] = vuzp2q_f32(vld1q_f32(p + K - 2), vld1q_f32(p + K + 2));
    }
}

// ---- 3x3 ----------------------------------------------------------------------------------------

// Kernel-row weight vectors of a 3x3 window for the single columns: {w[3i], w[3i+1], w[3i+2], 0}.
struct Rows3 {
    float32x4_t r[3];
    explicit Rows3(const Taps<3>& t) {
        for (int i = 0; i < 3; ++i) {
            const float v[4] = {t.s[3 * i], t.s[3 * i + 1], t.s[3 * i + 2], 0.0f};
            r[i] = vld1q_f32(v);
        }
    }
};

// Columns 0 to 2 of p (lane 3 repeats column 2), without touching column 3.
ZV_DW_INLINE float32x4_t cols3(const float* p) {
    return vcombine_f32(vld1_f32(p), vld1_dup_f32(p + 2));
}

// One output as a four-lane sum: lane j is kernel column j (kernel row 1's plain product, then
// rows 0 and 2); the fourth lane stands for the bias.
ZV_DW_INLINE float single3(const float* p0, const float* p1, const float* p2, const Rows3& w,
                           float b) {
    float32x4_t l = vmulq_f32(w.r[1], cols3(p1));
    l = vfmaq_f32(l, w.r[0], cols3(p0));
    l = vfmaq_f32(l, w.r[2], cols3(p2));
    return (vgetq_lane_f32(l, 0) + vgetq_lane_f32(l, 1)) + (vgetq_lane_f32(l, 2) + b);
}

// Output rows y and y + 1, NQ groups of four columns from ox, off input rows r[0..3], each loaded
// once: row y sums kernel rows 0, 1, 2, row y + 1 kernel rows 2, 0, 1, both in one chain from the
// bias. The groups' chains go side by side, so that their latencies overlap.
template <int NQ>
ZV_DW_INLINE void k3s1_pair(const float* const* r, int64_t ox, const float32x4_t* q, float32x4_t bv,
                            float* o0, float* o1) {
    float32x4_t top[NQ], bot[NQ], none = bv, x[NQ][3];
    constexpr Sum C = Sum::kChain;
    for (int n = 0; n < NQ; ++n) top[n] = bot[n] = bv;
    for (int n = 0; n < NQ; ++n) load_row<3, 1>(r[0] + ox + 4 * n, x[n]);
    for (int n = 0; n < NQ; ++n) add_row<3, false, C, 0, 0>(top[n], none, x[n], q);
    for (int n = 0; n < NQ; ++n) load_row<3, 1>(r[3] + ox + 4 * n, x[n]);
    for (int n = 0; n < NQ; ++n) add_row<3, false, C, 2, 0>(bot[n], none, x[n], q);
    for (int n = 0; n < NQ; ++n) load_row<3, 1>(r[1] + ox + 4 * n, x[n]);
    for (int n = 0; n < NQ; ++n) {
        add_row<3, false, C, 1, 3>(top[n], none, x[n], q);
        add_row<3, false, C, 0, 3>(bot[n], none, x[n], q);
    }
    for (int n = 0; n < NQ; ++n) load_row<3, 1>(r[2] + ox + 4 * n, x[n]);
    for (int n = 0; n < NQ; ++n) {
        add_row<3, false, C, 2, 6>(top[n], none, x[n], q);
        add_row<3, false, C, 1, 6>(bot[n], none, x[n], q);
    }
    for (int n = 0; n < NQ; ++n) {
        vst1q_f32(o0 + ox + 4 * n, top[n]);
        vst1q_f32(o1 + ox + 4 * n, bot[n]);
    }
}

// A row walked alone, four columns from ox (stored at o): taps 0 to 8 dealt to sums B and A.
ZV_DW_INLINE void k3s1_alone4(const float* const* r, int64_t ox, const float32x4_t* q,
                              float32x4_t bv, float* o) {
    float32x4_t a = bv, b = bv, x[3];
    constexpr Sum S = Sum::kSplit;
    load_row<3, 1>(r[0] + ox, x);
    add_row<3, false, S, 0, 0>(a, b, x, q);
    load_row<3, 1>(r[1] + ox, x);
    add_row<3, false, S, 1, 3>(a, b, x, q);
    load_row<3, 1>(r[2] + ox, x);
    add_row<3, false, S, 2, 6>(a, b, x, q);
    vst1q_f32(o, vaddq_f32(a, b));
}

// Four stride-2 outputs from input column ix: one sum per kernel column over kernel rows 0 to 2,
// columns 0 and 1 from their plain row-0 product, column 2 from the bias.
ZV_DW_INLINE void k3s2_block4(const float* const* r, int64_t ix, const float32x4_t* q,
                              float32x4_t bv, float* o) {
    float32x4_t x0[3], x1[3], x2[3];
    load_row<3, 2>(r[0] + ix, x0);
    load_row<3, 2>(r[1] + ix, x1);
    load_row<3, 2>(r[2] + ix, x2);
    float32x4_t s0 = mul_tap<0>(x0[0], q);
    float32x4_t s1 = mul_tap<1>(x0[1], q);
    float32x4_t s2 = fma_tap<2>(bv, x0[2], q);
    s0 = fma_tap<3>(s0, x1[0], q);
    s1 = fma_tap<4>(s1, x1[1], q);
    s2 = fma_tap<5>(s2, x1[2], q);
    s0 = fma_tap<6>(s0, x2[0], q);
    s1 = fma_tap<7>(s1, x2[1], q);
    s2 = fma_tap<8>(s2, x2[2], q);
    vst1q_f32(o, vaddq_f32(vaddq_f32(s0, s1), s2));
}

// ---- 5x5 ----------------------------------------------------------------------------------------

// Weights of a 5x5 window for the single columns: kernel row i's columns 0 to 3, and column 4 of
// kernel rows 0 to 3.
struct Rows5 {
    float32x4_t r[5];
    float32x4_t col4;
    explicit Rows5(const Taps<5>& t) {
        for (int i = 0; i < 5; ++i) r[i] = vld1q_f32(t.s + 5 * i);
        const float c4[4] = {t.s[4], t.s[9], t.s[14], t.s[19]};
        col4 = vld1q_f32(c4);
    }
};

// One output of a 5x5 window at row pointers p[0..4]: lane j sums kernel column j over the rows
// in the order R0..R4 (R0 plain); with Col4InLanes lane j then adds column 4 of kernel row j.
// `s` carries the bias and the remaining column-4 products.
template <bool Col4InLanes, int R0, int R1, int R2, int R3, int R4>
ZV_DW_INLINE float single5(const float* const* p, const Rows5& w, float s) {
    float32x4_t l = vmulq_f32(w.r[R0], vld1q_f32(p[R0]));
    l = vfmaq_f32(l, w.r[R1], vld1q_f32(p[R1]));
    l = vfmaq_f32(l, w.r[R2], vld1q_f32(p[R2]));
    l = vfmaq_f32(l, w.r[R3], vld1q_f32(p[R3]));
    l = vfmaq_f32(l, w.r[R4], vld1q_f32(p[R4]));
    if constexpr (Col4InLanes) {
        float32x4_t c = vdupq_n_f32(0.0f);
        c = vld1q_lane_f32(p[0] + 4, c, 0);
        c = vld1q_lane_f32(p[1] + 4, c, 1);
        c = vld1q_lane_f32(p[2] + 4, c, 2);
        c = vld1q_lane_f32(p[3] + 4, c, 3);
        l = vfmaq_f32(l, w.col4, c);
    }
    return ((vgetq_lane_f32(l, 0) + vgetq_lane_f32(l, 2)) +
            (vgetq_lane_f32(l, 1) + vgetq_lane_f32(l, 3))) +
           s;
}

// Output rows y and y + 1, four columns from ox, off input rows r[0..5], each loaded once. Row y
// takes kernel rows 1, 2, 3, 4, 0, row y + 1 kernel rows 0 to 4; each kernel row in column order
// 0, 4, 1, 2, 3.
template <Sum S>
ZV_DW_INLINE void k5s1_pair4(const float* const* r, int64_t ox, const float32x4_t* q,
                             float32x4_t bv, float* o0, float* o1) {
    float32x4_t ta = bv, tb = bv, ba = bv, bb = bv, x[5];
    load_row<5, 1>(r[1] + ox, x);
    add_row<5, true, S, 1, 0>(ta, tb, x, q);
    add_row<5, true, S, 0, 0>(ba, bb, x, q);
    load_row<5, 1>(r[2] + ox, x);
    add_row<5, true, S, 2, 5>(ta, tb, x, q);
    add_row<5, true, S, 1, 5>(ba, bb, x, q);
    load_row<5, 1>(r[3] + ox, x);
    add_row<5, true, S, 3, 10>(ta, tb, x, q);
    add_row<5, true, S, 2, 10>(ba, bb, x, q);
    load_row<5, 1>(r[4] + ox, x);
    add_row<5, true, S, 4, 15>(ta, tb, x, q);
    add_row<5, true, S, 3, 15>(ba, bb, x, q);
    load_row<5, 1>(r[0] + ox, x);
    add_row<5, true, S, 0, 20>(ta, tb, x, q);
    load_row<5, 1>(r[5] + ox, x);
    add_row<5, true, S, 4, 20>(ba, bb, x, q);
    vst1q_f32(o0 + ox, finish(S, ta, tb));
    vst1q_f32(o1 + ox, finish(S, ba, bb));
}

// Four outputs of a row walked alone from input column ix (stride S): kernel rows 0 to 4 dealt to
// sums B and A, each row in the column order of the kernel.
template <int Stride, bool LastSecond>
ZV_DW_INLINE void k5_alone4(const float* const* r, int64_t ix, const float32x4_t* q, float32x4_t bv,
                            float* o) {
    float32x4_t a = bv, b = bv, x[5];
    constexpr Sum S = Sum::kSplit;
    load_row<5, Stride>(r[0] + ix, x);
    add_row<5, LastSecond, S, 0, 0>(a, b, x, q);
    load_row<5, Stride>(r[1] + ix, x);
    add_row<5, LastSecond, S, 1, 5>(a, b, x, q);
    load_row<5, Stride>(r[2] + ix, x);
    add_row<5, LastSecond, S, 2, 10>(a, b, x, q);
    load_row<5, Stride>(r[3] + ix, x);
    add_row<5, LastSecond, S, 3, 15>(a, b, x, q);
    load_row<5, Stride>(r[4] + ix, x);
    add_row<5, LastSecond, S, 4, 20>(a, b, x, q);
    vst1q_f32(o, vaddq_f32(a, b));
}

// ---- 7x7 ----------------------------------------------------------------------------------------

// Four outputs from input column ix: one chain from the bias over taps 0 to 48.
template <int Stride, int... R>
ZV_DW_INLINE void k7_block4(const float* const* r, int64_t ix, const float32x4_t* q, float32x4_t bv,
                            float* o, std::integer_sequence<int, R...>) {
    float32x4_t a = bv, none = bv, x[7];
    ((load_row<7, Stride>(r[R] + ix, x), add_row<7, false, Sum::kChain, R, 0>(a, none, x, q)), ...);
    vst1q_f32(o, a);
}

// One output from input column ix: the same chain in scalar fused multiply-adds.
ZV_DW_INLINE float k7_single(const float* const* r, int64_t ix, const Taps<7>& t, float b) {
    float a = b;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) a = std::fma(t.s[i * 7 + j], r[i][ix + j], a);
    return a;
}

// ---- the driver ---------------------------------------------------------------------------------

// Read hints for the rows of a block, `bytes` ahead of column ix (no hint when 0).
template <int N>
ZV_DW_INLINE void prefetch_rows(const float* const* r, int64_t ix, uintptr_t bytes) {
    if (bytes == 0) return;
    ZV_DW_UNROLL
    for (int i = 0; i < N; ++i) prefetch_ahead(r[i] + ix, bytes);
}

// One plane per channel, walked as the kernel's traits say. KT gives the window K and stride S,
// the weights of its single columns (Singles), and its blocks: with kPairs, output rows go in
// pairs through pair8 / pair4 (eight and four columns) and pair1 (one column of both rows); a
// last odd row, and every row of a kernel without pairs, through row8 / row4 and row1. Each block
// prefetches its rows its distance in bytes ahead (0: no hint, -1: the kernel has no such block).
// Blocks run widest first, each as often as it fits.
template <class KT>
ZV_DW_INLINE void dwconv(const Tensor* in, const Tensor* out, const Tensor* weight,
                         const Tensor* bias) {
    constexpr int K = KT::K, S = KT::S;
    const Image im = image_of(in, out, weight, bias);
    if (im.c <= 0) return;
    for (int64_t ch = 0; ch < im.c; ++ch) {
        const Taps<K> taps(im.weight + ch * K * K);
        Lanes<K> t(taps);
        const typename KT::Singles w1(taps);
        const float b = im.bias_of(ch);
        const float32x4_t bv = vdupq_n_f32(b);
        const float* src = im.in_plane(ch);
        float* dst = im.out_plane(ch);
        int64_t oy = 0;
        if constexpr (KT::kPairs) {
            for (; oy + 2 <= im.oh; oy += 2) {
                const float* r[K + 1];
                for (int i = 0; i < K + 1; ++i) r[i] = src + (oy + i) * im.w;
                float* o0 = dst + oy * im.ow;
                float* o1 = o0 + im.ow;
                int64_t ox = 0;
                for (; ox + 8 <= im.ow; ox += 8) {
                    t.pin();
                    prefetch_rows<K + 1>(r, ox, KT::kPair8Ahead);
                    KT::pair8(r, ox, t.v, bv, o0, o1);
                }
                for (; ox + 4 <= im.ow; ox += 4) {
                    t.pin();
                    prefetch_rows<K + 1>(r, ox, KT::kPair4Ahead);
                    KT::pair4(r, ox, t.v, bv, o0, o1);
                }
                for (; ox < im.ow; ++ox) KT::pair1(r, ox, taps, w1, b, o0, o1);
            }
        }
        for (; oy < im.oh; ++oy) {
            const float* r[K];
            for (int i = 0; i < K; ++i) r[i] = src + (S * oy + i) * im.w;
            float* o = dst + oy * im.ow;
            int64_t ox = 0;
            if constexpr (KT::kRow8Ahead >= 0) {
                for (; ox + 8 <= im.ow; ox += 8) {
                    t.pin();
                    prefetch_rows<K>(r, S * ox, KT::kRow8Ahead);
                    KT::row8(r, S * ox, t.v, bv, o + ox);
                }
            }
            if constexpr (KT::kRow4Ahead >= 0) {
                for (; ox + 4 <= im.ow; ox += 4) {
                    t.pin();
                    prefetch_rows<K>(r, S * ox, KT::kRow4Ahead);
                    KT::row4(r, S * ox, t.v, bv, o + ox);
                }
            }
            for (; ox < im.ow; ++ox) o[ox] = KT::row1(r, S * ox, taps, w1, b);
        }
    }
}

// The traits of each kernel; a block width a kernel lacks is left out (the driver does not name
// it). The 7x7 single columns read the taps themselves.
struct NoSingles {
    explicit NoSingles(const Taps<7>&) {}
};

// The 3x3 kernels' single column of a row, at stride 1 or 2.
struct Single3 {
    using Singles = Rows3;
    static ZV_DW_INLINE float row1(const float* const* r, int64_t ix, const Taps<3>&,
                                   const Rows3& w1, float b) {
        return single3(r[0] + ix, r[1] + ix, r[2] + ix, w1, b);
    }
};

struct K3S1 : Single3 {
    static constexpr int K = 3, S = 1;
    static constexpr bool kPairs = true;
    static constexpr int kPair8Ahead = 384, kPair4Ahead = 256, kRow8Ahead = 384, kRow4Ahead = 192;
    static ZV_DW_INLINE void pair8(const float* const* r, int64_t ox, const float32x4_t* q,
                                   float32x4_t bv, float* o0, float* o1) {
        k3s1_pair<2>(r, ox, q, bv, o0, o1);
    }
    static ZV_DW_INLINE void pair4(const float* const* r, int64_t ox, const float32x4_t* q,
                                   float32x4_t bv, float* o0, float* o1) {
        k3s1_pair<1>(r, ox, q, bv, o0, o1);
    }
    static ZV_DW_INLINE void pair1(const float* const* r, int64_t ox, const Taps<3>&,
                                   const Rows3& w1, float b, float* o0, float* o1) {
        o0[ox] = single3(r[0] + ox, r[1] + ox, r[2] + ox, w1, b);
        o1[ox] = single3(r[1] + ox, r[2] + ox, r[3] + ox, w1, b);
    }
    static ZV_DW_INLINE void row8(const float* const* r, int64_t ix, const float32x4_t* q,
                                  float32x4_t bv, float* o) {
        k3s1_alone4(r, ix, q, bv, o);
        k3s1_alone4(r, ix + 4, q, bv, o + 4);
    }
    static ZV_DW_INLINE void row4(const float* const* r, int64_t ix, const float32x4_t* q,
                                  float32x4_t bv, float* o) {
        k3s1_alone4(r, ix, q, bv, o);
    }
};

struct K3S2 : Single3 {
    static constexpr int K = 3, S = 2;
    static constexpr bool kPairs = false;
    static constexpr int kPair8Ahead = -1, kPair4Ahead = -1, kRow8Ahead = -1, kRow4Ahead = 256;
    static ZV_DW_INLINE void row4(const float* const* r, int64_t ix, const float32x4_t* q,
                                  float32x4_t bv, float* o) {
        k3s2_block4(r, ix, q, bv, o);
    }
};

struct K5S1 {
    static constexpr int K = 5, S = 1;
    static constexpr bool kPairs = true;
    static constexpr int kPair8Ahead = 384, kPair4Ahead = 256, kRow8Ahead = 384, kRow4Ahead = 256;
    using Singles = Rows5;
    static ZV_DW_INLINE void pair8(const float* const* r, int64_t ox, const float32x4_t* q,
                                   float32x4_t bv, float* o0, float* o1) {
        k5s1_pair4<Sum::kChain>(r, ox, q, bv, o0, o1);
        k5s1_pair4<Sum::kChain>(r, ox + 4, q, bv, o0, o1);
    }
    static ZV_DW_INLINE void pair4(const float* const* r, int64_t ox, const float32x4_t* q,
                                   float32x4_t bv, float* o0, float* o1) {
        k5s1_pair4<Sum::kSplit>(r, ox, q, bv, o0, o1);
    }
    static ZV_DW_INLINE void pair1(const float* const* r, int64_t ox, const Taps<5>& taps,
                                   const Rows5& w1, float b, float* o0, float* o1) {
        const float* p[6];
        for (int i = 0; i < 6; ++i) p[i] = r[i] + ox;
        const float* top[5] = {p[0], p[1], p[2], p[3], p[4]};
        const float* bot[5] = {p[1], p[2], p[3], p[4], p[5]};
        o0[ox] = single5<true, 2, 1, 3, 4, 0>(top, w1, std::fma(taps.s[24], p[4][4], b));
        o1[ox] = single5<true, 1, 0, 2, 3, 4>(bot, w1, std::fma(taps.s[24], p[5][4], b));
    }
    static ZV_DW_INLINE void row8(const float* const* r, int64_t ix, const float32x4_t* q,
                                  float32x4_t bv, float* o) {
        k5_alone4<1, true>(r, ix, q, bv, o);
        k5_alone4<1, true>(r, ix + 4, q, bv, o + 4);
    }
    static ZV_DW_INLINE void row4(const float* const* r, int64_t ix, const float32x4_t* q,
                                  float32x4_t bv, float* o) {
        k5_alone4<1, true>(r, ix, q, bv, o);
    }
    static ZV_DW_INLINE float row1(const float* const* r, int64_t ix, const Taps<5>& taps,
                                   const Rows5& w1, float b) {
        const float* p[5];
        for (int i = 0; i < 5; ++i) p[i] = r[i] + ix;
        return single5<true, 1, 0, 2, 3, 4>(p, w1, std::fma(taps.s[24], p[4][4], b));
    }
};

struct K5S2 {
    static constexpr int K = 5, S = 2;
    static constexpr bool kPairs = false;
    static constexpr int kPair8Ahead = -1, kPair4Ahead = -1, kRow8Ahead = 256, kRow4Ahead = -1;
    using Singles = Rows5;
    static ZV_DW_INLINE void row8(const float* const* r, int64_t ix, const float32x4_t* q,
                                  float32x4_t bv, float* o) {
        k5_alone4<2, false>(r, ix, q, bv, o);
        k5_alone4<2, false>(r, ix + 8, q, bv, o + 4);
    }
    static ZV_DW_INLINE float row1(const float* const* r, int64_t ix, const Taps<5>& taps,
                                   const Rows5& w1, float b) {
        const float* p[5];
        for (int i = 0; i < 5; ++i) p[i] = r[i] + ix;
        float s = b;
        for (int i = 0; i < 5; ++i) s = std::fma(taps.s[i * 5 + 4], p[i][4], s);
        return single5<false, 1, 0, 2, 3, 4>(p, w1, s);
    }
};

template <int Stride>
struct K7 {
    static constexpr int K = 7, S = Stride;
    static constexpr bool kPairs = false;
    static constexpr int kPair8Ahead = -1, kPair4Ahead = -1, kRow8Ahead = -1, kRow4Ahead = 0;
    using Singles = NoSingles;
    static ZV_DW_INLINE void row4(const float* const* r, int64_t ix, const float32x4_t* q,
                                  float32x4_t bv, float* o) {
        k7_block4<Stride>(r, ix, q, bv, o, Seq<7>{});
    }
    static ZV_DW_INLINE float row1(const float* const* r, int64_t ix, const Taps<7>& taps,
                                   const NoSingles&, float b) {
        return k7_single(r, ix, taps, b);
    }
};

}  // namespace

void dwconv_nopack_k3s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias) {
    dwconv<K3S1>(in, out, weight, bias);
}

void dwconv_nopack_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias) {
    dwconv<K3S2>(in, out, weight, bias);
}

void dwconv_nopack_k5s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias) {
    dwconv<K5S1>(in, out, weight, bias);
}

void dwconv_nopack_k5s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias) {
    dwconv<K5S2>(in, out, weight, bias);
}

void dwconv_nopack_k7s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias) {
    dwconv<K7<1>>(in, out, weight, bias);
}

void dwconv_nopack_k7s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias) {
    dwconv<K7<2>>(in, out, weight, bias);
}

}  // namespace zvela
