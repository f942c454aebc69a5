// Direct kernels with element pack 1 in and out: 3x3 stride 1 (pairs of output channels and of
// output rows, 4 columns per step), 3x3 stride 2 (blocks of 8 output channels whose taps sit side
// by side in the weight, 4 columns per step) and the general window kernel.
#include <cmath>
#include <cstdio>

#include "channel_layout.h"
#include "layout_helpers.h"
#include "ops/arm/kernel_ncnn/conv_float_direct_common.h"
#include "ops/arm/kernel_ncnn/conv_float_pack1.h"
#include "ops/arm/neon.h"

namespace zvela {
namespace {

// The step counts elements, not bytes; the element size of the tensor turns it into an address.
float* out_plane(const Tensor* out, int32_t p, uint64_t cstep) {
    return reinterpret_cast<float*>(channel_ptr(out->data, p, cstep, out->elem_size));
}
const float* in_plane(const Tensor* in, int32_t q, uint64_t cstep) {
    return reinterpret_cast<const float*>(channel_ptr(in->data, q, cstep, in->elem_size));
}

// 3x3 stride 1: NC output channels (1 or 2) by NR output rows (1 or 2), 4 columns from j on.
// rows[r] is input row i + r. Each output adds its nine taps in row-major order.
template <int NC, int NR>
inline void k3s1_step4(const float* const* rows, const float (*w)[9], float* const* o, int32_t j) {
    // The output pointers are ordered channel first: o[c * NR + r]. With two channels and two
    // rows, o[1] is row i + 1 of the first channel and o[2] is row i of the second.
    float32x4_t a[NC][NR];
    for (int c = 0; c < NC; ++c)
        for (int r = 0; r < NR; ++r) a[c][r] = vld1q_f32(o[c * NR + r] + j);
#pragma GCC unroll 3
    for (int ky = 0; ky < 3; ++ky)
#pragma GCC unroll 3
        for (int kx = 0; kx < 3; ++kx) {
            float32x4_t x[NR];
#pragma GCC unroll 2
            // Output row r needs input rows r to r + 2, so the caller supplies NR + 2 row
            // pointers. The loaded vector is shared by the NC channels. The last value read is
            // column j + 5, exactly what output column j + 3 needs.
            for (int r = 0; r < NR; ++r) x[r] = vld1q_f32(rows[ky + r] + j + kx);
#pragma GCC unroll 2
            for (int c = 0; c < NC; ++c)
#pragma GCC unroll 2
                for (int r = 0; r < NR; ++r)
                    a[c][r] = vfmaq_n_f32(a[c][r], x[r], w[c][ky * 3 + kx]);
        }
    for (int c = 0; c < NC; ++c)
        for (int r = 0; r < NR; ++r) vst1q_f32(o[c * NR + r] + j, a[c][r]);
}

template <int NC, int NR>
inline void k3s1_one(const float* const* rows, const float (*w)[9], float* const* o, int32_t j) {
    // Scalar form for the columns left over. std::fma rounds once, like the vector multiply-add,
    // and the taps keep their order, so a column gets the same result here as in k3s1_step4.
    for (int c = 0; c < NC; ++c)
        for (int r = 0; r < NR; ++r) {
            float s = o[c * NR + r][j];
            for (int ky = 0; ky < 3; ++ky)
                for (int kx = 0; kx < 3; ++kx)
                    s = std::fma(rows[ky + r][j + kx], w[c][ky * 3 + kx], s);
            o[c * NR + r][j] = s;
        }
}

// One input channel into NC output planes.
template <int NC>
void k3s1_channel(const float* plane, int32_t W, const float (*w)[9], float* const* planes,
                  int32_t outH, int32_t outW) {
    int32_t i = 0;
    // Two output rows overlap in two of their input rows, so four row pointers are enough for
    // both. For outH = 5 the pairs start at rows 0 and 2, and row 4 goes through the branch below.
    for (; i + 1 < outH; i += 2) {
        const float* rows[4];
        for (int r = 0; r < 4; ++r) rows[r] = plane + int64_t(i + r) * W;
        // Must be filled in the c * NR + r order that the step functions index by, here with NR =
        // 2.
        float* o[2 * NC];
        for (int c = 0; c < NC; ++c)
            for (int r = 0; r < 2; ++r) o[c * 2 + r] = planes[c] + int64_t(i + r) * outW;
        int32_t j = 0;
        for (; j + 4 <= outW; j += 4) k3s1_step4<NC, 2>(rows, w, o, j);
        for (; j < outW; ++j) k3s1_one<NC, 2>(rows, w, o, j);
    }
    if (i < outH) {
        const float* rows[3];
        for (int r = 0; r < 3; ++r) rows[r] = plane + int64_t(i + r) * W;
        float* o[NC];
        for (int c = 0; c < NC; ++c) o[c] = planes[c] + int64_t(i) * outW;
        int32_t j = 0;
        for (; j + 4 <= outW; j += 4) k3s1_step4<NC, 1>(rows, w, o, j);
        for (; j < outW; ++j) k3s1_one<NC, 1>(rows, w, o, j);
    }
}

template <int NC>
void k3s1_channels(const Tensor* in, const Tensor* out, const float* wbase, const float* b,
                   int32_t p) {
    const int32_t Cin = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    const uint64_t cin = view_plane_step(in), cout = view_plane_step(out);
    float* planes[NC];
    for (int c = 0; c < NC; ++c) {
        planes[c] = out_plane(out, p + c, cout);
        // The fill spans the full channel step and must precede the loop over input channels,
        // which adds to the planes. A missing bias fills with zero.
        fill_f32(planes[c], int32_t(cout), b ? b[p + c] : 0.0f);
    }
    for (int32_t q = 0; q < Cin; ++q) {
        // The taps of the NC channels lie Cin * 9 floats apart in the dense weight, so they are
        // gathered into one small array first. With Cin = 4, output channel 3 and q = 3 start at
        // float (3 * 4 + 3) * 9 = 135.
        float w[NC][9];
        for (int c = 0; c < NC; ++c)
            for (int k = 0; k < 9; ++k) w[c][k] = wbase[(int64_t(p + c) * Cin + q) * 9 + k];
        k3s1_channel<NC>(in_plane(in, q, cin), W, w, planes, outH, outW);
    }
}

// Input row values 2j, 2j + 2, 2j + 4, 2j + 6 shifted by kx = 0, 1, 2, without reading past
// column 2j + 8.
struct StrideTwo {
    // For r holding 10 to 18 the three vectors are (10,12,14,16), (11,13,15,17) and (12,14,16,18).
    float32x4_t x[3];
    explicit StrideTwo(const float* r) {
        const float32x4x2_t eo = vld2q_f32(r);
        x[0] = eo.val[0];
        x[1] = eo.val[1];
        // The evens move down one lane and r[8] fills the gap. Another de-interleaving load from r
        // + 2 would also touch r[9], which may lie past the end of the row.
        x[2] = vextq_f32(eo.val[0], vld1q_dup_f32(r + 8), 1);
    }
};

// 3x3 stride 2, a block of 8 output channels: 4 columns of each channel in one vector; the tap
// of the 8 channels is two vectors of the weight.
inline void k3s2_block_step4(const float* const* rows, const float* w, float* const* o, int32_t j) {
    float32x4_t a[8];
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) a[c] = vld1q_f32(o[c] + j);
#pragma GCC unroll 3
    for (int ky = 0; ky < 3; ++ky) {
        const StrideTwo s(rows[ky] + 2 * j);
#pragma GCC unroll 3
        for (int kx = 0; kx < 3; ++kx) {
            // The eight channels of tap k sit side by side from float k * 8. Channel 5 of tap 4 is
            // float 37, which is lane 1 of the second vector.
            const float32x4_t w0 = vld1q_f32(w + (ky * 3 + kx) * 8);
            const float32x4_t w1 = vld1q_f32(w + (ky * 3 + kx) * 8 + 4);
            const float32x4_t x = s.x[kx];
            a[0] = vfmaq_laneq_f32(a[0], x, w0, 0);
            a[1] = vfmaq_laneq_f32(a[1], x, w0, 1);
            a[2] = vfmaq_laneq_f32(a[2], x, w0, 2);
            a[3] = vfmaq_laneq_f32(a[3], x, w0, 3);
            a[4] = vfmaq_laneq_f32(a[4], x, w1, 0);
            a[5] = vfmaq_laneq_f32(a[5], x, w1, 1);
            a[6] = vfmaq_laneq_f32(a[6], x, w1, 2);
            a[7] = vfmaq_laneq_f32(a[7], x, w1, 3);
        }
    }
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) vst1q_f32(o[c] + j, a[c]);
}

