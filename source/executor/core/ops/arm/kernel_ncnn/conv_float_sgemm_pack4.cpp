// im2col + sgemm for element-pack-4 input: the column matrix is cut into tiles (12 columns
// lane-major, so one load brings one input lane of 4 columns; narrower tiles pixel by pixel) and
// each tile is multiplied by the pre-arranged weight blocks with all accumulators in registers.
#include <initializer_list>

#include "channel_layout.h"
#include "ops/arm/kernel_ncnn/conv_float_pack4.h"
#include "ops/arm/neon.h"

namespace zvela {
namespace {

// Computes pack-4 convolutions as one matrix product over the output pixels, flattened row after
// row. The entry points either gather the kernel taps into a column matrix at the start of the
// scratch or, for 1x1, use the input planes directly, and both end in im2col_sgemm_pack4. That
// core repacks the columns into tiles once, then runs each weight block over the same tiles, so
// packing has to finish before the first product. Both passes enumerate tiles through
// for_each_tile, which is what makes a slot number mean the same columns in each.
inline void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

inline const float* fptr(const void* base, int64_t bytes) {
    return reinterpret_cast<const float*>(static_cast<const uint8_t*>(base) + bytes);
}
inline float* fptr(void* base, int64_t bytes) {
    return reinterpret_cast<float*>(static_cast<uint8_t*>(base) + bytes);
}

// A missing tensor and a tensor without data both end as null, so the kernels need a single test
// and start their sums from zero in either case.
const float* bias_data(const Tensor* bias) {
    return bias ? static_cast<const float*>(bias->data) : nullptr;
}

// The (q, k) rows of one tile of TW columns into its slot: 12-wide lane-major, narrower
// pixel-major.
template <int TW>
void pack4_tile(const float* col, int64_t plane_floats, int32_t size, int32_t maxk, int32_t G_in,
                int32_t j0, float* dst) {
    // Channel outside, tap inside is the order of the weight's [G_in][maxk] extents. The kernels
    // advance tile and weight together, so another nesting would pair pixels with the wrong
    // weights.
    for (int32_t q = 0; q < G_in; ++q)
        for (int32_t k = 0; k < maxk; ++k) {
            // Each tap row holds size pixels of 4 floats. With size 23, k 2 and j0 12 the offset
            // inside the plane is (46 + 12) * 4 = 232 floats.
            const float* s = col + q * plane_floats + (int64_t(k) * size + j0) * 4;
            if (TW == 12) {
                prefetch(s + 128);
                prefetch(s + 144);
                prefetch(s + 160);
                const float32x4x4_t a = vld4q_f32(s);
                const float32x4x4_t b = vld4q_f32(s + 16);
                const float32x4x4_t c = vld4q_f32(s + 32);
                // vld4q_f32 has split each run of 4 pixels into 4 lane vectors; here the three
                // runs are joined per lane. Lane 2 of column 5 lands at dst[2 * 12 + 5] = dst[29],
                // the second element of b.val[2].
                for (int l = 0; l < 4; ++l) {
                    vst1q_f32(dst + l * 12, a.val[l]);
                    vst1q_f32(dst + l * 12 + 4, b.val[l]);
                    vst1q_f32(dst + l * 12 + 8, c.val[l]);
                }
            } else {
                prefetch(s + (TW >= 4 ? 128 : TW * 32));
#pragma GCC unroll 8
                for (int c = 0; c < TW; ++c) vst1q_f32(dst + c * 4, vld1q_f32(s + c * 4));
            }
            dst += TW * 4;
        }
}

// Two output groups (pair block) over a 12-wide lane-major tile: 24 accumulators.
void pair_tile12(const float* tile, const float* w, const float* bias, float* out0, float* out1,
                 int32_t steps) {
    // Bias seeds the sums, so the stores need no extra addition. The first four values belong to
    // out0, the next four to out1.
    const float32x4_t b0 = bias ? vld1q_f32(bias) : vdupq_n_f32(0.0f);
    const float32x4_t b1 = bias ? vld1q_f32(bias + 4) : vdupq_n_f32(0.0f);
    // One accumulator holds the four output lanes of one column, a for out0 and c for out1. These
    // 24 with three input and two weight vectors make 29 of the 32 AArch64 vector registers; a
    // third group would no longer fit.
    float32x4_t a00 = b0, a01 = b0, a02 = b0, a03 = b0, a04 = b0, a05 = b0;
    float32x4_t a06 = b0, a07 = b0, a08 = b0, a09 = b0, a10 = b0, a11 = b0;
    float32x4_t c00 = b1, c01 = b1, c02 = b1, c03 = b1, c04 = b1, c05 = b1;
    float32x4_t c06 = b1, c07 = b1, c08 = b1, c09 = b1, c10 = b1, c11 = b1;
    for (int32_t s = 0; s < steps; ++s) {
        prefetch(tile + 128);
        prefetch(w + 128);
#pragma GCC unroll 4
        // x0, x1 and x2 hold input lane l for columns 0-3, 4-7 and 8-11; w0 and w1 hold that
        // lane's weights towards out0 and out1. Column 5 is element 1 of x1, so a05 gathers w0 *
        // x1[1] and c05 gathers w1 * x1[1].
        for (int l = 0; l < 4; ++l) {
            const float32x4_t x0 = vld1q_f32(tile + l * 12);
            const float32x4_t x1 = vld1q_f32(tile + l * 12 + 4);
            const float32x4_t x2 = vld1q_f32(tile + l * 12 + 8);
            const float32x4_t w0 = vld1q_f32(w + l * 8);
            const float32x4_t w1 = vld1q_f32(w + l * 8 + 4);
            a00 = vfmaq_laneq_f32(a00, w0, x0, 0);
            a01 = vfmaq_laneq_f32(a01, w0, x0, 1);
            a02 = vfmaq_laneq_f32(a02, w0, x0, 2);
            a03 = vfmaq_laneq_f32(a03, w0, x0, 3);
            a04 = vfmaq_laneq_f32(a04, w0, x1, 0);
            a05 = vfmaq_laneq_f32(a05, w0, x1, 1);
            a06 = vfmaq_laneq_f32(a06, w0, x1, 2);
            a07 = vfmaq_laneq_f32(a07, w0, x1, 3);
            a08 = vfmaq_laneq_f32(a08, w0, x2, 0);
            a09 = vfmaq_laneq_f32(a09, w0, x2, 1);
            a10 = vfmaq_laneq_f32(a10, w0, x2, 2);
            a11 = vfmaq_laneq_f32(a11, w0, x2, 3);
            c00 = vfmaq_laneq_f32(c00, w1, x0, 0);
            c01 = vfmaq_laneq_f32(c01, w1, x0, 1);
            c02 = vfmaq_laneq_f32(c02, w1, x0, 2);
            c03 = vfmaq_laneq_f32(c03, w1, x0, 3);
            c04 = vfmaq_laneq_f32(c04, w1, x1, 0);
            c05 = vfmaq_laneq_f32(c05, w1, x1, 1);
            c06 = vfmaq_laneq_f32(c06, w1, x1, 2);
            c07 = vfmaq_laneq_f32(c07, w1, x1, 3);
            c08 = vfmaq_laneq_f32(c08, w1, x2, 0);
            c09 = vfmaq_laneq_f32(c09, w1, x2, 1);
            c10 = vfmaq_laneq_f32(c10, w1, x2, 2);
            c11 = vfmaq_laneq_f32(c11, w1, x2, 3);
        }
        tile += 48;
        w += 32;
    }
    const float32x4_t ra[12] = {a00, a01, a02, a03, a04, a05, a06, a07, a08, a09, a10, a11};
    const float32x4_t rc[12] = {c00, c01, c02, c03, c04, c05, c06, c07, c08, c09, c10, c11};
    // The tile was lane-major but the result is pixel-major: each accumulator is one finished
    // 4-lane output pixel.
    for (int c = 0; c < 12; ++c) {
        vst1q_f32(out0 + c * 4, ra[c]);
        vst1q_f32(out1 + c * 4, rc[c]);
    }
}

// NG output groups (1 or 2) over a pixel-major tile of TW columns.
template <int NG, int TW>
void groups_tile(const float* tile, const float* w, const float* bias, float* out0, float* out1,
                 int32_t steps) {
    float32x4_t acc[NG][TW];
    for (int g = 0; g < NG; ++g) {
        const float32x4_t b = bias ? vld1q_f32(bias + 4 * g) : vdupq_n_f32(0.0f);
        for (int c = 0; c < TW; ++c) acc[g][c] = b;
    }
    const int ahead = TW >= 4 ? 128 : TW == 2 ? 64 : 32;
    for (int32_t s = 0; s < steps; ++s) {
        prefetch(tile + ahead);
        prefetch(w + 128);
        float32x4_t x[TW];
#pragma GCC unroll 8
        for (int c = 0; c < TW; ++c) x[c] = vld1q_f32(tile + c * 4);
#pragma GCC unroll 4
        // vfmaq_laneq_f32 needs its lane as a constant, and l becomes one only through this
        // unrolling.
        for (int l = 0; l < 4; ++l) {
#pragma GCC unroll 2
            for (int g = 0; g < NG; ++g) {
                // Weights alternate by group inside an input lane. For NG 2, l 1, g 1 the offset
                // is (2 + 1) * 4 = 12, where pair_tile12 also reads its w1, so one pair block
                // serves every tile width.
                const float32x4_t wv = vld1q_f32(w + (l * NG + g) * 4);
#pragma GCC unroll 8
                for (int c = 0; c < TW; ++c) acc[g][c] = vfmaq_laneq_f32(acc[g][c], wv, x[c], l);
            }
        }
        tile += TW * 4;
        w += NG * 16;
    }
    for (int c = 0; c < TW; ++c) {
        vst1q_f32(out0 + c * 4, acc[0][c]);
        // The index is NG - 1 because this line is compiled for NG 1 too, where a literal 1 would
        // lie outside the array. With one group out1 is never touched.
        if (NG == 2) vst1q_f32(out1 + c * 4, acc[NG - 1][c]);
    }
}

// The lone output group over a 12-wide lane-major tile.
void lone_tile12(const float* tile, const float* w, const float* bias, float* out, int32_t steps) {
    const float32x4_t b = bias ? vld1q_f32(bias) : vdupq_n_f32(0.0f);
    float32x4_t a0 = b, a1 = b, a2 = b, a3 = b, a4 = b, a5 = b, a6 = b, a7 = b, a8 = b, a9 = b,
                a10 = b, a11 = b;
    for (int32_t s = 0; s < steps; ++s) {
        prefetch(tile + 128);
        prefetch(w + 128);
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) {
            const float32x4_t wv = vld1q_f32(w + l * 4);
            const float32x4_t x0 = vld1q_f32(tile + l * 12);
            const float32x4_t x1 = vld1q_f32(tile + l * 12 + 4);
            const float32x4_t x2 = vld1q_f32(tile + l * 12 + 8);
            a0 = vfmaq_laneq_f32(a0, wv, x0, 0);
            a1 = vfmaq_laneq_f32(a1, wv, x0, 1);
            a2 = vfmaq_laneq_f32(a2, wv, x0, 2);
            a3 = vfmaq_laneq_f32(a3, wv, x0, 3);
            a4 = vfmaq_laneq_f32(a4, wv, x1, 0);
            a5 = vfmaq_laneq_f32(a5, wv, x1, 1);
            a6 = vfmaq_laneq_f32(a6, wv, x1, 2);
            a7 = vfmaq_laneq_f32(a7, wv, x1, 3);
            a8 = vfmaq_laneq_f32(a8, wv, x2, 0);
            a9 = vfmaq_laneq_f32(a9, wv, x2, 1);
            a10 = vfmaq_laneq_f32(a10, wv, x2, 2);
            a11 = vfmaq_laneq_f32(a11, wv, x2, 3);
        }
        tile += 48;
        // A lone block has 4 input lanes * 4 output lanes = 16 weights per step, half of a pair
        // block.
        w += 16;
    }
    vst1q_f32(out + 0, a0);
    vst1q_f32(out + 4, a1);
    vst1q_f32(out + 8, a2);
    vst1q_f32(out + 12, a3);
    vst1q_f32(out + 16, a4);
    vst1q_f32(out + 20, a5);
    vst1q_f32(out + 24, a6);
    vst1q_f32(out + 28, a7);
    vst1q_f32(out + 32, a8);
    vst1q_f32(out + 36, a9);
    vst1q_f32(out + 40, a10);
    vst1q_f32(out + 44, a11);
}

// First column, number of columns and running index of a tile. The index locates the packed data,
// because slots are equally large whatever the tile's width; j0 locates the output.
struct Tile {
    int32_t j0, width, slot;
};

// Calls f(tile) for every tile in column order.
template <class F>
void for_each_tile(int32_t size, F f) {
    // At most 11 columns remain after the 12-wide run, so each narrower width occurs at most once.
    // Size 23 gives widths 12, 8, 2, 1 at columns 0, 12, 20, 22 in slots 0 to 3; width 4 is
    // skipped because 20 + 4 exceeds 23.
    int32_t j = 0, n = 0;
    for (; j + 12 <= size; j += 12) f(Tile{j, 12, n++});
    for (int32_t tw : {8, 4, 2, 1})
        if (j + tw <= size) {
            f(Tile{j, tw, n++});
            j += tw;
        }
}

// The im2col matrix of one group of the bordered image: plane q, row u * kw + v, pixel
// oy * outW + ox = input pixel (oy * sh + u * dh, ox * sw + v * dw).
void pack4_im2col(const Tensor* in, const Tensor* out, float* col, int32_t kh, int32_t kw,
                  int32_t dh, int32_t dw, int32_t sh, int32_t sw) {
    // col is written front to back without gaps, so the loop order alone defines the matrix. A
    // plane is maxk * size * 16 bytes, already a multiple of 16, which is why the core's rounded
    // plane step finds the next one.
    const int32_t G_in = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t es = in->elem_size;
    const uint64_t cstep = aligned_cstep(in->shape.dims[3], in->shape.dims[2], uint64_t(es));
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    for (int32_t q = 0; q < G_in; ++q) {
        const float* plane = reinterpret_cast<const float*>(channel_ptr(in->data, q, cstep, es));
        for (int32_t u = 0; u < kh; ++u)
            for (int32_t v = 0; v < kw; ++v)
                for (int32_t oy = 0; oy < outH; ++oy) {
                    // With W 10, oy 1, sh 2, u 1, dh 1, v 2 and dw 1 the row starts at input row
                    // 3, column 2: (30 + 2) * 4 = 128 floats into the plane.
                    const float* s = plane + (int64_t(oy * sh + u * dh) * W + v * dw) * 4;
                    int32_t ox = 0;
                    for (; ox + 4 <= outW; ox += 4) {
                        const float32x4_t p0 = vld1q_f32(s);
                        const float32x4_t p1 = vld1q_f32(s + sw * 4);
                        const float32x4_t p2 = vld1q_f32(s + sw * 8);
                        const float32x4_t p3 = vld1q_f32(s + sw * 12);
                        vst1q_f32(col, p0);
                        vst1q_f32(col + 4, p1);
                        vst1q_f32(col + 8, p2);
                        vst1q_f32(col + 12, p3);
                        col += 16;
                        s += sw * 16;
                    }
                    for (; ox < outW; ++ox) {
                        vst1q_f32(col, vld1q_f32(s));
                        col += 4;
                        s += sw * 4;
                    }
                }
    }
}

int32_t out_cstep(const Tensor* out) {
    return int32_t(aligned_cstep(out->shape.dims[3], out->shape.dims[2], out->elem_size));
}

}  // namespace

