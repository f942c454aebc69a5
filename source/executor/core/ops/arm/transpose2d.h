// Blocked transposition of a dense row-major matrix, shared by the layout and convolution units.
//
// dst[c * rows + r] = src[r * cols + c] for 0 <= r < rows, 0 <= c < cols. Exactly rows * cols
// elements of dst are written and only those of src are read; src and dst must not overlap.
// rows or cols of 0 or less write nothing. No heap allocation: a 16 KiB tile on the stack, and
// blocks of 16 bytes by as many rows moved through vector registers.
#pragma once

#include <cstdint>

namespace zvela {

void transpose2d_f32(void* dst, const void* src, int32_t rows, int32_t cols);
void transpose2d_i8(void* dst, const void* src, int32_t rows, int32_t cols);
// The name other units call the byte kernel by; it only forwards to transpose2d_i8.
void transpose2d_i8_entry(void* dst, const void* src, int32_t rows, int32_t cols);
// The same for 2- and 8-byte elements.
void transpose2d_i16(void* dst, const void* src, int32_t rows, int32_t cols);
void transpose2d_i64(void* dst, const void* src, int32_t rows, int32_t cols);

}  // namespace zvela
