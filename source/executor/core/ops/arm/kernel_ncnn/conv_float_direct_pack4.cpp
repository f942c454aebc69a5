// Direct element-pack-4 kernels: 5x5 stride 1 and 2 and 3x3 stride 2 share one step scheme (4, 2
// or 1 output columns, two rows at a time through the 4-column steps, every tap of one input group
// in registers, the output read, added to and stored back group after group); the general kernel
// forms one output pixel at a time over every tap.
#include <cstdio>

#include "channel_layout.h"
#include "layout_helpers.h"
#include "ops/arm/kernel_ncnn/conv_float_pack4.h"
#include "ops/arm/neon.h"

namespace zvela {
namespace {

// A read hint with high locality. It does not fault on an address past the end of a buffer, which
// lets the loops below look ahead without a bounds check.
inline void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

// One tap holds 16 floats, stored by input lane: the weight from input lane l to output lane o is
// float 4 * l + o.
struct TapMatrix {
    float32x4_t r0, r1, r2, r3;  // input lanes 0..3, each the four output lanes
};

inline TapMatrix tap(const float* w) {
    return {vld1q_f32(w), vld1q_f32(w + 4), vld1q_f32(w + 8), vld1q_f32(w + 12)};
}

// K x K taps at stride S over one row of output columns; rows[ky] is input row S*y + ky.
// Two output rows at once through their 4-column steps: eight independent chains instead of four
// hide the FMA latency. Every pixel keeps its own order of taps and lanes, so the bits are those
// of one row at a time. rows[ky] is input row S*y + ky of the first row.
template <int K, int S>
void direct_rows2_step4(const float* const* rows, int64_t next_row, const float* w, float* out0,
                        float* out1, int32_t outW) {
    // Covers just the columns that fill whole steps of four; the caller finishes the rest of both
    // rows with direct_row. Both output rows must already hold the bias or the sums of earlier
    // input groups.
    for (int32_t j = 0; j + 4 <= outW; j += 4) {
        float* o0 = out0 + j * 4;
        float* o1 = out1 + j * 4;
        // Eight accumulators, eight input pixels and the four vectors of a tap make 20 registers,
        // so a tap runs without spilling.
        float32x4_t a0 = vld1q_f32(o0), a1 = vld1q_f32(o0 + 4);
        float32x4_t a2 = vld1q_f32(o0 + 8), a3 = vld1q_f32(o0 + 12);
        float32x4_t c0 = vld1q_f32(o1), c1 = vld1q_f32(o1 + 4);
        float32x4_t c2 = vld1q_f32(o1 + 8), c3 = vld1q_f32(o1 + 12);
        for (int ky = 0; ky < K; ++ky) {
            const float* r = rows[ky] + int64_t(S) * j * 4;
            // next_row is S input rows in floats, so q reads the window of the output row below.
            // The rows it reaches must exist, which is why the caller enters here only with a
            // second output row left.
            const float* q = r + next_row;
            // 128 floats are 32 pixels of four lanes, 512 bytes ahead.
            prefetch(r + 128);
            prefetch(q + 128);
#pragma GCC unroll 5
            for (int kx = 0; kx < K; ++kx) {
                const TapMatrix m = tap(w + (ky * K + kx) * 16);
                // Column m of the step reads pixel m * S + kx. At stride 2 with a 3x3 kernel the
                // furthest is 3 * 2 + 2 = 8 pixels past the start.
                const float32x4_t x0 = vld1q_f32(r + (0 * S + kx) * 4);
                const float32x4_t x1 = vld1q_f32(r + (1 * S + kx) * 4);
                const float32x4_t x2 = vld1q_f32(r + (2 * S + kx) * 4);
                const float32x4_t x3 = vld1q_f32(r + (3 * S + kx) * 4);
                const float32x4_t y0 = vld1q_f32(q + (0 * S + kx) * 4);
                const float32x4_t y1 = vld1q_f32(q + (1 * S + kx) * 4);
                const float32x4_t y2 = vld1q_f32(q + (2 * S + kx) * 4);
                const float32x4_t y3 = vld1q_f32(q + (3 * S + kx) * 4);
                // Lane 0 goes through the eight accumulators before lane 1 starts, so two
                // dependent additions are eight instructions apart. Within one accumulator the
                // lanes still go 0, 1, 2, 3.
                a0 = vfmaq_laneq_f32(a0, m.r0, x0, 0);
                a1 = vfmaq_laneq_f32(a1, m.r0, x1, 0);
                a2 = vfmaq_laneq_f32(a2, m.r0, x2, 0);
                a3 = vfmaq_laneq_f32(a3, m.r0, x3, 0);
                c0 = vfmaq_laneq_f32(c0, m.r0, y0, 0);
                c1 = vfmaq_laneq_f32(c1, m.r0, y1, 0);
                c2 = vfmaq_laneq_f32(c2, m.r0, y2, 0);
                c3 = vfmaq_laneq_f32(c3, m.r0, y3, 0);
                a0 = vfmaq_laneq_f32(a0, m.r1, x0, 1);
                a1 = vfmaq_laneq_f32(a1, m.r1, x1, 1);
                a2 = vfmaq_laneq_f32(a2, m.r1, x2, 1);
                a3 = vfmaq_laneq_f32(a3, m.r1, x3, 1);
                c0 = vfmaq_laneq_f32(c0, m.r1, y0, 1);
                c1 = vfmaq_laneq_f32(c1, m.r1, y1, 1);
                c2 = vfmaq_laneq_f32(c2, m.r1, y2, 1);
                c3 = vfmaq_laneq_f32(c3, m.r1, y3, 1);
                a0 = vfmaq_laneq_f32(a0, m.r2, x0, 2);
                a1 = vfmaq_laneq_f32(a1, m.r2, x1, 2);
                a2 = vfmaq_laneq_f32(a2, m.r2, x2, 2);
                a3 = vfmaq_laneq_f32(a3, m.r2, x3, 2);
                c0 = vfmaq_laneq_f32(c0, m.r2, y0, 2);
                c1 = vfmaq_laneq_f32(c1, m.r2, y1, 2);
                c2 = vfmaq_laneq_f32(c2, m.r2, y2, 2);
                c3 = vfmaq_laneq_f32(c3, m.r2, y3, 2);
                a0 = vfmaq_laneq_f32(a0, m.r3, x0, 3);
                a1 = vfmaq_laneq_f32(a1, m.r3, x1, 3);
                a2 = vfmaq_laneq_f32(a2, m.r3, x2, 3);
                a3 = vfmaq_laneq_f32(a3, m.r3, x3, 3);
                c0 = vfmaq_laneq_f32(c0, m.r3, y0, 3);
                c1 = vfmaq_laneq_f32(c1, m.r3, y1, 3);
                c2 = vfmaq_laneq_f32(c2, m.r3, y2, 3);
                c3 = vfmaq_laneq_f32(c3, m.r3, y3, 3);
            }
        }
        // Stored once all K * K taps of this input group are in; the next group loads these values
        // again and goes on from them.
        vst1q_f32(o0, a0);
        vst1q_f32(o0 + 4, a1);
        vst1q_f32(o0 + 8, a2);
        vst1q_f32(o0 + 12, a3);
        vst1q_f32(o1, c0);
        vst1q_f32(o1 + 4, c1);
        vst1q_f32(o1 + 8, c2);
        vst1q_f32(o1 + 12, c3);
    }
}

// One output row from column j on: 4-column steps, then 2, then 1.
template <int K, int S>
void direct_row(const float* const* rows, const float* w, float* out, int32_t outW, int32_t j) {
    // Same order of taps and lanes as direct_rows2_step4, so a row gets the same bits whether it
    // is computed in a pair or alone.
    for (; j + 4 <= outW; j += 4) {
        float32x4_t a0 = vld1q_f32(out + j * 4), a1 = vld1q_f32(out + j * 4 + 4);
        float32x4_t a2 = vld1q_f32(out + j * 4 + 8), a3 = vld1q_f32(out + j * 4 + 12);
        prefetch(out + j * 4 + 128);
        for (int ky = 0; ky < K; ++ky) {
            const float* r = rows[ky] + int64_t(S) * j * 4;
            prefetch(r + 128);
#pragma GCC unroll 5
            for (int kx = 0; kx < K; ++kx) {
                const float* wt = w + (ky * K + kx) * 16;
                // Looks 128 floats, or eight taps, ahead in the weight and skips the hint on the
                // last tap.
                if (ky * K + kx + 1 < K * K) prefetch(wt + 128);
                const TapMatrix m = tap(wt);
                const float32x4_t x0 = vld1q_f32(r + (0 * S + kx) * 4);
                const float32x4_t x1 = vld1q_f32(r + (1 * S + kx) * 4);
                const float32x4_t x2 = vld1q_f32(r + (2 * S + kx) * 4);
                const float32x4_t x3 = vld1q_f32(r + (3 * S + kx) * 4);
                a0 = vfmaq_laneq_f32(a0, m.r0, x0, 0);
                a1 = vfmaq_laneq_f32(a1, m.r0, x1, 0);
                a2 = vfmaq_laneq_f32(a2, m.r0, x2, 0);
                a3 = vfmaq_laneq_f32(a3, m.r0, x3, 0);
                a0 = vfmaq_laneq_f32(a0, m.r1, x0, 1);
                a1 = vfmaq_laneq_f32(a1, m.r1, x1, 1);
                a2 = vfmaq_laneq_f32(a2, m.r1, x2, 1);
                a3 = vfmaq_laneq_f32(a3, m.r1, x3, 1);
                a0 = vfmaq_laneq_f32(a0, m.r2, x0, 2);
                a1 = vfmaq_laneq_f32(a1, m.r2, x1, 2);
                a2 = vfmaq_laneq_f32(a2, m.r2, x2, 2);
                a3 = vfmaq_laneq_f32(a3, m.r2, x3, 2);
                a0 = vfmaq_laneq_f32(a0, m.r3, x0, 3);
                a1 = vfmaq_laneq_f32(a1, m.r3, x1, 3);
                a2 = vfmaq_laneq_f32(a2, m.r3, x2, 3);
                a3 = vfmaq_laneq_f32(a3, m.r3, x3, 3);
            }
        }
        vst1q_f32(out + j * 4, a0);
        vst1q_f32(out + j * 4 + 4, a1);
        vst1q_f32(out + j * 4 + 8, a2);
        vst1q_f32(out + j * 4 + 12, a3);
    }
    for (; j + 2 <= outW; j += 2) {
        // A: the stored output plus lanes 1 and 3; B: lanes 0 and 2 from the first product on.
        float32x4_t a0 = vld1q_f32(out + j * 4), a1 = vld1q_f32(out + j * 4 + 4);
        // Two sums per column give four chains for two columns, which shortens the wait on each
        // addition. The price is a different rounding from the four-column step, so moving a
        // column from one width to another can change its last bits.
        float32x4_t b0 = vdupq_n_f32(0.0f), b1 = b0;
        for (int ky = 0; ky < K; ++ky) {
            const float* r = rows[ky] + int64_t(S) * j * 4;
            for (int kx = 0; kx < K; ++kx) {
                const TapMatrix m = tap(w + (ky * K + kx) * 16);
                const float32x4_t x0 = vld1q_f32(r + kx * 4);
                const float32x4_t x1 = vld1q_f32(r + (S + kx) * 4);
                // The first product starts the sum directly instead of being added to the zeros
                // above, which merely keep the variables initialised.
                if (ky == 0 && kx == 0) {
                    b0 = vmulq_laneq_f32(m.r0, x0, 0);
                    b1 = vmulq_laneq_f32(m.r0, x1, 0);
                } else {
                    b0 = vfmaq_laneq_f32(b0, m.r0, x0, 0);
                    b1 = vfmaq_laneq_f32(b1, m.r0, x1, 0);
                }
                a0 = vfmaq_laneq_f32(a0, m.r1, x0, 1);
                a1 = vfmaq_laneq_f32(a1, m.r1, x1, 1);
                b0 = vfmaq_laneq_f32(b0, m.r2, x0, 2);
                b1 = vfmaq_laneq_f32(b1, m.r2, x1, 2);
                a0 = vfmaq_laneq_f32(a0, m.r3, x0, 3);
                a1 = vfmaq_laneq_f32(a1, m.r3, x1, 3);
            }
        }
        // The partial sums of lanes 0 and 2 join the stored output here, after the last tap.
        vst1q_f32(out + j * 4, vaddq_f32(a0, b0));
        vst1q_f32(out + j * 4 + 4, vaddq_f32(a1, b1));
    }
    for (; j < outW; ++j) {
        // P3: the stored output plus lane 3; P0..P2: their lane from the first product on.
        float32x4_t p0 = vdupq_n_f32(0.0f), p1 = p0, p2 = p0;
        // A single column is split into four chains, one per input lane, and only this one carries
        // the stored output.
        float32x4_t p3 = vld1q_f32(out + j * 4);
        for (int ky = 0; ky < K; ++ky) {
            const float* r = rows[ky] + int64_t(S) * j * 4;
            for (int kx = 0; kx < K; ++kx) {
                const TapMatrix m = tap(w + (ky * K + kx) * 16);
                const float32x4_t x = vld1q_f32(r + kx * 4);
                if (ky == 0 && kx == 0) {
                    p0 = vmulq_laneq_f32(m.r0, x, 0);
                    p1 = vmulq_laneq_f32(m.r1, x, 1);
                    p2 = vmulq_laneq_f32(m.r2, x, 2);
                } else {
                    p0 = vfmaq_laneq_f32(p0, m.r0, x, 0);
                    p1 = vfmaq_laneq_f32(p1, m.r1, x, 1);
                    p2 = vfmaq_laneq_f32(p2, m.r2, x, 2);
                }
                p3 = vfmaq_laneq_f32(p3, m.r3, x, 3);
            }
        }
        // The order of these additions is part of the result: lanes 0 and 1 first, then 2, then
        // the chain with the stored output. Regrouping them can change the last bits.
        vst1q_f32(out + j * 4, vaddq_f32(p3, vaddq_f32(vaddq_f32(p0, p1), p2)));
    }
}

// The whole kernel; block (p, q) of K * K tap matrices at byte p * pstep + q * qstep.
template <int K, int S>
void direct_pack4(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias,
                  int64_t pstep, int64_t qstep) {
    const int32_t C_in = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t C_out = int32_t(out->shape.dims[1]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    // Both channel steps are derived from the shapes here, so the planes must really be laid out
    // with this aligned step.
    const uint64_t cin = aligned_cstep(in->shape.dims[3], in->shape.dims[2], in->elem_size);
    const uint64_t cout = aligned_cstep(out->shape.dims[3], out->shape.dims[2], out->elem_size);
    // An empty output plane ends the call before anything is filled or read.
    if (cout == 0) return;
    const float* b = bias ? static_cast<const float*>(bias->data) : nullptr;
    const uint8_t* wbase = static_cast<const uint8_t*>(weight->data);
    for (int32_t p = 0; p < C_out; ++p) {
        float* o = reinterpret_cast<float*>(channel_ptr(out->data, p, cout, out->elem_size));
        // The bias goes in first because direct_rows2_step4 and direct_row add to the stored
        // output for each input group.
        fill_16b(o, cout, b ? vld1q_f32(b + 4 * p) : vdupq_n_f32(0.0f));
        for (int32_t q = 0; q < C_in; ++q) {
            // The steps are in bytes, so the sum is formed on the byte pointer and cast
            // afterwards. The block read from here is K * K * 16 floats, 400 for a 5x5 kernel.
            const float* w = reinterpret_cast<const float*>(wbase + p * pstep + q * qstep);
            const float* plane =
                reinterpret_cast<const float*>(channel_ptr(in->data, q, cin, in->elem_size));
            const int64_t next_row = int64_t(S) * W * 4;
            // Advances by two rows whenever a pair is computed, through the extra increment below.
            // For outH = 5 the passes start at y = 0, 2 and 4, and the last one handles a single
            // row.
            for (int32_t y = 0; y < outH; ++y) {
                const float* rows[K];
                for (int ky = 0; ky < K; ++ky) rows[ky] = plane + (int64_t(S) * y + ky) * W * 4;
                float* out0 = o + int64_t(y) * outW * 4;
                if (y + 1 < outH) {
                    float* out1 = out0 + int64_t(outW) * 4;
                    direct_rows2_step4<K, S>(rows, next_row, w, out0, out1, outW);
                    // The first column not covered by the paired steps: 4 for outW = 7. direct_row
                    // then does columns 4 and 5 together and column 6 alone, for both rows.
                    const int32_t j4 = outW / 4 * 4;
                    direct_row<K, S>(rows, w, out0, outW, j4);
                    const float* rows1[K];
                    // The second output row needs its own row pointers, S input rows further down.
                    for (int ky = 0; ky < K; ++ky) rows1[ky] = rows[ky] + next_row;
                    direct_row<K, S>(rows1, w, out1, outW, j4);
                    ++y;
                } else {
                    // With no partner row the four-column steps of direct_row are used too, hence
                    // the start at column 0.
                    direct_row<K, S>(rows, w, out0, outW, 0);
                }
            }
        }
    }
}

// Block steps of the 5x5 weight views: rank 3 back to back, rank 4 output groups on 16 bytes.
bool k5_steps(const Tensor* weight, int64_t* pstep, int64_t* qstep) {
    // Both steps come out in bytes. In rank 3 the last dimension is one block, so 400 floats of 4
    // bytes give a qstep of 1600. Rank 4 reads the same two sizes one dimension later.
    const ShapeBlock& s = weight->shape;
    const int64_t e = weight->elem_size;
    if (s.rank == 3) {
        *pstep = int64_t(s.dims[1]) * s.dims[2] * e;
        *qstep = int64_t(s.dims[2]) * e;
        return true;
    }
    if (s.rank == 4) {
        *pstep = int64_t(align_size(uint64_t(s.dims[2]) * s.dims[3] * e, 16));
        *qstep = int64_t(s.dims[3]) * e;
        return true;
    }
    std::printf("do not support this type!\n");
    // The steps are left unset here, so a caller must test the result before using them; the two
    // 5x5 entry points then leave the output as it was.
    return false;
}

}  // namespace

void conv_pack4_k5s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                     const Tensor* bias) {
    int64_t ps, qs;
    if (k5_steps(weight, &ps, &qs)) direct_pack4<5, 1>(in, out, weight, bias, ps, qs);
}

void conv_pack4_k5s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                     const Tensor* bias) {
    int64_t ps, qs;
    if (k5_steps(weight, &ps, &qs)) direct_pack4<5, 2>(in, out, weight, bias, ps, qs);
}

