// Depthwise kernels of the channel-packed float engine and the driver step that runs them.
//
// Every output is its channel's bias plus the products of its window, each multiply-add fused,
// in an order fixed per kernel, step width and row of a pass (the tests hold each kernel bit for
// bit to a scalar model of that order). Element pack 4 computes the four channels of a block as
// the lanes of one vector; element pack 1 puts four neighbouring output columns of one channel in
// a vector. Only the outH x outW pixels of a block are written: the tail of its channel step
// keeps its content.
#include <cmath>
#include <cstring>
#include <utility>

#include "border.h"
#include "channel_layout.h"
#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/kernel_ncnn/conv_float_dw.h"
#include "ops/arm/neon.h"
#include "zvela_asr.h"

// The loops over a step's vectors are written out: rolled, they keep the partial sums on the
// stack.
#define ZV_DW_UNROLL _Pragma("GCC unroll 8")

namespace zvela {
namespace {

// Saturating byte counts: an absurd record fails a comparison instead of wrapping past it.
uint64_t mul_sat(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return p > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(p);
}

// What a kernel walks: block g of the input at in + g x in_step floats, its rows pw pixels
// apart; block g of the output at out + g x out_step floats; its taps at w + g x w_step bytes.
struct Planes {
    const float* in;
    uint64_t in_step;
    int64_t pw;
    float* out;
    uint64_t out_step;
    int64_t oh, ow;
    const uint8_t* w;
    uint64_t w_step;
    const float* bias;
    int32_t cb;

    const float* in_block(int32_t g) const { return in + g * in_step; }
    float* out_block(int32_t g) const { return out + g * out_step; }
    const float* taps(int32_t g) const { return reinterpret_cast<const float*>(w + g * w_step); }
};

Planes planes_of(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias,
                 const DwPackKernelInfo& k, const DwWindow& win) {
    Planes p;
    const uint64_t es = in->elem_size, eo = out->elem_size;
    p.in = static_cast<const float*>(in->data);
    p.pw = in->shape.dims[3];
    p.in_step = aligned_cstep(in->shape.dims[3], in->shape.dims[2], es) * es / 4;
    p.out = static_cast<float*>(out->data);
    p.oh = out->shape.dims[2];
    p.ow = out->shape.dims[3];
    // The output's own element size gives its channel step, whatever the weight record says.
    p.out_step = aligned_cstep(out->shape.dims[3], out->shape.dims[2], eo) * eo / 4;
    p.w = static_cast<const uint8_t*>(weight->data);
    p.w_step = dw_pack_slice_step(k, weight, int32_t(es), win);
    p.bias = bias && bias->data ? static_cast<const float*>(bias->data) : nullptr;
    p.cb = int32_t(in->shape.dims[1]);
    return p;
}

// ---- Summation orders ---------------------------------------------------------------------------

template <int... T>
struct Ord {
    static constexpr int n = sizeof...(T);
    static constexpr int t[n] = {T...};
};
template <size_t... I>
Ord<int(I)...> iota_of(std::index_sequence<I...>);
template <int N>
using Iota = decltype(iota_of(std::make_index_sequence<N>{}));

using Taps9 = Iota<9>;
using Taps25 = Iota<25>;
using Rows120 = Ord<3, 4, 5, 6, 7, 8, 0, 1, 2>;  // kernel rows 1, 2, 0
using Rows201 = Ord<6, 7, 8, 0, 1, 2, 3, 4, 5>;  // kernel rows 2, 0, 1
// 5x5 element pack 1: kernel rows 1, 2, 3, 4, 0 (or 0 to 4), columns 0, 4, 1, 2, 3 in each.
using Rows12340 =
    Ord<5, 9, 6, 7, 8, 10, 14, 11, 12, 13, 15, 19, 16, 17, 18, 20, 24, 21, 22, 23, 0, 4, 1, 2, 3>;
using Rows01234 =
    Ord<0, 4, 1, 2, 3, 5, 9, 6, 7, 8, 10, 14, 11, 12, 13, 15, 19, 16, 17, 18, 20, 24, 21, 22, 23>;

// kChain: one chain from the bias. kSplitFirst: B is the first product and takes the 3rd, 5th,
// ...; A starts from the bias and takes the 2nd, 4th, ...; the value is A + B. kSplitZero: A
// starts from the bias and takes the 1st, 3rd, ...; B starts from zero and takes the 2nd, 4th,
// ...; the value is A + B.
enum class Mode { kChain, kSplitFirst, kSplitZero };

template <Mode M, int P, int T, int NV, class Src>
ZV_INLINE void take(float32x4_t* a, float32x4_t* b, const Src& s) {
    ZV_DW_UNROLL
    for (int c = 0; c < NV; ++c) {
        if constexpr (M == Mode::kChain) {
            a[c] = s.template fma<T>(a[c], c);
        } else if constexpr (M == Mode::kSplitFirst) {
            if constexpr (P == 0)
                b[c] = s.template mul<T>(c);
            else if constexpr (P % 2 == 1)
                a[c] = s.template fma<T>(a[c], c);
            else
                b[c] = s.template fma<T>(b[c], c);
        } else {
            if constexpr (P % 2 == 0)
                a[c] = s.template fma<T>(a[c], c);
            else
                b[c] = s.template fma<T>(b[c], c);
        }
    }
}

template <Mode M, class O, int NV, class Src, size_t... P>
ZV_INLINE void take_all(float32x4_t* a, float32x4_t* b, const Src& s, std::index_sequence<P...>) {
    (take<M, int(P), O::t[P], NV>(a, b, s), ...);
}

// NV vectors of outputs from `bias` along order O.
template <Mode M, class O, int NV, class Src>
ZV_INLINE void sum(float32x4_t* a, const Src& s, float32x4_t bias) {
    float32x4_t b[NV];
    ZV_DW_UNROLL
    for (int c = 0; c < NV; ++c) {
        a[c] = bias;
        b[c] = vdupq_n_f32(0.0f);
    }
    take_all<M, O, NV>(a, b, s, std::make_index_sequence<O::n>{});
    if constexpr (M != Mode::kChain) {
        ZV_DW_UNROLL
        for (int c = 0; c < NV; ++c) a[c] = vaddq_f32(a[c], b[c]);
    }
}

// ---- Element pack 4 -----------------------------------------------------------------------------

// Input of tap T for output pixel j + c: pixel (j + c) S + T % K of row T / K. 3x3 taps stay in
// registers for a whole block; 5x5 taps are re-read from the block's slice.
template <int K, int S, bool Reload>
struct Pack4Src {
    const float* const* r;
    int64_t j;
    const float32x4_t* wv;
    const float* wf;

