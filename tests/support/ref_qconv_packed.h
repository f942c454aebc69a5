// References of the channel-packed int8 convolution: the requantisation kinds element by
// element, the channel-aligned int8 and int32 image layouts (pack 8 or 1 for int8, 8, 4 or 1 for
// the int32 sums) and the depthwise weight packers.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zvt {

// Bytes of one 16-byte-aligned channel plane of hw elements of e bytes.
inline uint64_t ref_plane_bytes(uint64_t hw, uint64_t e) { return (hw * e + 15) / 16 * 16; }

// The shift count of kind 0: log2 of M, ties away from zero, held within [-31, 31].
inline int ref_packed_shift(float m) {
    float l = std::round(std::log2f(m));
    if (std::isnan(l)) return 0;
    return l > 31 ? 31 : (l < -31 ? -31 : int(l));
}

inline int8_t ref_sat8(int64_t v) { return int8_t(v > 127 ? 127 : (v < -128 ? -128 : v)); }

// One int32 sum (bias included) to int8: kind 0 shifts (a left shift saturates), kind 4 floor(v * M
// + 0.5) fused, every other kind rounds float(v) * M half to even.
inline int8_t ref_packed_requant(int32_t v, int kind, float m) {
    if (kind == 0) {
        const int s = ref_packed_shift(m);
        if (s >= 0) return ref_sat8(int64_t(v) * (int64_t(1) << s));
        return ref_sat8((int64_t(v) + (int64_t(1) << (-s - 1))) >> -s);
    }
    const float f = float(v);
    const float r = kind == 4 ? std::floor(std::fma(f, m, 0.5f)) : std::nearbyint(f * m);
    if (std::isnan(r)) return 0;
    return ref_sat8(r >= 128.0f ? 128 : (r <= -129.0f ? -129 : int64_t(r)));
}

// Channel c, position i of a channel-aligned image of `pack` lanes per element, e bytes per lane:
// the element index (in lanes) from the data start.
inline uint64_t ref_packed_index(int c, uint64_t i, int pack, uint64_t hw, uint64_t e) {
    const uint64_t step = ref_plane_bytes(hw, pack * e) / e;  // lanes per plane
    return uint64_t(c / pack) * step + i * pack + uint64_t(c % pack);
}

// NCHW planes (C x hw per image, N images) into channel-aligned storage with `pack` lanes.
template <class T>
std::vector<T> ref_to_packed(const std::vector<T>& v, int N, int C, uint64_t hw, int pack,
                             T fill = T(0)) {
    const uint64_t image =
        uint64_t((C + pack - 1) / pack) * ref_plane_bytes(hw, pack * sizeof(T)) / sizeof(T);
    std::vector<T> o(image * N, fill);
    for (int n = 0; n < N; ++n)
        for (int c = 0; c < C; ++c)
            for (uint64_t i = 0; i < hw; ++i)
                o[n * image + ref_packed_index(c, i, pack, hw, sizeof(T))] =
                    v[(uint64_t(n) * C + c) * hw + i];
    return o;
}

template <class T>
std::vector<T> ref_from_packed(const std::vector<T>& p, int N, int C, uint64_t hw, int pack) {
    const uint64_t image =
        uint64_t((C + pack - 1) / pack) * ref_plane_bytes(hw, pack * sizeof(T)) / sizeof(T);
    std::vector<T> o(uint64_t(N) * C * hw);
    for (int n = 0; n < N; ++n)
        for (int c = 0; c < C; ++c)
            for (uint64_t i = 0; i < hw; ++i)
                o[(uint64_t(n) * C + c) * hw + i] =
                    p[n * image + ref_packed_index(c, i, pack, hw, sizeof(T))];
    return o;
}

// A depthwise weight as the channel-packed int8 kernels read it, from the plain [C][taps] one:
// pack 8 stores group g's taps from byte g * taps * 8, tap t as 8 bytes (lane l channel 8g + l);
// pack 1 is the plain weight itself.
inline std::vector<int8_t> ref_pack_dw_int8_weight(const std::vector<int8_t>& plain, int C,
                                                   int taps, int pack) {
    if (pack == 1) return plain;
    const int groups = (C + pack - 1) / pack;
    std::vector<int8_t> o(size_t(groups) * taps * pack, 0);
    for (int c = 0; c < C; ++c)
        for (int t = 0; t < taps; ++t)
            o[(size_t(c / pack) * taps + t) * pack + c % pack] = plain[size_t(c) * taps + t];
    return o;
}

}  // namespace zvt
