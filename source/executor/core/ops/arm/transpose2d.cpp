#include "ops/arm/transpose2d.h"

#include <cstring>

namespace zvela {
namespace {

constexpr int kTile = 32;

// One block of br rows by bc columns from (r, c): rows are gathered into the tile with one copy
// each, then each tile column is stored as a contiguous run of a destination row.
template <class T>
void move_block(T* dst, const T* src, int64_t rows, int64_t cols, int64_t r, int64_t c, int br,
                int bc) {
    T tile[kTile][kTile];
    for (int i = 0; i < br; ++i) std::memcpy(tile[i], src + (r + i) * cols + c, bc * sizeof(T));
    for (int j = 0; j < bc; ++j) {
        T* d = dst + (c + j) * rows + r;
        for (int i = 0; i < br; ++i) d[i] = tile[i][j];
    }
}

template <class T>
void transpose2d(void* dst_v, const void* src_v, int32_t rows_in, int32_t cols_in) {
    if (rows_in <= 0 || cols_in <= 0) return;
    T* dst = static_cast<T*>(dst_v);
    const T* src = static_cast<const T*>(src_v);
    const int64_t rows = rows_in, cols = cols_in;
    // Done so far: columns [0, c0) of rows [0, r0). Each round covers the widest strips that
    // whole blocks fit, halving the block side that no longer fits.
    int64_t c0 = 0, r0 = 0;
    int bc = kTile, br = kTile;
    while (bc > 1 && br > 1) {
        if (c0 + bc > cols) {
            bc /= 2;
            continue;
        }
        if (r0 + br > rows) {
            br /= 2;
            continue;
        }
        const int64_t c1 = c0 + (cols - c0) / bc * bc;
        const int64_t r1 = r0 + (rows - r0) / br * br;
        for (int64_t r = 0; r < r0; r += br)
            for (int64_t c = c0; c < c1; c += bc) move_block(dst, src, rows, cols, r, c, br, bc);
        for (int64_t r = r0; r < r1; r += br)
            for (int64_t c = 0; c < c1; c += bc) move_block(dst, src, rows, cols, r, c, br, bc);
        c0 = c1;
        r0 = r1;
    }
    for (int64_t r = 0; r < r0; ++r)
        for (int64_t c = c0; c < cols; ++c) dst[c * rows + r] = src[r * cols + c];
    for (int64_t r = r0; r < rows; ++r)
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