    template <int T>
    ZV_INLINE float32x4_t tap() const {
        if constexpr (Reload)
            return vld1q_f32(wf + 4 * T);
        else
            return wv[T];
    }
    template <int T>
    ZV_INLINE float32x4_t x(int c) const {
        return vld1q_f32(r[T / K] + ((j + c) * S + T % K) * 4);
    }
    template <int T>
    ZV_INLINE float32x4_t fma(float32x4_t acc, int c) const {
        return vfmaq_f32(acc, x<T>(c), tap<T>());
    }
    template <int T>
    ZV_INLINE float32x4_t mul(int c) const {
        return vmulq_f32(x<T>(c), tap<T>());
    }
};

template <int NP>
ZV_INLINE void store4(float* o, const float32x4_t* a) {
    ZV_DW_UNROLL
    for (int c = 0; c < NP; ++c) vst1q_f32(o + 4 * c, a[c]);
}

// One output row in column steps of 4, 2 and 1 pixels, each step width with its own order.
template <int K, int S, bool Reload, class O, Mode M4, Mode M2, Mode M1>
ZV_INLINE void pack4_row(const float* const* r, float* o, int64_t ow, const float32x4_t* wv,
                         const float* wf, float32x4_t bias) {
    Pack4Src<K, S, Reload> s{r, 0, wv, wf};
    int64_t j = 0;
    // Stride 2 walks one row at a time: two 4-wide steps side by side give the same sums with
    // twice the independent chains.
    if constexpr (S == 2)
        for (; j + 8 <= ow; j += 8) {
            s.j = j;
            float32x4_t a[8];
            sum<M4, O, 8>(a, s, bias);
            store4<8>(o + 4 * j, a);
        }
    for (; j + 4 <= ow; j += 4) {
        s.j = j;
        float32x4_t a[4];
        sum<M4, O, 4>(a, s, bias);
        store4<4>(o + 4 * j, a);
    }
    for (; j + 2 <= ow; j += 2) {
        s.j = j;
        float32x4_t a[2];
        sum<M2, O, 2>(a, s, bias);
        store4<2>(o + 4 * j, a);
    }
    for (; j < ow; ++j) {
        s.j = j;
        float32x4_t a[1];
        sum<M1, O, 1>(a, s, bias);
        store4<1>(o + 4 * j, a);
    }
}

template <int NP, int K, bool Reload, class OTop, class OBot>
ZV_INLINE void pack4_pair_step(const Pack4Src<K, 1, Reload>& top, const Pack4Src<K, 1, Reload>& bot,
                               float* o0, float* o1, float32x4_t bias) {
    float32x4_t a[NP], b[NP];
    sum<Mode::kChain, OTop, NP>(a, top, bias);
    sum<Mode::kChain, OBot, NP>(b, bot, bias);
    store4<NP>(o0 + 4 * top.j, a);
    store4<NP>(o1 + 4 * top.j, b);
}

// Output rows i and i + 1 from input rows r[0..K]: the shared rows are loaded once per step.
template <int K, bool Reload, class OTop, class OBot>
ZV_INLINE void pack4_pair(const float* const* r, float* o0, float* o1, int64_t ow,
                          const float32x4_t* wv, const float* wf, float32x4_t bias) {
    Pack4Src<K, 1, Reload> top{r, 0, wv, wf}, bot{r + 1, 0, wv, wf};
    int64_t j = 0;
    for (; j + 4 <= ow; j += 4) {
        top.j = bot.j = j;
        pack4_pair_step<4, K, Reload, OTop, OBot>(top, bot, o0, o1, bias);
    }
    for (; j + 2 <= ow; j += 2) {
        top.j = bot.j = j;
        pack4_pair_step<2, K, Reload, OTop, OBot>(top, bot, o0, o1, bias);
    }
    for (; j < ow; ++j) {
        top.j = bot.j = j;
        pack4_pair_step<1, K, Reload, OTop, OBot>(top, bot, o0, o1, bias);
    }
}

ZV_INLINE float32x4_t bias4(const float* bias, int32_t g) {
    return bias ? vld1q_f32(bias + 4 * g) : vdupq_n_f32(0.0f);
}

template <int K>
ZV_INLINE void rows_at(const float* base, int64_t first, int64_t pw, int64_t pack,
                       const float** r) {
    for (int q = 0; q <= K; ++q) r[q] = base + (first + q) * pw * pack;
}

// The element-pack-4 kernels: rows per pass, then the orders of each step width.
template <int K, int S, class OTop, class OBot, Mode LastM2>
void pack4_fixed(const Planes& p) {
    constexpr bool kReload = K == 5;
    for (int32_t g = 0; g < p.cb; ++g) {
        const float* in = p.in_block(g);
        float* out = p.out_block(g);
        const float* wf = p.taps(g);
        float32x4_t wv[kReload ? 1 : K * K];
        if constexpr (!kReload)
            for (int t = 0; t < K * K; ++t) wv[t] = vld1q_f32(wf + 4 * t);
        const float32x4_t b = bias4(p.bias, g);
        const float* r[K + 1];
        int64_t i = 0;
        if constexpr (S == 1) {
            for (; i + 1 < p.oh; i += 2) {
                rows_at<K>(in, i, p.pw, 4, r);
                pack4_pair<K, kReload, OTop, OBot>(r, out + i * p.ow * 4, out + (i + 1) * p.ow * 4,
                                                   p.ow, wv, wf, b);
            }
        }
        for (; i < p.oh; ++i) {
            rows_at<K - 1>(in, i * S, p.pw, 4, r);
            pack4_row<K, S, kReload, OBot, Mode::kChain, LastM2, Mode::kChain>(
                r, out + i * p.ow * 4, p.ow, wv, wf, b);
        }
    }
}

// ---- Element pack 1 -----------------------------------------------------------------------------

// Input of tap T for the four output columns j + 4c .. j + 4c + 3 at stride S. Stride 2 takes two
// neighbouring tap columns from one de-interleaving load; the last tap column comes from plain
// loads that end on the last column used, so a row never reads past its end.
template <int K, int S>
struct Pack1Src {
    const float* const* r;
    int64_t j;
    const float32x4_t* tv;  // tap t in lane t % 4 of tv[t / 4]

