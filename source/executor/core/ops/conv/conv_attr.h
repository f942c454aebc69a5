// The attribute record of the convolution operators (Conv, QLinearConv, QLinearConvF32): one
// packed little-endian record of 78 bytes in the node's attribute bytes. Index 0 of every
// per-axis array is the outermost spatial axis (the height of a 2-D convolution).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zvela {

struct ConvAttr {
    uint32_t dilations[3];
    uint32_t kernel_shape[3];
    // Begins of the spatial axes, then their ends: 2-D is top, left, bottom, right.
    uint32_t pads[6];
    uint32_t strides[3];
    uint32_t group;
    // Non-zero in records the plain-layout paths do not pre-pack for.
    int16_t plain_guard;
    uint8_t round_mode;  // quantised convolution only
    uint8_t activation;  // quantised convolution only
    uint8_t unused[8];
    // 0 none, 1 ReLU, 2 leaky ReLU with slope 0.125, applied after the bias.
    uint8_t gemm_activation;
    uint8_t no_prepack;
};

// Bytes of the record a float Conv reads; the struct itself carries tail padding.
constexpr size_t kConvAttrBytes = 78;

static_assert(offsetof(ConvAttr, kernel_shape) == 12 && offsetof(ConvAttr, pads) == 24,
              "ConvAttr layout");
static_assert(offsetof(ConvAttr, strides) == 48 && offsetof(ConvAttr, group) == 60,
              "ConvAttr layout");
static_assert(offsetof(ConvAttr, plain_guard) == 64 && offsetof(ConvAttr, round_mode) == 66,
              "ConvAttr layout");
static_assert(offsetof(ConvAttr, activation) == 67 && offsetof(ConvAttr, gemm_activation) == 76,
              "ConvAttr layout");
static_assert(offsetof(ConvAttr, no_prepack) == kConvAttrBytes - 1, "ConvAttr layout");

// The record copied out of the model bytes (which need not be 4-byte aligned); `bytes` must hold
// at least kConvAttrBytes.
inline ConvAttr read_conv_attr(const uint8_t* bytes) {
    ConvAttr a{};
    std::memcpy(&a, bytes, kConvAttrBytes);
    return a;
}

}  // namespace zvela
