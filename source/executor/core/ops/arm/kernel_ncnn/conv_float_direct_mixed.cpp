// Direct kernels between element packs 1 and 4: the general window kernels both ways, and the
// first-layer kernels 3x3 and 7x7 stride 2 from pack 1 to pack 4 (the input's single channel
// broadcast into the four output lanes of each tap).
#include <cstdio>

#include "channel_layout.h"
#include "layout_helpers.h"
#include "ops/arm/kernel_ncnn/conv_float_direct_common.h"
#include "ops/arm/kernel_ncnn/conv_float_pack1.h"
#include "ops/arm/neon.h"

namespace zvela {
namespace {

// Elements from one channel of a weight view to the next: a rank-4 view (of a rank-5 weight) has
// 16-byte aligned channel planes, a rank-3 view dense ones.
uint64_t weight_cstep(const Tensor* w) {
    // The two ranks name the plane differently: rank 4 reads dims[2] x dims[3], rank 3 reads
    // dims[1] x dims[2]. For 3x3 a row of 36 floats is 144 bytes, a multiple of 16, so the
    // rounding adds nothing there.
    const ShapeBlock& s = w->shape;
    if (s.rank == 4) return aligned_cstep(s.dims[3], s.dims[2], w->elem_size);
    if (s.rank == 3) return uint64_t(s.dims[1]) * s.dims[2];
    std::printf("do not support this type!\n");
    return 0;
}

// M output columns of one or two output packs from one input channel, 3x3 at stride 2: every
// output adds its nine taps in row-major order, each input value broadcast against the tap's
// four output lanes. The taps of both packs stay in registers for the whole input channel.
template <int M, bool TWO>
inline void k3s2_step(const float* const* rows, const float32x4_t* wa, const float32x4_t* wb,
                      float* oa, float* ob) {
    // With M = 4 and two packs the eight accumulators and the eighteen taps of the caller take 26
    // of the 32 AArch64 vector registers. Doubling M would no longer fit and would spill to the
    // stack.
    float32x4_t a[M], b[M];
#pragma GCC unroll 4
    for (int m = 0; m < M; ++m) {
        // A call adds a single input channel, so the accumulators resume from the stored output,
        // which already holds the bias and the channels before this one.
        a[m] = vld1q_f32(oa + 4 * m);
        if (TWO) b[m] = vld1q_f32(ob + 4 * m);
    }
#pragma GCC unroll 3
    for (int ky = 0; ky < 3; ++ky) {
        const float* r = rows[ky];
#pragma GCC unroll 3
        for (int kx = 0; kx < 3; ++kx)
#pragma GCC unroll 4
            for (int m = 0; m < M; ++m) {
                // The stride of 2 is built into this index. For M = 4 the highest index is 2 * 3 +
                // 2 = 8, the last value that column 3 needs, so the step reads nothing beyond its
                // own windows.
                const float v = r[2 * m + kx];
                a[m] = vfmaq_n_f32(a[m], wa[ky * 3 + kx], v);
                if (TWO) b[m] = vfmaq_n_f32(b[m], wb[ky * 3 + kx], v);
            }
    }
#pragma GCC unroll 4
    for (int m = 0; m < M; ++m) {
        vst1q_f32(oa + 4 * m, a[m]);
        if (TWO) vst1q_f32(ob + 4 * m, b[m]);
    }
}

// Adds one input channel into one or two output planes, which must already hold the bias. wpa and
// wpb point at the 36 floats (nine taps of four output lanes) of this input channel; wpb and ob
// may be null when TWO is false.
template <bool TWO>
void k3s2_channel(const float* plane, int32_t W, const float* wpa, const float* wpb, float* oa,
                  float* ob, int32_t outH, int32_t outW) {
    float32x4_t wa[9], wb[9];
    for (int k = 0; k < 9; ++k) {
        wa[k] = vld1q_f32(wpa + 4 * k);
        // For a single pack wb mirrors wa, which keeps the array initialised without touching wpb;
        // the step does not read it in that case.
        wb[k] = TWO ? vld1q_f32(wpb + 4 * k) : wa[k];
    }
    for (int32_t i = 0; i < outH; ++i) {
        const float* rows[3];
        // Output row i covers input rows 2i to 2i + 2, so i = 3 takes rows 6, 7 and 8, and the
        // input needs at least 2 * outH + 1 rows. Widening to 64 bits first keeps the product from
        // overflowing on large planes.
        for (int ky = 0; ky < 3; ++ky) rows[ky] = plane + (int64_t(2) * i + ky) * W;
        float* ra = oa + int64_t(i) * outW * 4;
        // The alias keeps the later rb + 4 * j a valid pointer for a single pack, where nothing is
        // loaded or stored through it.
        float* rb = TWO ? ob + int64_t(i) * outW * 4 : ra;
        int32_t j = 0;
        // For outW = 7 this loop runs once at j = 0 and the single-column loop below finishes
        // columns 4, 5 and 6.
        for (; j + 4 <= outW; j += 4) {
            const float* r[3] = {rows[0] + 2 * j, rows[1] + 2 * j, rows[2] + 2 * j};
            k3s2_step<4, TWO>(r, wa, wb, ra + 4 * j, rb + 4 * j);
        }
        for (; j < outW; ++j) {
            const float* r[3] = {rows[0] + 2 * j, rows[1] + 2 * j, rows[2] + 2 * j};
            k3s2_step<1, TWO>(r, wa, wb, ra + 4 * j, rb + 4 * j);
        }
    }
}

// M output columns of one output pack, 7x7 at stride 2; the seven taps of a kernel row are loaded
// once for the M columns.
template <int M>
inline void k7s2_step(const float* const* rows, const float* w, float* o) {
    // The 49 taps of a 7x7 kernel cannot stay in 32 registers as the nine of the 3x3 do, so one
    // tap vector is live at a time and up to eight columns reuse it before the next load.
    float32x4_t a[M];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) a[m] = vld1q_f32(o + 4 * m);
    for (int ky = 0; ky < 7; ++ky) {
        const float* r = rows[ky];
        // A kernel row is 7 taps of 4 output lanes, hence 28 floats; row 3 starts at float 84.
        const float* wr = w + ky * 28;
#pragma GCC unroll 7
        for (int kx = 0; kx < 7; ++kx) {
            const float32x4_t wk = vld1q_f32(wr + 4 * kx);
#pragma GCC unroll 8
            for (int m = 0; m < M; ++m) a[m] = vfmaq_n_f32(a[m], wk, r[2 * m + kx]);
        }
    }
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) vst1q_f32(o + 4 * m, a[m]);
}

