/*
 * Computes output shapes for pooling, convolution, deconvolution, matmul and reductions from plain
 * shape blocks and attribute arrays. The three windowed rules start with begin_windowed, which
 * copies the input shape so that only the extents that change are written afterwards; an error
 * return can therefore leave that copy in the output. The matmul and reduction rules leave the
 * output untouched on error. No state is kept between calls.
 */
#include "output_shape_rules.h"

#include <cmath>

namespace zvela {

namespace {

// Window arithmetic is signed 32-bit; it wraps instead of overflowing so hostile attributes give a
// wrong size, never undefined behaviour.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// pads lists the leading pads of all s axes, then the trailing ones. With s = 2 and pads
// [1,2,3,4], axis 1 grows by 2 + 4 = 6.
inline int32_t padded_extent(const ShapeBlock* in, const uint32_t* pads, int s, int i) {
    return wrap32(static_cast<int64_t>(in->dims[2 + i]) + pads[i] + pads[s + i]);
}

// Copies the input and checks the rank; returns the spatial axis count, or 0 for a bad rank.
int begin_windowed(const ShapeBlock* in, ShapeBlock* out) {
    *out = *in;
    // The first two dimensions are not spatial, so ranks 3 to 5 give 1 to 3 axes, which is what
    // the size-3 arrays in the callers rely on.
    return in->rank >= 3 && in->rank <= 5 ? static_cast<int>(in->rank) - 2 : 0;
}

// Pooling and convolution divide by the stride, so they call this first.
bool has_zero_stride(const uint32_t* strides, int s) {
    for (int i = 0; i < s; ++i)
        if (strides[i] == 0) return true;
    return false;
}

// Writes the kept and reduced axes of `in`; `reduced[i]` marks axis i.
void write_reduced(const ShapeBlock* in, const bool* reduced, uint8_t keepdims, ShapeBlock* out) {
    ShapeBlock r{};
    // Without keepdims a reduced axis disappears; with it the axis stays as 1, or as 0 if it was
    // empty. Shape [2,0,4] with axis 1 reduced and kept stays [2,0,4].
    for (uint32_t i = 0; i < in->rank; ++i) {
        if (!reduced[i])
            r.dims[r.rank++] = in->dims[i];
        else if (keepdims)
            r.dims[r.rank++] = in->dims[i] == 0 ? 0 : 1;
    }
    *out = r;
}

}  // namespace

int pool_output_shape(const uint32_t* kernel_shape, const uint32_t* strides, const uint32_t* pads,
                      uint8_t ceil_mode, const ShapeBlock* in, ShapeBlock* out) {
    const int s = begin_windowed(in, out);
    if (s == 0) return ZVELA_BAD_RANK;
    if (has_zero_stride(strides, s)) return ZVELA_BAD_ARGUMENT;
    // Every axis is checked before any extent is written.
    for (int i = 0; i < s; ++i)
        if (padded_extent(in, pads, s, i) < static_cast<int32_t>(kernel_shape[i]))
            return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    for (int i = 0; i < s; ++i) {
        const int32_t d = wrap32(static_cast<int64_t>(padded_extent(in, pads, s, i)) -
                                 static_cast<int32_t>(kernel_shape[i]));
        // Widened to a signed type so that the division below is signed; a uint32 stride would
        // turn d unsigned.
        const int64_t stride = strides[i];
        int64_t n;
        // Extent 6 without pads, kernel 3 and stride 2 leaves d = 3: rounding down gives 1 + 1 = 2
        // windows, rounding up 2 + 1 = 3.
        if (ceil_mode)
            n = static_cast<int64_t>(std::ceil(static_cast<float>(d) / static_cast<float>(stride)));
        else
            n = d / stride;
        out->dims[2 + i] = static_cast<uint32_t>(n + 1);
    }
    return 0;
}

int conv_output_shape(const uint32_t* strides, const uint32_t* pads, const uint32_t* dilations,
                      uint32_t group, const ShapeBlock* in, const ShapeBlock* weight,
                      ShapeBlock* out) {
    const int s = begin_windowed(in, out);
    if (s == 0) return ZVELA_BAD_RANK;
    // Each group sees its own share of the input channels: 2 groups with weight dims[1] of 4 need
    // 8 channels.
    if (group * weight->dims[1] != in->dims[1]) return ZVELA_GROUP_MISMATCH;
    if (has_zero_stride(strides, s)) return ZVELA_BAD_ARGUMENT;
    int32_t extent[3];
    // The span a dilated kernel covers: size 3 with dilation 2 spans (3 - 1) * 2 + 1 = 5.
    for (int i = 0; i < s; ++i)
        extent[i] = static_cast<int32_t>((weight->dims[2 + i] - 1u) * dilations[i] + 1u);
    out->dims[1] = weight->dims[0];
    for (int i = 0; i < s; ++i)
        if (padded_extent(in, pads, s, i) < extent[i]) return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    for (int i = 0; i < s; ++i) {
        // Extent 8 with pads 2 and 2, span 5 and stride 2 gives d = 7, and 7 / 2 + 1 = 4.
        const int32_t d = wrap32(static_cast<int64_t>(padded_extent(in, pads, s, i)) - extent[i]);
        out->dims[2 + i] = static_cast<uint32_t>(d / static_cast<int64_t>(strides[i]) + 1);
    }
    return 0;
}

int deconv_output_shape(const uint32_t* strides, const uint32_t* pads, const uint32_t* dilations,
                        const uint32_t* output_padding, uint32_t group, const ShapeBlock* in,
                        const ShapeBlock* weight, ShapeBlock* out) {
    const int s = begin_windowed(in, out);
    if (s == 0) return ZVELA_BAD_RANK;
    out->dims[1] = group * weight->dims[1];
    int32_t size[3];
    // Extent 4, stride 2, kernel 3, dilation 1, pads 1 and 1 and output padding 1 give 1 + 6 + 2 +
    // 1 - 1 - 1 = 8.
    for (int i = 0; i < s; ++i) {
        // Unsigned products wrap like the 32-bit arithmetic the sizes are defined in.
        const uint32_t v = output_padding[i] + (in->dims[2 + i] - 1u) * strides[i] +
                           (weight->dims[2 + i] - 1u) * dilations[i] + 1u - pads[i] - pads[s + i];
        size[i] = static_cast<int32_t>(v);
        // A non-positive size would read as a huge unsigned dimension.
        if (size[i] <= 0) return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    }
    for (int i = 0; i < s; ++i) out->dims[2 + i] = static_cast<uint32_t>(size[i]);
    return 0;
}

int matmul_output_shape(const ShapeBlock* a, const ShapeBlock* b, uint8_t trans_a, uint8_t trans_b,
                        ShapeBlock* out) {
    const int ra = static_cast<int>(a->rank), rb = static_cast<int>(b->rank);
    // Operand ranks index the dims arrays below.
    if (ra < 1 || rb < 1 || ra > kMaxRank || rb > kMaxRank) return ZVELA_BAD_RANK;
    ShapeBlock r{};
    // Two vectors give a scalar, a block of rank 0.
    if (ra == 1 && rb == 1) {
        *out = r;
        return 0;
    }
    // m is the row extent of a and n the column extent of b after any transpose; a vector operand
    // has neither, and its 0 is not used below.
    const uint32_t m = ra >= 2 ? a->dims[trans_a ? ra - 1 : ra - 2] : 0;
    const uint32_t n = rb >= 2 ? b->dims[trans_b ? rb - 2 : rb - 1] : 0;
    auto at_least_1 = [](uint32_t v) { return v < 1 ? 1u : v; };
    if (ra == 1) {
        for (int i = 0; i < rb - 2; ++i) r.dims[r.rank++] = at_least_1(b->dims[i]);
        r.dims[r.rank++] = n;
    } else if (rb == 1) {
        for (int i = 0; i < ra - 2; ++i) r.dims[r.rank++] = at_least_1(a->dims[i]);
        r.dims[r.rank++] = at_least_1(m);
    } else {
        const int rank = ra > rb ? ra : rb;
        for (int k = 0; k < rank - 2; ++k) {
            // Leading axes are aligned from the right, and a missing one counts as 1. For
            // [5,1,2,3] and [4,3,6] the pairs are 5 with 1 and 1 with 4, giving [5,4,2,6].
            const int ia = k - (rank - ra), ib = k - (rank - rb);
            const int32_t p = ia >= 0 ? static_cast<int32_t>(a->dims[ia]) : 1;
            const int32_t q = ib >= 0 ? static_cast<int32_t>(b->dims[ib]) : 1;
            r.dims[r.rank++] = static_cast<uint32_t>(p > q ? p : q);
        }
        r.dims[r.rank++] = m;
        r.dims[r.rank++] = n;
    }
    *out = r;
    return 0;
}

int arg_reduce_output_shape(uint8_t keepdims, int32_t axis, const ShapeBlock* in, ShapeBlock* out) {
    const int32_t rank = static_cast<int32_t>(in->rank);
    if (rank > kMaxRank) return ZVELA_BAD_RANK;
    // Rank 0 has no valid axis and always fails here.
    if (axis < -rank || axis >= rank) return ZVELA_AXIS_OUT_OF_RANGE;
    bool reduced[kMaxRank] = {};
    reduced[axis < 0 ? axis + rank : axis] = true;
    write_reduced(in, reduced, keepdims, out);
    return 0;
}

int reduce_output_shape(uint8_t keepdims, const int32_t* axes, int32_t axis_count,
                        const ShapeBlock* in, ShapeBlock* out) {
    const int32_t rank = static_cast<int32_t>(in->rank);
    if (rank > kMaxRank) return ZVELA_BAD_RANK;
    if (axis_count < 0) return ZVELA_BAD_ARGUMENT;
    // No axes means reduce everything, which without keepdims is reported as shape [1], not as
    // rank 0.
    if (axis_count == 0 && !keepdims) {
        *out = ShapeBlock{};
        out->rank = 1;
        out->dims[0] = 1;
        return 0;
    }
    bool reduced[kMaxRank] = {};
    for (int32_t k = 0; k < axis_count; ++k)
        if (axes[k] < -rank || axes[k] >= rank) return ZVELA_AXIS_OUT_OF_RANGE;
    // With an empty list, which gets here only with keepdims, every axis is marked.
    for (int32_t i = 0; i < rank; ++i) reduced[i] = axis_count == 0;
    // An axis listed twice, or as both 1 and -1 at rank 2, just sets the same mark again.
    for (int32_t k = 0; k < axis_count; ++k) reduced[axes[k] < 0 ? axes[k] + rank : axes[k]] = true;
    write_reduced(in, reduced, keepdims, out);
    return 0;
}

}  // namespace zvela
