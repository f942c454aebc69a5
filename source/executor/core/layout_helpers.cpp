#include "layout_helpers.h"

#include <cstdio>
#include <cstring>

#include "tensor_helpers.h"

namespace zvela {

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
    if (step == plane) return 1;
    for (uint32_t k = 0; k < c; ++k)
        std::memmove(static_cast<uint8_t*>(dst->data) + k * plane * e,
                     static_cast<const uint8_t*>(src->data) + k * step * e, plane * e);
    return 1;
}

}  // namespace zvela
