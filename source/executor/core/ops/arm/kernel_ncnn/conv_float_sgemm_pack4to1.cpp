// 1x1 sgemm from element-pack-4 input to element-pack-1 output: the input is cut into column
// tiles (12, 8 and 4 wide lane-major, then single pixels) and multiplied by weight blocks of 8, 4
// or 1 output channels, each update a vector of one input lane of 4 columns times one weight.
#include <cstdio>
#include <initializer_list>

#include "channel_layout.h"
#include "ops/arm/kernel_ncnn/conv_float_lane_sums.h"
#include "ops/arm/kernel_ncnn/conv_float_pack4.h"
#include "ops/arm/neon.h"

namespace zvela {
namespace {

// Runs a 1x1 convolution from four-lane input to single-float output as one matrix product.
// conv_pack4to1_k1s1_sgemm first copies the input into equally large slots in the scratch, and
// only then takes the output channels in descending block sizes, each block reading all the slots
// again. Single columns and single channels go to the lane_sums helpers, the wider combinations to
// the kernels here. Both passes list tiles through for_each_tile, so a slot number stands for the
// same columns in each.
inline void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

// One block of NC (8 or 4) channels over a lane-major tile of TW (12, 8, 4) columns: one chain
// per output, bias first, then q by q, lane by lane.
template <int NC, int TW>
void block_tile(const float* tile, const float* w, const float* bias, float* out, int64_t ostep,
                int32_t G_in) {
    // One vector holds four neighbouring columns of one output channel, so TW has to be a multiple
    // of 4. Those output floats are contiguous, which is why the input is the vector here and the
    // weight the scalar.
    constexpr int NV = TW / 4;
    float32x4_t acc[NC][NV];
    for (int c = 0; c < NC; ++c)
        for (int v = 0; v < NV; ++v) acc[c][v] = vdupq_n_f32(bias ? bias[c] : 0.0f);
    for (int32_t q = 0; q < G_in; ++q) {
        prefetch(tile + 128);
        prefetch(w + 128);
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) {
            float32x4_t x[NV];
#pragma GCC unroll 3
            for (int v = 0; v < NV; ++v) x[v] = vld1q_f32(tile + l * TW + v * 4);
            const float32x4_t w0 = vld1q_f32(w + l * NC);
            // With four channels the weight row ends after w0, so w1 repeats it instead of reading
            // beyond the row, and then goes unused.
            const float32x4_t w1 = NC == 8 ? vld1q_f32(w + l * NC + 4) : w0;
#pragma GCC unroll 3
            for (int v = 0; v < NV; ++v) {
                acc[0][v] = vfmaq_laneq_f32(acc[0][v], x[v], w0, 0);
                acc[1][v] = vfmaq_laneq_f32(acc[1][v], x[v], w0, 1);
                acc[2][v] = vfmaq_laneq_f32(acc[2][v], x[v], w0, 2);
                acc[3][v] = vfmaq_laneq_f32(acc[3][v], x[v], w0, 3);
                if (NC == 8) {
                    // NC - 4 to NC - 1 are channels 4 to 7 when NC is 8. Written this way the
                    // indices stay inside the array when NC is 4, where the branch is compiled but
                    // not run.
                    acc[NC - 4][v] = vfmaq_laneq_f32(acc[NC - 4][v], x[v], w1, 0);
                    acc[NC - 3][v] = vfmaq_laneq_f32(acc[NC - 3][v], x[v], w1, 1);
                    acc[NC - 2][v] = vfmaq_laneq_f32(acc[NC - 2][v], x[v], w1, 2);
                    acc[NC - 1][v] = vfmaq_laneq_f32(acc[NC - 1][v], x[v], w1, 3);
                }
            }
        }
        tile += 4 * TW;
        w += 4 * NC;
    }
    for (int c = 0; c < NC; ++c)
        for (int v = 0; v < NV; ++v) vst1q_f32(out + c * ostep + v * 4, acc[c][v]);
}

// The block of 8 channels over a 12-wide tile: 24 accumulators held through the reduction.
void block8_tile12(const float* tile, const float* w, const float* bias, float* out, int64_t ostep,
                   int32_t G_in) {
    // The first digit is the output channel, the second the run of four columns: a52 is channel 5,
    // columns 8 to 11. With three input and two weight vectors the sums come to 29 of the 32
    // AArch64 vector registers.
    float32x4_t a00 = vdupq_n_f32(bias ? bias[0] : 0.0f), a01 = a00, a02 = a00;
    float32x4_t a10 = vdupq_n_f32(bias ? bias[1] : 0.0f), a11 = a10, a12 = a10;
    float32x4_t a20 = vdupq_n_f32(bias ? bias[2] : 0.0f), a21 = a20, a22 = a20;
    float32x4_t a30 = vdupq_n_f32(bias ? bias[3] : 0.0f), a31 = a30, a32 = a30;
    float32x4_t a40 = vdupq_n_f32(bias ? bias[4] : 0.0f), a41 = a40, a42 = a40;
    float32x4_t a50 = vdupq_n_f32(bias ? bias[5] : 0.0f), a51 = a50, a52 = a50;
    float32x4_t a60 = vdupq_n_f32(bias ? bias[6] : 0.0f), a61 = a60, a62 = a60;
    float32x4_t a70 = vdupq_n_f32(bias ? bias[7] : 0.0f), a71 = a70, a72 = a70;
    for (int32_t q = 0; q < G_in; ++q) {
        prefetch(tile + 128);
        prefetch(w + 128);
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) {
            const float32x4_t x0 = vld1q_f32(tile + l * 12);
            const float32x4_t x1 = vld1q_f32(tile + l * 12 + 4);
            const float32x4_t x2 = vld1q_f32(tile + l * 12 + 8);
            const float32x4_t w0 = vld1q_f32(w + l * 8);
            const float32x4_t w1 = vld1q_f32(w + l * 8 + 4);
            a00 = vfmaq_laneq_f32(a00, x0, w0, 0);
            a01 = vfmaq_laneq_f32(a01, x1, w0, 0);
            a02 = vfmaq_laneq_f32(a02, x2, w0, 0);
            a10 = vfmaq_laneq_f32(a10, x0, w0, 1);
            a11 = vfmaq_laneq_f32(a11, x1, w0, 1);
            a12 = vfmaq_laneq_f32(a12, x2, w0, 1);
            a20 = vfmaq_laneq_f32(a20, x0, w0, 2);
            a21 = vfmaq_laneq_f32(a21, x1, w0, 2);
            a22 = vfmaq_laneq_f32(a22, x2, w0, 2);
            a30 = vfmaq_laneq_f32(a30, x0, w0, 3);
            a31 = vfmaq_laneq_f32(a31, x1, w0, 3);
            a32 = vfmaq_laneq_f32(a32, x2, w0, 3);
            a40 = vfmaq_laneq_f32(a40, x0, w1, 0);
            a41 = vfmaq_laneq_f32(a41, x1, w1, 0);
            a42 = vfmaq_laneq_f32(a42, x2, w1, 0);
            a50 = vfmaq_laneq_f32(a50, x0, w1, 1);
            a51 = vfmaq_laneq_f32(a51, x1, w1, 1);
            a52 = vfmaq_laneq_f32(a52, x2, w1, 1);
            a60 = vfmaq_laneq_f32(a60, x0, w1, 2);
            a61 = vfmaq_laneq_f32(a61, x1, w1, 2);
            a62 = vfmaq_laneq_f32(a62, x2, w1, 2);
            a70 = vfmaq_laneq_f32(a70, x0, w1, 3);
            a71 = vfmaq_laneq_f32(a71, x1, w1, 3);
            a72 = vfmaq_laneq_f32(a72, x2, w1, 3);
        }
        tile += 48;
        w += 32;
    }
    vst1q_f32(out + 0 * ostep + 0, a00);
    vst1q_f32(out + 0 * ostep + 4, a01);
    vst1q_f32(out + 0 * ostep + 8, a02);
    vst1q_f32(out + 1 * ostep + 0, a10);
    vst1q_f32(out + 1 * ostep + 4, a11);
    vst1q_f32(out + 1 * ostep + 8, a12);
    vst1q_f32(out + 2 * ostep + 0, a20);
    vst1q_f32(out + 2 * ostep + 4, a21);
    vst1q_f32(out + 2 * ostep + 8, a22);
    vst1q_f32(out + 3 * ostep + 0, a30);
    vst1q_f32(out + 3 * ostep + 4, a31);
    vst1q_f32(out + 3 * ostep + 8, a32);
    vst1q_f32(out + 4 * ostep + 0, a40);
    vst1q_f32(out + 4 * ostep + 4, a41);
    vst1q_f32(out + 4 * ostep + 8, a42);
    vst1q_f32(out + 5 * ostep + 0, a50);
    vst1q_f32(out + 5 * ostep + 4, a51);
    vst1q_f32(out + 5 * ostep + 8, a52);
    vst1q_f32(out + 6 * ostep + 0, a60);
    vst1q_f32(out + 6 * ostep + 4, a61);
    vst1q_f32(out + 6 * ostep + 8, a62);
    vst1q_f32(out + 7 * ostep + 0, a70);
    vst1q_f32(out + 7 * ostep + 4, a71);
    vst1q_f32(out + 7 * ostep + 8, a72);
}

