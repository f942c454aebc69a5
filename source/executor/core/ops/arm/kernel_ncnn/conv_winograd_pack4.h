// Winograd kernels for 3x3 stride-1 dilation-1 convolutions on channel-aligned float32 tensors:
// with element pack 4 in, F(6,3) and F(4,3) with pack 4 out, F(6,3) with pack 1 out; with
// element pack 1 in and out, F(6,3).
//
// Each kernel computes one group of one image. `input` is the padded image (rank 4,
// {1, C_in, H, W}, aligned planes; C_in counts groups of 4 channels for pack 4 in, single
// channels for pack 1), `output` the group's output view ({1, C, H - 2, W - 2}; C counts groups
// of 4 channels for pack 4, single channels for pack 1).
// `weight` is the group's view of the model's pre-transformed weight: rank 3 {C_w, P, L} with
// dense channels, or rank 4 {1, C_w, P, L} with 16-byte aligned channels; P is the number of
// transform positions (64 or 36), L the row length in elements. `bias` may be null or have null
// data (zero bias). The kernels carve every region from `scratch` and allocate nothing.
//
// Answers 0; ZVELA_BAD_ARGUMENT with a critical line when `scratch_bytes` is below the kernel's
// need (nothing is written then), or with an error line when the weight view is too small for the
// convolution; otherwise the crop's status (always 0 for shapes the engine forms).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvela_types.h"

namespace zvela {

int conv_pack4_k3s1_winograd63(const Tensor* input, Tensor* output, const Tensor* weight,
                               const Tensor* bias, uint8_t* scratch, uint64_t scratch_bytes);
int conv_pack4_k3s1_winograd43(const Tensor* input, Tensor* output, const Tensor* weight,
                               const Tensor* bias, uint8_t* scratch, uint64_t scratch_bytes);
int conv_pack4to1_k3s1_winograd63(const Tensor* input, Tensor* output, const Tensor* weight,
                                  const Tensor* bias, uint8_t* scratch, uint64_t scratch_bytes);
int conv_pack1_k3s1_winograd63(const Tensor* input, Tensor* output, const Tensor* weight,
                               const Tensor* bias, uint8_t* scratch, uint64_t scratch_bytes);

// Scratch bytes each kernel touches for C_in input groups (pack 4) or channels (pack 1) and an
// output of `cout` groups (pack 4) or channels (pack 1) of outh x outw: the regions at their 4x
// spacing, the bordered output only when the output is not a whole number of tiles. Saturates
// instead of wrapping.
uint64_t conv_pack4_k3s1_winograd63_scratch(int64_t cin, int64_t cout, int64_t outh, int64_t outw);
uint64_t conv_pack4_k3s1_winograd43_scratch(int64_t cin, int64_t cout, int64_t outh, int64_t outw);
uint64_t conv_pack4to1_k3s1_winograd63_scratch(int64_t cin, int64_t cout, int64_t outh,
                                               int64_t outw);
uint64_t conv_pack1_k3s1_winograd63_scratch(int64_t cin, int64_t cout, int64_t outh, int64_t outw);

// The padded extents that take the F(4,3) tiles: there F(6,3) would pad most of a tile.
inline bool winograd43_extent(int64_t v) {
    return v <= 10 || (v >= 15 && v <= 18) || v == 21 || v == 22;
}
// Size rules of the list: F(4,3) when both padded extents take it, F(6,3) otherwise; the
// pack-4-to-1 pairing has only F(6,3).
inline bool winograd43_serves(int64_t padded_w, int64_t padded_h) {
    return winograd43_extent(padded_w) && winograd43_extent(padded_h);
}
inline bool winograd63_serves(int64_t padded_w, int64_t padded_h) {
    return !winograd43_serves(padded_w, padded_h);
}
inline bool winograd_any_size(int64_t, int64_t) { return true; }
// Pack 1 takes the Winograd tiles up to 120 x 120 padded; larger images run the direct kernel.
inline bool winograd63_pack1_serves(int64_t padded_w, int64_t padded_h) {
    return padded_w <= 120 && padded_h <= 120;
}

using WinogradKernel = int (*)(const Tensor* input, Tensor* output, const Tensor* weight,
                               const Tensor* bias, uint8_t* scratch, uint64_t scratch_bytes);

// One line of the family list (conv_winograd_kernels.def).
struct WinogradKernelEntry {
    const char* name;
    WinogradKernel kernel;
    int32_t key;        // kernel key of the geometry served: 3x3, stride 1, dilation 1
    int32_t in_pack;    // element pack of the input
    int32_t out_pack;   // element pack of the output
    int32_t tile;       // output tile edge: 6 for F(6,3), 4 for F(4,3)
    int32_t positions;  // transform positions, the weight view's P
    bool (*serves)(int64_t padded_w, int64_t padded_h);
    uint64_t (*scratch_bytes)(int64_t cin, int64_t cout, int64_t outh, int64_t outw);
};

constexpr int32_t kWinogradKey = 331111;

const WinogradKernelEntry* winograd_kernel_entries(size_t* count);

}  // namespace zvela