// Runs M-column steps from column j while they fit and returns the first column not yet done, so
// that calls with falling M can be chained. The row pointers passed in stay at column 0; the local
// copies carry the offset 2 * j.
template <int M>
inline int32_t k7s2_cols(const float* const* rows, const float* w, float* orow, int32_t j,
                         int32_t outW) {
    for (; j + M <= outW; j += M) {
        const float* r[7];
        for (int ky = 0; ky < 7; ++ky) r[ky] = rows[ky] + 2 * j;
        k7s2_step<M>(r, w, orow + 4 * j);
    }
    return j;
}

// The output extent and strides of a pack 1 -> 4 general convolution over its bordered input.
struct Geometry1to4 {
    // Borrowed for the duration of the call. The border must already be part of this tensor, since
    // the kernel does no bounds checks of its own.
    const Tensor* in;
    // The extent comes from the output tensor, so the input must have at least (outW - 1) *
    // stride_w + (kernel_w - 1) * dilation_w + 1 columns, and rows by the same rule.
    int32_t outH, outW, stride_w, stride_h;
};

// NP output packs (planes o, bias packs bv, weights `pack_step` floats apart from w0), four
// columns per step: each input value is loaded once for the NP packs and each weight once for
// the four columns; every output keeps its own chain over the input channels and taps in order.
template <int NP>
void general1to4_packs(const Geometry1to4& geo, float* const* o, const float32x4_t* bv,
                       const float* w0, int64_t pack_step, const TapOffsets& taps) {
    const Tensor* in = geo.in;
    const int32_t Cin = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const uint64_t cin = view_plane_step(in);
    const int64_t maxk = taps.taps(), sw = geo.stride_w;
    for (int32_t i = 0; i < geo.outH; ++i) {
        const int64_t row = int64_t(i) * geo.stride_h * W;
        int32_t j = 0;
        for (; j + 4 <= geo.outW; j += 4) {
            // The sums start from the bias and run over the whole input before one store. The
            // output is therefore written once and needs no fill beforehand, unlike in the 3x3 and
            // 7x7 kernels.
            float32x4_t a[NP][4];
#pragma GCC unroll 2
            for (int p = 0; p < NP; ++p)
#pragma GCC unroll 4
                for (int m = 0; m < 4; ++m) a[p][m] = bv[p];
            for (int32_t c = 0; c < Cin; ++c) {
                const float* src =
                    reinterpret_cast<const float*>(channel_ptr(in->data, c, cin, 4)) + row + j * sw;
                // Taps lie channel by channel within a pack, maxk vectors of 4 floats for each
                // input channel.
                const float* w = w0 + c * maxk * 4;
                taps.each([&](auto k, int64_t off) {
                    const float* x = src + off;
                    const float x0 = x[0], x1 = x[sw], x2 = x[2 * sw], x3 = x[3 * sw];
#pragma GCC unroll 2
                    for (int p = 0; p < NP; ++p) {
                        // Weight address of pack p, channel c, tap k: w0 + p * pack_step + (c *
                        // maxk + k) * 4. With 3 input channels and a 3x3 kernel pack_step is 108,
                        // so p = 1, c = 2, k = 5 reads from float 108 + 72 + 20 = 200.
                        const float32x4_t wk = vld1q_f32(w + p * pack_step + k * 4);
                        a[p][0] = vfmaq_n_f32(a[p][0], wk, x0);
                        a[p][1] = vfmaq_n_f32(a[p][1], wk, x1);
                        a[p][2] = vfmaq_n_f32(a[p][2], wk, x2);
                        a[p][3] = vfmaq_n_f32(a[p][3], wk, x3);
                    }
                });
            }
#pragma GCC unroll 2
            for (int p = 0; p < NP; ++p)
#pragma GCC unroll 4
                for (int m = 0; m < 4; ++m)
                    vst1q_f32(o[p] + (int64_t(i) * geo.outW + j + m) * 4, a[p][m]);
        }
        // The remaining zero to three columns follow the same order of channels and taps as the
        // four-column step, so a column's rounding does not depend on which loop computes it.
        for (; j < geo.outW; ++j) {
            float32x4_t a[NP];
#pragma GCC unroll 2
            for (int p = 0; p < NP; ++p) a[p] = bv[p];
            for (int32_t c = 0; c < Cin; ++c) {
                const float* src =
                    reinterpret_cast<const float*>(channel_ptr(in->data, c, cin, 4)) + row + j * sw;
                const float* w = w0 + c * maxk * 4;
                taps.each([&](auto k, int64_t off) {
                    const float v = src[off];
#pragma GCC unroll 2
                    for (int p = 0; p < NP; ++p)
                        a[p] = vfmaq_n_f32(a[p], vld1q_f32(w + p * pack_step + k * 4), v);
                });
            }
#pragma GCC unroll 2
            for (int p = 0; p < NP; ++p) vst1q_f32(o[p] + (int64_t(i) * geo.outW + j) * 4, a[p]);
        }
    }
}

}  // namespace