    template <int T>
    ZV_INLINE float32x4_t x(int c) const {
        const float* q = r[T / K] + (j + 4 * c) * S;
        constexpr int kx = T % K;
        if constexpr (S == 1)
            return vld1q_f32(q + kx);
        else if constexpr (kx < K - 1 && kx % 2 == 0)
            return vld2q_f32(q + kx).val[0];
        else if constexpr (kx < K - 1)
            return vld2q_f32(q + kx - 1).val[1];  // the same load as the column before
        else
            return vuzp2q_f32(vld1q_f32(q + K - 2), vld1q_f32(q + K + 2));
    }
    template <int T>
    ZV_INLINE float32x4_t fma(float32x4_t acc, int c) const {
        return vfmaq_laneq_f32(acc, x<T>(c), tv[T / 4], T % 4);
    }
    template <int T>
    ZV_INLINE float32x4_t mul(int c) const {
        return vmulq_laneq_f32(x<T>(c), tv[T / 4], T % 4);
    }
};

// A channel's taps, zero-padded to whole vectors (loads straight from the weight would pass the
// last channel's taps).
template <int K>
struct Taps1 {
    static constexpr int kVectors = (K * K + 3) / 4;
    float s[kVectors * 4];
    float32x4_t v[kVectors];

    explicit Taps1(const float* w) {
        for (int t = 0; t < kVectors * 4; ++t) s[t] = t < K * K ? w[t] : 0.0f;
        for (int i = 0; i < kVectors; ++i) v[i] = vld1q_f32(s + 4 * i);
    }
    float32x4_t row4(int ky) const { return vld1q_f32(s + K * ky); }  // taps (ky, 0..3)
};

template <int NV, Mode M, class O, int K, int S>
ZV_INLINE void pack1_step(const Pack1Src<K, S>& s, float* o, float b) {
    float32x4_t a[NV];
    sum<M, O, NV>(a, s, vdupq_n_f32(b));
    ZV_DW_UNROLL
    for (int c = 0; c < NV; ++c) vst1q_f32(o + s.j + 4 * c, a[c]);
}

// Columns 0 to 2 of p (lane 3 repeats column 2) without touching column 3.
ZV_INLINE float32x4_t cols3(const float* p) {
    return vcombine_f32(vld1_f32(p), vld1_dup_f32(p + 2));
}

// One 3x3 output as a lane sum: lane c is kernel column c over kernel rows 1, 0, 2.
ZV_INLINE float single3(const float* const* r, int64_t col, const Taps1<3>& t, float b) {
    const float w0[4] = {t.s[0], t.s[1], t.s[2], 0.0f}, w1[4] = {t.s[3], t.s[4], t.s[5], 0.0f},
                w2[4] = {t.s[6], t.s[7], t.s[8], 0.0f};
    float32x4_t l = vmulq_f32(vld1q_f32(w1), cols3(r[1] + col));
    l = vfmaq_f32(l, vld1q_f32(w0), cols3(r[0] + col));
    l = vfmaq_f32(l, vld1q_f32(w2), cols3(r[2] + col));
    return (vgetq_lane_f32(l, 0) + vgetq_lane_f32(l, 1)) + (vgetq_lane_f32(l, 2) + b);
}

// Kernel column 4 of rows 0 to 3 at `col`, as one vector.
ZV_INLINE float32x4_t col4(const float* const* r, int64_t col) {
    const float v[4] = {r[0][col + 4], r[1][col + 4], r[2][col + 4], r[3][col + 4]};
    return vld1q_f32(v);
}

// One 5x5 output as a lane sum: lane c is kernel column c over the rows R0..R4, then tap (c, 4).
// Stride 1 adds (bias + tap (4, 4) product); stride 2 adds a chain of column 4 from the bias.
template <int S, int R0, int R1, int R2, int R3, int R4>
ZV_INLINE float single5(const float* const* r, int64_t col, const Taps1<5>& t, float b) {
    float32x4_t l = vmulq_f32(t.row4(R0), vld1q_f32(r[R0] + col));
    l = vfmaq_f32(l, t.row4(R1), vld1q_f32(r[R1] + col));
    l = vfmaq_f32(l, t.row4(R2), vld1q_f32(r[R2] + col));
    l = vfmaq_f32(l, t.row4(R3), vld1q_f32(r[R3] + col));
    l = vfmaq_f32(l, t.row4(R4), vld1q_f32(r[R4] + col));
    float tail;
    if constexpr (S == 1) {
        const float c4[4] = {t.s[4], t.s[9], t.s[14], t.s[19]};
        l = vfmaq_f32(l, vld1q_f32(c4), col4(r, col));
        tail = std::fma(t.s[24], r[4][col + 4], b);
    } else {
        tail = b;
        for (int ky = 0; ky < 5; ++ky) tail = std::fma(t.s[5 * ky + 4], r[ky][col + 4], tail);
    }
    return ((vgetq_lane_f32(l, 0) + vgetq_lane_f32(l, 2)) +
            (vgetq_lane_f32(l, 1) + vgetq_lane_f32(l, 3))) +
           tail;
}

// Rows i (top, r[0..K-1]) and i + 1 (r[1..K]) of a stride-1 element-pack-1 kernel, or one row
// when `pair` is false; steps of 8, then one of 4, then single columns.
template <int K, class OTop, class OBot, Mode Top8, Mode Top4, Mode Bot8, Mode Bot4, class Single>
ZV_INLINE void pack1_rows_s1(const float* const* r, float* o0, float* o1, int64_t ow,
                             const float32x4_t* tv, float b, bool pair, Single single) {
    Pack1Src<K, 1> top{r, 0, tv}, bot{r + 1, 0, tv};
    // The last-row pass sums its one row with the bottom row's order and modes.
    const Pack1Src<K, 1>& last = top;
    int64_t j = 0;
    // Two 8-wide steps side by side: the same sums, with enough independent chains to cover the
    // multiply-add latency.
    for (; j + 16 <= ow; j += 16) {
        top.j = bot.j = j;
        if (pair) {
            pack1_step<4, Top8, OTop>(top, o0, b);
            pack1_step<4, Bot8, OBot>(bot, o1, b);
        } else {
            pack1_step<4, Bot8, OBot>(last, o0, b);
        }
    }
    for (; j + 8 <= ow; j += 8) {
        top.j = bot.j = j;
        if (pair) {
            pack1_step<2, Top8, OTop>(top, o0, b);
            pack1_step<2, Bot8, OBot>(bot, o1, b);
        } else {
            pack1_step<2, Bot8, OBot>(last, o0, b);
        }
    }
    if (j + 4 <= ow) {
        top.j = bot.j = j;
        if (pair) {
            pack1_step<1, Top4, OTop>(top, o0, b);
            pack1_step<1, Bot4, OBot>(bot, o1, b);
        } else {
            pack1_step<1, Bot4, OBot>(last, o0, b);
        }
        j += 4;
    }
    for (; j < ow; ++j) {
        if (pair) {
            o0[j] = single(r, j, true);
            o1[j] = single(r + 1, j, false);
        } else {
            o0[j] = single(r, j, false);
        }
    }
}

// ---- General loops ------------------------------------------------------------------------------

// Element pack 4: per pixel one chain from the bias over the taps in order; tap (ky, kx) reads
// the pixel ky dh rows and kx dw columns from the window's corner. Four pixels of a row run side by
// side, so their chains hide each other's latency.
template <int NP, class Off>
ZV_INLINE void pack4_general_step(const float* corner, int64_t col_step, const float* w,
                                  const Off& off, int32_t kk, float32x4_t b, float* out) {
    float32x4_t acc[NP];
    ZV_DW_UNROLL
    for (int c = 0; c < NP; ++c) acc[c] = b;
    for (int32_t t = 0; t < kk; ++t) {
        const float32x4_t wt = vld1q_f32(w + 4 * t);
        const float* p = corner + off(t) * 4;
        ZV_DW_UNROLL
        for (int c = 0; c < NP; ++c) acc[c] = vfmaq_f32(acc[c], vld1q_f32(p + c * col_step), wt);
    }
    ZV_DW_UNROLL
    for (int c = 0; c < NP; ++c) vst1q_f32(out + 4 * c, acc[c]);
}

// The offset of tap t in pixels from the window's corner: from a table on the stack, or for
// windows of more than kMaxStackTaps taps computed per tap (nothing is allocated).
constexpr int32_t kMaxStackTaps = 256;

struct TableOffset {
    const int32_t* o;
    ZV_INLINE int64_t operator()(int32_t t) const { return o[t]; }
};
struct ComputedOffset {
    int32_t kw;
    int64_t row, dw;
    ZV_INLINE int64_t operator()(int32_t t) const { return (t / kw) * row + (t % kw) * dw; }
};

template <class F>
void with_offsets(const DwWindow& win, int64_t pw, F f) {
    const int32_t kk = win.kh * win.kw;
    const ComputedOffset calc{win.kw, int64_t(win.dh) * pw, win.dw};
    if (kk > kMaxStackTaps) return f(calc, kk);
    int32_t table[kMaxStackTaps];
    for (int32_t t = 0; t < kk; ++t) table[t] = int32_t(calc(t));
    f(TableOffset{table}, kk);
}

void pack4_general(const Planes& p, const DwWindow& win) {
    with_offsets(win, p.pw, [&](const auto& off, int32_t kk) {
        const int64_t col_step = int64_t(win.sw) * 4;
        for (int32_t g = 0; g < p.cb; ++g) {
            const float* in = p.in_block(g);
            float* out = p.out_block(g);
            const float* w = p.taps(g);
            const float32x4_t b = bias4(p.bias, g);
            for (int64_t i = 0; i < p.oh; ++i) {
                const float* row = in + i * win.sh * p.pw * 4;
                float* o = out + i * p.ow * 4;
                int64_t j = 0;
                for (; j + 4 <= p.ow; j += 4)
                    pack4_general_step<4>(row + j * col_step, col_step, w, off, kk, b, o + 4 * j);
                for (; j < p.ow; ++j)
                    pack4_general_step<1>(row + j * col_step, col_step, w, off, kk, b, o + 4 * j);
            }
        }
    });
}

// The chains of one group: even (e) and odd (o) columns, each split in a and b.
struct K5s2Acc {
    float32x4_t ae, be, ao, bo;

