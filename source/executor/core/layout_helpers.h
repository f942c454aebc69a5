// Channel-aligned storage beyond the plane arithmetic: typed channel pointers, steps and sizes of
// runtime records, and the vector fills of the kernels.
#pragma once

#include <cstdint>

#include "channel_layout.h"
#include "ops/arm/neon.h"
#include "zvela_types.h"

namespace zvela {

inline uint32_t* channel_ptr_u32(void* base, int32_t c, uint64_t cstep, int32_t e) {
    return reinterpret_cast<uint32_t*>(channel_ptr(base, c, cstep, e));
}

// Bits of one scalar of a packed tensor; 0 for a tensor without a pack.
inline uint32_t tensor_elem_bits(const Tensor* t) {
    return t->pack == 0 ? 0 : static_cast<uint32_t>(t->elem_size) * 8u / t->pack;
}

// Channel step of a rank-2 or rank-3 tensor; ZVELA_UNSUPPORTED_KEY_OR_TYPE (with a message) for
// other ranks.
uint64_t tensor_cstep(const Tensor* t);

void fill_f32(float* p, int32_t n, float v);
// Stores the 16-byte vector v n times, 16 bytes apart.
void fill_16b(void* p, uint64_t n, float32x4_t v);

// Four positions of channels a, b, c, f (one vector each) as their four pack-4 elements at q: a
// 4 x 4 transpose of 32-bit then 64-bit zips, all in registers.
ZV_INLINE void store_pack4(float* q, float32x4_t a, float32x4_t b, float32x4_t c, float32x4_t f) {
    const uint64x2_t ab0 = vreinterpretq_u64_f32(vzip1q_f32(a, b)),
                     ab1 = vreinterpretq_u64_f32(vzip2q_f32(a, b));
    const uint64x2_t cf0 = vreinterpretq_u64_f32(vzip1q_f32(c, f)),
                     cf1 = vreinterpretq_u64_f32(vzip2q_f32(c, f));
    vst1q_f32(q, vreinterpretq_f32_u64(vzip1q_u64(ab0, cf0)));
    vst1q_f32(q + 4, vreinterpretq_f32_u64(vzip2q_u64(ab0, cf0)));
    vst1q_f32(q + 8, vreinterpretq_f32_u64(vzip1q_u64(ab1, cf1)));
    vst1q_f32(q + 12, vreinterpretq_f32_u64(vzip2q_u64(ab1, cf1)));
}

// `groups` destination planes of `size` 4-float elements from four source planes each: element e
// of destination plane g is (src[4g][e], src[4g + 1][e], src[4g + 2][e], src[4g + 3][e]). Plane
// steps in floats.
void interleave_pack1to4(const float* src, uint64_t src_step, float* dst, uint64_t dst_step,
                         uint64_t groups, uint64_t size);

// `planes` planes of `bytes` bytes each from src to dst, each side on its own step in bytes.
void copy_planes(void* dst, uint64_t dst_step, const void* src, uint64_t src_step, uint64_t planes,
                 uint64_t bytes);

// Rank-3 tensor with aligned channel steps into dense planes: 1 when done or nothing to copy, -1
// when W x H x C differs from count.
int copy_from_aligned_channels(const Tensor* src, int32_t count, Tensor* dst);

}  // namespace zvela
