// Direct kernels on element-pack-1 input. The 3x3 kernel keeps the nine tap vectors of two output
// groups in registers for a whole input channel and walks each output row in steps of 4, 2 and 1
// pixels (8, 4, 2 and 1 for the odd last group), every pixel one fused chain over the taps. The
// 1x1 kernel takes output channels in blocks of 8, one of 4, then singly, and input channels in
// blocks of 8 (4 for the smaller output blocks), one fused chain per output in input order; the
// tail pixels of a block form a partial sum first.
#include "ops/arm/kernel_ncnn/conv_float_pack1_direct.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "channel_layout.h"
#include "layout_helpers.h"
#include "ops/arm/neon.h"

namespace zvela {
namespace {

inline void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

// Input values of one row for an N-pixel step: floats u .. u + N + 1, in vectors at u (v0),
// u + 4 (v1, steps of 8) and u + N - 2 (vl, the last four).
struct Row {
    float32x4_t v0, v1, vl;
};

template <int N>
ZV_INLINE Row load_row(const float* r) {
    Row x;
    x.v0 = vld1q_f32(r);
    x.v1 = N == 8 ? vld1q_f32(r + 4) : x.v0;
    x.vl = N >= 4 ? vld1q_f32(r + N - 2) : x.v0;
    return x;
}

// acc + w x (input float I of the step), broadcast to the four lanes.
template <int N, int I>
ZV_INLINE float32x4_t fma_at(float32x4_t acc, float32x4_t w, const Row& x) {
    if constexpr (I < 4)
        return vfmaq_laneq_f32(acc, w, x.v0, I);
    else if constexpr (N == 8 && I < 8)
        return vfmaq_laneq_f32(acc, w, x.v1, I - 4);
    else
        return vfmaq_laneq_f32(acc, w, x.vl, I - (N - 2));
}

// Taps 0..8 in order on pixel K of the step; tap t's four output lanes at wq + 4 t.
template <int N, int K>
ZV_INLINE float32x4_t taps9(float32x4_t acc, const float* wq, const Row* x) {
    acc = fma_at<N, K + 0>(acc, vld1q_f32(wq + 0), x[0]);
    acc = fma_at<N, K + 1>(acc, vld1q_f32(wq + 4), x[0]);
    acc = fma_at<N, K + 2>(acc, vld1q_f32(wq + 8), x[0]);
    acc = fma_at<N, K + 0>(acc, vld1q_f32(wq + 12), x[1]);
    acc = fma_at<N, K + 1>(acc, vld1q_f32(wq + 16), x[1]);
    acc = fma_at<N, K + 2>(acc, vld1q_f32(wq + 20), x[1]);
    acc = fma_at<N, K + 0>(acc, vld1q_f32(wq + 24), x[2]);
    acc = fma_at<N, K + 1>(acc, vld1q_f32(wq + 28), x[2]);
    acc = fma_at<N, K + 2>(acc, vld1q_f32(wq + 32), x[2]);
    return acc;
}

// The taps of group g for input channel q (36 floats from wch[g] + 36 q).
ZV_INLINE void load_taps(const float* wq, float32x4_t (&w)[9]) {
#pragma GCC unroll 9
    for (int t = 0; t < 9; ++t) w[t] = vld1q_f32(wq + 4 * t);
}

template <int N, int G, int... K>
ZV_INLINE void step_q(float32x4_t (&acc)[G][N], const float* w, int g, const Row* x,
                      std::integer_sequence<int, K...>) {
    ((acc[g][K] = taps9<N, K>(acc[g][K], w, x)), ...);
}

// N pixels of G output groups (G = 2: the pair pass) at column u of one output row, over every
// input channel with the sums in registers; `in` is input row y of channel 0.
template <int N, int G>
ZV_INLINE void step(const float* in, int64_t in_step, int32_t C_in, int32_t W,
                    const float* const* wch, float* const* out, int32_t u) {
    float32x4_t acc[G][N];
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g)
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) acc[g][k] = vld1q_f32(out[g] + 4 * (u + k));
    for (int32_t q = 0; q < C_in; ++q) {
        const float* r = in + q * in_step + u;
        prefetch(r + in_step);
        const Row x[3] = {load_row<N>(r), load_row<N>(r + W), load_row<N>(r + 2 * W)};
#pragma GCC unroll 2
        for (int g = 0; g < G; ++g)
            step_q<N, G>(acc, wch[g] + 36 * int64_t(q), g, x, std::make_integer_sequence<int, N>{});
    }
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g)
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) vst1q_f32(out[g] + 4 * (u + k), acc[g][k]);
}

