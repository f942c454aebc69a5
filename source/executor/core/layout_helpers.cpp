/*
 * Provides the storage helpers behind runtime tensors: channel steps, vector fills, and plane
 * copies between aligned and dense or grouped layouts. copy_from_aligned_channels works out both
 * plane steps and leaves the byte moves to copy_planes; the other helpers stand alone and keep no
 * state.
 */
#include "layout_helpers.h"

#include <cstdio>
#include <cstring>

#include "tensor_helpers.h"

namespace zvela {

// The step counts elements, not bytes; a rank-2 tensor of 3 x 4 gives 12. The failure code comes
// back through the unsigned return type, so compare with the constant instead of testing for a
// negative value.
uint64_t tensor_cstep(const Tensor* t) {
    const ShapeBlock& s = t->shape;
    if (s.rank == 2) return static_cast<uint64_t>(s.dims[0]) * s.dims[1];
    if (s.rank == 3) return aligned_cstep(s.dims[2], s.dims[1], t->elem_size);
    std::puts("do not support this type!");
    return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
}

void fill_f32(float* p, int32_t n, float v) {
    const float32x4_t q = vdupq_n_f32(v);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) vst1q_f32(p + i, q);
    // With n = 10 the vectors cover 0 to 7 and this loop writes 8 and 9; n <= 0 writes nothing.
    for (; i < n; ++i) p[i] = v;
}

void fill_16b(void* p, uint64_t n, float32x4_t v) {
    float* q = static_cast<float*>(p);
    for (uint64_t i = 0; i < n; ++i) vst1q_f32(q + 4 * i, v);
}

int copy_from_aligned_channels(const Tensor* src, int32_t count, Tensor* dst) {
    const ShapeBlock& s = src->shape;
    const uint32_t r = s.rank;
    if (r < 3 || r > kMaxRank) return -1;  // no three dimensions to take W, H and C from
    const uint32_t w = s.dims[r - 1], h = s.dims[r - 2], c = s.dims[r - 3];
    if (static_cast<int32_t>(w * h * c) != count) return -1;
    if (r != 3) return 1;
    const uint64_t e = dtype_size(src->dtype);
    const uint64_t plane = static_cast<uint64_t>(w) * h;
    const uint64_t step = aligned_cstep(w, h, e);
    // Without padding between planes the source is already dense, so 1 is returned and dst is left
    // unwritten.
    if (step == plane) return 1;
    copy_planes(dst->data, plane * e, src->data, step * e, c, plane * e);
    return 1;
}

void interleave_pack1to4(const float* src, uint64_t src_step, float* dst, uint64_t dst_step,
                         uint64_t groups, uint64_t size) {
    for (uint64_t g = 0; g < groups; ++g) {
        const float* s0 = src + 4 * g * src_step;
        const float* s1 = s0 + src_step;
        const float* s2 = s1 + src_step;
        const float* s3 = s2 + src_step;
        float* d = dst + g * dst_step;
        uint64_t e = 0;
        // Four elements of the four planes per step: a 4 x 4 transpose.
        for (; e + 4 <= size; e += 4)
            store_pack4(d + 4 * e, vld1q_f32(s0 + e), vld1q_f32(s1 + e), vld1q_f32(s2 + e),
                        vld1q_f32(s3 + e));
        // Finishes the size % 4 positions left over, in the same order as the vector step.
        for (; e < size; ++e) {
            d[4 * e] = s0[e];
            d[4 * e + 1] = s1[e];
            d[4 * e + 2] = s2[e];
            d[4 * e + 3] = s3[e];
        }
    }
}

void copy_planes(void* dst, uint64_t dst_step, const void* src, uint64_t src_step, uint64_t planes,
                 uint64_t bytes) {
    // Ascending order lets one buffer be compacted in place when dst_step <= src_step and bytes <=
    // dst_step: plane k then ends before source plane k + 1 starts.
    for (uint64_t k = 0; k < planes; ++k)
        std::memmove(static_cast<uint8_t*>(dst) + k * dst_step,
                     static_cast<const uint8_t*>(src) + k * src_step, bytes);
}

}  // namespace zvela
