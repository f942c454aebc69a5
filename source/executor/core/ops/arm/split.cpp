/*
 * Copies consecutive slices of a tensor along one axis into separate outputs. split_sizes settles
 * the extent of each piece, and split_arm then copies one contiguous run per outer index for each
 * output.
 */
#include "ops/arm/split.h"

#include "log.h"
#include "ops/data_movement.h"

namespace zvela {

std::vector<uint32_t> split_sizes(const SplitAttr& attr, uint32_t D, int n_out) {
    if (n_out < 1) return {};
    // Without explicit sizes, an extent of 12 over 3 outputs gives 4, 4, 4.
    if (attr.sizes.empty()) return std::vector<uint32_t>(n_out, D / static_cast<uint32_t>(n_out));
    if (attr.sizes.size() != static_cast<size_t>(n_out)) {
        ZV_ERROR("Split: {} sizes for {} outputs", attr.sizes.size(), n_out);
        return {};
    }
    std::vector<uint32_t> s;
    uint64_t sum = 0;
    for (int32_t v : attr.sizes) {
        if (v < 0) break;
        s.push_back(static_cast<uint32_t>(v));
        sum += static_cast<uint32_t>(v);
    }
    // A shorter s means a negative size stopped the loop. The 64-bit sum keeps large sizes from
    // wrapping past the test; a sum below D is accepted and the rest of the axis is not copied.
    if (s.size() != attr.sizes.size() || sum > D) {
        ZV_ERROR("Split: sizes do not fit an extent of {}", D);
        return {};
    }
    return s;
}

int split_arm(const Tensor* x, Tensor* const* outputs, int n_out, const SplitAttr& attr) {
    const int r = static_cast<int>(x->shape.rank);
    const int axis = r > kMaxRank ? -1 : resolve_axis(attr.axis, r, "Split");
    if (axis < 0) return ZVELA_AXIS_OUT_OF_RANGE;
    const uint64_t outer = shape_count_range(&x->shape, 0, axis);
    const uint64_t inner = shape_count_range(&x->shape, axis + 1, r);
    const uint32_t D = x->shape.dims[axis];
    const std::vector<uint32_t> sizes = split_sizes(attr, D, n_out);
    if (sizes.empty()) return ZVELA_SHAPE_DISAGREES;
    if (outer == 0) return 0;

    const uint32_t w = in_type_table(x->dtype) ? static_cast<uint32_t>(dtype_width(x->dtype)) : 0;
    if (w == 0) {
        ZV_FATAL_TYPE(x->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    // All outputs are checked before the first copy, so a piece that does not fit leaves every
    // output unwritten.
    for (int k = 0; k < n_out; ++k)
        if (const int rc = check_fits(outputs[k], outer * sizes[k] * inner * w, "Split")) return rc;

    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    uint64_t acc = 0;
    for (int k = 0; k < n_out; ++k) {
        const uint64_t run = sizes[k] * inner * w;
        uint8_t* dst = static_cast<uint8_t*>(outputs[k]->data);
        if (run)
            for (uint64_t j = 0; j < outer; ++j)
                std::memmove(dst + j * run, src + ((j * D + acc) * inner) * w, run);
        acc += sizes[k];
    }
    return 0;
}

}  // namespace zvela
