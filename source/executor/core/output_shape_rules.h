// Output shapes of the windowed, matrix and reducing operators, shared so that every operator of a
// family infers alike. Each rule writes only the output ShapeBlock and returns a status.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Windowed rules take rank 3 to 5 inputs (N, C, spatial...). Arrays hold one entry per spatial
// axis, except pads: all begins, then all ends.
int pool_output_shape(const uint32_t* kernel_shape, const uint32_t* strides, const uint32_t* pads,
                      uint8_t ceil_mode, const ShapeBlock* in, ShapeBlock* out);
int conv_output_shape(const uint32_t* strides, const uint32_t* pads, const uint32_t* dilations,
                      uint32_t group, const ShapeBlock* in, const ShapeBlock* weight,
                      ShapeBlock* out);
int deconv_output_shape(const uint32_t* strides, const uint32_t* pads, const uint32_t* dilations,
                        const uint32_t* output_padding, uint32_t group, const ShapeBlock* in,
                        const ShapeBlock* weight, ShapeBlock* out);

int matmul_output_shape(const ShapeBlock* a, const ShapeBlock* b, uint8_t trans_a, uint8_t trans_b,
                        ShapeBlock* out);
int arg_reduce_output_shape(uint8_t keepdims, int32_t axis, const ShapeBlock* in, ShapeBlock* out);
int reduce_output_shape(uint8_t keepdims, const int32_t* axes, int32_t axis_count,
                        const ShapeBlock* in, ShapeBlock* out);

}  // namespace zvela