    template <int T>
    ZV_INLINE void tap(float32x4_t ev, float32x4_t od, const float32x4_t* tv) {
        if constexpr (T == 0) {
            be = vmulq_laneq_f32(ev, tv[0], 0);
            bo = vmulq_laneq_f32(od, tv[0], 0);
        } else if constexpr (T % 2 == 1) {
            ae = vfmaq_laneq_f32(ae, ev, tv[T / 4], T % 4);
            ao = vfmaq_laneq_f32(ao, od, tv[T / 4], T % 4);
        } else {
            be = vfmaq_laneq_f32(be, ev, tv[T / 4], T % 4);
            bo = vfmaq_laneq_f32(bo, od, tv[T / 4], T % 4);
        }
    }
};

// Kernel row Ky of one group from its four-way load l and shifted vectors sh.
template <int Ky>
ZV_INLINE void k5s2_row(K5s2Acc& c, const float32x4x4_t& l, const float32x4_t* sh,
                        const float32x4_t* tv) {
    c.tap<5 * Ky + 0>(l.val[0], l.val[2], tv);
    c.tap<5 * Ky + 1>(l.val[1], l.val[3], tv);
    c.tap<5 * Ky + 2>(l.val[2], sh[0], tv);
    c.tap<5 * Ky + 3>(l.val[3], sh[1], tv);
    c.tap<5 * Ky + 4>(sh[0], sh[2], tv);
}

// Input 4m + 4 + k of a group for m = 0..3, k = 0..2: l shifted by one lane, its last lane
// from the next group's first (n).
ZV_INLINE void k5s2_shift(const float32x4x4_t& l, float32x4_t n0, float32x4_t n1, float32x4_t n2,
                          float32x4_t* sh) {
    sh[0] = vextq_f32(l.val[0], n0, 1);
    sh[1] = vextq_f32(l.val[1], n1, 1);
    sh[2] = vextq_f32(l.val[2], n2, 1);
}

// One group's four-way load of a row at q and its shifted vectors. Tail: the shifts end on the
// group's last column (q + 18); otherwise they read three columns past it.
template <bool Tail>
ZV_INLINE float32x4x4_t k5s2_load(const float* q, float32x4_t* sh) {
    const float32x4x4_t l = vld4q_f32(q);
    if constexpr (Tail) {
        const float32x4_t t = vld1q_f32(q + 15);
        k5s2_shift(l, vextq_f32(t, t, 1), vextq_f32(t, t, 2), vextq_f32(t, t, 3), sh);
    } else {
        k5s2_shift(l, vld1q_f32(q + 16), vld1q_f32(q + 17), vld1q_f32(q + 18), sh);
    }
    return l;
}

template <int Ky, int G, bool Tail>
ZV_INLINE void k5s2_rows(K5s2Acc* c, const float* q, const float32x4_t* tv) {
    float32x4_t sh[3];
    if constexpr (G == 2) {
        const float32x4x4_t l0 = vld4q_f32(q), l1 = vld4q_f32(q + 16);
        k5s2_shift(l0, l1.val[0], l1.val[1], l1.val[2], sh);
        k5s2_row<Ky>(c[0], l0, sh, tv);
        k5s2_shift(l1, vld1q_f32(q + 32), vld1q_f32(q + 33), vld1q_f32(q + 34), sh);
        k5s2_row<Ky>(c[1], l1, sh, tv);
    } else {
        const float32x4x4_t l0 = k5s2_load<Tail>(q, sh);
        k5s2_row<Ky>(c[0], l0, sh, tv);
    }
}

// Input row Q of an output row pair: kernel row Q of the upper row, Q - 2 of the lower.
template <int Q, bool Tail>
ZV_INLINE void k5s2_pair_row(K5s2Acc* c, const float* q, const float32x4_t* tv) {
    float32x4_t sh[3];
    const float32x4x4_t l = k5s2_load<Tail>(q, sh);
    if constexpr (Q <= 4) k5s2_row<Q>(c[0], l, sh, tv);
    if constexpr (Q >= 2) k5s2_row<Q - 2>(c[1], l, sh, tv);
}

// 5x5 stride 2, element pack 1, in G groups of eight columns: one vector takes the even columns
// of a group, one the odd, and a de-interleaving store writes them back side by side. Even
// columns j + 2m read input 4m + kx, odd ones 4m + 2 + kx, so one four-way de-interleaving load
// and three shifts give all ten vectors of a kernel row. Each output keeps the chain of the order
// model (first product, bias, split in two and joined at the end). Two groups read five columns
// past their window (the caller checks the row holds them); one group with Tail ends on it.
template <int G, bool Tail>
ZV_INLINE void pack1_k5s2_groups(const float* const* r, int64_t j, const float32x4_t* tv, float b,
                                 float* o) {
    static_assert(G == 1 || !Tail, "two groups read past their window");
    K5s2Acc c[G];
    for (int g = 0; g < G; ++g) c[g].ae = c[g].ao = vdupq_n_f32(b);
    k5s2_rows<0, G, Tail>(c, r[0] + 2 * j, tv);
    k5s2_rows<1, G, Tail>(c, r[1] + 2 * j, tv);
    k5s2_rows<2, G, Tail>(c, r[2] + 2 * j, tv);
    k5s2_rows<3, G, Tail>(c, r[3] + 2 * j, tv);
    k5s2_rows<4, G, Tail>(c, r[4] + 2 * j, tv);
    for (int g = 0; g < G; ++g)
        vst2q_f32(o + j + 8 * g,
                  float32x4x2_t{{vaddq_f32(c[g].ae, c[g].be), vaddq_f32(c[g].ao, c[g].bo)}});
}

// Output rows i and i + 1 share three of their seven input rows r[0..6]: one group of eight
// columns of both, each input row loaded once.
template <bool Tail>
ZV_INLINE void pack1_k5s2_pair(const float* const* r, int64_t j, const float32x4_t* tv, float b,
                               float* o0, float* o1) {
    K5s2Acc c[2];
    c[0].ae = c[0].ao = c[1].ae = c[1].ao = vdupq_n_f32(b);
    k5s2_pair_row<0, Tail>(c, r[0] + 2 * j, tv);
    k5s2_pair_row<1, Tail>(c, r[1] + 2 * j, tv);
    k5s2_pair_row<2, Tail>(c, r[2] + 2 * j, tv);
    k5s2_pair_row<3, Tail>(c, r[3] + 2 * j, tv);
    k5s2_pair_row<4, Tail>(c, r[4] + 2 * j, tv);
    k5s2_pair_row<5, Tail>(c, r[5] + 2 * j, tv);
    k5s2_pair_row<6, Tail>(c, r[6] + 2 * j, tv);
    vst2q_f32(o0 + j, float32x4x2_t{{vaddq_f32(c[0].ae, c[0].be), vaddq_f32(c[0].ao, c[0].bo)}});
    vst2q_f32(o1 + j, float32x4x2_t{{vaddq_f32(c[1].ae, c[1].be), vaddq_f32(c[1].ao, c[1].bo)}});
}

// 3x3 stride 2, element pack 1: eight columns as even and odd lanes, as in the 5x5 kernel. Even
// columns read input 4m + kx, odd ones 4m + 2 + kx. Each output keeps one chain per kernel column
// (column 2 from the bias), joined as (0 + 1) + 2.
template <int T>
ZV_INLINE void k3s2_tap(float32x4_t& e, float32x4_t& d, float32x4_t xe, float32x4_t xd,
                        const float32x4_t* tv, float32x4_t bias) {
    if constexpr (T < 2) {
        e = vmulq_laneq_f32(xe, tv[0], T);
        d = vmulq_laneq_f32(xd, tv[0], T);
    } else if constexpr (T == 2) {
        e = vfmaq_laneq_f32(bias, xe, tv[0], 2);
        d = vfmaq_laneq_f32(bias, xd, tv[0], 2);
    } else {
        e = vfmaq_laneq_f32(e, xe, tv[T / 4], T % 4);
        d = vfmaq_laneq_f32(d, xd, tv[T / 4], T % 4);
    }
}

// Kernel row Ky at q. Tail: the loads end on the group's last column (q + 16); otherwise they
// read three columns past it.
template <int Ky, bool Tail>
ZV_INLINE void k3s2_row(float32x4_t* e, float32x4_t* d, const float* q, const float32x4_t* tv,
                        float32x4_t bias) {
    const float32x4x4_t l = vld4q_f32(q);
    float32x4_t n0;
    if constexpr (Tail) {
        const float32x4_t t = vld1q_f32(q + 13);
        n0 = vextq_f32(t, t, 3);
    } else {
        n0 = vld1q_f32(q + 16);
    }
    const float32x4_t x0 = l.val[0], x1 = l.val[1], x2 = l.val[2], x3 = l.val[3];
    const float32x4_t x4 = vextq_f32(x0, n0, 1);
    k3s2_tap<3 * Ky + 0>(e[0], d[0], x0, x2, tv, bias);
    k3s2_tap<3 * Ky + 1>(e[1], d[1], x1, x3, tv, bias);
    k3s2_tap<3 * Ky + 2>(e[2], d[2], x2, x4, tv, bias);
}

template <bool Tail>
ZV_INLINE void pack1_k3s2_group(const float* const* r, int64_t j, const float32x4_t* tv, float b,
                                float* o) {
    const float32x4_t bias = vdupq_n_f32(b);
    float32x4_t e[3], d[3];
    k3s2_row<0, Tail>(e, d, r[0] + 2 * j, tv, bias);
    k3s2_row<1, Tail>(e, d, r[1] + 2 * j, tv, bias);
    k3s2_row<2, Tail>(e, d, r[2] + 2 * j, tv, bias);
    vst2q_f32(o + j, float32x4x2_t{{vaddq_f32(vaddq_f32(e[0], e[1]), e[2]),
                                    vaddq_f32(vaddq_f32(d[0], d[1]), d[2])}});
}

// Element pack 1: the same chain per output; eight neighbouring columns share two vectors when
// the column stride is 1.
void pack1_general(const Planes& p, const DwWindow& win) {
    with_offsets(win, p.pw, [&](const auto& off, int32_t kk) {
        for (int32_t g = 0; g < p.cb; ++g) {
            const float* in = p.in_block(g);
            float* out = p.out_block(g);
            const float* w = p.taps(g);
            const float b = p.bias ? p.bias[g] : 0.0f;
            for (int64_t i = 0; i < p.oh; ++i) {
                const float* row = in + i * win.sh * p.pw;
                float* o = out + i * p.ow;
                int64_t j = 0;
                if (win.sw == 1)
                    for (; j + 8 <= p.ow; j += 8) {
                        float32x4_t a0 = vdupq_n_f32(b), a1 = a0;
                        for (int32_t t = 0; t < kk; ++t) {
                            const float32x4_t wt = vdupq_n_f32(w[t]);
                            a0 = vfmaq_f32(a0, vld1q_f32(row + j + off(t)), wt);
                            a1 = vfmaq_f32(a1, vld1q_f32(row + j + 4 + off(t)), wt);
                        }
                        vst1q_f32(o + j, a0);
                        vst1q_f32(o + j + 4, a1);
                    }
                for (; j < p.ow; ++j) {
                    float acc = b;
                    for (int32_t t = 0; t < kk; ++t)
                        acc = std::fma(row[j * win.sw + off(t)], w[t], acc);
                    o[j] = acc;
                }
            }
        }
    });
}

const DwPackKernelInfo kKernels[] = {
#define ZV_DW_PACK_KERNEL(fn, pack, k, stride, slice) {#fn, fn, pack, k, stride, slice},
#include "ops/arm/kernel_ncnn/conv_float_dw_kernels.def"
#undef ZV_DW_PACK_KERNEL
};

const DwPackKernelInfo& info_of(DwPackKernel fn) {
    for (const DwPackKernelInfo& k : kKernels)
        if (k.run == fn) return k;
    return kKernels[0];
}

Planes planes(DwPackKernel fn, const Tensor* in, const Tensor* out, const Tensor* weight,
              const Tensor* bias, const DwWindow& win) {
    return planes_of(in, out, weight, bias, info_of(fn), win);
}

}  // namespace

// ---- The kernels --------------------------------------------------------------------------------

void dwconv_pack4_k3s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                       const Tensor* bias, const DwWindow& win) {
    // Row pairs: row i takes kernel rows 1, 2, 0, row i + 1 rows 0, 1, 2; the last row 0 to 8,
    // split in its two-wide steps.
    pack4_fixed<3, 1, Rows120, Taps9, Mode::kSplitZero>(
        planes(dwconv_pack4_k3s1, in, out, weight, bias, win));
}

