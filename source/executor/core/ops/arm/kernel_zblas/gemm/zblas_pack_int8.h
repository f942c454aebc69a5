// Panel packing of int8 GEMM operands. A packed operand of L lines of K values holds 8-line
// panels, then one 4-line panel when L mod 8 >= 4, then the remaining lines one by one; a panel
// of w lines stores, for each k in turn, the w values of its lines at k. The line that starts a
// panel or single line sits at byte l * K, and the whole operand takes L * K bytes. Stored
// models and the convolution weights rely on this layout.
#pragma once

#include <cstdint>

namespace zvela {

// The rows of a rows x cols matrix (row r at src + r * ld) are the lines.
void zblas_pack_int8_rows(int32_t rows, int32_t cols, int32_t ld, const int8_t* src, int8_t* dst,
                          int32_t packed_layout_flag);

// The columns of a rows x cols matrix are the lines: value k of line c is src[k * ld + c].
void zblas_pack_int8_cols(int32_t rows, int32_t cols, int32_t ld, const int8_t* src, int8_t* dst,
                          int32_t packed_layout_flag);

}  // namespace zvela