// The strides come before the dilations here, while conv_pack4to1_general takes the dilations
// first. They are plain integers, so the compiler will not notice a swapped call. The weight is
// read as dense, whatever the rank of its view.
int conv_pack1to4_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                          const Tensor* bias, int32_t kernel_w, int32_t kernel_h, int32_t stride_w,
                          int32_t stride_h, int32_t dilation_w, int32_t dilation_h) {
    const int32_t G_out = int32_t(out->shape.dims[1]);
    const uint64_t cout = view_plane_step(out);
    // Offsets are counted in input elements: one kernel row down is W * dilation_h, one column
    // right is dilation_w.
    const TapOffsets taps(kernel_w, kernel_h, int64_t(in->shape.dims[3]) * dilation_h, dilation_w);
    const int64_t pack_step = int64_t(in->shape.dims[1]) * taps.taps() * 4;
    const float* b = bias_floats(bias);
    const float* wbase = static_cast<const float*>(weight->data);
    const Geometry1to4 geo{in, int32_t(out->shape.dims[2]), int32_t(out->shape.dims[3]), stride_w,
                           stride_h};
    // Gives the plane and the bias vector of output pack g; a missing bias becomes zeros. It
    // writes nothing to the plane.
    auto start = [&](int32_t g, float** o, float32x4_t* bv) {
        *o = reinterpret_cast<float*>(channel_ptr(out->data, g, cout, out->elem_size));
        *bv = b ? vld1q_f32(b + 4 * g) : vdupq_n_f32(0.0f);
    };
    int32_t g = 0;
    // Packs go in pairs so that each loaded input value serves two of them; for G_out = 5 the
    // pairs start at 0 and 2, and pack 4 is left to the branch below.
    for (; g + 1 < G_out; g += 2) {
        float* o[2];
        float32x4_t bv[2];
        start(g, &o[0], &bv[0]);
        start(g + 1, &o[1], &bv[1]);
        general1to4_packs<2>(geo, o, bv, wbase + g * pack_step, pack_step, taps);
    }
    if (g < G_out) {
        float* o[1];
        float32x4_t bv[1];
        start(g, &o[0], &bv[0]);
        general1to4_packs<1>(geo, o, bv, wbase + g * pack_step, pack_step, taps);
    }
    return 0;
}

