// Codes shared by the GEMM library's packers, drivers and kernels.
#pragma once

#include <cstdint>

namespace zvela {

// Requantisation selector of the output stages, the int8 GEMM and linalg_gemm (i32 or u8
// argument); each names the values it accepts.
enum QuantType : int32_t {
    kQuantTypeShift = 0,      // power of two: the scales are base-2 exponents
    kQuantTypeRint = 1,       // multiplier, rounded
    kQuantTypeRint3 = 3,      // multiplier, rounded (as 1 where both are accepted)
    kQuantTypeFloorHalf = 4,  // multiplier, floor(v * M + 0.5)
    kQuantTypeNone = 100,     // no requantisation
};

// Which output dimension a bias vector runs along (i32 argument).
enum BiasLayout : int32_t {
    kBiasPerRow = 0,     // M values, bias[i] added to row i
    kBiasPerColumn = 1,  // N values, bias[j] added to column j
};

// Activation applied after the bias (u8 argument); other values apply none.
enum GemmActivation : uint8_t {
    kGemmActNone = 0,
    kGemmActRelu = 1,
    kGemmActLeakyRelu = 2,  // max(v, slope * v)
};

// Panel layout a packer writes (i32 argument of every packer).
enum PackedLayoutFlag : int32_t {
    kVectorMatrixLayout = 0,  // read by the one-row kernels: four steps per panel index
    kGemmPanelLayout = 1,     // read by the blocked tiles: k-major
};

// Leaky ReLU slope the front door hands to the kernels.
constexpr float kGemmLeakySlope = 0.125f;

}  // namespace zvela
