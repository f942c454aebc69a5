// Direct transposed-convolution kernels. Rather than scattering each input pixel into the output
// (a load and a store of the output per multiply-add), each kernel gathers: a block of output
// columns of 4 output channels stays in registers while every input channel, then every input
// row, then every input column that reaches it adds its term. Per output element that is the
// scatter's order of terms, so the bits are the scatter's.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "ops/arm/deconv.h"
#include "ops/arm/neon.h"

namespace zvela {

namespace {

struct Args {
    const float* x;
    int64_t C, H, W;
    const float* w;
    int64_t Cout;
    const float* bias;
    float* y;
    int64_t Ho, Wo;
};

// The input rows that reach output row r, ascending, with the kernel row each uses.
template <int K, int S>
int row_taps(int64_t r, int64_t H, int64_t* rows, int* krows) {
    const int64_t lo = r - (K - 1) <= 0 ? 0 : (r - (K - 1) + S - 1) / S;
    const int64_t hi = std::min<int64_t>(H - 1, r / S);
    int n = 0;
    for (int64_t i = lo; i <= hi; ++i, ++n) {
        rows[n] = i;
        krows[n] = int(r - i * S);
    }
    return n;
}

// Four input columns from j0 on, 0 outside the row: narrow rows (below 8 columns) only.
inline float32x4_t load_edge(const float* row, int64_t j0, int64_t W) {
    float t[4];
    for (int l = 0; l < 4; ++l) {
        const int64_t j = j0 + l;
        t[l] = j >= 0 && j < W ? row[j] : 0.0f;
    }
    return vld1q_f32(t);
}

// Where a vector block sits in the row, and so how it loads four input columns at a fixed
// offset O from its anchor: inside the row (anchor the block's first column), at the row's start
// (anchor column 0; O < 0 shifts zeros in), at its end (anchor column W; O > -4 shifts zeros
// in), or anywhere in a narrow row (lane by lane).
enum Place { kInside, kStart, kEnd, kNarrow };

template <Place P, int O>
inline float32x4_t load_at(const float* row, int64_t anchor, int64_t W) {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    if constexpr (P == kInside) {
        return vld1q_f32(row + anchor + O);
    } else if constexpr (P == kStart) {
        if constexpr (O >= 0)
            return vld1q_f32(row + O);
        else if constexpr (O <= -4)
            return zero;
        else
            return vextq_f32(zero, vld1q_f32(row), 4 + O);
    } else if constexpr (P == kEnd) {
        if constexpr (O <= -4)
            return vld1q_f32(row + W + O);
        else if constexpr (O >= 0)
            return zero;
        else
            return vextq_f32(vld1q_f32(row + W - 4), zero, 4 + O);
    } else {
        return load_edge(row, anchor + O, W);
    }
}

template <class F, int... I>
ZV_INLINE void static_for(F&& f, std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
}

// acc += x * w[lane] for the kernel row at wr: AArch64 multiplies by a lane of the loaded
// 4-float row (4x4 kernels; a 3-float row cannot be loaded whole), the emulation by a broadcast
// load, which x86 issues on a load port instead of a shuffle.
template <int K>
struct WeightRow {
#if defined(__aarch64__)
    float32x4_t v;
    WeightRow() = default;
    explicit WeightRow(const float* wr) : v(K == 4 ? vld1q_f32(wr) : vdupq_n_f32(0.0f)), w(wr) {}
    template <int L>
    ZV_INLINE float32x4_t fma(float32x4_t acc, float32x4_t x) const {
        if constexpr (K == 4)
            return vfmaq_laneq_f32(acc, x, v, L);
        else
            return vfmaq_n_f32(acc, x, w[L]);
    }
#else
    WeightRow() = default;
    explicit WeightRow(const float* wr) : w(wr) {}
    template <int L>
    ZV_INLINE float32x4_t fma(float32x4_t acc, float32x4_t x) const {
        return vfmaq_n_f32(acc, x, w[L]);
    }
#endif
    const float* w = nullptr;
};

// Output channels per block: the accumulators must stay in registers (16 vector registers on
// x86-64, 32 on AArch64); stride 2 keeps 2 x 2 pairs of blocks per channel.
template <int S>
#if defined(__aarch64__)
constexpr int kChannelBlock = 4;
#else
constexpr int kChannelBlock = S == 1 ? 4 : 2;
#endif

// One output element on its own (the columns no vector block covers).
template <int K, int S>
float element(const Args& a, int64_t p, int64_t c, const int64_t* rows, const int* krows, int nt) {
    float acc = a.bias ? a.bias[p] : 0.0f;
    const int64_t jlo = c - (K - 1) <= 0 ? 0 : (c - (K - 1) + S - 1) / S;
    const int64_t jhi = std::min<int64_t>(a.W - 1, c / S);
    for (int64_t q = 0; q < a.C; ++q)
        for (int t = 0; t < nt; ++t) {
            const float* xr = a.x + (q * a.H + rows[t]) * a.W;
            const float* wr = a.w + (q * a.Cout + p) * K * K + krows[t] * K;
            for (int64_t j = jlo; j <= jhi; ++j) acc = std::fma(xr[j], wr[c - j * S], acc);
        }
    return acc;
}

// Stride 1: output columns c0 .. c0 + 4 NV - 1 of PB channels from p0 on, row r. Column c takes
// kernel column v from input column c - v.
template <int K, int PB, int NV, Place P, int NT>
void block_s1_rows(const Args& a, int64_t p0, int64_t r, int64_t c0, const int64_t* rows,
                   const int* krows, int nt) {
    // The anchor of the loads: the block's first column, or the row's start or end.
    const int64_t anchor = P == kStart ? 0 : P == kEnd ? a.W : c0;
    // The blocks at the row's end sit at a fixed distance from it.
    constexpr int kEndShift = K - 1 - 4 * NV;
    float32x4_t acc[PB][NV];
#pragma GCC unroll 4
    for (int pp = 0; pp < PB; ++pp) {
        const float32x4_t b = vdupq_n_f32(a.bias ? a.bias[p0 + pp] : 0.0f);
#pragma GCC unroll 4
        for (int n = 0; n < NV; ++n) acc[pp][n] = b;
    }
    // NT < 0: the count known only at run time (at most 4 rows).
    const int count = NT < 0 ? nt : NT;
    const float* xb[NT > 0 ? NT : 4];
    const float* wb[NT > 0 ? NT : 4];
    for (int t = 0; t < count; ++t) {
        xb[t] = a.x + rows[t] * a.W;
        wb[t] = a.w + p0 * K * K + krows[t] * K;
    }
    const int64_t x_plane = a.H * a.W, w_plane = a.Cout * K * K;
    for (int64_t q = 0; q < a.C; ++q) {
#pragma GCC unroll 4
        for (int t = 0; t < (NT < 0 ? count : NT); ++t) {
            const float* xr = xb[t] + q * x_plane;
            const float* wr = wb[t] + q * w_plane;
            WeightRow<K> w[PB];
#pragma GCC unroll 4
            for (int pp = 0; pp < PB; ++pp) w[pp] = WeightRow<K>(wr + pp * K * K);
            // Kernel columns from the last: the input columns they read ascend.
            static_for(
                [&](auto i) {
                    constexpr int v = K - 1 - decltype(i)::value;
                    float32x4_t xv[NV];
                    static_for(
                        [&](auto n) {
                            constexpr int o =
                                4 * decltype(n)::value - v + (P == kEnd ? kEndShift : 0);
                            xv[n] = load_at<P, o>(xr, anchor, a.W);
                        },
                        std::make_integer_sequence<int, NV>{});
#pragma GCC unroll 4
                    for (int pp = 0; pp < PB; ++pp)
#pragma GCC unroll 4
                        for (int n = 0; n < NV; ++n)
                            acc[pp][n] = w[pp].template fma<v>(acc[pp][n], xv[n]);
                },
                std::make_integer_sequence<int, K>{});
        }
    }
#pragma GCC unroll 4
    for (int pp = 0; pp < PB; ++pp) {
        float* y = a.y + ((p0 + pp) * a.Ho + r) * a.Wo + c0;
#pragma GCC unroll 4
        for (int n = 0; n < NV; ++n) vst1q_f32(y + 4 * n, acc[pp][n]);
    }
}

// The input rows reaching an output row (at most K at stride 1, 2 at stride 2) as a constant.
template <int MaxNT, template <int> class Body, class... T>
inline void with_row_count(int nt, T&&... args) {
    switch (nt) {
        case 0:
            Body<0>::run(args...);
            break;
        case 1:
            Body<1>::run(args...);
            break;
        case 2:
            Body<MaxNT >= 2 ? 2 : 1>::run(args...);
            break;
        case 3:
            Body<MaxNT >= 3 ? 3 : 1>::run(args...);
            break;
        default:
            Body<MaxNT >= 4 ? 4 : 1>::run(args...);
            break;
    }
}

template <int K, int PB, int NV, Place P>
struct BlockS1 {
    template <int NT>
    struct Rows {
        static void run(const Args& a, int64_t p0, int64_t r, int64_t c0, const int64_t* rows,
                        const int* krows) {
            block_s1_rows<K, PB, NV, P, NT>(a, p0, r, c0, rows, krows, NT);
        }
    };
};

template <int K, int PB, int NV, Place P>
void block_s1(const Args& a, int64_t p0, int64_t r, int64_t c0, const int64_t* rows,
              const int* krows, int nt) {
    // The row count as a constant only for the full channel blocks of wide rows, the hot ones;
    // every other block loops over it (fewer instantiations to compile).
    if constexpr (PB == kChannelBlock<1> && P != kNarrow)
        with_row_count<K, BlockS1<K, PB, NV, P>::template Rows>(nt, a, p0, r, c0, rows, krows);
    else
        block_s1_rows<K, PB, NV, P, -1>(a, p0, r, c0, rows, krows, nt);
}

// Stride 2: output columns 2 m0 .. 2 m0 + 8 NB - 1 (NB blocks of 4 pairs) as even and odd lanes;
// even column 2m takes kernel columns 2 and 0 (input columns m - 1 and m), odd column 2m + 1
// kernel columns 3 and 1.
template <int K, int PB, int NB, Place P, int NT>
void block_s2_rows(const Args& a, int64_t p0, int64_t r, int64_t m0, const int64_t* rows,
                   const int* krows, int nt) {
    const int64_t anchor = P == kStart ? 0 : P == kEnd ? a.W : m0;
    // The blocks at the row's end cover input columns up to W: output pairs up to m = W.
    constexpr int kEndShift = P == kEnd ? 1 - 4 * NB : 0;
    float32x4_t even[PB][NB], odd[PB][NB];
#pragma GCC unroll 4
    for (int pp = 0; pp < PB; ++pp)
#pragma GCC unroll 4
        for (int b = 0; b < NB; ++b)
            even[pp][b] = odd[pp][b] = vdupq_n_f32(a.bias ? a.bias[p0 + pp] : 0.0f);
    // NT < 0: the count known only at run time (at most 4 rows).
    const int count = NT < 0 ? nt : NT;
    const float* xb[NT > 0 ? NT : 4];
    const float* wb[NT > 0 ? NT : 4];
    for (int t = 0; t < count; ++t) {
        xb[t] = a.x + rows[t] * a.W;
        wb[t] = a.w + p0 * K * K + krows[t] * K;
    }
    const int64_t x_plane = a.H * a.W, w_plane = a.Cout * K * K;
    for (int64_t q = 0; q < a.C; ++q) {
#pragma GCC unroll 4
        for (int t = 0; t < (NT < 0 ? count : NT); ++t) {
            const float* xr = xb[t] + q * x_plane;
            const float* wr = wb[t] + q * w_plane;
            float32x4_t x1[NB], x0[NB];
            static_for(
                [&](auto b) {
                    constexpr int o = kEndShift + 4 * decltype(b)::value;
                    x1[b] = load_at<P, o - 1>(xr, anchor, a.W);
                    x0[b] = load_at<P, o>(xr, anchor, a.W);
                },
                std::make_integer_sequence<int, NB>{});
#pragma GCC unroll 4
            for (int pp = 0; pp < PB; ++pp) {
                const WeightRow<K> w(wr + pp * K * K);
#pragma GCC unroll 4
                for (int b = 0; b < NB; ++b) {
                    even[pp][b] = w.template fma<2>(even[pp][b], x1[b]);
                    if constexpr (K == 4) odd[pp][b] = w.template fma<3>(odd[pp][b], x1[b]);
                    even[pp][b] = w.template fma<0>(even[pp][b], x0[b]);
                    odd[pp][b] = w.template fma<1>(odd[pp][b], x0[b]);
                }
            }
        }
    }
#pragma GCC unroll 4
    for (int pp = 0; pp < PB; ++pp)
#pragma GCC unroll 4
        for (int b = 0; b < NB; ++b) {
            float32x4x2_t v;
            v.val[0] = even[pp][b];
            v.val[1] = odd[pp][b];
            vst2q_f32(a.y + ((p0 + pp) * a.Ho + r) * a.Wo + 2 * (m0 + 4 * b), v);
        }
}

template <int K, int PB, int NB, Place P>
struct BlockS2 {
    template <int NT>
    struct Rows {
        static void run(const Args& a, int64_t p0, int64_t r, int64_t m0, const int64_t* rows,
                        const int* krows) {
            block_s2_rows<K, PB, NB, P, NT>(a, p0, r, m0, rows, krows, NT);
        }
    };
};

template <int K, int PB, int NB, Place P>
void block_s2(const Args& a, int64_t p0, int64_t r, int64_t m0, const int64_t* rows,
              const int* krows, int nt) {
    if constexpr (PB == kChannelBlock<2> && P != kNarrow)
        with_row_count<2, BlockS2<K, PB, NB, P>::template Rows>(nt, a, p0, r, m0, rows, krows);
    else
        block_s2_rows<K, PB, NB, P, -1>(a, p0, r, m0, rows, krows, nt);
}

// Rows of 8 input columns or more: a block at the row's start, blocks inside it, and a block at
// its end; blocks may overlap (an overlapped column is computed twice, to the same bits).
template <int K, int S, int PB>
void wide_row(const Args& a, int64_t p0, int64_t r, int64_t full, const int64_t* rows,
              const int* krows, int nt) {
    if constexpr (S == 1) {
        block_s1<K, PB, 2, kStart>(a, p0, r, 0, rows, krows, nt);
        const int64_t end = full - 8;
        int64_t c = 8;
        for (; c + 8 <= a.W; c += 8) block_s1<K, PB, 2, kInside>(a, p0, r, c, rows, krows, nt);
        // Reached only for rows of 13 columns or more, where W - 8 >= K - 1.
        if (c < end) block_s1<K, PB, 2, kInside>(a, p0, r, a.W - 8, rows, krows, nt);
        block_s1<K, PB, 2, kEnd>(a, p0, r, end, rows, krows, nt);
    } else {
        // Blocks of 8 output pairs.
        block_s2<K, PB, 2, kStart>(a, p0, r, 0, rows, krows, nt);
        int64_t m = 8;
        for (; m + 8 <= a.W; m += 8) block_s2<K, PB, 2, kInside>(a, p0, r, m, rows, krows, nt);
        if (m < a.W) block_s2<K, PB, 2, kInside>(a, p0, r, a.W - 8, rows, krows, nt);
        if constexpr (K == 4) {
            block_s2<K, PB, 2, kEnd>(a, p0, r, a.W - 7, rows, krows, nt);
        } else {
            // Output column 2W, the last, is even: it pairs with no odd one.
            for (int pp = 0; pp < PB; ++pp)
                a.y[((p0 + pp) * a.Ho + r) * a.Wo + 2 * a.W] =
                    element<K, S>(a, p0 + pp, 2 * a.W, rows, krows, nt);
        }
    }
}

// Any row: lane-by-lane loads, single columns after the blocks.
template <int K, int S, int PB>
void narrow_row(const Args& a, int64_t p0, int64_t r, int64_t c_end, const int64_t* rows,
                const int* krows, int nt) {
    int64_t c = 0;
    if constexpr (S == 1) {
        for (; c + 4 <= c_end; c += 4) block_s1<K, PB, 1, kNarrow>(a, p0, r, c, rows, krows, nt);
    } else {
        for (; c + 8 <= c_end; c += 8)
            block_s2<K, PB, 1, kNarrow>(a, p0, r, c / 2, rows, krows, nt);
    }
    for (; c < c_end; ++c)
        for (int pp = 0; pp < PB; ++pp)
            a.y[((p0 + pp) * a.Ho + r) * a.Wo + c] = element<K, S>(a, p0 + pp, c, rows, krows, nt);
}

template <int K, int S, int PB>
void channel_block(const Args& a, int64_t p0) {
    int64_t rows[4];
    int krows[4];
    // The full result's width; an output record may be wider (the extra columns hold the bias).
    const int64_t full = (a.W - 1) * S + K;
    const bool wide = a.W >= 8 && a.Wo >= full;
    for (int64_t r = 0; r < a.Ho; ++r) {
        const int nt = row_taps<K, S>(r, a.H, rows, krows);
        if (wide) {
            wide_row<K, S, PB>(a, p0, r, full, rows, krows, nt);
            for (int64_t c = full; c < a.Wo; ++c)
                for (int pp = 0; pp < PB; ++pp)
                    a.y[((p0 + pp) * a.Ho + r) * a.Wo + c] = a.bias ? a.bias[p0 + pp] : 0.0f;
        } else {
            narrow_row<K, S, PB>(a, p0, r, a.Wo, rows, krows, nt);
        }
    }
}

template <int K, int S>
void deconv_direct(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias) {
    const Args a{static_cast<const float*>(in->data),
                 in->shape.dims[0],
                 in->shape.dims[1],
                 in->shape.dims[2],
                 static_cast<const float*>(weight->data),
                 out->shape.dims[0],
                 bias ? static_cast<const float*>(bias->data) : nullptr,
                 static_cast<float*>(out->data),
                 out->shape.dims[1],
                 out->shape.dims[2]};
    constexpr int kBlock = kChannelBlock<S>;
    int64_t p = 0;
    for (; p + kBlock <= a.Cout; p += kBlock) channel_block<K, S, kBlock>(a, p);
    switch (a.Cout - p) {
        case 3:
            channel_block<K, S, 3>(a, p);
            break;
        case 2:
            channel_block<K, S, 2>(a, p);
            break;
        case 1:
            channel_block<K, S, 1>(a, p);
            break;
        default:
            break;
    }
}

#define ZV_DECONV_KERNEL(fn, k, stride) {#fn, &fn, k, stride},
const DeconvKernelEntry kDeconvKernels[] = {
#include "ops/arm/deconv_kernels.def"
};
#undef ZV_DECONV_KERNEL

}  // namespace

void deconv_k3s1(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias) {
    deconv_direct<3, 1>(in, out, weight, bias);
}
void deconv_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias) {
    deconv_direct<3, 2>(in, out, weight, bias);
}
void deconv_k4s1(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias) {
    deconv_direct<4, 1>(in, out, weight, bias);
}
void deconv_k4s2(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias) {
    deconv_direct<4, 2>(in, out, weight, bias);
}

const DeconvKernelEntry* deconv_kernel_entries(size_t* count) {
    *count = sizeof(kDeconvKernels) / sizeof(kDeconvKernels[0]);
    return kDeconvKernels;
}

DeconvKernel deconv_kernel_table(int32_t k, int32_t stride) {
    for (const DeconvKernelEntry& e : kDeconvKernels)
        if (e.k == k && e.stride == stride) return e.kernel;
    return nullptr;
}

}  // namespace zvela
