/*
 * Broadcasts a tensor to a larger shape, aligning axes from the right. expand_arm picks a
 * vectorised fill when one value per channel spreads over a plane, and otherwise calls
 * expand_utils, which copies element by element for any width in the type table. Both run
 * check_expand before they write.
 */
#include "ops/arm/expand.h"

#include "ops/arm/neon.h"
#include "ops/data_movement.h"

namespace zvela {

// Each source value fills one run of `width` floats, and dst advances by a run per row. The scalar
// loop writes the last width % 4 elements.
void expand_repeat_rows_f32(const float* src, uint64_t rows, uint64_t width, float* dst) {
    for (uint64_t r = 0; r < rows; ++r) {
        const float v = src[r];
        const float32x4_t q = vdupq_n_f32(v);
        uint64_t i = 0;
        for (; i + 4 <= width; i += 4) vst1q_f32(dst + i, q);
        for (; i < width; ++i) dst[i] = v;
        dst += width;
    }
}

void expand_repeat_rows_i8(const int8_t* src, uint64_t rows, uint64_t width, int8_t* dst) {
    for (uint64_t r = 0; r < rows; ++r) {
        const int8_t v = src[r];
        const int8x16_t q = vdupq_n_s8(v);
        uint64_t i = 0;
        for (; i + 16 <= width; i += 16) vst1q_s8(dst + i, q);
        for (; i < width; ++i) dst[i] = v;
        dst += width;
    }
}

namespace {

// The checks both paths share; `w` receives the element width.
int check_expand(const Tensor* x, const Tensor* y, uint32_t* w) {
    const uint32_t r = x->shape.rank, R = y->shape.rank;
    // The kMaxRank bound protects the fixed-size stride and coordinate arrays in expand_utils.
    if (r > kMaxRank || R > kMaxRank || R < r) {
        ZV_ERROR("Expand: output of rank {} for data of rank {}", R, r);
        return ZVELA_WRONG_INPUT_COUNT;
    }
    // An empty source axis is accepted only where the output axis is empty too. expand_utils then
    // returns before its modulo by the source extent, which would otherwise divide by zero.
    for (uint32_t a = 0; a < r; ++a) {
        if (x->shape.dims[a] == 0 && y->shape.dims[R - r + a] != 0) {
            ZV_ERROR("Expand: an empty axis {} cannot fill an extent of {}", a,
                     y->shape.dims[R - r + a]);
            return ZVELA_WRONG_INPUT_COUNT;
        }
    }
    *w = in_type_table(x->dtype) ? static_cast<uint32_t>(dtype_width(x->dtype)) : 0;
    if (*w == 0) {
        ZV_FATAL_TYPE(x->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    if (const int rc = check_fits(y, shape_count(&y->shape) * *w, "Expand")) return rc;
    return check_fits(x, shape_count(&x->shape) * *w, "Expand");
}

}  // namespace

// Splits the output into `outer` repeats of a block over the trailing r axes. For x [3, 1] and y
// [2, 3, 4], k = 1, outer = 2 and inner = 12: the block is built once and copied once.
int expand_utils(const Tensor* x, Tensor* y) {
    uint32_t w;
    if (const int rc = check_expand(x, y, &w)) return rc;
    const int r = static_cast<int>(x->shape.rank), R = static_cast<int>(y->shape.rank);
    const int k = R - r;
    const uint64_t outer = shape_count_range(&y->shape, 0, k);
    const uint64_t inner = shape_count_range(&y->shape, k, R);
    if (outer == 0 || inner == 0) return 0;

    uint64_t xstride[kMaxRank];
    uint64_t s = 1;
    for (int a = r - 1; a >= 0; --a) {
        xstride[a] = s;
        s *= x->shape.dims[a];
    }
    const uint8_t* src = static_cast<const uint8_t*>(x->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    // Output coordinates over the trailing axes, advanced like an odometer.
    uint64_t idx[kMaxRank] = {};
    for (uint64_t j = 0; j < inner; ++j) {
        uint64_t off = 0;
        // The modulo does the broadcasting: an extent of 1 maps each coordinate to 0, and an
        // extent of 2 filling 4 reads 0, 1, 0, 1.
        for (int a = 0; a < r; ++a) off += idx[a] % x->shape.dims[a] * xstride[a];
        std::memcpy(dst + j * w, src + off * w, w);
        for (int a = r - 1; a >= 0; --a) {
            if (++idx[a] < y->shape.dims[k + a]) break;
            idx[a] = 0;
        }
    }
    const uint64_t block = inner * w;
    // Starts at 1 because the loop above has already written block 0 in place.
    for (uint64_t b = 1; b < outer; ++b) std::memcpy(dst + b * block, dst, block);
    return 0;
}

int expand_arm(const Tensor* x, Tensor* y) {
    const ShapeBlock& i = x->shape;
    const ShapeBlock& o = y->shape;
    // Matches [1, C, 1, 1] to [1, C, H, W]. For [1, 3, 1, 1] to [1, 3, 2, 2] the fill gets 3 rows
    // of width 4, giving the same elements as expand_utils.
    const bool channel = (x->dtype == kFloat32 || x->dtype == kInt8) && i.rank == 4 &&
                         o.rank == 4 && i.dims[0] == 1 && i.dims[2] == 1 && i.dims[3] == 1 &&
                         o.dims[0] == 1 && o.dims[1] == i.dims[1];
    if (!channel) return expand_utils(x, y);
    uint32_t w;
    // Needed here because this path bypasses expand_utils, which makes the same check itself.
    if (const int rc = check_expand(x, y, &w)) return rc;
    const uint64_t width = uint64_t(o.dims[2]) * o.dims[3];
    if (x->dtype == kFloat32)
        expand_repeat_rows_f32(static_cast<const float*>(x->data), i.dims[1], width,
                               static_cast<float*>(y->data));
    else
        expand_repeat_rows_i8(static_cast<const int8_t*>(x->data), i.dims[1], width,
                              static_cast<int8_t*>(y->data));
    return 0;
}

}  // namespace zvela
