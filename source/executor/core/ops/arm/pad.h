// Pad kernels: every axis of a tensor of rank 1 to 5 is padded on both sides with a constant, a
// mirror of the data (edge not repeated) or copies of the edge.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

enum PadMode : uint8_t { kPadConstant = 0, kPadReflect = 1, kPadEdge = 2 };

// pads holds the begin amounts of every axis, then the end amounts; `fill` points at one element of
// X's storage width. The caller has checked the pads against both shapes. 0, or
// ZVELA_UNSUPPORTED_KEY_OR_TYPE for a rank outside 1 to 5 or a width outside 1, 2, 4, 8.
int pad_arm(const Tensor* x, const int64_t* pads, Tensor* y, uint8_t mode, const void* fill);

// 32-bit word forms.
int pad_1d_impl_float(const uint32_t* src, uint32_t slen, uint32_t* dst, uint32_t dlen,
                      int32_t lpad, int32_t rpad, uint8_t mode, float value);
int pad_2d_impl_float(const uint32_t* src, const uint32_t* sdims, uint32_t* dst,
                      const uint32_t* ddims, const int64_t* pads, uint8_t mode, float value);
int pad_3d_impl_float(const uint32_t* src, const uint32_t* sdims, uint32_t* dst,
                      const uint32_t* ddims, const int64_t* pads, uint8_t mode, int32_t srank,
                      int32_t drank, float value);
int pad_4d_impl_float(const uint32_t* src, const uint32_t* sdims, uint32_t* dst,
                      const uint32_t* ddims, const int64_t* pads, uint8_t mode, int32_t srank,
                      int32_t drank, float value);
int pad_5d_impl_float(const uint32_t* src, const uint32_t* sdims, uint32_t* dst,
                      const uint32_t* ddims, const int64_t* pads, uint8_t mode, int32_t srank,
                      int32_t drank, float value);

}  // namespace zvela
