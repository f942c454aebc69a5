#include "ops/arm/transpose2d.h"

#include <algorithm>
#include <cstring>

#include "ops/arm/neon.h"

namespace zvela {
namespace {

// One TRN step on lanes of `Lane` bytes: a and b become the even and the odd lanes of the pair.
template <int Lane>
inline void trn_pair(uint8x16_t& a, uint8x16_t& b) {
    if constexpr (Lane == 1) {
        const uint8x16_t t = vtrn1q_u8(a, b);
        b = vtrn2q_u8(a, b);
        a = t;
    } else if constexpr (Lane == 2) {
        const uint16x8_t x = vreinterpretq_u16_u8(a), y = vreinterpretq_u16_u8(b);
        a = vreinterpretq_u8_u16(vtrn1q_u16(x, y));
        b = vreinterpretq_u8_u16(vtrn2q_u16(x, y));
    } else if constexpr (Lane == 4) {
        const uint32x4_t x = vreinterpretq_u32_u8(a), y = vreinterpretq_u32_u8(b);
        a = vreinterpretq_u8_u32(vtrn1q_u32(x, y));
        b = vreinterpretq_u8_u32(vtrn2q_u32(x, y));
    } else {
        const uint64x2_t x = vreinterpretq_u64_u8(a), y = vreinterpretq_u64_u8(b);
        a = vreinterpretq_u8_u64(vtrn1q_u64(x, y));
        b = vreinterpretq_u8_u64(vtrn2q_u64(x, y));
    }
}

// Rows `step` apart swap their off-diagonal lanes of `Lane` bytes; stages from the element width
// up to 8 bytes transpose the whole register block.
template <int Lane, int B>
inline void trn_stage(uint8x16_t (&r)[B]) {
    constexpr int step = Lane * B / 16;
    // Unrolled, so the block stays in registers.
#pragma GCC unroll 16
    for (int i = 0; i < B; ++i)
        if ((i & step) == 0) trn_pair<Lane>(r[i], r[i + step]);
    if constexpr (Lane < 8) trn_stage<2 * Lane, B>(r);
}

// One register block of B x B elements, B * sizeof(T) = 16 bytes: B row loads, log2(B) stages of
// lane interleaving, B row stores (4 x 4 for 32-bit, 16 x 16 for bytes).
template <class T>
inline void move_block(T* dst, int64_t ld_dst, const T* src, int64_t ld_src) {
    constexpr int B = 16 / sizeof(T);
    uint8x16_t r[B];
#pragma GCC unroll 16
    for (int i = 0; i < B; ++i) r[i] = vld1q_u8(reinterpret_cast<const uint8_t*>(src + i * ld_src));
    trn_stage<int(sizeof(T)), B>(r);
#pragma GCC unroll 16
    for (int i = 0; i < B; ++i) vst1q_u8(reinterpret_cast<uint8_t*>(dst + i * ld_dst), r[i]);
}

// Tiles of kTileRows source rows by 256 bytes are gathered into a dense buffer on the stack, one
// copy per row, then moved to the destination in register blocks, a column of blocks at a time
// so each destination row receives its tile's part as one contiguous run. The buffer keeps the
// block loads away from the cache-set conflicts of power-of-two row strides. Tiles are walked in
// panels of 256 x 256 elements, so the pages one panel touches stay in the TLB.
constexpr int64_t kTileRows = 64, kTileBytes = 256, kPanel = 256;

template <class T>
void transpose2d(void* dst_v, const void* src_v, int32_t rows_in, int32_t cols_in) {
    if (rows_in <= 0 || cols_in <= 0) return;
    T* dst = static_cast<T*>(dst_v);
    const T* src = static_cast<const T*>(src_v);
    const int64_t rows = rows_in, cols = cols_in;
    constexpr int B = 16 / sizeof(T);
    constexpr int64_t kTileCols = kTileBytes / sizeof(T);
    alignas(64) T tile[kTileRows * kTileCols];
    const int64_t rb = rows / B * B, cb = cols / B * B;
    for (int64_t pr = 0; pr < rb; pr += kPanel) {
        const int64_t pr1 = std::min(pr + kPanel, rb);
        for (int64_t pc = 0; pc < cb; pc += kPanel) {
            const int64_t pc1 = std::min(pc + kPanel, cb);
            for (int64_t c0 = pc; c0 < pc1; c0 += kTileCols) {
                const int64_t c1 = std::min(c0 + kTileCols, pc1);
                for (int64_t r0 = pr; r0 < pr1; r0 += kTileRows) {
                    const int64_t r1 = std::min(r0 + kTileRows, pr1);
                    const size_t run = static_cast<size_t>(c1 - c0) * sizeof(T);
                    for (int64_t r = r0; r < r1; ++r)
                        std::memcpy(tile + (r - r0) * kTileCols, src + r * cols + c0, run);
                    for (int64_t c = c0; c < c1; c += B)
                        for (int64_t r = r0; r < r1; r += B)
                            move_block(dst + c * rows + r, rows,
                                       tile + (r - r0) * kTileCols + (c - c0), kTileCols);
                }
            }
        }
    }
    // The columns past the last whole block, then the rows past it, element by element.
    for (int64_t c = cb; c < cols; ++c)
        for (int64_t r = 0; r < rb; ++r) dst[c * rows + r] = src[r * cols + c];
    for (int64_t r = rb; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) dst[c * rows + r] = src[r * cols + c];
}

}  // namespace

// Elements are moved as raw bits, so float payloads (NaN signs and bits) pass unchanged.
void transpose2d_f32(void* dst, const void* src, int32_t rows, int32_t cols) {
    transpose2d<uint32_t>(dst, src, rows, cols);
}
void transpose2d_i8(void* dst, const void* src, int32_t rows, int32_t cols) {
    transpose2d<uint8_t>(dst, src, rows, cols);
}
void transpose2d_i8_entry(void* dst, const void* src, int32_t rows, int32_t cols) {
    transpose2d_i8(dst, src, rows, cols);
}
void transpose2d_i16(void* dst, const void* src, int32_t rows, int32_t cols) {
    transpose2d<uint16_t>(dst, src, rows, cols);
}
void transpose2d_i64(void* dst, const void* src, int32_t rows, int32_t cols) {
    transpose2d<uint64_t>(dst, src, rows, cols);
}

}  // namespace zvela
