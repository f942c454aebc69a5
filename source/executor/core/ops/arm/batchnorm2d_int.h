// BatchNorm2dInt kernels: a * w[c] + b[c] per channel of an int8 tensor, requantised to int8, in
// the two-step float forms (modes 0 and 3), the one-step float form (mode 5) and the bit-exact
// fixed-point form (mode 6).
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// The first floats of inputs 5 to 9.
struct BnIntScales {
    float s5;      // scale of b in modes 0 and 3
    float s6;      // output scale
    float s7;      // scale of the intermediate int8 product in modes 0 and 3
    float s8, s9;  // a * w is at scale s8 * s9
};

// Elements in order; element i belongs to channel (i / plane) mod C.
struct BnIntGeometry {
    uint64_t count, plane;
    uint32_t channels;
};

// The float modes as data: the dispatch, the tests and the benchmark read this list.
struct BnIntMode {
    uint8_t mode;
    const char* name;
    int (*run)(const int8_t* x, const BnIntGeometry& g, const int8_t* w, const int32_t* b,
               int8_t* y, const BnIntScales& s);
};
extern const BnIntMode kBnIntModes[];
extern const int kBnIntModeCount;

// Mode 0: t = sat8(round_away(a * w * M1)), y = sat8(round_away(t * M2 + b * M3)) with
// M1 = s7 / (s8 * s9), M2 = s6 / s7, M3 = s6 / s5; mode 3 rounds half to even.
int batchnorm2d_int_mode0(const int8_t* x, const BnIntGeometry& g, const int8_t* w,
                          const int32_t* b, int8_t* y, const BnIntScales& s);
int batchnorm2d_int_mode3(const int8_t* x, const BnIntGeometry& g, const int8_t* w,
                          const int32_t* b, int8_t* y, const BnIntScales& s);
// Mode 5: y = sat8(rint((a * w + b) * s6 / (s9 * s8))).
int batchnorm2d_int_mode5(const int8_t* x, const BnIntGeometry& g, const int8_t* w,
                          const int32_t* b, int8_t* y, const BnIntScales& s);

// Mode 6 on dense [batch, channels, height, width] planes: nominally clamp(floor((a * w + b) *
// s6 / (s8 * s9)), -128, 127) in fixed-point steps. 10001 when the output multiplier gives a
// shift outside 1..29 (nothing written).
int batchnorm2d_int8_neon(const int8_t* x, int8_t* y, const int8_t* w, const int32_t* b,
                          int32_t width, int32_t height, int32_t channels, int32_t batch, float s9,
                          float s8, float s6);

}  // namespace zvela