void dwconv_pack4_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                       const Tensor* bias, const DwWindow& win) {
    pack4_fixed<3, 2, Taps9, Taps9, Mode::kSplitZero>(
        planes(dwconv_pack4_k3s2, in, out, weight, bias, win));
}

void dwconv_pack4_k5s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                       const Tensor* bias, const DwWindow& win) {
    pack4_fixed<5, 1, Taps25, Taps25, Mode::kChain>(
        planes(dwconv_pack4_k5s1, in, out, weight, bias, win));
}

void dwconv_pack4_k5s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                       const Tensor* bias, const DwWindow& win) {
    pack4_fixed<5, 2, Taps25, Taps25, Mode::kChain>(
        planes(dwconv_pack4_k5s2, in, out, weight, bias, win));
}

void dwconv_pack4_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                          const Tensor* bias, const DwWindow& win) {
    pack4_general(planes(dwconv_pack4_general, in, out, weight, bias, win), win);
}

void dwconv_pack1_k3s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                       const Tensor* bias, const DwWindow& win) {
    const Planes p = planes(dwconv_pack1_k3s1, in, out, weight, bias, win);
    for (int32_t g = 0; g < p.cb; ++g) {
        const Taps1<3> t(p.taps(g));
        const float b = p.bias ? p.bias[g] : 0.0f;
        const float* in_b = p.in_block(g);
        float* out_b = p.out_block(g);
        auto single = [&](const float* const* r, int64_t j, bool) { return single3(r, j, t, b); };
        const float* r[4];
        int64_t i = 0;
        for (; i + 1 < p.oh; i += 2) {
            rows_at<3>(in_b, i, p.pw, 1, r);
            // Row i taps 0 to 8, row i + 1 kernel rows 2, 0, 1: both chains from the bias.
            pack1_rows_s1<3, Taps9, Rows201, Mode::kChain, Mode::kChain, Mode::kChain,
                          Mode::kChain>(r, out_b + i * p.ow, out_b + (i + 1) * p.ow, p.ow, t.v, b,
                                        true, single);
        }
        if (i < p.oh) {
            rows_at<2>(in_b, i, p.pw, 1, r);
            pack1_rows_s1<3, Taps9, Taps9, Mode::kChain, Mode::kChain, Mode::kSplitFirst,
                          Mode::kSplitFirst>(r, out_b + i * p.ow, nullptr, p.ow, t.v, b, false,
                                             single);
        }
    }
}

