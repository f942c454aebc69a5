/*
 * Interleaves the channel groups of a 4-D tensor by copying raw units of bytes. After the checks,
 * y takes over x's shape, type and scale, and both supported axes reduce to the same loop,
 * differing only in unit size and number of runs.
 */
#include "ops/arm/shufflechannel.h"

#include "ops/data_movement.h"

namespace zvela {

int shufflechannel_arm(const Tensor* x, Tensor* y, uint32_t group, int32_t axis) {
    if (axis != 1 && axis != 3) {
        // This refusal alone changes y's shape, type and scale; the later ones return before those
        // are assigned.
        y->shape = x->shape;
        y->dtype = x->dtype;
        y->scale = x->scale;
        ZV_FATAL("Unsupported axis!");
        return ZVELA_AXIS_OUT_OF_RANGE;
    }
    if (x->shape.rank != 4) {
        ZV_ERROR("ShuffleChannel: rank {} input, a 4-D tensor is needed", x->shape.rank);
        return ZVELA_BAD_ARGUMENT;
    }
    const uint64_t d0 = x->shape.dims[0], d1 = x->shape.dims[1], d2 = x->shape.dims[2],
                   d3 = x->shape.dims[3];
    const uint64_t extent = axis == 1 ? d1 : d3;
    // A group that does not divide the extent would leave output channels unwritten.
    if (group == 0 || extent % group != 0) {
        ZV_ERROR("ShuffleChannel: group {} does not divide an extent of {}", group, extent);
        return ZVELA_BAD_ARGUMENT;
    }
    const uint64_t w = dtype_width(x->dtype);
    if (w == 0) {
        ZV_ERROR("ShuffleChannel: element type {} has no width", x->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const uint64_t total = d0 * d1 * d2 * d3;
    if (const int rc = check_fits(x, total * w, "ShuffleChannel")) return rc;
    if (const int rc = check_fits(y, total * w, "ShuffleChannel")) return rc;
    y->shape = x->shape;
    y->dtype = x->dtype;
    y->scale = x->scale;

    // An extent of 6 in 2 groups gives cpg 3, and units 0 1 2 3 4 5 come out as 0 3 1 4 2 5.
    const uint64_t cpg = extent / group;
    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    // One moved unit: a plane for axis 1, an element for axis 3; `runs` units of `extent` each.
    const uint64_t unit = (axis == 1 ? d2 * d3 : 1) * w;
    // For float32, {1, 6, 2, 2} on axis 1 is 1 run of 16-byte units, while {1, 2, 2, 6} on axis 3
    // is 4 runs of 4-byte units.
    const uint64_t runs = axis == 1 ? d0 : d0 * d1 * d2;
    // x and y must not share storage unless group is 1 or the extent: in the example above, unit 1
    // is written over unit 2 before unit 2 has been read.
    for (uint64_t r = 0; r < runs; ++r) {
        const uint8_t* s = src + r * extent * unit;
        uint8_t* d = dst + r * extent * unit;
        for (uint64_t g = 0; g < group; ++g)
            for (uint64_t i = 0; i < cpg; ++i)
                std::memmove(d + (i * group + g) * unit, s + (g * cpg + i) * unit, unit);
    }
    return 0;
}

}  // namespace zvela