struct Tile {
    int32_t j0, width, slot;
};

// Up to three columns remain after the 8 and 4 steps and go singly, as there is no 2-wide tile
// here. Size 23 gives widths 12, 8, 1, 1, 1 at columns 0, 12, 20, 21, 22 in slots 0 to 4.
template <class F>
void for_each_tile(int32_t size, F f) {
    int32_t j = 0, n = 0;
    for (; j + 12 <= size; j += 12) f(Tile{j, 12, n++});
    for (int32_t tw : {8, 4})
        if (j + tw <= size) {
            f(Tile{j, tw, n++});
            j += tw;
        }
    for (; j < size; ++j) f(Tile{j, 1, n++});
}

// Puts lane l of column c of input pack q at dst[q * 4 * TW + l * TW + c]; for TW 8, q 1, l 2, c 3
// that is 32 + 16 + 3 = 51. TW must be a multiple of 4, because vld4q_f32 takes four pixels at
// once.
template <int TW>
void lane_major(const float* src, int64_t qstep, int32_t G_in, float* dst) {
    for (int32_t q = 0; q < G_in; ++q) {
        const float* s = src + q * qstep;
        prefetch(s + 128);
        prefetch(s + 144);
        prefetch(s + 160);
        for (int v = 0; v < TW / 4; ++v) {
            const float32x4x4_t p = vld4q_f32(s + v * 16);
            for (int l = 0; l < 4; ++l) vst1q_f32(dst + l * TW + v * 4, p.val[l]);
        }
        dst += 4 * TW;
    }
}

}  // namespace