// One pixel: the inputs one float at a time (no load past the row's last column).
ZV_INLINE void pixel1(const float* in, int64_t in_step, int32_t C_in, int32_t W, const float* wch,
                      float* o) {
    float32x4_t acc = vld1q_f32(o);
    for (int32_t q = 0; q < C_in; ++q) {
        const float* r = in + q * in_step;
        float32x4_t w[9];
        load_taps(wch + 36 * int64_t(q), w);
#pragma GCC unroll 9
        for (int t = 0; t < 9; ++t) acc = vfmaq_n_f32(acc, w[t], r[t / 3 * W + t % 3]);
    }
    vst1q_f32(o, acc);
}

// The odd pass's two-pixel step: per pixel and input channel, chain A from the sum so far over
// taps 1, 3, 5, 7 and chain B from the product of tap 0 over taps 2, 4, 6, 8, then A + B.
ZV_INLINE void pair_two_chains(const float* in, int64_t in_step, int32_t C_in, int32_t W,
                               const float* wch, float* o) {
    float32x4_t s0 = vld1q_f32(o), s1 = vld1q_f32(o + 4);
    for (int32_t q = 0; q < C_in; ++q) {
        const float* r = in + q * in_step;
        const Row x[3] = {load_row<2>(r), load_row<2>(r + W), load_row<2>(r + 2 * W)};
        float32x4_t w[9];
        load_taps(wch + 36 * int64_t(q), w);
        float32x4_t a0 = s0, a1 = s1;
        float32x4_t b0 = vmulq_laneq_f32(w[0], x[0].v0, 0);
        float32x4_t b1 = vmulq_laneq_f32(w[0], x[0].v0, 1);
        a0 = fma_at<2, 1>(a0, w[1], x[0]);
        a1 = fma_at<2, 2>(a1, w[1], x[0]);
        b0 = fma_at<2, 2>(b0, w[2], x[0]);
        b1 = fma_at<2, 3>(b1, w[2], x[0]);
        a0 = fma_at<2, 0>(a0, w[3], x[1]);
        a1 = fma_at<2, 1>(a1, w[3], x[1]);
        b0 = fma_at<2, 1>(b0, w[4], x[1]);
        b1 = fma_at<2, 2>(b1, w[4], x[1]);
        a0 = fma_at<2, 2>(a0, w[5], x[1]);
        a1 = fma_at<2, 3>(a1, w[5], x[1]);
        b0 = fma_at<2, 0>(b0, w[6], x[2]);
        b1 = fma_at<2, 1>(b1, w[6], x[2]);
        a0 = fma_at<2, 1>(a0, w[7], x[2]);
        a1 = fma_at<2, 2>(a1, w[7], x[2]);
        b0 = fma_at<2, 2>(b0, w[8], x[2]);
        b1 = fma_at<2, 3>(b1, w[8], x[2]);
        s0 = vaddq_f32(a0, b0);
        s1 = vaddq_f32(a1, b1);
    }
    vst1q_f32(o, s0);
    vst1q_f32(o + 4, s1);
}

// Output groups g0 (and g0 + 1 for the pair pass), pixel step by pixel step, each step over
// every input channel in order with its sums in registers: the bits of a sweep per input
// channel, the output read and written once.
template <int G>
__attribute__((noinline)) void pack1to4_groups(const float* in, int64_t in_step, int32_t C_in,
                                               int32_t W, const float* const* wch,
                                               float* const* out, int32_t outh, int32_t outw) {
    float* o[G];
    for (int g = 0; g < G; ++g) o[g] = out[g];
    for (int32_t y = 0; y < outh; ++y) {
        const float* row = in + int64_t(y) * W;
        int32_t u = 0;
        if (G == 2) {
            for (; u + 4 <= outw; u += 4) {
                prefetch(o[0] + 4 * u + 128);
                prefetch(o[1] + 4 * u + 128);
                step<4, G>(row, in_step, C_in, W, wch, o, u);
            }
            for (; u + 2 <= outw; u += 2) step<2, G>(row, in_step, C_in, W, wch, o, u);
            for (; u < outw; ++u)
                for (int g = 0; g < G; ++g) pixel1(row + u, in_step, C_in, W, wch[g], o[g] + 4 * u);
        } else {
            for (; u + 8 <= outw; u += 8) {
                prefetch(o[0] + 4 * u + 128);
                step<8, 1>(row, in_step, C_in, W, wch, o, u);
            }
            for (; u + 4 <= outw; u += 4) step<4, 1>(row, in_step, C_in, W, wch, o, u);
            for (; u + 2 <= outw; u += 2)
                pair_two_chains(row + u, in_step, C_in, W, wch[0], o[0] + 4 * u);
            for (; u < outw; ++u) pixel1(row + u, in_step, C_in, W, wch[0], o[0] + 4 * u);
        }
        for (int g = 0; g < G; ++g) o[g] += 4 * int64_t(outw);
    }
}

