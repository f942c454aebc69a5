// Split's kernel: cuts one tensor along an axis into consecutive pieces, one per output.
#pragma once

#include <cstdint>
#include <vector>

#include "zvela_types.h"

namespace zvela {

struct SplitAttr {
    int32_t axis;
    std::vector<int32_t> sizes;  // empty: equal pieces over the outputs
};

// Writes outputs[0 .. n_out-1]; ZVELA_AXIS_OUT_OF_RANGE for a bad axis, ZVELA_SHAPE_DISAGREES when
// the sizes do not match the outputs or the extent or a piece does not fit its output,
// ZVELA_NOT_SUPPORTED for an unsupported type.
int split_arm(const Tensor* x, Tensor* const* outputs, int n_out, const SplitAttr& attr);

// Extent of each piece along the axis of extent D, or an empty list when the sizes disagree.
std::vector<uint32_t> split_sizes(const SplitAttr& attr, uint32_t D, int n_out);

}  // namespace zvela