void im2col_sgemm_pack4(const float* col, const float* weight, const float* bias, float* out,
                        float* tiles, int32_t size, int32_t maxk, int32_t G_in, int32_t col_es,
                        int32_t wstep, int32_t w_es, int32_t G_out, int32_t out_cstep_elems,
                        int32_t out_es) {
    if (size <= 0 || G_out <= 0) return;
    // Must equal the step with which col was filled. For 16-byte pixels the rounding changes
    // nothing and the step is size * maxk * 4 floats.
    const int64_t plane_floats =
        int64_t(align_size(uint64_t(size) * maxk * col_es, 16) / col_es) * (col_es / 4);
    const int32_t slot = pack4_tile_slot(size);
    // Every slot has room for the widest tile. With size 23, maxk 9 and G_in 2 a slot is 12 * 9 *
    // 2 * 4 = 864 floats, of which the 2-wide tile fills 144.
    const int64_t slot_floats = int64_t(slot) * maxk * G_in * 4;
    for_each_tile(size, [&](Tile t) {
        float* dst = tiles + t.slot * slot_floats;
        // Turns the run-time width into a template argument, so the inner loops have fixed counts.
        switch (t.width) {
            case 12:
                pack4_tile<12>(col, plane_floats, size, maxk, G_in, t.j0, dst);
                break;
            case 8:
                pack4_tile<8>(col, plane_floats, size, maxk, G_in, t.j0, dst);
                break;
            case 4:
                pack4_tile<4>(col, plane_floats, size, maxk, G_in, t.j0, dst);
                break;
            case 2:
                pack4_tile<2>(col, plane_floats, size, maxk, G_in, t.j0, dst);
                break;
            default:
                pack4_tile<1>(col, plane_floats, size, maxk, G_in, t.j0, dst);
                break;
        }
    });
    const int32_t steps = maxk * G_in;
    const int64_t ostep = int64_t(out_cstep_elems) * out_es;
    const int64_t wbytes = int64_t(wstep) * w_es;
    for (int32_t b = 0; b < G_out / 2; ++b) {
        const float* w = fptr(weight, b * wbytes);
        const float* bb = bias ? bias + 8 * b : nullptr;
        float* o0 = fptr(out, (2 * b) * ostep);
        float* o1 = fptr(out, (2 * b + 1) * ostep);
        for_each_tile(size, [&](Tile t) {
            const float* tile = tiles + t.slot * slot_floats;
            // j0 counts through the output plane row after row, so a tile may straddle rows: with
            // 10 columns per row the first 12-wide tile ends two pixels into row 1.
            float* d0 = o0 + t.j0 * 4;
            float* d1 = o1 + t.j0 * 4;
            switch (t.width) {
                case 12:
                    pair_tile12(tile, w, bb, d0, d1, steps);
                    break;
                case 8:
                    groups_tile<2, 8>(tile, w, bb, d0, d1, steps);
                    break;
                case 4:
                    groups_tile<2, 4>(tile, w, bb, d0, d1, steps);
                    break;
                case 2:
                    groups_tile<2, 2>(tile, w, bb, d0, d1, steps);
                    break;
                default:
                    groups_tile<2, 1>(tile, w, bb, d0, d1, steps);
                    break;
            }
        });
    }
    if (G_out % 2) {
        const int32_t g = G_out - 1;
        // The lone block follows the pairs at the full pair step although it holds half the
        // weights. For G_out 5 the pairs cover groups 0 to 3 with blocks 0 and 1, and group 4 uses
        // block 2 and the bias from index 16.
        const float* w = fptr(weight, (G_out / 2) * wbytes);
        const float* bb = bias ? bias + 4 * g : nullptr;
        float* o = fptr(out, g * ostep);
        for_each_tile(size, [&](Tile t) {
            const float* tile = tiles + t.slot * slot_floats;
            float* d = o + t.j0 * 4;
            switch (t.width) {
                case 12:
                    lone_tile12(tile, w, bb, d, steps);
                    break;
                case 8:
                    groups_tile<1, 8>(tile, w, bb, d, d, steps);
                    break;
                case 4:
                    groups_tile<1, 4>(tile, w, bb, d, d, steps);
                    break;
                case 2:
                    groups_tile<1, 2>(tile, w, bb, d, d, steps);
                    break;
                default:
                    groups_tile<1, 1>(tile, w, bb, d, d, steps);
                    break;
            }
        });
    }
}