// One output block of NO channels (8, 4 or 1) of the 1x1 kernel: output plane i at
// o + i x ostep, input plane q at in + q x in_step, the dense weight rows of the block. Every
// output is its bias, then the input blocks of BQ channels (8 for the block of 8, else 4) in
// order, each a fused chain (vector pixels) or a partial sum begun with the block's second
// input (the tail pixels), then the remaining inputs one fused multiply-add each. A group of
// vector pixels takes every input block while its sums stay in registers: the output is read
// and written once, the bits are those of a sweep per input block.
template <int NO>
__attribute__((noinline)) void k1s1_block(const float* in, int64_t in_step, int32_t C_in,
                                          const float* w, float* o, int64_t ostep, int64_t size) {
    constexpr int BQ = NO == 8 ? 8 : 4;  // inputs per block
    constexpr int V = NO == 8 ? 1 : 2;   // vectors of four pixels per step
    constexpr int64_t PS = 4 * V;        // pixels per step
    const int32_t qb = C_in / BQ * BQ;
    int64_t p = 0;
    for (; p + PS <= size; p += PS) {
        float32x4_t acc[NO][V];
#pragma GCC unroll 8
        for (int i = 0; i < NO; ++i)
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v) acc[i][v] = vld1q_f32(o + i * ostep + p + 4 * v);
        for (int32_t q = 0; q < qb; q += BQ) {
            const float* x = in + q * in_step + p;
            float32x4_t xv[BQ][V];
#pragma GCC unroll 8
            for (int j = 0; j < BQ; ++j)
#pragma GCC unroll 2
                for (int v = 0; v < V; ++v) {
                    if (NO != 8) prefetch(x + j * in_step + 4 * v + 64);
                    xv[j][v] = vld1q_f32(x + j * in_step + 4 * v);
                }
#pragma GCC unroll 8
            for (int i = 0; i < NO; ++i) {
                const float* wi = w + int64_t(i) * C_in + q;
                const float32x4_t w0 = vld1q_f32(wi);
                const float32x4_t w1 = BQ == 8 ? vld1q_f32(wi + 4) : w0;
#pragma GCC unroll 2
                for (int v = 0; v < V; ++v) {
                    float32x4_t a = acc[i][v];
                    a = vfmaq_laneq_f32(a, xv[0][v], w0, 0);
                    a = vfmaq_laneq_f32(a, xv[1][v], w0, 1);
                    a = vfmaq_laneq_f32(a, xv[2][v], w0, 2);
                    a = vfmaq_laneq_f32(a, xv[3][v], w0, 3);
                    if constexpr (BQ == 8) {
                        a = vfmaq_laneq_f32(a, xv[4][v], w1, 0);
                        a = vfmaq_laneq_f32(a, xv[5][v], w1, 1);
                        a = vfmaq_laneq_f32(a, xv[6][v], w1, 2);
                        a = vfmaq_laneq_f32(a, xv[7][v], w1, 3);
                    }
                    acc[i][v] = a;
                }
            }
        }
        for (int32_t q = qb; q < C_in; ++q) {
            const float* x = in + q * in_step + p;
            float32x4_t xv[V];
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v) xv[v] = vld1q_f32(x + 4 * v);
#pragma GCC unroll 8
            for (int i = 0; i < NO; ++i)
#pragma GCC unroll 2
                for (int v = 0; v < V; ++v)
                    acc[i][v] = vfmaq_n_f32(acc[i][v], xv[v], w[int64_t(i) * C_in + q]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < NO; ++i) {
            if (NO != 8) prefetch(o + i * ostep + p + 64);
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v) vst1q_f32(o + i * ostep + p + 4 * v, acc[i][v]);
        }
    }
    for (; p < size; ++p)
        for (int i = 0; i < NO; ++i) {
            const float* wi = w + int64_t(i) * C_in;
            float acc = o[i * ostep + p];
            int32_t q = 0;
            for (; q < qb; q += BQ) {
                const float* x = in + q * in_step + p;
                float part = x[in_step] * wi[q + 1];
                part = std::fma(x[0], wi[q], part);
                for (int j = 2; j < BQ; ++j) part = std::fma(x[j * in_step], wi[q + j], part);
                acc = acc + part;
            }
            for (; q < C_in; ++q) acc = std::fma(wi[q], in[q * in_step + p], acc);
            o[i * ostep + p] = acc;
        }
}

}  // namespace