// One output column of NC channels whose tap k of channel c is w[k * NC + c].
template <int NC>
inline void k3s2_one(const float* const* rows, const float* w, float* const* o, int32_t j) {
    // Instantiated with NC = 8 for the columns a block leaves over and with NC = 1 for single
    // channels, where the index becomes the plain tap number. The fused scalar add matches the
    // rounding of the vector steps.
    for (int c = 0; c < NC; ++c) {
        float s = o[c][j];
        for (int ky = 0; ky < 3; ++ky)
            for (int kx = 0; kx < 3; ++kx)
                s = std::fma(rows[ky][2 * j + kx], w[(ky * 3 + kx) * NC + c], s);
        o[c][j] = s;
    }
}

// Counterpart of k3s2_block_step4 for one channel with its nine taps stored back to back; it adds
// to the stored output in the same tap order.
inline void k3s2_single_step4(const float* const* rows, const float* w, float* o, int32_t j) {
    float32x4_t a = vld1q_f32(o + j);
#pragma GCC unroll 3
    for (int ky = 0; ky < 3; ++ky) {
        const StrideTwo s(rows[ky] + 2 * j);
#pragma GCC unroll 3
        for (int kx = 0; kx < 3; ++kx) a = vfmaq_n_f32(a, s.x[kx], w[ky * 3 + kx]);
    }
    vst1q_f32(o + j, a);
}