// Scratch is split in two, the column matrix first and the tiles behind it. The gather has to run
// before the core, which reads the matrix and never the image.
void conv_pack4_im2col_sgemm(const Tensor* in, const Tensor* out, const Tensor* weight,
                             const Tensor* bias, uint8_t* scratch, uint32_t kernel_h,
                             uint32_t kernel_w, uint32_t dilation_h, uint32_t dilation_w,
                             uint32_t stride_h, uint32_t stride_w) {
    const int32_t G_in = int32_t(in->shape.dims[1]);
    const int32_t size = int32_t(out->shape.dims[2] * out->shape.dims[3]);
    const int32_t maxk = int32_t(kernel_h * kernel_w);
    float* col = reinterpret_cast<float*>(scratch);
    pack4_im2col(in, out, col, int32_t(kernel_h), int32_t(kernel_w), int32_t(dilation_h),
                 int32_t(dilation_w), int32_t(stride_h), int32_t(stride_w));
    // The matrix takes 16 bytes per pixel: G_in 2, maxk 9 and size 23 put the tiles 2 * 9 * 23 *
    // 16 = 6624 bytes in.
    float* tiles = reinterpret_cast<float*>(scratch + int64_t(G_in) * maxk * size * 16);
    const int32_t E = weight->elem_size;
    const int32_t wstep =
        int32_t(align_size(uint64_t(weight->shape.dims[1]) * weight->shape.dims[2] * E, 16) / E);
    im2col_sgemm_pack4(col, static_cast<const float*>(weight->data), bias_data(bias),
                       static_cast<float*>(out->data), tiles, size, maxk, G_in, 16, wstep, E,
                       int32_t(out->shape.dims[1]), out_cstep(out), out->elem_size);
}

