// Winograd F(6,3) and F(4,3), element pack 4 in and out: border, transform the input tiles,
// regroup them into blocks, one channel product per transform position, transform back, crop.
#include "ops/arm/kernel_ncnn/conv_winograd_pack4.h"

#include <cstring>

#include "border.h"
#include "ops/arm/kernel_ncnn/conv_winograd_common.h"

namespace zvela {

using namespace wino;

namespace {

// Largest first and ending in 1, so any remainder can be covered: 23 tiles become 12, 8, 2, 1.
// regroup4 and products4 must cut alike, since neither records the block widths.
constexpr int kPack4Blocks[] = {12, 8, 4, 2, 1};

// F(4,3) input rows of r0..r5, each product rounded before the sum that uses it.
inline void f43(const float32x4_t (&r)[6], float32x4_t (&o)[6]) {
    // The separate multiply and add are deliberate parts of the numeric result; fusing them would
    // change the rounding. As a check on the constants, six inputs of 1 leave only o[1] non-zero,
    // at 2 - 8 = -6.
    o[0] = vsubq_f32(vaddq_f32(r[4], vmulq_n_f32(r[0], 4.0f)), vmulq_n_f32(r[2], 5.0f));
    o[1] = vsubq_f32(vaddq_f32(r[3], r[4]), vmulq_n_f32(vaddq_f32(r[1], r[2]), 4.0f));
    o[2] = vaddq_f32(vsubq_f32(r[4], r[3]), vmulq_n_f32(vsubq_f32(r[1], r[2]), 4.0f));
    o[3] = vsubq_f32(vsubq_f32(r[4], r[2]), vmulq_n_f32(vsubq_f32(r[1], r[3]), 2.0f));
    o[4] = vaddq_f32(vsubq_f32(r[4], r[2]), vmulq_n_f32(vsubq_f32(r[1], r[3]), 2.0f));
    o[5] = vsubq_f32(vaddq_f32(r[5], vmulq_n_f32(r[1], 4.0f)), vmulq_n_f32(r[3], 5.0f));
}

__attribute__((noinline)) void transform_input43(const float* bordered, int64_t cin, int64_t Wb,
                                                 const Grid& g, float* transformed) {
    // 6 is the tile side, 4 outputs plus 2, which gives the 36 positions of F(4,3). The shared
    // routine does the tile walk and f43 supplies the arithmetic.
    transform_input<6>(
        bordered, cin, Wb, g, [](auto& r, auto& o) { f43(r, o); }, transformed);
}

// Position r of every block into row (block index) of regrouped channel r: blocks of 12 with
// each input group's 12 tiles lane-major (lane 0 of all twelve, then lane 1, ...), the smaller
// blocks as they are.
void regroup4(const float* transformed, const Plan& p, float* regrouped) {
    // Rows are spaced for the plan's largest block, so a block is found from its index alone,
    // whatever the widths before it.
    const int64_t tiles = p.g.tiles, row_len = p.blocks.bmax * p.cin * 4;
    for (int64_t r = 0; r < p.P; ++r) {
        float* dst_r = regrouped + r * p.blocks.count * row_len;
        int64_t bi = 0;
        for (int64_t t0 = 0; t0 < tiles; ++bi) {
            const int64_t n = block_fitting(tiles - t0, kPack4Blocks);
            float* row = dst_r + bi * row_len;
            const int ahead = n >= 4 ? 128 : n == 2 ? 64 : 32;
            for (int64_t q = 0; q < p.cin; ++q) {
                const float* src = transformed + (q * p.P * tiles + r * tiles + t0) * 4;
                // Offsets use the block's own n, not bmax, so the input groups are packed tightly
                // and unused space stays at the end of the row.
                float* d = row + q * n * 4;
                __builtin_prefetch(src + p.P * tiles * 4 + ahead);
                if (n == 12) {
                    // Each vld4q splits four tiles into their lanes, and lane l of all twelve
                    // starts at d + 12l. Tile 5, lane 2 is read at k = 1 and lands in float 24 + 4
                    // + 1 = 29.
                    for (int k = 0; k < 3; ++k) {
                        const float32x4x4_t v = vld4q_f32(src + 16 * k);
                        vst1q_f32(d + 4 * k, v.val[0]);
                        vst1q_f32(d + 12 + 4 * k, v.val[1]);
                        vst1q_f32(d + 24 + 4 * k, v.val[2]);
                        vst1q_f32(d + 36 + 4 * k, v.val[3]);
                    }
                } else {
                    // A pack-4 value is four floats, 16 bytes, so n tiles are n x 16 bytes and
                    // keep their tile-major order.
                    std::memcpy(d, src, size_t(n) * 16);
                }
            }
            t0 += n;
        }
    }
}

// The product loops stay out of line: each has its own symbol for the device-cycle list, and a
// call costs nothing beside its loop over the input channels.
#define ZV_LANE4(acc, w, u, base)                            \
    acc[base + 0] = vfmaq_laneq_f32(acc[base + 0], w, u, 0); \
    acc[base + 1] = vfmaq_laneq_f32(acc[base + 1], w, u, 1); \
    acc[base + 2] = vfmaq_laneq_f32(acc[base + 2], w, u, 2); \
    acc[base + 3] = vfmaq_laneq_f32(acc[base + 3], w, u, 3);

// Output groups 2c and 2c + 1 over a block of 12 lane-major tiles: 24 accumulators, per input
// group and lane two weight vectors and three vectors of tile values, each value broadcast.
__attribute__((noinline)) void product4_pair12(const float* u, const float* w, int64_t cin,
                                               float* out0, float* out1) {
    // With two weight vectors and three tile vectors these 24 accumulators take 29 of the 32
    // AArch64 vector registers, which is why a pair of outputs goes with 12 tiles.
    float32x4_t a[12], b[12];
#pragma GCC unroll 12
    for (int t = 0; t < 12; ++t) a[t] = b[t] = vdupq_n_f32(0.0f);
    // k runs over input lanes, not groups: group k / 4, lane k % 4. This matches the lane-major
    // rows of regroup4, and one step uses 12 tile values and 8 weights.
    for (int64_t k = 0; k < cin * 4; ++k) {
        __builtin_prefetch(w + 128);
        __builtin_prefetch(u + 128);
        // w0 feeds the first output group and w1 the second; both meet the same tile values, so
        // these are loaded once for the pair.
        const float32x4_t w0 = vld1q_f32(w), w1 = vld1q_f32(w + 4);
        const float32x4_t u0 = vld1q_f32(u), u1 = vld1q_f32(u + 4), u2 = vld1q_f32(u + 8);
        ZV_LANE4(a, w0, u0, 0)
        ZV_LANE4(b, w1, u0, 0)
        ZV_LANE4(a, w0, u1, 4)
        ZV_LANE4(b, w1, u1, 4)
        ZV_LANE4(a, w0, u2, 8)
        ZV_LANE4(b, w1, u2, 8)
        w += 8;
        u += 12;
    }
#pragma GCC unroll 12
    for (int t = 0; t < 12; ++t) {
        // a[t] already holds the four output lanes of tile t, so the products come out tile-major
        // although the input was lane-major.
        vst1q_f32(out0 + 4 * t, a[t]);
        vst1q_f32(out1 + 4 * t, b[t]);
    }
}

// The lone last output group over a block of 12 lane-major tiles.
__attribute__((noinline)) void product4_lone12(const float* u, const float* w, int64_t cin,
                                               float* out) {
    float32x4_t a[12];
#pragma GCC unroll 12
    for (int t = 0; t < 12; ++t) a[t] = vdupq_n_f32(0.0f);
    for (int64_t k = 0; k < cin * 4; ++k) {
        __builtin_prefetch(w + 128);
        __builtin_prefetch(u + 128);
        // One output group needs four weights per input lane, so w moves by 4 here where the pair
        // moves by 8.
        const float32x4_t w0 = vld1q_f32(w);
        const float32x4_t u0 = vld1q_f32(u), u1 = vld1q_f32(u + 4), u2 = vld1q_f32(u + 8);
        ZV_LANE4(a, w0, u0, 0)
        ZV_LANE4(a, w0, u1, 4)
        ZV_LANE4(a, w0, u2, 8)
        w += 4;
        u += 12;
    }
#pragma GCC unroll 12
    for (int t = 0; t < 12; ++t) vst1q_f32(out + 4 * t, a[t]);
}
#undef ZV_LANE4

// Blocks of 8, 4, 2 and 1 tile-major tiles: per input group, each tile's four input lanes are
// one vector, and lane l of it multiplies the weights of input lane l. The same terms in the
// same order as the blocks of 12.
template <int N, int Ahead>
__attribute__((noinline)) void product4_pair(const float* u, const float* w, int64_t cin,
                                             float* out0, float* out1) {
    float32x4_t a[N], b[N];
#pragma GCC unroll 12
    for (int t = 0; t < N; ++t) a[t] = b[t] = vdupq_n_f32(0.0f);
    for (int64_t q = 0; q < cin; ++q) {
        __builtin_prefetch(w + 128);
        __builtin_prefetch(u + Ahead);
        float32x4_t x[N];
#pragma GCC unroll 12
        // x[t] stays loaded through the four steps below, each of which picks one of its lanes.
        for (int t = 0; t < N; ++t) x[t] = vld1q_f32(u + 4 * t);
#define ZV_STEP(l)                                                                  \
    {                                                                               \
        const float32x4_t w0 = vld1q_f32(w + 8 * l), w1 = vld1q_f32(w + 8 * l + 4); \
        _Pragma("GCC unroll 12") for (int t = 0; t < N; ++t) {                      \
            a[t] = vfmaq_laneq_f32(a[t], w0, x[t], l);                              \
            b[t] = vfmaq_laneq_f32(b[t], w1, x[t], l);                              \
        }                                                                           \
    }
        // Steps run in lane order because floating-point sums depend on order; rearranging them
        // would make a tile's result vary with the block it fell into.
        ZV_STEP(0)
        ZV_STEP(1)
        ZV_STEP(2)
        ZV_STEP(3)
#undef ZV_STEP
        w += 32;
        u += 4 * N;
    }
#pragma GCC unroll 12
    for (int t = 0; t < N; ++t) {
        vst1q_f32(out0 + 4 * t, a[t]);
        vst1q_f32(out1 + 4 * t, b[t]);
    }
}

// Counterpart of product4_pair for the last group of an odd output count: 16 weights per input
// group instead of 32, since there is no second group to interleave.
template <int N, int Ahead>
__attribute__((noinline)) void product4_lone(const float* u, const float* w, int64_t cin,
                                             float* out) {
    float32x4_t a[N];
#pragma GCC unroll 12
    for (int t = 0; t < N; ++t) a[t] = vdupq_n_f32(0.0f);
    for (int64_t q = 0; q < cin; ++q) {
        __builtin_prefetch(w + 128);
        __builtin_prefetch(u + Ahead);
        float32x4_t x[N];
#pragma GCC unroll 12
        for (int t = 0; t < N; ++t) x[t] = vld1q_f32(u + 4 * t);
#define ZV_STEP(l)                                                  \
    {                                                               \
        const float32x4_t w0 = vld1q_f32(w + 4 * l);                \
        _Pragma("GCC unroll 12") for (int t = 0; t < N; ++t) a[t] = \
            vfmaq_laneq_f32(a[t], w0, x[t], l);                     \
    }
        ZV_STEP(0)
        ZV_STEP(1)
        ZV_STEP(2)
        ZV_STEP(3)
#undef ZV_STEP
        w += 16;
        u += 4 * N;
    }
#pragma GCC unroll 12
    for (int t = 0; t < N; ++t) vst1q_f32(out + 4 * t, a[t]);
}

void products4(const float* regrouped, const WeightView& wv, const Plan& p, float* products) {
    const int64_t tiles = p.g.tiles, row_len = p.blocks.bmax * p.cin * 4;
    const int64_t pstep = p.P * tiles * 4;  // floats per products channel
    const int64_t pairs = p.cout / 2;
    // One round more than there are pairs, to handle an odd last group. With cout = 5, rounds 0
    // and 1 write groups 0 to 3 and round 2 writes group 4 alone; with cout = 4, round 2 breaks
    // off at once.
    for (int64_t c = 0; c <= pairs; ++c) {
        const bool lone = c == pairs;
        if (lone && p.cout % 2 == 0) break;
        float* out0 = products + 2 * c * pstep;
        float* out1 = out0 + pstep;
        for (int64_t r = 0; r < p.P; ++r) {
            // A weight channel covers a pair of output groups, so it is indexed by c and not by
            // output group.
            const float* w = wv.row(c, r);
            const float* u_r = regrouped + r * p.blocks.count * row_len;
            int64_t bi = 0;
            for (int64_t t0 = 0; t0 < tiles; ++bi) {
                const int64_t n = block_fitting(tiles - t0, kPack4Blocks);
                const float* u = u_r + bi * row_len;
                // Same order as in transformed, position then tile, times 4 floats per element.
                // The output transform can therefore ignore how the tiles were cut.
                const int64_t at = (r * tiles + t0) * 4;
                if (!lone) {
                    switch (n) {
                        case 12:
                            product4_pair12(u, w, p.cin, out0 + at, out1 + at);
                            break;
                        case 8:
                            product4_pair<8, 128>(u, w, p.cin, out0 + at, out1 + at);
                            break;
                        case 4:
                            product4_pair<4, 128>(u, w, p.cin, out0 + at, out1 + at);
                            break;
                        case 2:
                            product4_pair<2, 64>(u, w, p.cin, out0 + at, out1 + at);
                            break;
                        // Only a width of 1 is left for the default, as the block list holds no
                        // other value.
                        default:
                            product4_pair<1, 32>(u, w, p.cin, out0 + at, out1 + at);
                            break;
                    }
                } else {
                    switch (n) {
                        case 12:
                            product4_lone12(u, w, p.cin, out0 + at);
                            break;
                        case 8:
                            product4_lone<8, 128>(u, w, p.cin, out0 + at);
                            break;
                        case 4:
                            product4_lone<4, 128>(u, w, p.cin, out0 + at);
                            break;
                        case 2:
                            product4_lone<2, 64>(u, w, p.cin, out0 + at);
                            break;
                        default:
                            product4_lone<1, 32>(u, w, p.cin, out0 + at);
                            break;
                    }
                }
                t0 += n;
            }
        }
    }
}

// The six F(6,3) output rows of r0..r7, products rounded before the sums.
inline void h63(const float32x4_t (&r)[8], float32x4_t (&o)[6]) {
    // Even outputs use the sums and odd ones the differences. For o[k] the 3/4 pair is weighted by
    // 2^k and the 5/6 pair by 2^(5 - k): o[3] takes 8 and 4. r[0] enters only o[0], and r[7] only
    // o[5].
    const float32x4_t s12 = vaddq_f32(r[1], r[2]), d12 = vsubq_f32(r[1], r[2]);
    const float32x4_t s34 = vaddq_f32(r[3], r[4]), d34 = vsubq_f32(r[3], r[4]);
    const float32x4_t s56 = vaddq_f32(r[5], r[6]), d56 = vsubq_f32(r[5], r[6]);
    o[0] = vaddq_f32(vaddq_f32(r[0], s12), vaddq_f32(s34, vmulq_n_f32(s56, 32.0f)));
    o[1] = vaddq_f32(vaddq_f32(d12, vmulq_n_f32(d34, 2.0f)), vmulq_n_f32(d56, 16.0f));
    o[2] = vaddq_f32(vaddq_f32(s12, vmulq_n_f32(s34, 4.0f)), vmulq_n_f32(s56, 8.0f));
    o[3] = vaddq_f32(vaddq_f32(d12, vmulq_n_f32(d34, 8.0f)), vmulq_n_f32(d56, 4.0f));
    o[4] = vaddq_f32(vaddq_f32(s12, vmulq_n_f32(s34, 16.0f)), vmulq_n_f32(s56, 2.0f));
    o[5] = vaddq_f32(vaddq_f32(r[7], d12), vaddq_f32(d56, vmulq_n_f32(d34, 32.0f)));
}

// The four F(4,3) output rows of r0..r5.
inline void h43(const float32x4_t (&r)[6], float32x4_t (&o)[4]) {
    // Same scheme with a single scaled pair, weighted by 2^k: 1, 2, 4, 8. r[0] enters only o[0],
    // and r[5] only o[3].
    const float32x4_t s12 = vaddq_f32(r[1], r[2]), d12 = vsubq_f32(r[1], r[2]);
    const float32x4_t s34 = vaddq_f32(r[3], r[4]), d34 = vsubq_f32(r[3], r[4]);
    o[0] = vaddq_f32(vaddq_f32(r[0], s12), s34);
    o[1] = vaddq_f32(d12, vmulq_n_f32(d34, 2.0f));
    o[2] = vaddq_f32(s12, vmulq_n_f32(s34, 4.0f));
    o[3] = vaddq_f32(vaddq_f32(r[5], d12), vmulq_n_f32(d34, 8.0f));
}

// Output transform of every tile of every output group into planes of `ow` elements per row at
// `ostep` elements per group; the bias is added last.
template <int M>
void transform_output4(const float* products, const Plan& p, const float* bias, float* out,
                       int64_t ow, int64_t ostep) {
    constexpr int K = M + 2;
    const int64_t tiles = p.g.tiles;
    for (int64_t g = 0; g < p.cout; ++g) {
        const float* src = products + g * p.P * tiles * 4;
        // A null bias becomes a zero vector, so the store loop needs no second form.
        const float32x4_t beta = bias ? vld1q_f32(bias + 4 * g) : vdupq_n_f32(0.0f);
        float* dst = out + g * ostep * 4;
        for (int64_t i = 0; i < p.g.th; ++i)
            for (int64_t j = 0; j < p.g.tw; ++j) {
                const int64_t t = i * p.g.tw + j;
                // The first pass reduces index b to output row k, the second reduces a to the
                // output column. Storing as s[k][a] lets h63 or h43 take s[k] directly, with no
                // transpose between the passes.
                float32x4_t s[M][K];
#pragma GCC unroll 8
                for (int a = 0; a < K; ++a) {
                    float32x4_t r[K], o[M];
#pragma GCC unroll 8
                    // A tile's positions are `tiles` elements apart. For M = 6, a = 2, b = 3, 9
                    // tiles and t = 4 the element is 19 x 9 + 4 = 175, which is float 700.
                    for (int b = 0; b < K; ++b)
                        r[b] = vld1q_f32(src + ((K * a + b) * tiles + t) * 4);
                    if constexpr (M == 6)
                        h63(r, o);
                    else
                        h43(r, o);
#pragma GCC unroll 8
                    for (int k = 0; k < M; ++k) s[k][a] = o[k];
                }
#pragma GCC unroll 8
                for (int k = 0; k < M; ++k) {
                    float32x4_t o[M];
                    if constexpr (M == 6)
                        h63(s[k], o);
                    else
                        h43(s[k], o);
                    // Output tiles abut without overlap, so each element is written once. For M =
                    // 6, i = 1, k = 2, j = 3 this is row 8, starting at column 18.
                    float* row = dst + ((M * i + k) * ow + M * j) * 4;
#pragma GCC unroll 8
                    for (int c = 0; c < M; ++c) vst1q_f32(row + 4 * c, vaddq_f32(o[c], beta));
                }
            }
    }
}

uint64_t scratch4(int64_t cin, int64_t cout, int64_t outh, int64_t outw, int m) {
    return make_plan(cin, cout, outh, outw, m, 16, kPack4Blocks).reg.need;
}

template <int M>
int winograd_pack4(const char* name, const Tensor* input, Tensor* output, const Tensor* weight,
                   const Tensor* bias, uint8_t* scratch, uint64_t scratch_bytes) {
    // The arguments must stay the same as in scratch4, or the size a caller was told would no
    // longer pass the check below.
    const Plan p = make_plan(input->shape.dims[1], output->shape.dims[1], output->shape.dims[2],
                             output->shape.dims[3], M, 16, kPack4Blocks);
    if (p.g.tiles == 0 || p.cout == 0) return 0;
    if (int rc = check_scratch(name, scratch, scratch_bytes, p.reg.need)) return rc;
    const WeightView wv = weight_view(weight);
    // A pair row has 4 input lanes x 8 output lanes = 32 floats per input group. With a single
    // output group there is only the lone row of 16. The channel count rounds up, so 5 groups need
    // 3 weight channels.
    const uint64_t row_floats = uint64_t(p.cin) * (p.cout >= 2 ? 32 : 16);
    if (int rc = check_weight(name, wv, uint64_t(p.cout + 1) / 2, uint64_t(p.P), row_floats))
        return rc;

    const int64_t Wb = p.g.Wa + 2;
    border_input(input, scratch, p.g.Ha + 2, Wb);
    float* transformed = reinterpret_cast<float*>(scratch + p.reg.at[1]);
    float* regrouped = reinterpret_cast<float*>(scratch + p.reg.at[2]);
    float* products = reinterpret_cast<float*>(scratch + p.reg.at[3]);
    const float* bordered = reinterpret_cast<const float*>(scratch);
    if constexpr (M == 6)
        transform_input63(bordered, p.cin, Wb, p.g, transformed);
    else
        transform_input43(bordered, p.cin, Wb, p.g, transformed);
    regroup4(transformed, p, regrouped);
    products4(regrouped, wv, p, products);

    const float* b = bias_data(bias);
    // When the output is already whole tiles it is written in place, at its own group step counted
    // in 16-byte elements.
    if (!p.g.crop) {
        transform_output4<M>(products, p, b, static_cast<float*>(output->data), p.outw,
                             int64_t(aligned_cstep(uint64_t(p.outw), uint64_t(p.outh), 16)));
        return 0;
    }
    // Starts as a copy of the input's header so that the fields not set below carry over. Its data
    // points into scratch, so it is of use only within this call.
    Tensor bordered_out = *input;
    bordered_out.shape.rank = 4;
    bordered_out.shape.dims[0] = 1;
    bordered_out.shape.dims[1] = uint32_t(p.cout);
    bordered_out.shape.dims[2] = uint32_t(p.g.Ha);
    bordered_out.shape.dims[3] = uint32_t(p.g.Wa);
    bordered_out.data = scratch + p.reg.at[4];
    // Groups are written exactly Ha x Wa elements apart, and copy_cut_border has to find them at
    // that same distance.
    transform_output4<M>(products, p, b, static_cast<float*>(bordered_out.data), p.g.Wa,
                         p.g.Ha * p.g.Wa);
    // Tiles start at the top left, so only the bottom and right are cut: with M = 4, an output
    // height of 10 is built as 12 and loses 2 rows. The status of the copy is the kernel's result.
    return copy_cut_border(&bordered_out, output, 0, int32_t(p.g.Ha - p.outh), 0,
                           int32_t(p.g.Wa - p.outw));
}

}  // namespace

// Tiles of 8 x 8 inputs give 6 x 6 outputs through 64 positions, so the weight tensor must hold 64
// rows per channel.
int conv_pack4_k3s1_winograd63(const Tensor* input, Tensor* output, const Tensor* weight,
                               const Tensor* bias, uint8_t* scratch, uint64_t scratch_bytes) {
    return winograd_pack4<6>("conv_pack4_k3s1_winograd63", input, output, weight, bias, scratch,
                             scratch_bytes);
}

// Tiles of 6 x 6 inputs give 4 x 4 outputs through 36 positions; weights prepared for the F(6,3)
// kernel do not fit here.
int conv_pack4_k3s1_winograd43(const Tensor* input, Tensor* output, const Tensor* weight,
                               const Tensor* bias, uint8_t* scratch, uint64_t scratch_bytes) {
    return winograd_pack4<4>("conv_pack4_k3s1_winograd43", input, output, weight, bias, scratch,
                             scratch_bytes);
}

uint64_t conv_pack4_k3s1_winograd63_scratch(int64_t cin, int64_t cout, int64_t outh, int64_t outw) {
    return scratch4(cin, cout, outh, outw, 6);
}

// The tile size changes both the grid and the position count, so this figure cannot stand in for
// that of the F(6,3) kernel.
uint64_t conv_pack4_k3s1_winograd43_scratch(int64_t cin, int64_t cout, int64_t outh, int64_t outw) {
    return scratch4(cin, cout, outh, outw, 4);
}

}  // namespace zvela
