// Channel-packed int8 tensors and the pre-packed weights of the channel-packed int8 convolution,
// written element by element from plain NCHW data (no library kernel involved), so a converted
// tensor is an independent check of what the kernels read and write.
//
// Tensors: rank 4, channel-aligned, element pack 8 when the channel count is a multiple of 8 and
// 1 otherwise (or a pack the test forces); channel 8g + l sits in lane l of stored group g.
//
// Weights: one record [1, blocks, 1, bytes per block], element pack 1, channel-aligned, so block
// b starts at b x (bytes rounded up to 16). Each block holds its K steps: for an input pack of 8,
// per input group, per tap, 8 lanes; for an input pack of 1, per run of 8 channels per tap 8
// lanes, then per tap the next 4 channels when 4 or more remain, then per remaining channel per
// tap 1 lane. A four-output block stores a step of L lanes as byte L * i + j = output i, lane j;
// a one-output block (after the four-output ones, accumulator pack 1 only) as byte j.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "channel_layout.h"
#include "support/ref_qconv_packed.h"
#include "zvela_types.h"

namespace zvt {

inline uint32_t qpack_of(uint32_t channels) { return channels % 8 == 0 ? 8 : 1; }

struct PackedI8 {
    zvela::Tensor t{};
    std::vector<int8_t> buf;
    uint32_t n = 0, channels = 0, h = 0, w = 0, pack = 1;
    uint64_t cstep = 0;  // stored elements per plane

    uint32_t groups() const { return channels / pack; }
    size_t span() const { return size_t(n) * groups() * cstep * pack; }
};

// An int8 packed tensor filled with `fill` (the slack after the span too).
inline PackedI8 packed_i8(uint32_t n, uint32_t channels, uint32_t h, uint32_t w, uint32_t pack,
                          int8_t fill = 0, size_t slack = 64) {
    PackedI8 p;
    p.n = n, p.channels = channels, p.h = h, p.w = w, p.pack = pack;
    p.cstep = zvela::aligned_cstep(w, h, pack);
    p.buf.assign(p.span() + slack, fill);
    zvela::Tensor& t = p.t;
    t.dtype = 3;  // int8
    t.name = "packed";
    t.shape.rank = 4;
    t.shape.dims[0] = n, t.shape.dims[1] = channels / pack, t.shape.dims[2] = h,
    t.shape.dims[3] = w;
    t.pack = uint8_t(pack);
    t.elem_size = uint8_t(pack);
    t.aligned = 1;
    t.data = p.buf.data();
    return p;
}

inline PackedI8 pack_nchw_i8(const std::vector<int8_t>& v, uint32_t n, uint32_t c, uint32_t h,
                             uint32_t w, uint32_t pack) {
    PackedI8 p = packed_i8(n, c, h, w, pack);
    const std::vector<int8_t> b =
        ref_to_packed<int8_t>(v, int(n), int(c), uint64_t(h) * w, int(pack));
    std::copy(b.begin(), b.end(), p.buf.begin());
    return p;
}

inline std::vector<int8_t> unpack_nchw_i8(const PackedI8& p) {
    return ref_from_packed<int8_t>(p.buf, int(p.n), int(p.channels), uint64_t(p.h) * p.w,
                                   int(p.pack));
}

struct PackedWeight {
    zvela::Tensor t{};
    std::vector<int8_t> buf;
    uint32_t blocks = 0, block_bytes = 0;
};

// The K steps of `cin` channels with element pack `in_pack`: first channel and lane count.
struct KStep {
    uint32_t c0, lanes;
};
inline std::vector<KStep> qconv_k_runs(uint32_t cin, uint32_t in_pack) {
    std::vector<KStep> runs;
    uint32_t c = 0;
    if (in_pack == 8) {
        for (; c < cin; c += 8) runs.push_back({c, 8});
        return runs;
    }
    for (; c + 8 <= cin; c += 8) runs.push_back({c, 8});
    if (cin - c >= 4) runs.push_back({c, 4}), c += 4;
    for (; c < cin; ++c) runs.push_back({c, 1});
    return runs;
}

// w: plain [groups * cout_g][cin_g][kh][kw]. The blocks of every group follow each other; group g
// reads its own with the K order of in_pack and its outputs in blocks by acc_pack.
inline PackedWeight pack_qconv_weight(const std::vector<int8_t>& w, uint32_t groups,
                                      uint32_t cout_g, uint32_t cin_g, uint32_t kh, uint32_t kw,
                                      uint32_t in_pack, uint32_t acc_pack) {
    const uint32_t maxk = kh * kw;
    const std::vector<KStep> runs = qconv_k_runs(cin_g, in_pack);
    uint32_t step_lanes = 0;
    for (const KStep& r : runs) step_lanes += r.lanes;
    const uint32_t four = acc_pack == 4 ? cout_g / 4 : cout_g / 4,
                   singles = acc_pack == 4 ? 0 : cout_g % 4;
    PackedWeight p;
    p.blocks = four + singles;
    p.block_bytes = 4 * step_lanes * maxk;
    const uint64_t bstep = zvela::align_size(p.block_bytes, 16);
    p.buf.assign(size_t(groups) * p.blocks * bstep + 16, 0);
    auto wv = [&](uint32_t o, uint32_t c, uint32_t t) {
        return w[(size_t(o) * cin_g + c) * maxk + t];
    };
    for (uint32_t g = 0; g < groups; ++g)
        for (uint32_t b = 0; b < p.blocks; ++b) {
            int8_t* d = p.buf.data() + (size_t(g) * p.blocks + b) * bstep;
            const bool single = b >= four;
            const uint32_t o0 = g * cout_g + (single ? 4 * four + (b - four) : 4 * b);
            const uint32_t outs = single ? 1 : 4;
            for (const KStep& r : runs)
                for (uint32_t t = 0; t < maxk; ++t)
                    for (uint32_t i = 0; i < outs; ++i)
                        for (uint32_t j = 0; j < r.lanes; ++j) *d++ = wv(o0 + i, r.c0 + j, t);
        }
    zvela::Tensor& t = p.t;
    t.dtype = 3;
    t.name = "weight";
    t.shape.rank = 4;
    t.shape.dims[0] = 1, t.shape.dims[1] = groups * p.blocks, t.shape.dims[2] = 1,
    t.shape.dims[3] = p.block_bytes;
    t.pack = 1;
    t.elem_size = 1;
    t.aligned = 1;
    t.data = p.buf.data();
    return p;
}

}  // namespace zvt
