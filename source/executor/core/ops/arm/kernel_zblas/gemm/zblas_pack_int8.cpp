/*
 * Rearranges int8 matrices into the 8-, 4- and 1-line panels that the int8 tile kernels walk.
 * Packing by rows has to transpose, since neighbouring bytes of a row belong to different k;
 * packing by columns copies short runs, since a source row already holds neighbouring columns at
 * one k. Both entry points split the lines the way gemm_int8_blocked splits its tiles, so a change
 * to the split on one side must be made on the other.
 */
#include "ops/arm/kernel_zblas/gemm/zblas_pack_int8.h"

#include <cstring>

#include "ops/arm/neon.h"

namespace zvela {

namespace {

// Eight rows of eight bytes transposed in registers: out[k] holds byte k of rows 0..7.
inline void transpose8x8(const int8x8_t r[8], int8_t* dst) {
    // Three rounds of zips work on 1-, 2- and 4-byte units; this first one pairs rows, so a01l
    // reads r0[0] r1[0] r0[1] r1[1] and so on to r1[3].
    const int8x8_t a01l = vzip1_s8(r[0], r[1]), a01h = vzip2_s8(r[0], r[1]);
    const int8x8_t a23l = vzip1_s8(r[2], r[3]), a23h = vzip2_s8(r[2], r[3]);
    const int8x8_t a45l = vzip1_s8(r[4], r[5]), a45h = vzip2_s8(r[4], r[5]);
    const int8x8_t a67l = vzip1_s8(r[6], r[7]), a67h = vzip2_s8(r[6], r[7]);
    const int16x4_t lo[4] = {
        vzip1_s16(vreinterpret_s16_s8(a01l), vreinterpret_s16_s8(a23l)),
        vzip2_s16(vreinterpret_s16_s8(a01l), vreinterpret_s16_s8(a23l)),
        vzip1_s16(vreinterpret_s16_s8(a01h), vreinterpret_s16_s8(a23h)),
        vzip2_s16(vreinterpret_s16_s8(a01h), vreinterpret_s16_s8(a23h)),
    };
    const int16x4_t hi[4] = {
        vzip1_s16(vreinterpret_s16_s8(a45l), vreinterpret_s16_s8(a67l)),
        vzip2_s16(vreinterpret_s16_s8(a45l), vreinterpret_s16_s8(a67l)),
        vzip1_s16(vreinterpret_s16_s8(a45h), vreinterpret_s16_s8(a67h)),
        vzip2_s16(vreinterpret_s16_s8(a45h), vreinterpret_s16_s8(a67h)),
    };
    // lo[p] holds k = 2p and 2p + 1 for rows 0..3 and hi[p] the same for rows 4..7, so p = 1
    // writes k = 2 at byte 16 and k = 3 at byte 24.
    for (int p = 0; p < 4; ++p) {
        const int32x2_t l = vreinterpret_s32_s16(lo[p]), h = vreinterpret_s32_s16(hi[p]);
        vst1_s8(dst + 16 * p, vreinterpret_s8_s32(vzip1_s32(l, h)));
        vst1_s8(dst + 16 * p + 8, vreinterpret_s8_s32(vzip2_s32(l, h)));
    }
}

// Four rows of eight bytes: 32 bytes, four per k.
inline void transpose4x8(const int8x8_t r[4], int8_t* dst) {
    const int16x4_t a01l = vreinterpret_s16_s8(vzip1_s8(r[0], r[1]));
    const int16x4_t a01h = vreinterpret_s16_s8(vzip2_s8(r[0], r[1]));
    const int16x4_t a23l = vreinterpret_s16_s8(vzip1_s8(r[2], r[3]));
    const int16x4_t a23h = vreinterpret_s16_s8(vzip2_s8(r[2], r[3]));
    vst1_s8(dst, vreinterpret_s8_s16(vzip1_s16(a01l, a23l)));
    vst1_s8(dst + 8, vreinterpret_s8_s16(vzip2_s16(a01l, a23l)));
    vst1_s8(dst + 16, vreinterpret_s8_s16(vzip1_s16(a01h, a23h)));
    vst1_s8(dst + 24, vreinterpret_s8_s16(vzip2_s16(a01h, a23h)));
}

template <int W>
void pack_row_panel(int32_t cols, int64_t ld, const int8_t* src, int8_t* dst) {
    int32_t k = 0;
    for (; k + 8 <= cols; k += 8) {
        int8x8_t r[W];
        for (int i = 0; i < W; ++i) r[i] = vld1_s8(src + i * ld + k);
        if (W == 8)
            transpose8x8(r, dst + static_cast<int64_t>(k) * W);
        else
            transpose4x8(r, dst + static_cast<int64_t>(k) * W);
    }
    // The last cols % 8 values go byte by byte: an eight-byte load here would run past the row's
    // cols values.
    for (; k < cols; ++k)
        for (int i = 0; i < W; ++i) dst[static_cast<int64_t>(k) * W + i] = src[i * ld + k];
}

}  // namespace

void zblas_pack_int8_rows(int32_t rows, int32_t cols, int32_t ld, const int8_t* src, int8_t* dst,
                          int32_t) {
    if (rows <= 0 || cols <= 0) return;
    const int64_t K = cols;
    int32_t r = 0;
    for (; r + 8 <= rows; r += 8) pack_row_panel<8>(cols, ld, src + r * int64_t{ld}, dst + r * K);
    // At most seven rows remain, so one 4-row panel is enough; 13 rows give panels at 0 and 8 * K
    // and a single row at 12 * K.
    if (rows - r >= 4) {
        pack_row_panel<4>(cols, ld, src + r * int64_t{ld}, dst + r * K);
        r += 4;
    }
    for (; r < rows; ++r) std::memcpy(dst + r * K, src + r * int64_t{ld}, static_cast<size_t>(K));
}

void zblas_pack_int8_cols(int32_t rows, int32_t cols, int32_t ld, const int8_t* src, int8_t* dst,
                          int32_t) {
    if (rows <= 0 || cols <= 0) return;
    // A line is a column here, so its length is the row count.
    const int64_t K = rows;
    int32_t c = 0;
    for (; c + 8 <= cols; c += 8) {
        int8_t* d = dst + c * K;
        const int8_t* s = src + c;
        int32_t k = 0;
        for (; k + 4 <= rows; k += 4) {
            vst1_s8(d + 8 * k, vld1_s8(s + k * int64_t{ld}));
            vst1_s8(d + 8 * k + 8, vld1_s8(s + (k + 1) * int64_t{ld}));
            vst1_s8(d + 8 * k + 16, vld1_s8(s + (k + 2) * int64_t{ld}));
            vst1_s8(d + 8 * k + 24, vld1_s8(s + (k + 3) * int64_t{ld}));
        }
        for (; k < rows; ++k) vst1_s8(d + 8 * k, vld1_s8(s + k * int64_t{ld}));
    }
    if (cols - c >= 4) {
        int8_t* d = dst + c * K;
        // Exactly four bytes move per row: an eight-byte store at the last k would spill past this
        // panel's 4 * K bytes.
        for (int32_t k = 0; k < rows; ++k) std::memcpy(d + 4 * k, src + k * int64_t{ld} + c, 4);
        c += 4;
    }
    for (; c < cols; ++c) {
        int8_t* d = dst + c * K;
        for (int32_t k = 0; k < rows; ++k) d[k] = src[k * int64_t{ld} + c];
    }
}

}  // namespace zvela
