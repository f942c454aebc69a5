// Winograd F(6,3) from element pack 4 to element pack 1: the pack-4 bordering and input
// transform, then blocks of 12, 8 and 4 lane-major tiles (and single tiles), products for blocks
// of 8, 4 and 1 output channels, and an output transform of fused multiply-adds one channel at a
// time.
#include "ops/arm/kernel_ncnn/conv_float_lane_sums.h"
#include "ops/arm/kernel_ncnn/conv_winograd_common.h"
#include "ops/arm/kernel_ncnn/conv_winograd_pack4.h"

namespace zvela {

using namespace wino;

namespace {

// Tile block sizes, tried from the largest down. The closing 1 lets the walk over the tiles end
// exactly on the last one: 23 tiles split into 12, 8, 1, 1, 1.
constexpr int kBlocks[] = {12, 8, 4, 1};
constexpr int64_t kP = 64;

// Blocks of 12, 8 and 4 tiles lane-major (per input group the block's lane 0, then lane 1, ...),
// single tiles as they are.
void regroup1(const float* transformed, const Plan& p, float* regrouped) {
    // Each block owns a slot of row_len floats, sized by bmax rather than by its own tile count,
    // so block bi starts at bi * row_len whatever sizes came before it. products1 computes the
    // same row_len and walks the same blocks; the two must change together.
    const int64_t tiles = p.g.tiles, row_len = p.blocks.bmax * p.cin * 4;
    for (int64_t r = 0; r < kP; ++r) {
        float* dst_r = regrouped + r * p.blocks.count * row_len;
        int64_t bi = 0;
        for (int64_t t0 = 0; t0 < tiles; ++bi) {
            const int64_t n = block_fitting(tiles - t0, kBlocks);
            float* row = dst_r + bi * row_len;
            for (int64_t q = 0; q < p.cin; ++q) {
                const float* src = transformed + (q * kP * tiles + r * tiles + t0) * 4;
                float* d = row + q * n * 4;
                // Hints at the same transform position in the next input group, kP * tiles * 4
                // floats on. On the last group this points past the data, which a prefetch
                // tolerates.
                __builtin_prefetch(src + kP * tiles * 4 + (n == 1 ? 32 : 128));
                if (n == 1) {
                    vst1q_f32(d, vld1q_f32(src));
                    continue;
                }
                for (int64_t k = 0; k < n / 4; ++k) {
                    // Loads four pack-4 tiles and splits them by lane. With n = 8, lane 1 of tiles
                    // 0 to 3 lands at d + 8 and, on the next k, lane 1 of tiles 4 to 7 at d + 12,
                    // so each lane forms one run of n floats.
                    const float32x4x4_t v = vld4q_f32(src + 16 * k);
                    for (int l = 0; l < 4; ++l) vst1q_f32(d + l * n + 4 * k, v.val[l]);
                }
            }
            t0 += n;
        }
    }
}

// Multiplies and sums over all input channels, separately for each transform position. The value
// for output channel c, position r and tile t goes to products[c * pstep + r * tiles + t], so the
// result no longer depends on how tiles or channels were blocked.
void products1(const float* regrouped, const WeightView& wv, const Plan& p, float* products) {
    const int64_t tiles = p.g.tiles, row_len = p.blocks.bmax * p.cin * 4;
    const int64_t pstep = kP * tiles;  // floats per products channel
    const int64_t n8 = p.cout / 8, has4 = (p.cout % 8) / 4;
    int64_t wc = 0;  // weight channel of the current output block
    for (int64_t n0 = 0; n0 < p.cout; ++wc) {
        // Weight channels hold whole output blocks, widest first. For cout = 15, channel 0 serves
        // outputs 0 to 7, channel 1 outputs 8 to 11, and channels 2 to 4 one output each.
        const int width = wc < n8 ? 8 : wc < n8 + has4 ? 4 : 1;
        float* out_c = products + n0 * pstep;
        for (int64_t r = 0; r < kP; ++r) {
            const float* w = wv.row(wc, r);
            const float* u_r = regrouped + r * p.blocks.count * row_len;
            int64_t bi = 0;
            for (int64_t t0 = 0; t0 < tiles; ++bi) {
                const int64_t n = block_fitting(tiles - t0, kBlocks);
                const float* u = u_r + bi * row_len;
                float* out = out_c + r * tiles + t0;
                if (width == 8) {
                    switch (n) {
                        case 12:
                            // Lane-major tiles make every lane an input channel of its own, hence
                            // cin * 4 steps; the template argument is the number of four-tile
                            // vectors, n / 4.
                            product1_c8<3>(u, w, p.cin * 4, out, pstep);
                            break;
                        case 8:
                            product1_c8<2>(u, w, p.cin * 4, out, pstep);
                            break;
                        case 4:
                            product1_c8<1>(u, w, p.cin * 4, out, pstep);
                            break;
                        default:
                            // A single tile is still in pack-4 order, so this kernel takes the
                            // count of input groups, not of channels.
                            lane_sums_c8(u, w, p.cin, nullptr, out, pstep);
                            break;
                    }
                } else if (width == 4) {
                    switch (n) {
                        case 12:
                            product1_c4<3>(u, w, p.cin * 4, out, pstep);
                            break;
                        case 8:
                            product1_c4<2>(u, w, p.cin * 4, out, pstep);
                            break;
                        case 4:
                            product1_c4<1>(u, w, p.cin * 4, out, pstep);
                            break;
                        default:
                            lane_sums_c4(u, w, p.cin, nullptr, out, pstep);
                            break;
                    }
                } else {
                    switch (n) {
                        case 12:
                            lane_sums_c1_pairs<3>(u, w, p.cin, 0.0f, out);
                            break;
                        case 8:
                            lane_sums_c1_pairs<2>(u, w, p.cin, 0.0f, out);
                            break;
                        case 4:
                            lane_sums_c1_block4(u, w, p.cin, 0.0f, out);
                            break;
                        default:
                            out[0] = lane_sums_c1_single(u, w, p.cin);
                            break;
                    }
                }
                t0 += n;
            }
        }
        n0 += width;
    }
}

}  // namespace

uint64_t conv_pack4to1_k3s1_winograd63_scratch(int64_t cin, int64_t cout, int64_t outh,
                                               int64_t outw) {
    // Tile edge, pack and block list must match the kernel's own make_plan call, or the size
    // reported here would differ from the one it checks.
    return make_plan(cin, cout, outh, outw, 6, 4, kBlocks).reg.need;
}

int conv_pack4to1_k3s1_winograd63(const Tensor* input, Tensor* output, const Tensor* weight,
                                  const Tensor* bias, uint8_t* scratch, uint64_t scratch_bytes) {
    static const char kName[] = "conv_pack4to1_k3s1_winograd63";
    const Plan p = make_plan(input->shape.dims[1], output->shape.dims[1], output->shape.dims[2],
                             output->shape.dims[3], 6, 4, kBlocks);
    // An empty output succeeds before the scratch and weight are looked at.
    if (p.g.tiles == 0 || p.cout == 0) return 0;
    if (int rc = check_scratch(kName, scratch, scratch_bytes, p.reg.need)) return rc;
    const WeightView wv = weight_view(weight);
    const int64_t n8 = p.cout / 8, has4 = (p.cout % 8) / 4, singles = p.cout % 4;
    // The widest output block present sets the row length: 4 * cin inputs times 8, 4 or 1 outputs.
    // With cin = 2 and cout = 15 that is 64 floats, and the narrower blocks use only the front of
    // their rows.
    const uint64_t row_floats = uint64_t(p.cin) * (n8 ? 32 : has4 ? 16 : 4);
    if (int rc = check_weight(kName, wv, uint64_t(n8 + has4 + singles), kP, row_floats)) return rc;

    // A 3x3 kernel reads two more rows and columns than it produces, so the bordered input exceeds
    // the tiled output by 2 each way.
    const int64_t Wb = p.g.Wa + 2;
    border_input(input, scratch, p.g.Ha + 2, Wb);
    float* transformed = reinterpret_cast<float*>(scratch + p.reg.at[1]);
    float* regrouped = reinterpret_cast<float*>(scratch + p.reg.at[2]);
    float* products = reinterpret_cast<float*>(scratch + p.reg.at[3]);
    transform_input63(reinterpret_cast<const float*>(scratch), p.cin, Wb, p.g, transformed);
    regroup1(transformed, p, regrouped);
    products1(regrouped, wv, p, products);

    // The bias enters only in the output transform; products1 works without it.
    const float* b = bias_data(bias);
    float* out = static_cast<float*>(output->data);
    // Distance in floats between output channels; alignment can make it larger than outw * outh.
    const int64_t ostep = int64_t(aligned_cstep(uint64_t(p.outw), uint64_t(p.outh), 4));
    if (!p.g.crop) {
        transform_output1(products, p, b, out, p.outw, ostep);
        return 0;
    }
    // Whole tiles would overrun the real output, so they go to a dense Ha x Wa plane per channel
    // first, and the crop then copies the wanted part at the output's own spacing.
    float* bordered = reinterpret_cast<float*>(scratch + p.reg.at[4]);
    const int64_t plane = p.g.Ha * p.g.Wa;
    transform_output1(products, p, b, bordered, p.g.Wa, plane);
    crop_planes1(bordered, plane, p, out, ostep);
    return 0;
}

}  // namespace zvela
