// Constant-border padding of rank-4 int8 tensors (element pack 1 or 8) into the executor's
// workspace, for the int8 windowed kernels.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Pads src into dst, whose data the caller has pointed at *cursor, and moves the cursor past the
// padded data. With no positive border dst shares src's data and the cursor stays. Returns 0, or
// ZVELA_BAD_ARGUMENT without writing anything for a null cursor or destination, a negative border
// or padded data that would pass workspace_end.
int pad_into_workspace(const Tensor* src, Tensor* dst, uint64_t* cursor, uint64_t workspace_end,
                       int32_t top, int32_t bottom, int32_t left, int32_t right, uint8_t value);

// Gives dst the padded shape and writes the padded planes (C planes of the first batch).
int pad_packed_tensor(const Tensor* src, Tensor* dst, int32_t top, int32_t bottom, int32_t left,
                      int32_t right, uint8_t value);

// Pads `channels` byte planes; both steps follow the source's channel-aligned flag. Only element
// pack 1 is written.
int pad_channels_i8(const void* src, void* dst, int32_t top, int32_t bottom, int32_t left,
                    int32_t right, int32_t channels, int32_t h, int32_t w, int32_t pack,
                    int32_t value, uint8_t src_aligned);

// One byte plane of h x w into ph x pw (border type 0, constant; other types write nothing).
void copy_make_border_image_i8(const int8_t* src, int8_t* dst, int32_t top, int32_t left,
                               int32_t type, int8_t value, int32_t h, int32_t w, int32_t ph,
                               int32_t pw);

// One plane of 8-byte elements, written contiguously from dst; `value` fills every border element.
void fill_border_pack8(const uint8_t* src, uint8_t* dst, int32_t top, int32_t bottom, int32_t left,
                       int32_t right, int32_t h, int32_t w, int32_t ph, int32_t pw, uint64_t value);

}  // namespace zvela