void conv_pack1to4_k3s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const void* const* bias_data_ref) {
    const ShapeBlock& wd = weight->shape;
    const uint64_t wes = weight->elem_size;
    uint64_t wstep;  // floats between weight channels
    if (wd.rank == 4) {
        wstep = aligned_cstep(wd.dims[3], wd.dims[2], wes) * wes / 4;
    } else if (wd.rank == 3) {
        wstep = uint64_t(wd.dims[1]) * wd.dims[2] * wes / 4;
    } else {
        std::printf("do not support this type!\n");
        return;
    }
    const int32_t C_in = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t C_out = int32_t(out->shape.dims[1]);
    const int32_t outh = int32_t(out->shape.dims[2]), outw = int32_t(out->shape.dims[3]);
    const int64_t in_step = int64_t(aligned_cstep(in->shape.dims[3], in->shape.dims[2], 4));
    const uint64_t out_step = aligned_cstep(uint64_t(outw), uint64_t(outh), 16);
    const float* bias =
        bias_data_ref && *bias_data_ref ? static_cast<const float*>(*bias_data_ref) : nullptr;
    const float* x = static_cast<const float*>(in->data);
    const float* w = static_cast<const float*>(weight->data);
    float* y = static_cast<float*>(out->data);
    auto fill = [&](int32_t g) {
        fill_16b(y + uint64_t(g) * out_step * 4, out_step,
                 bias ? vld1q_f32(bias + 4 * g) : vdupq_n_f32(0.0f));
    };
    for (int32_t c = 0; c < C_out / 2; ++c) {
        fill(2 * c);
        fill(2 * c + 1);
        const float* wch[2] = {w + uint64_t(2 * c) * wstep, w + uint64_t(2 * c + 1) * wstep};
        float* o[2] = {y + uint64_t(2 * c) * out_step * 4, y + uint64_t(2 * c + 1) * out_step * 4};
        pack1to4_groups<2>(x, in_step, C_in, W, wch, o, outh, outw);
    }
    if (C_out % 2) {
        const int32_t g = C_out - 1;
        fill(g);
        const float* wch[1] = {w + uint64_t(g) * wstep};
        float* o[1] = {y + uint64_t(g) * out_step * 4};
        pack1to4_groups<1>(x, in_step, C_in, W, wch, o, outh, outw);
    }
}

void conv_pack1_k1s1(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias,
                     uint8_t* scratch) {
    (void)scratch;
    const int32_t C_in = int32_t(in->shape.dims[1]), C_out = int32_t(out->shape.dims[1]);
    const int64_t size = int64_t(out->shape.dims[2]) * out->shape.dims[3];
    const int64_t in_step = int64_t(aligned_cstep(in->shape.dims[3], in->shape.dims[2], 4));
    const int64_t out_step = int64_t(aligned_cstep(out->shape.dims[3], out->shape.dims[2], 4));
    const float* b = bias && bias->data ? static_cast<const float*>(bias->data) : nullptr;
    const float* x = static_cast<const float*>(in->data);
    const float* w = static_cast<const float*>(weight->data);
    float* y = static_cast<float*>(out->data);
    // Every plane of a block holds its bias over the whole channel step before the sums.
    auto planes = [&](int32_t p, int n) {
        for (int i = 0; i < n; ++i)
            fill_f32(y + (p + i) * out_step, int32_t(out_step), b ? b[p + i] : 0.0f);
        return y + p * out_step;
    };
    int32_t p = 0;
    for (; p + 8 <= C_out; p += 8)
        k1s1_block<8>(x, in_step, C_in, w + int64_t(p) * C_in, planes(p, 8), out_step, size);
    if (p + 4 <= C_out) {
        k1s1_block<4>(x, in_step, C_in, w + int64_t(p) * C_in, planes(p, 4), out_step, size);
        p += 4;
    }
    for (; p < C_out; ++p)
        k1s1_block<1>(x, in_step, C_in, w + int64_t(p) * C_in, planes(p, 1), out_step, size);
}

}  // namespace zvela
