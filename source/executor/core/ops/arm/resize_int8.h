// Bilinear resampling of the last two axes of a rank-4 int8 tensor in 32.32 fixed point.
#pragma once

#include <cstdint>
#include <vector>

#include "zvela_types.h"

namespace zvela {

struct ResizeInt8Coeff {
    int32_t index;    // left input column
    uint32_t weight;  // weight of the right column, 15 bits
};

// One entry per output position of an axis of L_in inputs and L_out outputs.
std::vector<ResizeInt8Coeff> resize_int8_coeffs(int32_t L_in, int32_t L_out);

// Writes all N x C planes of oh x ow bytes; ih and iw must be at least 1 when oh and ow are not 0.
void resize_int8_linear(uint8_t* Y, const int8_t* X, int32_t N, int32_t C, int32_t ih, int32_t iw,
                        int32_t oh, int32_t ow);

// 0 on success; ZVELA_UNSUPPORTED_KEY_OR_TYPE for a rank other than 4, a non-int8 tensor or a Y
// whose first two axes differ from X's; ZVELA_SHAPE_DISAGREES for an empty input plane with a
// non-empty output.
int resize_int8_arm(const Tensor* X, Tensor* Y);

}  // namespace zvela