// Channel step of the stride-2 weight view: 16-byte aligned channels of d1 x d2 floats.
uint64_t k3s2_weight_step(const Tensor* w) {
    // Rank 3 is rounded to 16 bytes here as well. The same step serves blocks of eight and single
    // channels, although a single channel reads just the first 9 * Cin floats of its own.
    const ShapeBlock& s = w->shape;
    if (s.rank == 4) return aligned_cstep(s.dims[3], s.dims[2], w->elem_size);
    if (s.rank == 3) return aligned_cstep(s.dims[2], s.dims[1], w->elem_size);
    std::printf("do not support this type!\n");
    return 0;
}

}  // namespace

void conv_pack1_k3s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                     const Tensor* bias) {
    const int32_t Cout = int32_t(out->shape.dims[1]);
    const float* wbase = static_cast<const float*>(weight->data);
    const float* b = bias_floats(bias);
    int32_t p = 0;
    // Channels go in pairs to reuse the input loads; an odd last channel takes the one-channel
    // form below.
    for (; p + 1 < Cout; p += 2) k3s1_channels<2>(in, out, wbase, b, p);
    if (p < Cout) k3s1_channels<1>(in, out, wbase, b, p);
}

void conv_pack1_k3s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                     const Tensor* bias) {
    const int32_t Cin = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t Cout = int32_t(out->shape.dims[1]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    const uint64_t cin = view_plane_step(in), cout = view_plane_step(out);
    const int64_t wstep = int64_t(k3s2_weight_step(weight));
    const float* wbase = static_cast<const float*>(weight->data);
    const float* b = bias_floats(bias);
    // For Cout = 19 this is 2: channels 0 to 15 go through the blocks and 16 to 18 through the
    // loop for single channels.
    const int32_t blocks = Cout / 8;
    for (int32_t blk = 0; blk < blocks; ++blk) {
        float* o[8];
        for (int c = 0; c < 8; ++c) {
            o[c] = out_plane(out, 8 * blk + c, cout);
            fill_f32(o[c], int32_t(cout), b ? b[8 * blk + c] : 0.0f);
        }
        const float* wb = wbase + blk * wstep;
        for (int32_t q = 0; q < Cin; ++q) {
            const float* plane = in_plane(in, q, cin);
            // One input channel of a block takes 9 taps of 8 output channels, 72 floats.
            const float* w = wb + int64_t(q) * 72;
            for (int32_t i = 0; i < outH; ++i) {
                const float* rows[3];
                for (int r = 0; r < 3; ++r) rows[r] = plane + (int64_t(2) * i + r) * W;
                float* orow[8];
                for (int c = 0; c < 8; ++c) orow[c] = o[c] + int64_t(i) * outW;
                int32_t j = 0;
                for (; j + 4 <= outW; j += 4) k3s2_block_step4(rows, w, orow, j);
                for (; j < outW; ++j) k3s2_one<8>(rows, w, orow, j);
            }
        }
    }
    // Each remaining channel o reads weight channel o / 8 + o % 8: nine taps per input channel.
    for (int32_t oc = 8 * blocks; oc < Cout; ++oc) {
        float* o = out_plane(out, oc, cout);
        fill_f32(o, int32_t(cout), b ? b[oc] : 0.0f);
        // oc / 8 counts the full blocks stored ahead and oc % 8 the single channels after them.
        // With Cout = 19, channels 16, 17 and 18 read weight channels 2, 3 and 4.
        const float* wc = wbase + int64_t(oc / 8 + oc % 8) * wstep;
        for (int32_t q = 0; q < Cin; ++q) {
            const float* plane = in_plane(in, q, cin);
            const float* w = wc + int64_t(q) * 9;
            for (int32_t i = 0; i < outH; ++i) {
                const float* rows[3];
                for (int r = 0; r < 3; ++r) rows[r] = plane + (int64_t(2) * i + r) * W;
                float* orow = o + int64_t(i) * outW;
                int32_t j = 0;
                for (; j + 4 <= outW; j += 4) k3s2_single_step4(rows, w, orow, j);
                // k3s2_one expects an array of row pointers, so the single pointer is passed by
                // address.
                for (; j < outW; ++j) k3s2_one<1>(rows, w, &orow, j);
            }
        }
    }
}

// Dilations come before strides in this signature. The input must already include its border, and
// the weight is read as dense: Cin * maxk floats per output channel, whatever its view says.
void conv_pack1_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias, int32_t kernel_w, int32_t kernel_h, int32_t dilation_w,
                        int32_t dilation_h, int32_t stride_w, int32_t stride_h) {
    const int32_t Cin = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t Cout = int32_t(out->shape.dims[1]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    const uint64_t cin = view_plane_step(in), cout = view_plane_step(out);
    const TapOffsets taps(kernel_w, kernel_h, int64_t(W) * dilation_h, dilation_w);
    const int64_t maxk = taps.taps(), sw = stride_w;
    const float* wbase = static_cast<const float*>(weight->data);
    const float* b = bias_floats(bias);
    for (int32_t p = 0; p < Cout; ++p) {
        float* o = out_plane(out, p, cout);
        // The bias is the start value of the sums, so the plane is written once per column and
        // needs no fill.
        const float bp = b ? b[p] : 0.0f;
        const float* wp = wbase + int64_t(p) * Cin * maxk;
        for (int32_t i = 0; i < outH; ++i) {
            const int64_t row = int64_t(i) * stride_h * W;
            float* orow = o + int64_t(i) * outW;
            int32_t j = 0;
            // At stride 1 the columns of one tap are adjacent: eight per step in two vectors,
            // each lane its own chain.
            if (sw == 1) {
                // For outW = 15 at stride 1 this covers columns 0 to 7, the four-column loop takes
                // 8 to 11 and the last loop 12 to 14. At other strides the work starts in the
                // four-column loop.
                for (; j + 8 <= outW; j += 8) {
                    float32x4_t a0 = vdupq_n_f32(bp), a1 = a0;
                    for (int32_t q = 0; q < Cin; ++q) {
                        const float* src = in_plane(in, q, cin) + row + j;
                        const float* w = wp + int64_t(q) * maxk;
                        taps.each([&](auto k, int64_t off) {
                            a0 = vfmaq_n_f32(a0, vld1q_f32(src + off), w[k]);
                            a1 = vfmaq_n_f32(a1, vld1q_f32(src + off + 4), w[k]);
                        });
                    }
                    vst1q_f32(orow + j, a0);
                    vst1q_f32(orow + j + 4, a1);
                }
            }
            // Four columns share every weight load, each its own chain.
            for (; j + 4 <= outW; j += 4) {
                // Scalars are used because at a general stride the inputs of neighbouring columns
                // are sw values apart and cannot be loaded as one vector.
                float s0 = bp, s1 = bp, s2 = bp, s3 = bp;
                for (int32_t q = 0; q < Cin; ++q) {
                    const float* src = in_plane(in, q, cin) + row + j * sw;
                    const float* w = wp + int64_t(q) * maxk;
                    taps.each([&](auto k, int64_t off) {
                        const float* x = src + off;
                        s0 = std::fma(x[0], w[k], s0);
                        s1 = std::fma(x[sw], w[k], s1);
                        s2 = std::fma(x[2 * sw], w[k], s2);
                        s3 = std::fma(x[3 * sw], w[k], s3);
                    });
                }
                orow[j] = s0;
                orow[j + 1] = s1;
                orow[j + 2] = s2;
                orow[j + 3] = s3;
            }
            for (; j < outW; ++j) {
                float s = bp;
                for (int32_t q = 0; q < Cin; ++q) {
                    const float* src = in_plane(in, q, cin) + row + j * sw;
                    const float* w = wp + int64_t(q) * maxk;
                    // Same order of channels and taps and the same single rounding as in the wider
                    // loops, so the split into steps does not affect the result.
                    taps.each([&](auto k, int64_t off) { s = std::fma(src[off], w[k], s); });
                }
                orow[j] = s;
            }
        }
    }
}

}  // namespace zvela
