/*
 * Expands a tensor of indices into one-hot form along a new axis. The off and on values are read
 * as floats and encoded once into the output's element type. After the type, axis, shape and
 * storage checks, the whole output is filled with off, and one on element is then written per
 * index in range. Because the fill comes first, a skipped index needs no further work.
 */
#include "ops/arm/onehot.h"

#include "ops/arm/element_convert.h"
#include "ops/data_movement.h"

namespace zvela {
namespace {

// An index as a signed 32-bit value: float truncated, narrower integers extended by their sign,
// 64-bit ones cut to their low 32 bits.
int32_t index_value(const Tensor* x, uint64_t i) {
    const uint8_t* p = static_cast<const uint8_t*>(x->data) + i * dtype_width(x->dtype);
    // The argument only supplies the type to load; memcpy puts no alignment demand on the data.
    auto load = [p](auto v) {
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    switch (x->dtype) {
        case kFloat32:
            return float_to_int<int32_t>(load(0.0f));
        case kUInt8:
            return load(uint8_t{});
        case kInt8:
            return load(int8_t{});
        case kUInt16:
            return load(uint16_t{});
        case kInt16:
            return load(int16_t{});
        case kInt32:
            return load(int32_t{});
        case kUInt32:
            return static_cast<int32_t>(load(uint32_t{}));
        default:
            return static_cast<int32_t>(load(uint64_t{}));
    }
}

bool is_index_dtype(uint32_t t) { return in_type_table(t); }

}  // namespace

int onehot_arm(const Tensor* x, const Tensor*, const Tensor* v, Tensor* y, int32_t axis) {
    float off = 0.0f, on = 0.0f;
    if (const int rc = check_fits(v, 2 * dtype_width(v->dtype), "OneHot")) return rc;
    if (!read_as_float(v->data, 0, v->dtype, &off) || !read_as_float(v->data, 1, v->dtype, &on)) {
        ZV_FATAL_TYPE(v->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const uint64_t ny = shape_count(&y->shape);
    uint8_t off_e[8], on_e[8];
    const size_t w = encode_from_float(off, y->dtype, off_e);
    encode_from_float(on, y->dtype, on_e);
    // A width of 0 means the output type could not be encoded, which matters only if there are
    // elements to write.
    if (w == 0 && ny > 0) {
        ZV_FATAL_TYPE(y->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    if (!is_index_dtype(x->dtype)) {
        ZV_FATAL_TYPE(x->dtype);
        return ZVELA_NOT_SUPPORTED;
    }

    const int r = static_cast<int>(x->shape.rank);
    // Negative axes count over the output's r + 1 axes: with r = 2, -1 becomes 2, the new
    // innermost axis.
    const int a = axis < 0 ? axis + r + 1 : axis;
    if (a < 0 || a > r || r + 1 > kMaxRank) {
        ZV_ERROR("OneHot: axis {} outside an output of rank {}", axis, r + 1);
        return ZVELA_AXIS_OUT_OF_RANGE;
    }
    bool same = y->shape.rank == static_cast<uint32_t>(r + 1);
    // Skips the new axis while matching extents: with a = 1, input axes 0 and 1 pair with output
    // axes 0 and 2.
    for (int k = 0; same && k < r; ++k) same = x->shape.dims[k] == y->shape.dims[k < a ? k : k + 1];
    if (!same) {
        ZV_ERROR("OneHot: output shape is not the indices' with one axis inserted at {}", a);
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint64_t nx = shape_count(&x->shape);
    if (const int rc = check_fits(x, nx * dtype_width(x->dtype), "OneHot")) return rc;
    if (ny == 0) return 0;
    if (const int rc = check_fits(y, ny * w, "OneHot")) return rc;

    uint8_t* dst = static_cast<uint8_t*>(y->data);
    fill_elements(dst, ny, off_e, w);
    // Output offset of index i: its outer coordinates (axes before a) step by the output's
    // stride over the new axis and the rest, its inner ones stay contiguous.
    const int64_t depth = y->shape.dims[a];
    // For a 2x3 input, a = 1 and depth 4, inner is 3. Element 4 splits into o = 1 and j = 1, so
    // index 2 lands at (1 * 4 + 2) * 3 + 1 = 19. The loop runs only when nx is nonzero, so inner
    // is never a zero divisor there.
    const uint64_t inner = shape_count_range(&x->shape, a, r);
    for (uint64_t i = 0; i < nx; ++i) {
        int64_t idx = index_value(x, i);
        if (!normalise_index(idx, depth)) continue;
        const uint64_t o = i / inner, j = i % inner;
        std::memcpy(dst + ((o * depth + idx) * inner + j) * w, on_e, w);
    }
    return 0;
}

}  // namespace zvela