// The unnamed pointer is not used. Unlike the 5x5 entry points this one does not check the rank:
// whatever is not rank 4 takes the rank 3 formula, so the weight view has to have one of these two
// ranks.
void conv_pack4_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias,
                     uint8_t*) {
    const ShapeBlock& s = weight->shape;
    const int64_t e = weight->elem_size;
    int64_t ps, qs;
    if (s.rank == 4) {
        // A 3x3 block is 9 * 16 = 144 floats, or 576 bytes, already a multiple of 16, so for such
        // blocks the rounding changes nothing.
        ps = int64_t(align_size(uint64_t(s.dims[2]) * s.dims[3] * e, 16));
        qs = int64_t(s.dims[3]) * e;
    } else {
        ps = int64_t(s.dims[1]) * s.dims[2] * e;
        qs = int64_t(s.dims[2]) * e;
    }
    direct_pack4<3, 2>(in, out, weight, bias, ps, qs);
}

// Heights come before widths here, the reverse of the general kernels for the other packings, and
// dilations before strides. These are plain integers, so a mixed-up call still compiles.
void conv_pack4_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias, uint8_t*, int32_t kernel_h, int32_t kernel_w,
                        int32_t dilation_h, int32_t dilation_w, int32_t stride_h,
                        int32_t stride_w) {
    const int32_t C_in = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t C_out = int32_t(out->shape.dims[1]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    const int32_t maxk = kernel_h * kernel_w;
    const uint64_t cin = aligned_cstep(in->shape.dims[3], in->shape.dims[2], in->elem_size);
    const uint64_t cout = aligned_cstep(out->shape.dims[3], out->shape.dims[2], out->elem_size);
    const float* b = bias ? static_cast<const float*>(bias->data) : nullptr;
    const float* wbase = static_cast<const float*>(weight->data);
    for (int32_t p = 0; p < C_out; ++p) {
        float* o = reinterpret_cast<float*>(channel_ptr(out->data, p, cout, out->elem_size));
        // The sum of a pixel starts from the bias, so the plane needs no fill and is written once
        // per pixel.
        const float32x4_t bv = b ? vld1q_f32(b + 4 * p) : vdupq_n_f32(0.0f);
        for (int32_t y = 0; y < outH; ++y)
            for (int32_t j = 0; j < outW; ++j) {
                float32x4_t acc = bv;
                // The weight is read as dense, 16 floats per tap. With C_in = 2 and a 3x3 kernel,
                // output group 1 starts at float 2 * 9 * 16 = 288.
                const float* w = wbase + int64_t(p) * C_in * maxk * 16;
                for (int32_t q = 0; q < C_in; ++q) {
                    const float* src = reinterpret_cast<const float*>(
                                           channel_ptr(in->data, q, cin, in->elem_size)) +
                                       (int64_t(y) * stride_h * W + int64_t(j) * stride_w) * 4;
                    // Taps row by row: kernel row a, column c at a * dh rows and c * dw pixels.
                    for (int32_t a = 0; a < kernel_h; ++a)
                        for (int32_t c = 0; c < kernel_w; ++c) {
                            // Counted in pixels and scaled by 4 at the load. With W = 10 and both
                            // dilations 2, kernel row 1, column 2 lies 1 * 2 * 10 + 2 * 2 = 24
                            // pixels from the window start.
                            const int64_t off =
                                int64_t(a) * dilation_h * W + int64_t(c) * dilation_w;
                            const float32x4_t x = vld1q_f32(src + off * 4);
                            acc = vfmaq_laneq_f32(acc, vld1q_f32(w), x, 0);
                            acc = vfmaq_laneq_f32(acc, vld1q_f32(w + 4), x, 1);
                            acc = vfmaq_laneq_f32(acc, vld1q_f32(w + 8), x, 2);
                            acc = vfmaq_laneq_f32(acc, vld1q_f32(w + 12), x, 3);
                            // The pointer runs on through the input groups without being reset, so
                            // the loop order q, a, c has to match the order in which the weights
                            // are stored.
                            w += 16;
                        }
                }
                vst1q_f32(o + (int64_t(y) * outW + j) * 4, acc);
            }
    }
}

}  // namespace zvela
