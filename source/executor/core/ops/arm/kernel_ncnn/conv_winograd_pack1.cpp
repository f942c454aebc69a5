// Winograd F(6,3) on element pack 1 in and out: the input bordered to whole tiles, transformed
// four rows (then four positions) at a time through 4 x 4 transposes, regrouped into blocks of 8,
// 4 and 1 tiles per position, the 64 position products over blocks of 8, 4 and 1 output channels
// with one fused chain per value, and the pack-1 output transform of the family.
#include <cmath>

#include "ops/arm/kernel_ncnn/conv_winograd_common.h"
#include "ops/arm/kernel_ncnn/conv_winograd_pack4.h"

namespace zvela {

using namespace wino;

namespace {

// Largest first and ending in 1, so cutting from the front covers whatever tile count is left: 15
// tiles become 8, 4, 1, 1, 1. regroup1 and products1 both cut with this list and must agree on
// where a block starts.
constexpr int kBlocks[] = {8, 4, 1};
constexpr int64_t kP = 64;

// The regrouped rows are 8 x C floats whatever the block's width.
Plan plan1(int64_t cin, int64_t cout, int64_t outh, int64_t outw) {
    Plan p;
    p.cin = cin;
    p.cout = cout;
    p.outh = outh;
    p.outw = outw;
    p.m = 6;
    p.P = kP;
    p.g = make_grid(outh, outw, 6);
    p.blocks = cut_blocks(p.g.tiles, kBlocks);
    // Empty work gets no regions. The test also keeps negative channel counts away from the
    // unsigned casts below, where -1 would become a huge size.
    if (p.g.tiles == 0 || cin <= 0 || cout <= 0) return p;
    const uint64_t ci = uint64_t(cin), co = uint64_t(cout), tiles = uint64_t(p.g.tiles);
    // Byte sizes in the order the kernel indexes them: bordered input, transformed tiles,
    // regrouped rows, products, whole-tile output. For 13 tiles and 3 input channels a position
    // has 3 regrouped rows of 24 floats, of which the blocks fill 24, 12 and 3.
    const uint64_t region[5] = {
        mul_sat(4 * ci, aligned_cstep(uint64_t(p.g.Wa + 2), uint64_t(p.g.Ha + 2), 4)),
        mul_sat(4 * ci, kP, tiles),
        mul_sat(mul_sat(4 * kP, uint64_t(p.blocks.count)), 8, ci),
        mul_sat(4 * co, kP, tiles),
        mul_sat(4 * co, aligned_cstep(uint64_t(p.g.Wa), uint64_t(p.g.Ha), 4)),
    };
    p.reg = place_regions(region, p.g.crop);
    return p;
}

// Transposes in place: pairing a with c and b with d first means the second interleave yields a0
// b0 c0 d0 in a, a1 b1 c1 d1 in b, and so on.
ZV_INLINE void transpose4(float32x4_t& a, float32x4_t& b, float32x4_t& c, float32x4_t& d) {
    const float32x4_t t0 = vzip1q_f32(a, c), t1 = vzip1q_f32(b, d);
    const float32x4_t t2 = vzip2q_f32(a, c), t3 = vzip2q_f32(b, d);
    a = vzip1q_f32(t0, t1);
    b = vzip2q_f32(t0, t1);
    c = vzip1q_f32(t2, t3);
    d = vzip2q_f32(t2, t3);
}

// Rows first (the transform index a combines columns), then columns, as the pack-4 transform:
// the lanes carry four rows in the first pass and four values of a in the second. Position
// 8a + b of tile t at element (8a + b) x tiles + t of the channel.
void transform_input1(const float* bordered, const Plan& p, int64_t cstep, float* transformed) {
    const int64_t Wb = p.g.Wa + 2, tiles = p.g.tiles;
    for (int64_t q = 0; q < p.cin; ++q) {
        const float* plane = bordered + q * cstep;
        float* dst = transformed + q * kP * tiles;
        for (int64_t i = 0; i < p.g.th; ++i)
            for (int64_t j = 0; j < p.g.tw; ++j) {
                const int64_t t = i * p.g.tw + j;
                // Tiles start 6 apart but are read 8 wide and 8 high, so neighbours share two rows
                // or columns, and the last tile relies on the 2 added to Wa and Ha.
                const float* src = plane + 6 * i * Wb + 6 * j;
                float32x4_t tmp[8][2];  // [a][rows 4h .. 4h + 3]
#pragma GCC unroll 2
                for (int h = 0; h < 2; ++h) {
                    float32x4_t c[8], o[8];
#pragma GCC unroll 4
                    for (int k = 0; k < 4; ++k) {
                        c[k] = vld1q_f32(src + (4 * h + k) * Wb);
                        c[4 + k] = vld1q_f32(src + (4 * h + k) * Wb + 4);
                    }
                    // Afterwards c[j] holds column j of rows 4h to 4h + 3, so one f63 call
                    // combines the columns of four rows.
                    transpose4(c[0], c[1], c[2], c[3]);
                    transpose4(c[4], c[5], c[6], c[7]);
                    f63(c, o);
#pragma GCC unroll 8
                    for (int a = 0; a < 8; ++a) tmp[a][h] = o[a];
                }
#pragma GCC unroll 2
                for (int ah = 0; ah < 2; ++ah) {
                    float32x4_t r[8], o[8];
#pragma GCC unroll 2
                    for (int h = 0; h < 2; ++h) {
                        // A vector of tmp holds four rows for one a; f63 now needs one row per
                        // vector. After the transpose r[4h + k] is row 4h + k for four values of
                        // a.
                        r[4 * h + 0] = tmp[4 * ah + 0][h];
                        r[4 * h + 1] = tmp[4 * ah + 1][h];
                        r[4 * h + 2] = tmp[4 * ah + 2][h];
                        r[4 * h + 3] = tmp[4 * ah + 3][h];
                        transpose4(r[4 * h], r[4 * h + 1], r[4 * h + 2], r[4 * h + 3]);
                    }
                    f63(r, o);
                    // Lane m of o[b] belongs to a = 4ah + m: with ah = 1, lane 2 and b = 3 the
                    // value goes to position 32 + 16 + 3 = 51. A tile's positions lie `tiles`
                    // floats apart, hence the single-lane stores.
                    float* d = dst + (8 * 4 * ah) * tiles + t;
#pragma GCC unroll 8
                    for (int b = 0; b < 8; ++b) {
                        vst1q_lane_f32(d + b * tiles, o[b], 0);
                        vst1q_lane_f32(d + (8 + b) * tiles, o[b], 1);
                        vst1q_lane_f32(d + (16 + b) * tiles, o[b], 2);
                        vst1q_lane_f32(d + (24 + b) * tiles, o[b], 3);
                    }
                }
            }
    }
}

// Per position, the tiles block by block; in a row, per input channel, the block's values.
void regroup1(const float* transformed, const Plan& p, float* regrouped) {
    const int64_t tiles = p.g.tiles, row_len = 8 * p.cin;
    for (int64_t r = 0; r < kP; ++r) {
        float* dst_r = regrouped + r * p.blocks.count * row_len;
        int64_t bi = 0;
        for (int64_t t0 = 0; t0 < tiles; ++bi) {
            const int64_t n = block_fitting(tiles - t0, kBlocks);
            float* d = dst_r + bi * row_len;
            const float* src = transformed + r * tiles + t0;
            // src jumps a whole channel while d advances by n only, so the product loops can read
            // the block's values channel after channel without gaps. Blocks narrower than 8 leave
            // the end of their row unwritten.
            for (int64_t q = 0; q < p.cin; ++q, src += kP * tiles, d += n) {
                __builtin_prefetch(src + 2 * kP * tiles);
                if (n == 8) {
                    vst1q_f32(d, vld1q_f32(src));
                    vst1q_f32(d + 4, vld1q_f32(src + 4));
                } else if (n == 4) {
                    vst1q_f32(d, vld1q_f32(src));
                } else {
                    d[0] = src[0];
                }
            }
            t0 += n;
        }
    }
}

// One output channel over V vectors of four tiles.
template <int V>
__attribute__((noinline)) void product_pack1_c1(const float* u, const float* w, int64_t cin,
                                                float* out) {
    float32x4_t a[V];
#pragma GCC unroll 2
    for (int v = 0; v < V; ++v) a[v] = vdupq_n_f32(0.0f);
    for (int64_t q = 0; q < cin; ++q) {
        __builtin_prefetch(u + 32 * V);
#pragma GCC unroll 2
        // One weight per input channel is shared by all 4V tiles, and the fused step rounds once
        // per term.
        for (int v = 0; v < V; ++v) a[v] = vfmaq_n_f32(a[v], vld1q_f32(u + 4 * v), w[q]);
        u += 4 * V;
    }
#pragma GCC unroll 2
    for (int v = 0; v < V; ++v) vst1q_f32(out + 4 * v, a[v]);
}

// One tile: the block's output channels in the lanes of V vectors.
template <int V>
ZV_INLINE void product_pack1_tile_lanes(const float* u, const float* w, int64_t cin, float* out,
                                        int64_t pstep) {
    float32x4_t a[V];
#pragma GCC unroll 2
    for (int v = 0; v < V; ++v) a[v] = vdupq_n_f32(0.0f);
    for (int64_t q = 0; q < cin; ++q) {
#pragma GCC unroll 2
        // The roles are swapped against product_pack1_c1: the tile's single value is broadcast
        // over 4V weights, one per output channel.
        for (int v = 0; v < V; ++v) a[v] = vfmaq_n_f32(a[v], vld1q_f32(w + 4 * v), u[q]);
        w += 4 * V;
    }
    // Neighbouring output channels are pstep floats apart in products, so the vectors are spilled
    // here and scattered one by one.
    float lanes[4 * V];
#pragma GCC unroll 2
    for (int v = 0; v < V; ++v) vst1q_f32(lanes + 4 * v, a[v]);
#pragma GCC unroll 8
    for (int n = 0; n < 4 * V; ++n) out[n * pstep] = lanes[n];
}

// One tile: the block's output channels in the lanes (eight, four), or a scalar chain.
template <int N>
__attribute__((noinline)) void product_pack1_tile(const float* u, const float* w, int64_t cin,
                                                  float* out, int64_t pstep) {
    if constexpr (N == 1) {
        float a = 0.0f;
        // std::fma rounds once per term like the vector chains, so a tile's value does not depend
        // on the width of the block it fell into. A separate multiply and add could round twice.
        for (int64_t q = 0; q < cin; ++q) a = std::fma(w[q], u[q], a);
        out[0] = a;
        (void)pstep;
    } else {
        product_pack1_tile_lanes<N / 4>(u, w, cin, out, pstep);
    }
}

void products1(const float* regrouped, const WeightView& wv, const Plan& p, float* products) {
    const int64_t tiles = p.g.tiles, row_len = 8 * p.cin;
    const int64_t pstep = kP * tiles;  // floats per products channel
    const int64_t n8 = p.cout / 8, has4 = (p.cout % 8) / 4;
    int64_t wc = 0;  // weight channel of the current output block
    for (int64_t n0 = 0; n0 < p.cout; ++wc) {
        // wc counts weight channels while n0 counts output channels. With 15 outputs, weight
        // channel 0 is 8 wide, channel 1 is 4 wide, and channels 2 to 4 serve one output each.
        const int width = wc < n8 ? 8 : wc < n8 + has4 ? 4 : 1;
        float* out_c = products + n0 * pstep;
        for (int64_t r = 0; r < kP; ++r) {
            const float* w = wv.row(wc, r);
            const float* u_r = regrouped + r * p.blocks.count * row_len;
            int64_t bi = 0;
            for (int64_t t0 = 0; t0 < tiles; ++bi) {
                const int64_t n = block_fitting(tiles - t0, kBlocks);
                const float* u = u_r + bi * row_len;
                // Results return to plain tile order within position r; the block rows exist only
                // in regrouped.
                float* out = out_c + r * tiles + t0;
                if (width == 8) {
                    if (n == 8)
                        product1_c8<2>(u, w, p.cin, out, pstep);
                    else if (n == 4)
                        product1_c8<1>(u, w, p.cin, out, pstep);
                    else
                        product_pack1_tile<8>(u, w, p.cin, out, pstep);
                } else if (width == 4) {
                    if (n == 8)
                        product1_c4<2>(u, w, p.cin, out, pstep);
                    else if (n == 4)
                        product1_c4<1>(u, w, p.cin, out, pstep);
                    else
                        product_pack1_tile<4>(u, w, p.cin, out, pstep);
                } else {
                    if (n == 8)
                        product_pack1_c1<2>(u, w, p.cin, out);
                    else if (n == 4)
                        product_pack1_c1<1>(u, w, p.cin, out);
                    else
                        product_pack1_tile<1>(u, w, p.cin, out, pstep);
                }
                t0 += n;
            }
        }
        n0 += width;
    }
}

}  // namespace

uint64_t conv_pack1_k3s1_winograd63_scratch(int64_t cin, int64_t cout, int64_t outh, int64_t outw) {
    // Built from the same plan as the kernel's, so the size reported here is the one its scratch
    // check demands.
    return plan1(cin, cout, outh, outw).reg.need;
}

int conv_pack1_k3s1_winograd63(const Tensor* input, Tensor* output, const Tensor* weight,
                               const Tensor* bias, uint8_t* scratch, uint64_t scratch_bytes) {
    static const char kName[] = "conv_pack1_k3s1_winograd63";
    const Plan p = plan1(input->shape.dims[1], output->shape.dims[1], output->shape.dims[2],
                         output->shape.dims[3]);
    if (p.g.tiles == 0 || p.cin == 0 || p.cout == 0) return 0;
    if (int rc = check_scratch(kName, scratch, scratch_bytes, p.reg.need)) return rc;
    const WeightView wv = weight_view(weight);
    // cout % 4 is what remains once has4 has taken its four out of cout % 8: 15 splits into 8 + 4
    // + 3 singles.
    const int64_t n8 = p.cout / 8, has4 = (p.cout % 8) / 4, singles = p.cout % 4;
    // The widest block present sets the row length and narrower ones use less of it: 16 inputs and
    // 15 outputs ask for 128 floats.
    const uint64_t row_floats = uint64_t(p.cin) * (n8 ? 8 : has4 ? 4 : 1);
    if (int rc = check_weight(kName, wv, uint64_t(n8 + has4 + singles), kP, row_floats)) return rc;

    const int64_t Hb = p.g.Ha + 2, Wb = p.g.Wa + 2;
    border_input(input, scratch, Hb, Wb);
    float* transformed = reinterpret_cast<float*>(scratch + p.reg.at[1]);
    float* regrouped = reinterpret_cast<float*>(scratch + p.reg.at[2]);
    float* products = reinterpret_cast<float*>(scratch + p.reg.at[3]);
    // The channel step repeats the expression that sized region 0 in plan1; a plain Hb x Wb could
    // miss padding between planes.
    transform_input1(reinterpret_cast<const float*>(scratch), p,
                     int64_t(aligned_cstep(uint64_t(Wb), uint64_t(Hb), 4)), transformed);
    regroup1(transformed, p, regrouped);
    products1(regrouped, wv, p, products);

    const float* b = bias_data(bias);
    float* out = static_cast<float*>(output->data);
    const int64_t ostep = int64_t(aligned_cstep(uint64_t(p.outw), uint64_t(p.outh), 4));
    // Without a crop the tiles cover the output exactly and are written straight into it.
    // Otherwise, say for 13 x 13, an 18 x 18 plane is built in scratch and cut.
    if (!p.g.crop) {
        transform_output1(products, p, b, out, p.outw, ostep);
        return 0;
    }
    float* bordered = reinterpret_cast<float*>(scratch + p.reg.at[4]);
    const int64_t plane = int64_t(aligned_cstep(uint64_t(p.g.Wa), uint64_t(p.g.Ha), 4));
    transform_output1(products, p, b, bordered, p.g.Wa, plane);
    crop_planes1(bordered, plane, p, out, ostep);
    return 0;
}

}  // namespace zvela