void conv_pack1to4_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias) {
    const int32_t Cin = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t G_out = int32_t(out->shape.dims[1]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    const uint64_t cin = view_plane_step(in), cout = view_plane_step(out),
                   wstep = weight_cstep(weight);
    const float* b = bias_floats(bias);
    const float* wbase = static_cast<const float*>(weight->data);
    // Fills the whole channel step of pack p with its bias. This has to come before the loop over
    // input channels, because k3s2_channel adds to what the plane holds.
    auto start = [&](int32_t p) {
        float* o = reinterpret_cast<float*>(channel_ptr(out->data, p, cout, out->elem_size));
        fill_16b(o, cout, b ? vld1q_f32(b + 4 * p) : vdupq_n_f32(0.0f));
        return o;
    };
    int32_t p = 0;
    for (; p + 1 < G_out; p += 2) {
        float* oa = start(p);
        float* ob = start(p + 1);
        const float* wa = wbase + int64_t(p) * int64_t(wstep);
        const float* wb = wa + int64_t(wstep);
        for (int32_t q = 0; q < Cin; ++q) {
            const float* plane = reinterpret_cast<const float*>(channel_ptr(in->data, q, cin, 4));
            // Input channel q has its taps 36 floats (9 taps of 4 lanes) after those of channel q
            // - 1, in both packs.
            k3s2_channel<true>(plane, W, wa + 36 * q, wb + 36 * q, oa, ob, outH, outW);
        }
    }
    if (p < G_out) {
        float* oa = start(p);
        const float* wa = wbase + int64_t(p) * int64_t(wstep);
        for (int32_t q = 0; q < Cin; ++q) {
            const float* plane = reinterpret_cast<const float*>(channel_ptr(in->data, q, cin, 4));
            k3s2_channel<false>(plane, W, wa + 36 * q, nullptr, oa, nullptr, outH, outW);
        }
    }
}

void conv_pack1to4_k7s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias) {
    const int32_t Cin = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t G_out = int32_t(out->shape.dims[1]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    const uint64_t cin = view_plane_step(in), cout = view_plane_step(out),
                   wstep = weight_cstep(weight);
    // The distance between the taps of two input channels is the last dimension of the view.
    // k7s2_step reads 49 * 4 = 196 floats from there, so that dimension has to be at least 196
    // when there are several input channels.
    const int64_t row_len =
        weight->shape.rank >= 1 ? weight->shape.dims[weight->shape.rank - 1] : 0;
    const float* b = bias_floats(bias);
    const float* wbase = static_cast<const float*>(weight->data);
    for (int32_t p = 0; p < G_out; ++p) {
        float* o = reinterpret_cast<float*>(channel_ptr(out->data, p, cout, out->elem_size));
        fill_16b(o, cout, b ? vld1q_f32(b + 4 * p) : vdupq_n_f32(0.0f));
        for (int32_t q = 0; q < Cin; ++q) {
            const float* plane = reinterpret_cast<const float*>(channel_ptr(in->data, q, cin, 4));
            const float* w = wbase + int64_t(p) * int64_t(wstep) + q * row_len;
            for (int32_t i = 0; i < outH; ++i) {
                const float* rows[7];
                for (int ky = 0; ky < 7; ++ky) rows[ky] = plane + (int64_t(2) * i + ky) * W;
                float* orow = o + int64_t(i) * outW * 4;
                // The widths fall from 8 to 1, each call continuing at the column the last one
                // returned. For outW = 15 they cover columns 0-7, 8-11, 12-13 and 14.
                int32_t j = k7s2_cols<8>(rows, w, orow, 0, outW);
                j = k7s2_cols<4>(rows, w, orow, j, outW);
                j = k7s2_cols<2>(rows, w, orow, j, outW);
                k7s2_cols<1>(rows, w, orow, j, outW);
            }
        }
    }
}

int conv_pack4to1_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                          const Tensor* bias, int32_t kernel_w, int32_t kernel_h,
                          int32_t dilation_w, int32_t dilation_h, int32_t stride_w,
                          int32_t stride_h) {
    const int32_t G_in = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t Cout = int32_t(out->shape.dims[1]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    const uint64_t cin = view_plane_step(in), cout = view_plane_step(out);
    // These offsets count pixels; both loops below multiply them by 4, since an input pixel holds
    // four floats.
    const TapOffsets taps(kernel_w, kernel_h, int64_t(W) * dilation_h, dilation_w);
    const int64_t maxk = taps.taps();
    const float* b = bias_floats(bias);
    const float* wbase = static_cast<const float*>(weight->data);
    const int64_t sw4 = int64_t(stride_w) * 4;
    for (int32_t o = 0; o < Cout; ++o) {
        float* dst = reinterpret_cast<float*>(channel_ptr(out->data, o, cout, out->elem_size));
        const float bo = b ? b[o] : 0.0f;
        // Output channel o owns G_in * maxk tap vectors, one float per input lane. Here the four
        // weight lanes belong to the input, not to the output as in the pack 1 to 4 kernels.
        const float* wo = wbase + int64_t(o) * G_in * maxk * 4;
        for (int32_t i = 0; i < outH; ++i) {
            const int64_t row = int64_t(i) * stride_h * W * 4;
            float* orow = dst + int64_t(i) * outW;
            int32_t j = 0;
            // Four columns at once: the pairwise add of each column's four products, (p0 + p1) +
            // (p2 + p3), is what two rounds of pairwise adds across the four product vectors give.
            for (; j + 4 <= outW; j += 4) {
                // Each lane is a different output column, so the final store writes four adjacent
                // floats of the pack 1 row.
                float32x4_t s = vdupq_n_f32(bo);
                const float* w = wo;
                for (int32_t g = 0; g < G_in; ++g) {
                    const float* src =
                        reinterpret_cast<const float*>(channel_ptr(in->data, g, cin, 16)) + row +
                        j * sw4;
                    taps.each([&](auto k, int64_t off) {
                        const float32x4_t wk = vld1q_f32(w + k * 4);
                        const float* x = src + off * 4;
                        const float32x4_t p0 = vmulq_f32(vld1q_f32(x), wk);
                        const float32x4_t p1 = vmulq_f32(vld1q_f32(x + sw4), wk);
                        const float32x4_t p2 = vmulq_f32(vld1q_f32(x + 2 * sw4), wk);
                        const float32x4_t p3 = vmulq_f32(vld1q_f32(x + 3 * sw4), wk);
                        // If the products of the four columns are (1,2,3,4), (5,6,7,8), (1,1,1,1)
                        // and (2,2,2,2), the inner adds give (3,7,11,15) and (2,2,4,4), and the
                        // outer one gives (10,26,4,8), one sum per column.
                        s = vaddq_f32(s, vpaddq_f32(vpaddq_f32(p0, p1), vpaddq_f32(p2, p3)));
                    });
                    w += maxk * 4;
                }
                vst1q_f32(orow + j, s);
            }
            for (; j < outW; ++j) {
                float s = bo;
                const float* w = wo;
                for (int32_t g = 0; g < G_in; ++g) {
                    const float* src =
                        reinterpret_cast<const float*>(channel_ptr(in->data, g, cin, 16)) + row +
                        j * sw4;
                    taps.each([&](auto k, int64_t off) {
                        const float* x = src + off * 4;
                        const float* wk = w + k * 4;
                        const float p0 = x[0] * wk[0], p1 = x[1] * wk[1];
                        const float p2 = x[2] * wk[2], p3 = x[3] * wk[3];
                        // The parentheses repeat the grouping of the vector path. Adding the
                        // products to s one after another would round differently from the columns
                        // done four at a time.
                        s += (p0 + p1) + (p2 + p3);
                    });
                    w += maxk * 4;
                }
                orow[j] = s;
            }
        }
    }
    return 0;
}

}  // namespace zvela