void dwconv_pack1_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                       const Tensor* bias, const DwWindow& win) {
    const Planes p = planes(dwconv_pack1_k3s2, in, out, weight, bias, win);
    for (int32_t g = 0; g < p.cb; ++g) {
        const Taps1<3> t(p.taps(g));
        const float b = p.bias ? p.bias[g] : 0.0f;
        const float* in_b = p.in_block(g);
        float* out_b = p.out_block(g);
        for (int64_t i = 0; i < p.oh; ++i) {
            const float* r[3];
            rows_at<2>(in_b, 2 * i, p.pw, 1, r);
            float* o = out_b + i * p.ow;
            int64_t j = 0;
            for (; j + 8 <= p.ow && 2 * j + 20 <= p.pw; j += 8)
                pack1_k3s2_group<false>(r, j, t.v, b, o);
            for (; j + 8 <= p.ow; j += 8) pack1_k3s2_group<true>(r, j, t.v, b, o);
            Pack1Src<3, 2> s{r, 0, t.v};
            for (; j + 4 <= p.ow; j += 4) {
                s.j = j;
                // One sum per kernel column; column 2 starts from the bias.
                float32x4_t s0 = s.mul<0>(0), s1 = s.mul<1>(0);
                float32x4_t s2 = s.fma<2>(vdupq_n_f32(b), 0);
                s0 = s.fma<3>(s0, 0);
                s1 = s.fma<4>(s1, 0);
                s2 = s.fma<5>(s2, 0);
                s0 = s.fma<6>(s0, 0);
                s1 = s.fma<7>(s1, 0);
                s2 = s.fma<8>(s2, 0);
                vst1q_f32(o + j, vaddq_f32(vaddq_f32(s0, s1), s2));
            }
            for (; j < p.ow; ++j) o[j] = single3(r, 2 * j, t, b);
        }
    }
}

