// The attribute record of the transposed convolutions (ConvTranspose, QLinearDeConv): one packed
// little-endian record of 104 bytes in the node's attribute bytes. Index 0 of every per-axis array
// is the outermost spatial axis (the height of a 2-D convolution).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zvela {

struct DeconvAttr {
    uint32_t dilations[3];
    uint32_t kernel_shape[3];
    // Begins of the spatial axes, then their ends: 2-D is top, left, bottom, right.
    uint32_t pads[6];
    uint32_t output_padding[3];
    uint8_t unused0[12];
    uint32_t strides[3];
    uint32_t group;
    uint8_t unused1[2];
    uint8_t round_mode;  // quantised transposed convolution only
    uint8_t unused2[13];
};

// The whole record as the converter writes it, and the part every reader uses (through `group`).
constexpr size_t kDeconvAttrBytes = 104;
constexpr size_t kDeconvAttrReadBytes = 88;

static_assert(sizeof(DeconvAttr) == kDeconvAttrBytes, "DeconvAttr layout");
static_assert(offsetof(DeconvAttr, kernel_shape) == 12 && offsetof(DeconvAttr, pads) == 24,
              "DeconvAttr layout");
static_assert(offsetof(DeconvAttr, output_padding) == 48 && offsetof(DeconvAttr, strides) == 72,
              "DeconvAttr layout");
static_assert(offsetof(DeconvAttr, group) == 84 && offsetof(DeconvAttr, round_mode) == 90,
              "DeconvAttr layout");
static_assert(offsetof(DeconvAttr, group) + 4 == kDeconvAttrReadBytes, "DeconvAttr layout");

// The record copied out of the model bytes (which need not be 4-byte aligned); bytes past `size`
// read as zero.
inline DeconvAttr read_deconv_attr(const uint8_t* bytes, size_t size) {
    DeconvAttr a{};
    std::memcpy(&a, bytes, size < kDeconvAttrBytes ? size : kDeconvAttrBytes);
    return a;
}

}  // namespace zvela