void conv_pack4to1_k1s1_sgemm(const Tensor* in, const Tensor* out, const Tensor* weight,
                              const Tensor* bias, uint8_t* scratch) {
    const ShapeBlock& ws = weight->shape;
    const int32_t E = weight->elem_size;
    // Distance between weight blocks in elements. Rank 4 rounds a block up to 16 bytes: 18
    // elements of 4 bytes are 72 bytes, rounded to 80, so the step is 20. Rank 3 takes the product
    // as it is, 18.
    int64_t wstep;
    if (ws.rank == 4)
        wstep = int64_t(align_size(uint64_t(ws.dims[2]) * ws.dims[3] * E, 16) / E);
    else if (ws.rank == 3)
        wstep = int64_t(ws.dims[1]) * ws.dims[2];
    else {
        // Any other rank leaves here, before scratch or output is written.
        std::printf("do not support this type!\n");
        return;
    }
    const int32_t G_in = int32_t(in->shape.dims[1]);
    const int32_t size = int32_t(in->shape.dims[2] * in->shape.dims[3]);
    const int32_t cout = int32_t(out->shape.dims[1]);
    if (size <= 0 || cout <= 0) return;
    // Both plane steps are in floats: elem_size / 4 is 4 for the packed input and 1 for the
    // output.
    const int64_t qstep =
        int64_t(aligned_cstep(in->shape.dims[3], in->shape.dims[2], in->elem_size)) *
        (in->elem_size / 4);
    const int64_t ostep =
        int64_t(aligned_cstep(out->shape.dims[3], out->shape.dims[2], out->elem_size)) *
        (out->elem_size / 4);
    const float* src = static_cast<const float*>(in->data);
    float* tiles = reinterpret_cast<float*>(scratch);
    // Room for 12 columns of 4 lanes whatever the tile's width. With G_in 2 a slot is 96 floats,
    // of which a single column fills 8, and size 23 with its 5 slots spans 480 floats of scratch.
    const int64_t slot_floats = int64_t(48) * G_in;
    for_each_tile(size, [&](Tile t) {
        float* dst = tiles + t.slot * slot_floats;
        // An input column is 4 floats, an output column 1: j0 12 means 48 floats into the plane
        // here and 12 in the loops below.
        const float* s = src + int64_t(t.j0) * 4;
        switch (t.width) {
            case 12:
                lane_major<12>(s, qstep, G_in, dst);
                break;
            case 8:
                lane_major<8>(s, qstep, G_in, dst);
                break;
            case 4:
                lane_major<4>(s, qstep, G_in, dst);
                break;
            default:
                // For one column lane-major and pixel-major order are the same, so each pack is
                // copied unchanged.
                for (int32_t q = 0; q < G_in; ++q) {
                    prefetch(s + q * qstep + 32);
                    vst1q_f32(dst + q * 4, vld1q_f32(s + q * qstep));
                }
        }
    });
    const float* b = bias ? static_cast<const float*>(bias->data) : nullptr;
    float* o = static_cast<float*>(out->data);
    const uint8_t* wbase = static_cast<const uint8_t*>(weight->data);
    // Blocks are evenly spaced even though later ones hold fewer channels, so the block number
    // alone finds the weights.
    auto block_w = [&](int32_t blk) {
        return reinterpret_cast<const float*>(wbase + blk * wstep * E);
    };
    // Weights go by block, bias and output by channel, so the two counters must advance together.
    // cout 15 gives block 0 for channels 0 to 7, block 1 for 8 to 11 and blocks 2, 3 and 4 for 12,
    // 13 and 14.
    int32_t blk = 0, oc = 0;
    for (; oc + 8 <= cout; oc += 8, ++blk) {
        const float* w = block_w(blk);
        const float* bb = b ? b + oc : nullptr;
        for_each_tile(size, [&](Tile t) {
            const float* tile = tiles + t.slot * slot_floats;
            float* d = o + oc * ostep + t.j0;
            switch (t.width) {
                case 12:
                    block8_tile12(tile, w, bb, d, ostep, G_in);
                    break;
                case 8:
                    block_tile<8, 8>(tile, w, bb, d, ostep, G_in);
                    break;
                case 4:
                    block_tile<8, 4>(tile, w, bb, d, ostep, G_in);
                    break;
                default:
                    lane_sums_c8(tile, w, G_in, bb, d, ostep);
                    break;
            }
        });
    }
    // Fewer than 8 channels are left, so this block occurs at most once.
    if (oc + 4 <= cout) {
        const float* w = block_w(blk);
        const float* bb = b ? b + oc : nullptr;
        for_each_tile(size, [&](Tile t) {
            const float* tile = tiles + t.slot * slot_floats;
            float* d = o + oc * ostep + t.j0;
            switch (t.width) {
                case 12:
                    block_tile<4, 12>(tile, w, bb, d, ostep, G_in);
                    break;
                case 8:
                    block_tile<4, 8>(tile, w, bb, d, ostep, G_in);
                    break;
                case 4:
                    block_tile<4, 4>(tile, w, bb, d, ostep, G_in);
                    break;
                default:
                    lane_sums_c4(tile, w, G_in, bb, d, ostep);
                    break;
            }
        });
        // Without this advance the single channels would redo these outputs with this block's
        // weights.
        oc += 4;
        ++blk;
    }
    for (; oc < cout; ++oc, ++blk) {
        const float* w = block_w(blk);
        // The single-channel path takes the bias as a number, so a missing bias becomes 0 here
        // instead of a null pointer.
        const float bv = b ? b[oc] : 0.0f;
        for_each_tile(size, [&](Tile t) {
            const float* tile = tiles + t.slot * slot_floats;
            float* d = o + oc * ostep + t.j0;
            switch (t.width) {
                case 12:
                    // The template argument is the tile width in vectors: 12 / 4 = 3, and 2 for
                    // the 8-wide tile.
                    lane_sums_c1_pairs<3>(tile, w, G_in, bv, d);
                    break;
                case 8:
                    lane_sums_c1_pairs<2>(tile, w, G_in, bv, d);
                    break;
                case 4:
                    lane_sums_c1_block4(tile, w, G_in, bv, d);
                    break;
                // The bias is added after the sum here, while block_tile starts its sums from it,
                // so the last bits may round differently between the two.
                default:
                    *d = lane_sums_c1_single(tile, w, G_in) + bv;
                    break;
            }
        });
    }
}

}  // namespace zvela