void dwconv_pack1_k5s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                       const Tensor* bias, const DwWindow& win) {
    const Planes p = planes(dwconv_pack1_k5s1, in, out, weight, bias, win);
    for (int32_t g = 0; g < p.cb; ++g) {
        const Taps1<5> t(p.taps(g));
        const float b = p.bias ? p.bias[g] : 0.0f;
        const float* in_b = p.in_block(g);
        float* out_b = p.out_block(g);
        // Row i of a pair: kernel rows 2, 1, 3, 4, 0 in the lanes; otherwise 1, 0, 2, 3, 4.
        auto single = [&](const float* const* r, int64_t j, bool top) {
            return top ? single5<1, 2, 1, 3, 4, 0>(r, j, t, b)
                       : single5<1, 1, 0, 2, 3, 4>(r, j, t, b);
        };
        const float* r[6];
        int64_t i = 0;
        for (; i + 1 < p.oh; i += 2) {
            rows_at<5>(in_b, i, p.pw, 1, r);
            pack1_rows_s1<5, Rows12340, Rows01234, Mode::kChain, Mode::kSplitFirst, Mode::kChain,
                          Mode::kSplitFirst>(r, out_b + i * p.ow, out_b + (i + 1) * p.ow, p.ow, t.v,
                                             b, true, single);
        }
        if (i < p.oh) {
            rows_at<4>(in_b, i, p.pw, 1, r);
            pack1_rows_s1<5, Rows12340, Rows01234, Mode::kChain, Mode::kSplitFirst,
                          Mode::kSplitFirst, Mode::kSplitFirst>(r, out_b + i * p.ow, nullptr, p.ow,
                                                                t.v, b, false, single);
        }
    }
}

void dwconv_pack1_k5s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                       const Tensor* bias, const DwWindow& win) {
    const Planes p = planes(dwconv_pack1_k5s2, in, out, weight, bias, win);
    for (int32_t g = 0; g < p.cb; ++g) {
        const Taps1<5> t(p.taps(g));
        const float b = p.bias ? p.bias[g] : 0.0f;
        const float* in_b = p.in_block(g);
        float* out_b = p.out_block(g);
        int64_t i = 0;
        for (; i + 1 < p.oh; i += 2) {
            const float* r[7];
            rows_at<6>(in_b, 2 * i, p.pw, 1, r);
            float* o0 = out_b + i * p.ow;
            float* o1 = o0 + p.ow;
            int64_t j = 0;
            for (; j + 8 <= p.ow && 2 * j + 22 <= p.pw; j += 8)
                pack1_k5s2_pair<false>(r, j, t.v, b, o0, o1);
            for (; j + 8 <= p.ow; j += 8) pack1_k5s2_pair<true>(r, j, t.v, b, o0, o1);
            for (; j < p.ow; ++j) {
                o0[j] = single5<2, 1, 0, 2, 3, 4>(r, 2 * j, t, b);
                o1[j] = single5<2, 1, 0, 2, 3, 4>(r + 2, 2 * j, t, b);
            }
        }
        for (; i < p.oh; ++i) {
            const float* r[5];
            rows_at<4>(in_b, 2 * i, p.pw, 1, r);
            float* o = out_b + i * p.ow;
            int64_t j = 0;
            // Two groups side by side; the shifted loads of the last read five columns past
            // its window, so the row must still hold them.
            for (; j + 16 <= p.ow && 2 * j + 38 <= p.pw; j += 16)
                pack1_k5s2_groups<2, false>(r, j, t.v, b, o);
            for (; j + 8 <= p.ow; j += 8) pack1_k5s2_groups<1, true>(r, j, t.v, b, o);
            for (; j < p.ow; ++j) o[j] = single5<2, 1, 0, 2, 3, 4>(r, 2 * j, t, b);
        }
    }
}