void conv_pack4_k3s2_sgemm(const Tensor* in, const Tensor* out, const Tensor* weight,
                           const Tensor* bias, uint8_t* scratch) {
    // The specialised gather of the 3x3 stride-2 window copies the same pixels to the same
    // places as the general one.
    conv_pack4_im2col_sgemm(in, out, weight, bias, scratch, 3, 3, 1, 1, 2, 2);
}

// With one tap and stride 1 the input planes already are the column matrix, so nothing is gathered
// and the scratch holds tiles only. The pixel count is taken from the input and has to equal that
// of the output.
void conv_pack4_k1s1_sgemm(const Tensor* in, const Tensor* out, const Tensor* weight,
                           const Tensor* bias, uint8_t* scratch) {
    const int32_t size = int32_t(in->shape.dims[2] * in->shape.dims[3]);
    const uint32_t r = weight->shape.rank;
    const int32_t wstep = r >= 2 ? int32_t(weight->shape.dims[r - 2] * weight->shape.dims[r - 1])
                                 : int32_t(weight->shape.dims[0]);
    im2col_sgemm_pack4(static_cast<const float*>(in->data), static_cast<const float*>(weight->data),
                       bias_data(bias), static_cast<float*>(out->data),
                       reinterpret_cast<float*>(scratch), size, 1, int32_t(in->shape.dims[1]),
                       in->elem_size, wstep, weight->elem_size, int32_t(out->shape.dims[1]),
                       out_cstep(out), out->elem_size);
}

}  // namespace zvela
