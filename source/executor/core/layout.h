// Layout codes of a runtime tensor and the one rule for how many bytes its storage spans.
#pragma once

#include <cstdint>

namespace zvela {

struct Tensor;

enum LayoutCode : uint8_t {
    kLayoutNCHW = 0,
    kLayoutNHWC = 1,
    // Channels grouped in blocks of 4: the channel count is padded to a multiple of 4.
    kLayoutC4 = 4,
    kLayoutC4Alt = 6,
    // A matrix already packed into zblas GEMM panels; the packing routines write 0x41.
    kLayoutPackedBit = 0x40,
    kLayoutPacked = 0x41,
};

inline constexpr bool is_channel_grouped(uint32_t layout) { return (layout & ~2u) == 4; }
inline constexpr bool is_gemm_packed(uint32_t layout) { return (layout & kLayoutPackedBit) != 0; }

// Bytes of one stored element: the element-size byte, else the type width times the pack (an
// absent pack reads as 1).
uint64_t stored_element_bytes(const Tensor* t);

// Bytes a tensor's storage spans: stored elements of stored_element_bytes each, aligned channel
// planes of a channel-aligned rank-4 tensor, grouped channel counts rounded up to 4. The loader
// bounds every tensor by this, so a kernel may touch exactly these bytes. Saturates at UINT64_MAX,
// so a size check against it fails instead of wrapping.
uint64_t tensor_span_bytes(const Tensor* t);

// Whether the record's pack, element-size byte and channel-aligned flag agree with each other and
// with its element type; `why` receives a short reason when they do not.
bool element_record_consistent(const Tensor* t, const char** why);

}  // namespace zvela