void dwconv_pack1_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                          const Tensor* bias, const DwWindow& win) {
    pack1_general(planes(dwconv_pack1_general, in, out, weight, bias, win), win);
}

// ---- Table, checks and the driver step ----------------------------------------------------------

const DwPackKernelInfo* dw_pack_kernels(size_t* count) {
    *count = sizeof(kKernels) / sizeof(kKernels[0]);
    return kKernels;
}

const DwPackKernelInfo* dw_pack_choose(int32_t pack, const DwWindow& win) {
    const DwPackKernelInfo* general = nullptr;
    for (const DwPackKernelInfo& k : kKernels) {
        if (k.pack != pack) continue;
        if (k.k == 0) {
            general = &k;
            continue;
        }
        if (win.kh == k.k && win.kw == k.k && win.dh == 1 && win.dw == 1 && win.sh == k.stride &&
            win.sw == k.stride)
            return &k;
    }
    return general;
}

uint64_t dw_pack_tap_bytes(int32_t pack, const DwWindow& win) {
    return mul_sat(mul_sat(uint64_t(uint32_t(win.kh)), uint64_t(uint32_t(win.kw))),
                   4 * uint64_t(uint32_t(pack)));
}

uint64_t dw_pack_slice_step(const DwPackKernelInfo& k, const Tensor* weight, int32_t in_es,
                            const DwWindow& win) {
    const ShapeBlock& d = weight->shape;
    const uint64_t ew = weight->elem_size;
    switch (k.slice) {
        case kDwSliceDims1:
            return mul_sat(d.dims[1], ew);
        case kDwSlicePlane:
            return align_size(mul_sat(mul_sat(d.dims[2], d.dims[3]), ew), 16);
        case kDwSlicePlaneInput:
            return ew == 0
                       ? 0
                       : mul_sat(align_size(mul_sat(mul_sat(d.dims[2], d.dims[3]), ew), 16) / ew,
                                 uint64_t(uint32_t(in_es)));
        case kDwSliceDense:
            break;
    }
    return dw_pack_tap_bytes(k.pack, win);
}

namespace {

DwWindow window_of(const ConvAttr* a) {
    return DwWindow{int32_t(a->kernel_shape[0]), int32_t(a->kernel_shape[1]),
                    int32_t(a->dilations[0]),    int32_t(a->dilations[1]),
                    int32_t(a->strides[0]),      int32_t(a->strides[1])};
}

// Bytes of the bordered image at the workspace start.
uint64_t padded_bytes(const Tensor* X, const ConvAttr* a) {
    const uint64_t ph = uint64_t(X->shape.dims[2]) + a->pads[0] + a->pads[2];
    const uint64_t pw = uint64_t(X->shape.dims[3]) + a->pads[1] + a->pads[3];
    const uint64_t es = X->elem_size;
    return mul_sat(X->shape.dims[1], align_size(mul_sat(mul_sat(ph, pw), es), 16));
}

}  // namespace

int dw_pack_check(const Tensor* X, const Tensor* W, const Tensor* B, const Tensor* Y,
                  const Tensor* workspace, const ConvAttr* a) {
    const DwWindow win = window_of(a);
    const DwPackKernelInfo* k = X->pack == Y->pack ? dw_pack_choose(X->pack, win) : nullptr;
    if (!k) {
        ZV_ERROR("Conv: depthwise convolution from element pack {} to {}: no kernel serves it",
                 X->pack, Y->pack);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (!W || !W->data || W->dtype != kFloat32) {
        ZV_ERROR("Conv: depthwise weight must be float32 data");
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const uint64_t cb = X->shape.dims[1];
    const uint64_t taps = dw_pack_tap_bytes(k->pack, win);
    const uint64_t step = dw_pack_slice_step(*k, W, X->elem_size, win);
    const uint64_t span = tensor_span_bytes(W);
    // Blocks must lie apart and the last one inside the record.
    if (cb == 0 || (cb > 1 && step < taps) || mul_sat(cb - 1, step) > span ||
        mul_sat(cb - 1, step) + taps > span) {
        ZV_ERROR(
            "Conv: depthwise weight [{}, {}, {}, {}] (rank {}, element size {}) does not hold "
            "{} blocks of {} tap bytes {} apart for {}",
            W->shape.dims[0], W->shape.dims[1], W->shape.dims[2], W->shape.dims[3], W->shape.rank,
            W->elem_size, cb, taps, step, k->name);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (B && B->data &&
        (B->dtype != kFloat32 || tensor_span_bytes(B) < mul_sat(cb, 4 * uint64_t(X->pack)))) {
        ZV_ERROR("Conv: depthwise bias is not {} float32 values", cb * X->pack);
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint64_t need = padded_bytes(X, a);
    const uint64_t have =
        workspace && workspace->data && workspace->shape.rank >= 1 ? workspace->shape.dims[0] : 0;
    if (need > have) {
        SPDLOG_CRITICAL("Conv: the workspace holds {} bytes, the bordered depthwise image needs {}",
                        have, need);
        return ZVELA_BAD_ARGUMENT;
    }
    return 0;
}

int convolution_depthwise_forward(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                                  Tensor* workspace, const ConvAttr* a) {
    Tensor padded = *X;
    padded.data = workspace->data;
    copy_make_border(X, &padded, int32_t(a->pads[0]), int32_t(a->pads[2]), int32_t(a->pads[1]),
                     int32_t(a->pads[3]), kBorderConstant, 0.0f);
    const DwWindow win = window_of(a);
    const DwPackKernelInfo* k = X->pack == Y->pack ? dw_pack_choose(X->pack, win) : nullptr;
    if (!k) return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    k->run(&padded, Y, W, B, win);
    return 0;
}

int conv_dilated_unsupported(const Tensor*, const Tensor*, const Tensor*, Tensor*, Tensor*,
                             const ConvAttr*) {
    return ZVELA_NOT_SUPPORTED;
}

}  // namespace zvela
