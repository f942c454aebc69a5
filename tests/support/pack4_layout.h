// Plain NCHW float tensors to and from channel-aligned storage with element pack 4 (channel
// 4g + l in lane l of stored channel g, each plane of g starting on a 16-byte step) or element
// pack 1 (one float per pixel, planes on 16-byte steps). Written element by element, without the
// library's packing kernels, so a converted tensor is an independent check of what a kernel reads
// and writes. A channel count that is not a multiple of the pack is padded with zero channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "channel_layout.h"
#include "zvela_types.h"

namespace zvt {

// A rank-4 channel-aligned float tensor owning its storage: dims {n, groups, h, w}, element pack
// 1 or 4. `slack` spare bytes after the last plane let tests catch writes past the span.
struct AlignedTensor {
    zvela::Tensor t{};
    std::vector<float> buf;
    uint32_t n = 0, groups = 0, h = 0, w = 0, pack = 1;
    uint64_t cstep = 0;  // in stored elements

    float* plane(uint32_t image, uint32_t g) {
        return buf.data() + (size_t(image) * groups + g) * cstep * pack;
    }
    const float* plane(uint32_t image, uint32_t g) const {
        return buf.data() + (size_t(image) * groups + g) * cstep * pack;
    }
    // Floats the stored planes span (the record's tensor span).
    size_t span_floats() const { return size_t(n) * groups * cstep * pack; }
};

// Element-pack-4 channel groups of c channels.
inline uint32_t pack4_groups(uint32_t c) { return (c + 3) / 4; }

// An empty (zero-filled) channel-aligned tensor; `fill` initialises every float, slack included.
inline AlignedTensor aligned_tensor(uint32_t pack, uint32_t n, uint32_t groups, uint32_t h,
                                    uint32_t w, float fill = 0.0f, size_t slack_floats = 16) {
    AlignedTensor a;
    a.n = n;
    a.groups = groups;
    a.h = h;
    a.w = w;
    a.pack = pack;
    const uint32_t es = 4 * pack;
    a.cstep = zvela::aligned_cstep(w, h, es);
    a.buf.assign(a.span_floats() + slack_floats, fill);
    a.t.dtype = 1;  // float32
    a.t.name = "aligned";
    a.t.shape.rank = 4;
    a.t.shape.dims[0] = n;
    a.t.shape.dims[1] = groups;
    a.t.shape.dims[2] = h;
    a.t.shape.dims[3] = w;
    a.t.pack = static_cast<uint8_t>(pack);
    a.t.elem_size = static_cast<uint8_t>(es);
    a.t.aligned = 1;
    a.t.data = a.buf.data();
    return a;
}

// Dense [n][c][h][w] floats into channel-aligned storage of element pack 1 or 4. Padding
// channels and every plane's alignment tail hold `tail` (0 by default).
inline AlignedTensor nchw_to_aligned(const float* src, uint32_t pack, uint32_t n, uint32_t c,
                                     uint32_t h, uint32_t w, float tail = 0.0f) {
    const uint32_t groups = pack == 4 ? pack4_groups(c) : c;
    AlignedTensor a = aligned_tensor(pack, n, groups, h, w, tail);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t ch = 0; ch < c; ++ch) {
            float* dst = a.plane(i, ch / pack) + ch % pack;
            const float* s = src + (size_t(i) * c + ch) * h * w;
            for (size_t p = 0; p < size_t(h) * w; ++p) dst[p * pack] = s[p];
        }
    return a;
}

inline AlignedTensor nchw_to_pack4(const std::vector<float>& src, uint32_t n, uint32_t c,
                                   uint32_t h, uint32_t w) {
    return nchw_to_aligned(src.data(), 4, n, c, h, w);
}

// The first c channels of a channel-aligned float tensor of element pack 1 or 4, read from its
// record (dims, pack, data), as dense [n][c][h][w] floats.
inline std::vector<float> aligned_to_nchw(const zvela::Tensor& t, uint32_t c) {
    const uint32_t n = t.shape.dims[0], h = t.shape.dims[2], w = t.shape.dims[3];
    const uint32_t pack = t.pack == 0 ? 1 : t.pack, groups = t.shape.dims[1];
    const uint64_t cstep = zvela::aligned_cstep(w, h, 4u * pack);
    std::vector<float> out(size_t(n) * c * h * w);
    const float* base = static_cast<const float*>(t.data);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t ch = 0; ch < c && ch / pack < groups; ++ch) {
            const float* s = base + (size_t(i) * groups + ch / pack) * cstep * pack + ch % pack;
            float* d = out.data() + (size_t(i) * c + ch) * h * w;
            for (size_t p = 0; p < size_t(h) * w; ++p) d[p] = s[p * pack];
        }
    return out;
}

// Raw channel-aligned bytes (as zGetOutput hands them) under the given dims and pack.
inline std::vector<float> aligned_bytes_to_nchw(const void* data, uint32_t pack, uint32_t n,
                                                uint32_t groups, uint32_t h, uint32_t w,
                                                uint32_t c) {
    zvela::Tensor t{};
    t.shape.rank = 4;
    t.shape.dims[0] = n;
    t.shape.dims[1] = groups;
    t.shape.dims[2] = h;
    t.shape.dims[3] = w;
    t.pack = static_cast<uint8_t>(pack);
    t.data = const_cast<void*>(data);
    return aligned_to_nchw(t, c);
}

// Bytes of a channel-aligned float tensor of that shape.
inline uint64_t aligned_bytes(uint32_t pack, uint32_t n, uint32_t groups, uint32_t h, uint32_t w) {
    return uint64_t(n) * groups * zvela::aligned_cstep(w, h, 4u * pack) * 4u * pack;
}

}  // namespace zvt
