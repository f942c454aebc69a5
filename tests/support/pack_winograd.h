// Stores a plain [group x Cout][Cin][3][3] float weight in the transformed layouts the Winograd
// kernels read, as a model converter would: a group-leading rank-4 weight {group, C_w, P, L}
// (dense; also 16-byte aligned when a channel is a multiple of 16 bytes). Each weight channel is
// one block of output channels; its row r holds, per input channel (input group q and input lane
// l for pack 4), the block's V_r values, V rounded to float32 once from the double transform.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ops/arm/kernel_ncnn/conv_winograd_pack4.h"
#include "support/ref_winograd.h"

namespace zvt {

struct WinogradWeight {
    std::vector<float> data;
    std::vector<uint32_t> dims;  // {group, C_w, P, L}
    // Floats of one group.
    size_t group_floats() const { return size_t(dims[1]) * dims[2] * dims[3]; }
};

// Output blocks as (first output channel, width), one per weight channel.
using WinogradBlocks = std::vector<std::pair<int, int>>;

inline WinogradWeight pack_winograd(const WinogradMatrices& mx, const WinogradBlocks& blocks,
                                    const float* w, int cout, int cin, int group) {
    const int P = mx.n * mx.n;
    int widest = 1;
    for (const auto& b : blocks) widest = b.second > widest ? b.second : widest;
    const int L = widest * cin;
    WinogradWeight out;
    out.dims = {uint32_t(group), uint32_t(blocks.size()), uint32_t(P), uint32_t(L)};
    out.data.assign(size_t(group) * out.group_floats(), 0.0f);
    std::vector<double> V(static_cast<size_t>(P));
    for (int g = 0; g < group; ++g)
        for (size_t c = 0; c < blocks.size(); ++c) {
            const int first = blocks[c].first, width = blocks[c].second;
            float* chan = out.data.data() + g * out.group_floats() + c * size_t(P) * L;
            for (int j = 0; j < width; ++j)
                for (int i = 0; i < cin; ++i) {
                    const int o = g * cout + first + j;
                    winograd_kernel(mx, w + (size_t(o) * cin + i) * 9, V.data());
                    for (int r = 0; r < P; ++r)
                        chan[size_t(r) * L + i * width + j] = float(V[size_t(r)]);
                }
        }
    return out;
}

// Pack 4 to 4: output groups in pairs (8 channels), the odd last group alone.
inline WinogradBlocks winograd_pairs(int cout) {
    WinogradBlocks b;
    const int groups = cout / 4;
    for (int c = 0; c < groups / 2; ++c) b.push_back({8 * c, 8});
    if (groups % 2) b.push_back({4 * (groups - 1), 4});
    return b;
}

// Pack 4 to 1 and pack 1: blocks of 8 channels, then one of 4, then single channels.
inline WinogradBlocks winograd_eights(int cout) {
    WinogradBlocks b;
    int n = 0;
    for (; n + 8 <= cout; n += 8) b.push_back({n, 8});
    if (n + 4 <= cout) b.push_back({n, 4}), n += 4;
    for (; n < cout; ++n) b.push_back({n, 1});
    return b;
}

// `cout` and `cin` count channels of one group; w holds group x cout filters.
inline WinogradWeight pack_winograd63_pack4(const float* w, int cout, int cin, int group) {
    return pack_winograd(winograd63(), winograd_pairs(cout), w, cout, cin, group);
}
inline WinogradWeight pack_winograd43_pack4(const float* w, int cout, int cin, int group) {
    return pack_winograd(winograd43(), winograd_pairs(cout), w, cout, cin, group);
}
inline WinogradWeight pack_winograd63_pack4to1(const float* w, int cout, int cin, int group) {
    return pack_winograd(winograd63(), winograd_eights(cout), w, cout, cin, group);
}

inline WinogradWeight pack_winograd63_pack1(const float* w, int cout, int cin, int group) {
    return pack_winograd(winograd63(), winograd_eights(cout), w, cout, cin, group);
}

using WinogradPacker = WinogradWeight (*)(const float*, int, int, int);

// The packer of a kernel of the family list, by the kernel's name; null for an unknown name.
inline WinogradPacker winograd_packer(const char* kernel) {
    struct Line {
        const char* name;
        WinogradPacker pack;
    };
#define ZV_WINOGRAD_KERNEL(fn, in_pack, out_pack, tile, positions, serves, scratch, packer) \
    {#fn, &packer},
    static const Line lines[] = {
#include "ops/arm/kernel_ncnn/conv_winograd_kernels.def"
    };
#undef ZV_WINOGRAD_KERNEL
    for (const Line& l : lines)
        if (std::strcmp(l.name, kernel) == 0) return l.pack;
    return nullptr;
}

}  // namespace zvt
