// Arithmetic of channel-aligned storage: every channel plane of a rank-4 tensor starts on a
// 16-byte step, so kernels can walk each plane with whole vectors.
#pragma once

#include <cstdint>

namespace zvela {

// v rounded up to a multiple of n (a power of two).
inline uint64_t align_size(uint64_t v, int32_t n) {
    return (v + static_cast<uint64_t>(n) - 1) & static_cast<uint64_t>(-static_cast<int64_t>(n));
}

// Stored elements of e bytes from one aligned channel plane of w x h elements to the next.
inline uint64_t aligned_cstep(uint64_t w, uint64_t h, uint64_t e) {
    return e == 0 ? 0 : align_size(w * h * e, 16) / e;
}

inline uint8_t* channel_ptr(void* base, int32_t c, uint64_t cstep, int32_t e) {
    return static_cast<uint8_t*>(base) +
           static_cast<int64_t>(c) * static_cast<int64_t>(cstep) * static_cast<int64_t>(e);
}

inline const uint8_t* channel_ptr(const void* base, int32_t c, uint64_t cstep, int32_t e) {
    return channel_ptr(const_cast<void*>(base), c, cstep, e);
}

}  // namespace zvela
