/*
 * Turns an int8 convolution into a matrix product and leaves the raw int32 sums in the accumulator
 * tensor. int8_conv_choose picks a row of the kernel table, and that row's function enters
 * run_kernel, which lays the image out as a column matrix when the row asks for one. int8_product
 * then repacks the columns into tiles of 4, 2 or 1 positions and multiplies them with the weight
 * blocks. Tiles and weights must follow the step order of k_steps, because the inner loops just
 * advance both pointers. The scratch functions use the same size helpers as the run, so a change
 * to a layout must reach both.
 */
#include <cstring>
#include <type_traits>

#include "channel_layout.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_kernels.h"
#include "ops/arm/neon.h"

namespace zvela {

namespace {

// The loops marked with this run at most four times, so they can unroll completely and the small
// accumulator arrays can stay in registers.
#define ZV_QCONV_UNROLL _Pragma("GCC unroll 16")

// Steps of 8, 4 and 1 lanes in K order.
struct Steps {
    // These count steps, not lanes or channels; the 8-lane steps come first in memory, then the
    // 4-lane ones, then the single ones.
    int32_t n8, n4, n1;
};

// At in_pack 8, inch counts groups of eight channels, so each group and tap is one 8-lane step and
// nothing is left over.
Steps k_steps(int32_t in_pack, int32_t inch, int32_t maxk) {
    if (in_pack == 8) return {inch * maxk, 0, 0};
    // For 15 channels and 9 taps this gives 9, 9 and 27 steps: 9 * 8 + 9 * 4 + 27 = 135 lanes,
    // which is 15 * 9.
    return {inch / 8 * maxk, inch % 8 >= 4 ? maxk : 0, inch % 4 * maxk};
}

// Four int8 values widened to int16 lanes, without reading past them.
ZV_INLINE int16x4_t load4_s16(const int8_t* p) {
    // The copy through an int32 needs no alignment and touches four bytes, where a plain vld1_s8
    // would load eight.
    int32_t t;
    std::memcpy(&t, p, 4);
    return vget_low_s16(vmovl_s8(vreinterpret_s8_s32(vdup_n_s32(t))));
}

// Bytes from one tile to the next. The width is that of the widest tile this size produces, so
// narrower tiles at the end get a slot of the same length and tile_index(i) * T finds any of them.
uint64_t tile_step(int32_t in_pack, int32_t inch, int32_t maxk, int32_t size) {
    const uint64_t width = size >= 4 ? 4u * maxk : (size >= 2 ? 2u * maxk : uint64_t(maxk));
    uint64_t t, height;
    if (in_pack == 8) {
        t = 8, height = inch;
    } else if (inch >= 8) {
        // One row for each group of eight channels, one for a group of four, and one for each
        // single channel. With 15 channels that is 1 + 1 + 3 = 5 rows, each counted in 8-byte
        // elements even where its steps are shorter.
        t = 8, height = inch / 8 + inch % 8 / 4 + inch % 4;
    } else if (inch >= 4) {
        t = 4, height = 1 + inch % 4;
    } else {
        t = 1, height = inch;
    }
    // aligned_cstep is given elements of t bytes, so the last factor turns its result into bytes.
    return aligned_cstep(width, height, t) * t;
}

// Ordinal of the tile that starts at position i; it holds for tile starts only. With 11 positions
// the tiles start at 0, 4, 8 and 10 and get the indices 0, 1, 2 and 3.
inline int32_t tile_index(int32_t i) { return i / 4 + i % 4 / 2 + i % 2; }

// Copies the K steps of NP positions from i0 into one tile: per step, the positions in order,
// each with the step's lanes.
template <int NP>
void pack_tile8(const int8_t* col, uint64_t cstep, int32_t size, int32_t inch, int32_t maxk,
                int32_t i0, int8_t* dst) {
    // Within a group the columns run tap by tap with `size` positions each, so adding size * 8
    // reaches the same positions of the next tap.
    for (int32_t q = 0; q < inch; ++q) {
        const int8_t* src = col + q * cstep + int64_t(i0) * 8;
        for (int32_t k = 0; k < maxk; ++k, src += int64_t(size) * 8, dst += 8 * NP)
            std::memcpy(dst, src, 8 * NP);
    }
}

template <int NP>
void pack_tile1(const int8_t* col, uint64_t cstep, int32_t size, int32_t inch, int32_t maxk,
                int32_t i0, int8_t* dst) {
    // Address of channel c at tap k for the tile's first position; with pack 1 each tap takes
    // `size` bytes of the channel's plane.
    auto at = [&](int32_t c, int32_t k) { return col + c * cstep + int64_t(k) * size + i0; };
    int32_t c = 0;
    // Transposes eight channel rows so that one position's eight channels lie side by side, ready
    // for a single 8-lane load. Taps run inside the channel group, and the weights have to be
    // packed in the same nesting.
    for (; c + 8 <= inch; c += 8)
        for (int32_t k = 0; k < maxk; ++k, dst += 8 * NP)
            for (int j = 0; j < 8; ++j) {
                const int8_t* s = at(c + j, k);
                for (int p = 0; p < NP; ++p) dst[p * 8 + j] = s[p];
            }
    // Fewer than eight channels remain here, so at most one group of four can follow.
    if (inch - c >= 4) {
        for (int32_t k = 0; k < maxk; ++k, dst += 4 * NP)
            for (int j = 0; j < 4; ++j) {
                const int8_t* s = at(c + j, k);
                for (int p = 0; p < NP; ++p) dst[p * 4 + j] = s[p];
            }
        c += 4;
    }
    // A single channel needs no transpose: a step is just its NP neighbouring positions.
    for (; c < inch; ++c)
        for (int32_t k = 0; k < maxk; ++k, dst += NP) std::memcpy(dst, at(c, k), NP);
}

// NP positions against a block of four outputs: out[p] lane o is the sum for output o. Each
// 8-lane step multiplies into 16-bit products (exact for int8) and adds them pairwise into
// int32, so no two products ever share a 16-bit sum.
template <int InPack, int NP>
ZV_INLINE void tile_block4(const int8_t* a, const int8_t* b, Steps st, int32x4_t* out) {
    // Here the four lanes are partial sums over input lanes for one position and one output; they
    // are reduced to one number only at the end.
    int32x4_t acc[NP][4];
    ZV_QCONV_UNROLL
    for (int p = 0; p < NP; ++p) {
        ZV_QCONV_UNROLL
        for (int o = 0; o < 4; ++o) acc[p][o] = vdupq_n_s32(0);
    }
    // A step consumes 32 weight bytes, eight for each of the four outputs, against eight input
    // bytes per position.
    for (int32_t s = 0; s < st.n8; ++s, a += 8 * NP, b += 32) {
        const int8x8_t b0 = vld1_s8(b), b1 = vld1_s8(b + 8), b2 = vld1_s8(b + 16),
                       b3 = vld1_s8(b + 24);
        ZV_QCONV_UNROLL
        for (int p = 0; p < NP; ++p) {
            const int8x8_t ap = vld1_s8(a + 8 * p);
            // The pairwise add must widen: (-128) * (-128) is 16384, and two of those make 32768,
            // one more than int16 can hold.
            acc[p][0] = vpadalq_s16(acc[p][0], vmull_s8(ap, b0));
            acc[p][1] = vpadalq_s16(acc[p][1], vmull_s8(ap, b1));
            acc[p][2] = vpadalq_s16(acc[p][2], vmull_s8(ap, b2));
            acc[p][3] = vpadalq_s16(acc[p][3], vmull_s8(ap, b3));
        }
    }
    // k_steps already gives zeros for pack 8. Setting them again from the template argument lets
    // the compiler drop the loops below; st is a copy, so the caller's counts stay as they were.
    if (InPack == 8) st.n4 = st.n1 = 0;
    // Sixteen weight bytes, four per output, are widened first so that vmlal_s16 can add each
    // product straight into an int32 lane.
    for (int32_t s = 0; s < st.n4; ++s, a += 4 * NP, b += 16) {
        const int16x8_t b01 = vmovl_s8(vld1_s8(b)), b23 = vmovl_s8(vld1_s8(b + 8));
        ZV_QCONV_UNROLL
        for (int p = 0; p < NP; ++p) {
            const int16x4_t ap = load4_s16(a + 4 * p);
            acc[p][0] = vmlal_s16(acc[p][0], ap, vget_low_s16(b01));
            acc[p][1] = vmlal_s16(acc[p][1], ap, vget_high_s16(b01));
            acc[p][2] = vmlal_s16(acc[p][2], ap, vget_low_s16(b23));
            acc[p][3] = vmlal_s16(acc[p][3], ap, vget_high_s16(b23));
        }
    }
    // In these accumulators a lane stands for an output, not for an input lane as in acc, so they
    // may be added only after acc has been reduced.
    int32x4_t single[NP];
    ZV_QCONV_UNROLL
    for (int p = 0; p < NP; ++p) single[p] = vdupq_n_s32(0);
    int32_t s1 = 0;
    if constexpr (NP == 4) {
        // Two 1-lane steps at a time: their 4 positions and 4 weights each lie side by side, so
        // one widening load gives both steps and each output set multiplies by a lane. The
        // second step has its own accumulators, so no chain waits on the one before.
        int32x4_t odd[NP];
        ZV_QCONV_UNROLL
        for (int p = 0; p < NP; ++p) odd[p] = vdupq_n_s32(0);
        // Lanes 0 to 3 of av are the four positions of the first step and lanes 4 to 7 those of
        // the second; b0 and b1 hold the four outputs' weights for the same two steps.
        for (; s1 + 2 <= st.n1; s1 += 2, a += 8, b += 8) {
            const int16x8_t av = vmovl_s8(vld1_s8(a)), bv = vmovl_s8(vld1_s8(b));
            const int16x4_t b0 = vget_low_s16(bv), b1 = vget_high_s16(bv);
            single[0] = vmlal_laneq_s16(single[0], b0, av, 0);
            single[1] = vmlal_laneq_s16(single[1], b0, av, 1);
            single[2] = vmlal_laneq_s16(single[2], b0, av, 2);
            single[3] = vmlal_laneq_s16(single[3], b0, av, 3);
            odd[0] = vmlal_laneq_s16(odd[0], b1, av, 4);
            odd[1] = vmlal_laneq_s16(odd[1], b1, av, 5);
            odd[2] = vmlal_laneq_s16(odd[2], b1, av, 6);
            odd[3] = vmlal_laneq_s16(odd[3], b1, av, 7);
        }
        ZV_QCONV_UNROLL
        for (int p = 0; p < NP; ++p) single[p] = vaddq_s32(single[p], odd[p]);
    }
    // Takes the one step left over from an odd count when NP is 4, and all the single steps when
    // NP is 2 or 1.
    for (; s1 < st.n1; ++s1, a += NP, b += 4) {
        const int16x4_t bw = load4_s16(b);
        ZV_QCONV_UNROLL
        for (int p = 0; p < NP; ++p) single[p] = vmlal_n_s16(single[p], bw, int16_t(a[p]));
    }
    // Two levels of pairwise adds collapse the four accumulators of a position into one vector
    // whose lane o is the total of acc[p][o], the same lane order as in `single`.
    ZV_QCONV_UNROLL
    for (int p = 0; p < NP; ++p)
        out[p] = vaddq_s32(
            vpaddq_s32(vpaddq_s32(acc[p][0], acc[p][1]), vpaddq_s32(acc[p][2], acc[p][3])),
            single[p]);
}

// NP positions against one output channel.
template <int InPack, int NP>
ZV_INLINE void tile_block1(const int8_t* a, const int8_t* b, Steps st, int32_t* out) {
    // The weights of a single output hold 8, 4 or 1 bytes per step, a quarter of what a
    // four-output block takes, in the same step order.
    if (InPack == 8) st.n4 = st.n1 = 0;
    int32x4_t acc[NP];
    // Unsigned, so that an overflow wraps as it does in the vector lanes instead of being
    // undefined; the final addition below is done in uint32 for the same reason.
    uint32_t tail[NP];
    ZV_QCONV_UNROLL
    for (int p = 0; p < NP; ++p) acc[p] = vdupq_n_s32(0), tail[p] = 0;
    for (int32_t s = 0; s < st.n8; ++s, a += 8 * NP, b += 8) {
        const int8x8_t bv = vld1_s8(b);
        ZV_QCONV_UNROLL
        for (int p = 0; p < NP; ++p) acc[p] = vpadalq_s16(acc[p], vmull_s8(vld1_s8(a + 8 * p), bv));
    }
    for (int32_t s = 0; s < st.n4; ++s, a += 4 * NP, b += 4) {
        const int16x4_t bw = load4_s16(b);
        ZV_QCONV_UNROLL
        for (int p = 0; p < NP; ++p) acc[p] = vmlal_s16(acc[p], load4_s16(a + 4 * p), bw);
    }
    for (int32_t s = 0; s < st.n1; ++s, a += NP, b += 1)
        for (int p = 0; p < NP; ++p) tail[p] += uint32_t(int32_t(a[p]) * int32_t(b[0]));
    for (int p = 0; p < NP; ++p) out[p] = int32_t(uint32_t(vaddvq_s32(acc[p])) + tail[p]);
}

// Where the sums of a tile go: four-output groups of pack-4 accumulators, or planes.
struct AccOut {
    int32_t* acc;
    uint64_t step;  // int32 values from one group (pack 4) or plane (pack 1) to the next
    // 4 when the four outputs of a position lie together, 1 when each output has a plane of its
    // own. The unit of `step` follows from it, but it counts int32 values in both cases.
    int32_t pack;
};

// b is the index of the four-output block and i the first position of the tile.
template <int InPack, int NP>
ZV_INLINE void block4_tile(const int8_t* tile, const int8_t* wb, Steps st, const AccOut& o,
                           int32_t b, int32_t i) {
    int32x4_t r[NP];
    tile_block4<InPack, NP>(tile, wb, st, r);
    // A result vector already holds one position's four outputs in lane order, which is the pack-4
    // layout, so it is stored as it is.
    if (o.pack == 4) {
        int32_t* d = o.acc + b * o.step + int64_t(i) * 4;
        for (int p = 0; p < NP; ++p) vst1q_s32(d + 4 * p, r[p]);
    } else {
        // For planes the results are transposed through a small buffer: output oc of block b goes
        // to plane b * 4 + oc, for example block 2, output 1 to plane 9.
        int32_t v[NP][4];
        for (int p = 0; p < NP; ++p) vst1q_s32(v[p], r[p]);
        for (int oc = 0; oc < 4; ++oc) {
            int32_t* d = o.acc + (int64_t(b) * 4 + oc) * o.step + i;
            for (int p = 0; p < NP; ++p) d[p] = v[p][oc];
        }
    }
}

// Used only for plane output, where NP neighbouring positions are contiguous and one copy stores
// them.
template <int InPack, int NP>
ZV_INLINE void block1_tile(const int8_t* tile, const int8_t* wb, Steps st, const AccOut& o,
                           int32_t plane, int32_t i) {
    int32_t r[NP];
    tile_block1<InPack, NP>(tile, wb, st, r);
    std::memcpy(o.acc + plane * o.step + i, r, sizeof(r));
}

// The product shared by the four kernels: pack the tiles, then every block against every tile.
// Inlined into each, so that every kernel's loops carry its own name.
template <int in_pack>
ZV_INLINE void int8_product(const int8_t* col, uint64_t col_step, const AccOut& out,
                            const int8_t* w, uint64_t w_step, int8_t* tiles, int32_t inch,
                            int32_t maxk, int32_t size, int32_t outch) {
    // An empty output returns before any tile is written; conv_int8_tile_bytes likewise asks for
    // no bytes when size is not positive.
    if (size <= 0 || outch <= 0) return;
    const Steps st = k_steps(in_pack, inch, maxk);
    const uint64_t T = tile_step(in_pack, inch, maxk, size);
    // The width arrives as an integral_constant, so its type carries NP into the template argument
    // of the packers.
    auto pack = [&](auto np, int32_t i) {
        constexpr int NP = decltype(np)::value;
        int8_t* dst = tiles + tile_index(i) * T;
        if (in_pack == 8)
            pack_tile8<NP>(col, col_step, size, inch, maxk, i, dst);
        else
            pack_tile1<NP>(col, col_step, size, inch, maxk, i, dst);
    };
    using P4 = std::integral_constant<int, 4>;
    using P2 = std::integral_constant<int, 2>;
    using P1 = std::integral_constant<int, 1>;
    // With size 11, n4 is 8 and n2 is 10: two tiles of four, one of two at position 8 and one of
    // one at position 10.
    const int32_t n4 = size / 4 * 4, n2 = n4 + (size % 4 >= 2 ? 2 : 0);
    // Packing is complete before the first product, since each weight block below reads the whole
    // set of tiles again.
    for (int32_t i = 0; i < n4; i += 4) pack(P4{}, i);
    if (n2 > n4) pack(P2{}, n4);
    for (int32_t i = n2; i < size; ++i) pack(P1{}, i);

    // With pack-4 output, outch counts groups of four; otherwise it counts channels. Ten channels
    // give two blocks here and leave planes 8 and 9 to the single-output loop.
    const int32_t blocks4 = out.pack == 4 ? outch : outch / 4;
    for (int32_t b = 0; b < blocks4; ++b) {
        const int8_t* wb = w + b * w_step;
        for (int32_t i = 0; i < n4; i += 4)
            block4_tile<in_pack, 4>(tiles + tile_index(i) * T, wb, st, out, b, i);
        if (n2 > n4) block4_tile<in_pack, 2>(tiles + tile_index(n4) * T, wb, st, out, b, n4);
        for (int32_t i = n2; i < size; ++i)
            block4_tile<in_pack, 1>(tiles + tile_index(i) * T, wb, st, out, b, i);
    }
    if (out.pack == 4) return;
    for (int32_t r = 0; r < outch % 4; ++r) {
        // Single-output weights follow the four-output blocks at the same stride, so a shorter
        // block still takes up a full w_step. int8_conv_block_count counts the blocks the same
        // way.
        const int8_t* wb = w + (blocks4 + r) * w_step;
        const int32_t plane = blocks4 * 4 + r;
        for (int32_t i = 0; i < n4; i += 4)
            block1_tile<in_pack, 4>(tiles + tile_index(i) * T, wb, st, out, plane, i);
        if (n2 > n4) block1_tile<in_pack, 2>(tiles + tile_index(n4) * T, wb, st, out, plane, n4);
        for (int32_t i = n2; i < size; ++i)
            block1_tile<in_pack, 1>(tiles + tile_index(i) * T, wb, st, out, plane, i);
    }
}

// Bytes from one weight block to the next, taken from the weight tensor's own plane shape; a pack
// of zero or less counts as 1.
uint64_t weight_step(int32_t w_h, int32_t w_w, int32_t w_pack) {
    const uint64_t p = w_pack > 0 ? uint64_t(w_pack) : 1u;
    return aligned_cstep(uint64_t(w_w), uint64_t(w_h), p) * p;
}

// The column builder, the products and the scratch size share this step, and the factors are
// widened before multiplying so that a large plane does not overflow int32.
uint64_t column_plane_bytes(int32_t e, int32_t maxk, int32_t size) {
    return align_size(uint64_t(maxk) * uint64_t(size) * uint64_t(e), 16);
}

// One output row of a kernel tap: outw elements of e bytes, every sw-th from `src`; `avail` is
// the bytes readable from src.
void copy_tap_row(const int8_t* src, int8_t* dst, int32_t outw, int32_t sw, int32_t e,
                  int64_t avail) {
    // With stride 1 the wanted elements are contiguous, whatever their size.
    if (sw == 1) {
        std::memcpy(dst, src, size_t(outw) * e);
        return;
    }
    int32_t j = 0;
    // The last byte wanted from a span is at 2 * j + 30, but the two loads also read 2 * j + 31.
    // That byte can lie past the plane when the final row ends there, so `avail` has to be checked
    // as well as outw.
    if (e == 1 && sw == 2) {
        // The even bytes of 32-byte spans in one unzip.
        for (; j + 16 <= outw && 2 * int64_t(j) + 32 <= avail; j += 16)
            vst1q_s8(dst + j, vuzp1q_s8(vld1q_s8(src + 2 * j), vld1q_s8(src + 2 * j + 16)));
    }
    // Finishes the unzip's remainder and handles the other strides and pack 8, element by element.
    for (; j < outw; ++j) std::memcpy(dst + int64_t(j) * e, src + int64_t(j) * sw * e, size_t(e));
}

// The column matrix of the padded image x at col: per input group q, per tap (u, v) in row
// order, per output position (i, j), the element at row i * sh + u * dh, column j * sw + v * dw.
void build_columns(const Tensor* x, int8_t* col, int32_t kh, int32_t kw, int32_t dh, int32_t dw,
                   int32_t sh, int32_t sw, int32_t outh, int32_t outw) {
    const int32_t e = x->pack == 8 ? 8 : 1;
    const int32_t inch = int32_t(x->shape.dims[1]), H = int32_t(x->shape.dims[2]),
                  W = int32_t(x->shape.dims[3]);
    // Input planes may be padded or tight, depending on the tensor's flag; the column planes
    // written here always use column_plane_bytes.
    const uint64_t x_step = x->aligned ? aligned_cstep(W, H, e) * e : uint64_t(W) * H * e;
    const uint64_t c_step = column_plane_bytes(e, kh * kw, outh * outw);
    const int8_t* base = static_cast<const int8_t*>(x->data);
    for (int32_t q = 0; q < inch; ++q) {
        const int8_t* plane = base + q * x_step;
        int8_t* dst = col + q * c_step;
        for (int32_t u = 0; u < kh; ++u)
            for (int32_t v = 0; v < kw; ++v)
                for (int32_t i = 0; i < outh; ++i, dst += int64_t(outw) * e) {
                    // The offset is in elements. With W 10, stride and dilation 1, output row 1
                    // and tap (2, 1), it is (1 + 2) * 10 + 1 = 31. What remains is measured to the
                    // end of the plane, not of the row, since reading on into the next row is
                    // harmless.
                    const int64_t off = (int64_t(i) * sh + int64_t(u) * dh) * W + int64_t(v) * dw;
                    copy_tap_row(plane + off * e, dst, outw, sw, e, (int64_t(H) * W - off) * e);
                }
    }
}

// Heights come before widths here, while the kernel functions take widths first; the brace lists
// that fill this depend on the order.
struct Geometry {
    int32_t kh, kw, sh, sw, dh, dw;
};

int run_kernel(const Int8ConvKernel& k, const Tensor* x, Tensor* acc, const Tensor* w, uint8_t* ws,
               Geometry g) {
    // A nonzero kh in the table row means a fixed shape: it replaces the caller's geometry and
    // sets both dilations to 1. Rows with kh 0 use what the caller passed.
    if (k.kh) g = {k.kh, k.kw, k.sh, k.sw, 1, 1};
    const int32_t outh = int32_t(acc->shape.dims[2]), outw = int32_t(acc->shape.dims[3]);
    const int32_t outch = int32_t(acc->shape.dims[1]);
    const int32_t inch = int32_t(x->shape.dims[1]);
    const int32_t wc = int32_t(w->shape.dims[1]), wh = int32_t(w->shape.dims[2]),
                  ww = int32_t(w->shape.dims[3]), wp = w->pack;
    const int8_t* wd = static_cast<const int8_t*>(w->data);
    int32_t* ad = static_cast<int32_t*>(acc->data);
    // On this path the whole workspace is left for tiles, with one tap and the image's own height
    // times width as the number of positions.
    if (!k.columns) {
        // 1x1 stride 1 on pack 8: the image is its own column matrix.
        return conv_int8_gemm_kernel(static_cast<const int8_t*>(x->data), ad, wd,
                                     reinterpret_cast<int8_t*>(ws), inch, 1,
                                     int32_t(x->shape.dims[2] * x->shape.dims[3]), x->aligned,
                                     outch, outh, outw, acc->aligned, wc, wh, ww, wp, wp);
    }
    const int32_t maxk = g.kh * g.kw, size = outh * outw;
    int8_t* col = reinterpret_cast<int8_t*>(ws);
    build_columns(x, col, g.kh, g.kw, g.dh, g.dw, g.sh, g.sw, outh, outw);
    // The tiles start right behind the column planes. int8_conv_scratch_bytes adds up the same two
    // parts, so the split and that sum must change together.
    int8_t* tiles = col + inch * column_plane_bytes(x->pack == 8 ? 8 : 1, maxk, size);
    switch (k.product) {
        case kProduct8to4:
            // The column matrix is always written with aligned planes.
            return conv_int8_gemm_kernel(col, ad, wd, tiles, inch, maxk, size, 1, outch, outh, outw,
                                         acc->aligned, wc, wh, ww, wp, wp);
        case kProduct8to1:
            return sgemm_int8_pack8to1(col, ad, wd, tiles, inch, maxk, size, outch, outh, outw, wc,
                                       wh, ww, wp, wp);
        case kProduct1to4:
            return sgemm_int8_pack1to4(col, ad, wd, tiles, inch, maxk, size, outch, outh, outw, wc,
                                       wh, ww, wp, wp);
        case kProduct1to1:
            return sgemm_int8_pack1(col, ad, wd, tiles, inch, maxk, size, outch, outh, outw, wc, wh,
                                    ww, wp, wp);
    }
    return 0;
}

}  // namespace

int conv_int8_gemm_kernel(const int8_t* col, int32_t* acc, const int8_t* w, int8_t* tiles,
                          int32_t inch, int32_t maxk, int32_t size, int32_t col_aligned,
                          int32_t outch, int32_t outh, int32_t outw, int32_t acc_aligned,
                          int32_t /*w_c*/, int32_t w_h, int32_t w_w, int32_t w_pack,
                          int32_t /*w_pack2*/) {
    // The tensor is counted in 8-byte elements, and the factor 8 gives bytes, as int8_product
    // expects for columns.
    const uint64_t col_step =
        (col_aligned ? aligned_cstep(size, maxk, 8) : uint64_t(size) * maxk) * 8;
    // One accumulator element is four int32 values, or 16 bytes; multiplying by 4 gives a step in
    // int32 values, the unit of AccOut, not in bytes.
    const uint64_t acc_step =
        (acc_aligned ? aligned_cstep(outw, outh, 16) : uint64_t(outw) * outh) * 4;
    int8_product<8>(col, col_step, {acc, acc_step, 4}, w, weight_step(w_h, w_w, w_pack), tiles,
                    inch, maxk, size, outch);
    return 0;
}

// Takes no alignment flags: columns are expected at column_plane_bytes and accumulator planes at
// the aligned step. An element here is one int32, so that step needs no factor.
int sgemm_int8_pack8to1(const int8_t* col, int32_t* acc, const int8_t* w, int8_t* tiles,
                        int32_t inch, int32_t maxk, int32_t size, int32_t outch, int32_t outh,
                        int32_t outw, int32_t, int32_t w_h, int32_t w_w, int32_t w_pack, int32_t) {
    int8_product<8>(col, column_plane_bytes(8, maxk, size), {acc, aligned_cstep(outw, outh, 4), 1},
                    w, weight_step(w_h, w_w, w_pack), tiles, inch, maxk, size, outch);
    return 0;
}

// Pack-1 columns with pack-4 sums: outch counts groups of four, and the step is scaled from
// 16-byte elements to int32 values.
int sgemm_int8_pack1to4(const int8_t* col, int32_t* acc, const int8_t* w, int8_t* tiles,
                        int32_t inch, int32_t maxk, int32_t size, int32_t outch, int32_t outh,
                        int32_t outw, int32_t, int32_t w_h, int32_t w_w, int32_t w_pack, int32_t) {
    int8_product<1>(col, column_plane_bytes(1, maxk, size),
                    {acc, aligned_cstep(outw, outh, 16) * 4, 4}, w, weight_step(w_h, w_w, w_pack),
                    tiles, inch, maxk, size, outch);
    return 0;
}

// With both sides unpacked, inch and outch are plain channel counts, so leftovers can occur in the
// input steps and in the output blocks.
int sgemm_int8_pack1(const int8_t* col, int32_t* acc, const int8_t* w, int8_t* tiles, int32_t inch,
                     int32_t maxk, int32_t size, int32_t outch, int32_t outh, int32_t outw, int32_t,
                     int32_t w_h, int32_t w_w, int32_t w_pack, int32_t) {
    int8_product<1>(col, column_plane_bytes(1, maxk, size), {acc, aligned_cstep(outw, outh, 4), 1},
                    w, weight_step(w_h, w_w, w_pack), tiles, inch, maxk, size, outch);
    return 0;
}

// The list is included twice, first to define the functions and then to fill the table. Each
// function looks up its row by id, so an entry's place in the list must equal its id.
#define ZV_QCONV_INT8_KERNEL(id, fn, ip, ap, kh, kw, sh, sw, product, columns)               \
    int fn(const Tensor* x, Tensor* acc, const Tensor* w, uint8_t* ws, int32_t kernel_w,     \
           int32_t kernel_h, int32_t dilation_w, int32_t dilation_h, int32_t stride_w,       \
           int32_t stride_h) {                                                               \
        return run_kernel(kInt8ConvKernels[id], x, acc, w, ws,                               \
                          {kernel_h, kernel_w, stride_h, stride_w, dilation_h, dilation_w}); \
    }
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_kernels.def"
#undef ZV_QCONV_INT8_KERNEL

// Initialised by position, so the columns here must keep the order of the struct's fields; the
// function's name is stored as text beside its pointer.
const Int8ConvKernel kInt8ConvKernels[kInt8ConvKernelCount] = {
#define ZV_QCONV_INT8_KERNEL(id, fn, ip, ap, kh, kw, sh, sw, product, columns) \
    {id, #fn, ip, ap, kh, kw, sh, sw, product, columns, &fn},
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_kernels.def"
#undef ZV_QCONV_INT8_KERNEL
};

// The first match wins, so a fixed-shape row is reached only if it stands before a general row
// with the same two packs.
const Int8ConvKernel* int8_conv_choose(const Int8ConvShape& s) {
    for (const Int8ConvKernel& k : kInt8ConvKernels) {
        if (k.in_pack != s.in_pack || k.acc_pack != s.acc_pack) continue;
        // Rows with a fixed kernel also demand dilation 1, because run_kernel would overwrite any
        // other value.
        if (k.kh && (k.kh != s.kh || k.kw != s.kw || k.sh != s.sh || k.sw != s.sw || s.dh != 1 ||
                     s.dw != 1))
            continue;
        return &k;
    }
    // Reached when no row has this pack pair with a fitting shape; the caller has to handle the
    // null.
    return nullptr;
}

// The tile count matches the packing in int8_product: 11 positions give 2 + 1 + 1 = 4 tiles, each
// with the full tile_step.
uint64_t conv_int8_tile_bytes(int32_t in_pack, int32_t inch, int32_t maxk, int32_t size) {
    if (size <= 0) return 0;
    const uint64_t tiles = uint64_t(size / 4 + size % 4 / 2 + size % 2);
    return tiles * tile_step(in_pack, inch, maxk, size);
}

uint64_t int8_conv_scratch_bytes(const Int8ConvKernel& k, const Int8ConvShape& s) {
    // Without a column matrix only the tiles need room, sized for pack 8 and one tap, just as
    // run_kernel passes them.
    if (!k.columns) return conv_int8_tile_bytes(8, s.inch, 1, s.h * s.w);
    // Both sides are chosen by kh, so that a fixed kernel is sized by its own taps and not by the
    // shape passed in.
    const int32_t kh = k.kh ? k.kh : s.kh, kw = k.kh ? k.kw : s.kw;
    const int32_t maxk = kh * kw, size = s.outh * s.outw;
    return uint64_t(s.inch) * column_plane_bytes(s.in_pack, maxk, size) +
           conv_int8_tile_bytes(s.in_pack, s.inch, maxk, size);
}

// Weight bytes a block really uses, without padding: 15 unpacked channels and a 3 x 3 kernel need
// 135 for a single output and 540 for four.
uint64_t int8_conv_block_bytes(const Int8ConvShape& s, bool single) {
    const Steps st = k_steps(s.in_pack, s.inch, s.kh * s.kw);
    const uint64_t per = 8u * st.n8 + 4u * st.n4 + uint64_t(st.n1);
    return single ? per : 4 * per;
}

// For pack 4, outch is already the number of groups. Otherwise each leftover channel is a block of
// its own, so 10 channels make 2 + 2 = 4 blocks.
int32_t int8_conv_block_count(const Int8ConvShape& s) {
    return s.acc_pack == 4 ? s.outch : s.outch / 4 + s.outch % 4;
}

}  // namespace zvela
