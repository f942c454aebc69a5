/*
 * Resizes each plane of an (N, C, H, W) int8 tensor bilinearly, with integer arithmetic on values
 * shifted to 0 .. 255. resize_int8_arm checks the tensors and narrows the dimensions, then
 * resize_int8_linear picks one of three paths: a plain copy for equal sizes, averages by halving
 * for an exact doubling, or the weighted general path. The general path computes one column table
 * and one row step and shares them between the planes. There output position j samples input
 * position j * L_in / L_out, without a half-pixel shift, and positions past the last input sample
 * repeat it.
 */
#include "ops/arm/resize_int8.h"

#include <cstring>

#include "log.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Input values are handled offset by 128 (0 .. 255).
inline int32_t u8v(int8_t v) { return static_cast<int32_t>(v) + 128; }
// Undoes the offset of u8v and keeps the int8 bit pattern in an unsigned byte: 0 becomes 0x80
// (-128) and 255 becomes 0x7f (127). r must already lie in 0 .. 255.
inline uint8_t store(int32_t r) { return static_cast<uint8_t>(static_cast<int8_t>(r - 128)); }

// L_in / L_out in 32.32, rounded to nearest.
inline uint64_t fixed_step(int32_t L_in, int32_t L_out) {
    // Adding half the divisor before dividing gives the rounding; 2 inputs over 3 outputs yield
    // 2863311531, about 0.6667 * 2^32. L_out must be above 0, which both callers test first.
    return ((static_cast<uint64_t>(static_cast<uint32_t>(L_in)) << 32) +
            static_cast<uint64_t>(static_cast<int64_t>(L_out >> 1))) /
           static_cast<uint64_t>(static_cast<uint32_t>(L_out));
}

// Walks the rows with a running position p: its upper 32 bits are the input row, the next 7 bits
// the weight, out of 128, of the row below. cols must hold ow entries.
void resize_plane_bilinear(uint8_t* dst, const int8_t* src, int32_t ih, int32_t iw, int32_t oh,
                           int32_t ow, uint64_t step_y, const ResizeInt8Coeff* cols) {
    uint64_t p = uint64_t(1) << 24;  // half a unit of the 7-bit row weight
    for (int32_t oy = 0; oy < oh; ++oy, p += step_y) {
        const int64_t iy = static_cast<int64_t>(p) >> 32;
        const int8_t* row0;
        const int8_t* row1;
        int32_t wy;
        if (iy < ih - 1) {
            row0 = src + iy * iw;
            row1 = row0 + iw;
            // For 2 input rows over 3 outputs, output row 1 has p = 2863311531 + 2^24, so wy = 85:
            // row0 counts 43/128 and row1 85/128.
            wy = static_cast<int32_t>(static_cast<uint32_t>(p) >> 25);
        } else {
            // From the last input row on, both pointers name that row, so nothing beyond the plane
            // is read; i2 does the same for the last column.
            row0 = row1 = src + static_cast<int64_t>(ih - 1) * iw;
            wy = 0;
        }
        uint8_t* out = dst + static_cast<int64_t>(oy) * ow;
        for (int32_t ox = 0; ox < ow; ++ox) {
            const int32_t i = cols[ox].index;
            const int32_t i2 = i == iw - 1 ? i : i + 1;
            const int32_t wx = static_cast<int32_t>(cols[ox].weight);
            const int32_t a = u8v(row0[i]) * (128 - wy) + u8v(row1[i]) * wy;
            const int32_t b = u8v(row0[i2]) * (128 - wy) + u8v(row1[i2]) * wy;
            // a and b are 128 times the row-blended values, at most 32640, so the doubled product
            // with a 15-bit wx still fits int32. With a = 12800 (value 100), b = 25600 (value 200)
            // and wx = 16384, v is 19200 and r is (19200 + 64) >> 7 = 150.
            const int32_t v = a + ((((b - a) * wx) * 2 + 32768) >> 16);
            int32_t r = (v + 64) >> 7;
            r = r < 0 ? 0 : (r > 255 ? 255 : r);
            out[ox] = store(r);
        }
    }
}

// Exact factor 2 on both axes: pairwise halvings; the final halving rounds up only from
// column T on, which stored outputs depend on.
void resize_plane_x2(uint8_t* dst, const int8_t* src, int32_t iw, int32_t oh, int32_t ow) {
    // 5 input columns give T = 8, so rounding up starts at output column 8 of 10; with 4 or fewer
    // T is 0 and it applies everywhere.
    const int32_t T = ((iw - 1) >> 2) * 8;
    // Even output rows use one input row twice, odd ones two neighbours. The loop stops before the
    // last row because r = oh - 1 is odd and would read input row ih, one past the end; that row
    // is copied from the one above instead.
    for (int32_t r = 0; r + 1 < oh; ++r) {
        const int8_t* A = src + static_cast<int64_t>(r >> 1) * iw;
        const int8_t* B = src + static_cast<int64_t>((r >> 1) + (r & 1)) * iw;
        uint8_t* out = dst + static_cast<int64_t>(r) * ow;
        for (int32_t j = 0; j + 1 < ow; ++j) {
            const int32_t c0 = j >> 1;
            const int32_t c1 = (j + 1) >> 1;
            const int32_t hA = (u8v(A[c0]) + u8v(A[c1])) >> 1;
            const int32_t hB = (u8v(B[c0]) + u8v(B[c1])) >> 1;
            const int32_t e = j >= T ? 1 : 0;
            out[j] = store((hA + hB + e) >> 1);
        }
        // The last column is left out of the loop for the same reason: its c1 would be iw.
        if (ow >= 2) out[ow - 1] = out[ow - 2];
    }
    if (oh >= 2)
        std::memcpy(dst + static_cast<int64_t>(oh - 1) * ow,
                    dst + static_cast<int64_t>(oh - 2) * ow, static_cast<size_t>(ow));
}

}  // namespace

std::vector<ResizeInt8Coeff> resize_int8_coeffs(int32_t L_in, int32_t L_out) {
    std::vector<ResizeInt8Coeff> table;
    if (L_out <= 0) return table;
    table.resize(static_cast<size_t>(L_out));
    const uint64_t step = fixed_step(L_in, L_out);
    for (int32_t j = 0; j < L_out; ++j) {
        // 65536 is half a unit of the 15-bit weight, since 17 fraction bits are dropped. For 3
        // inputs over 4 outputs the entries are {0, 0}, {0, 24576}, {1, 16384} and {2, 0}.
        const uint64_t p = static_cast<uint64_t>(j) * step + 65536;
        int32_t index = static_cast<int32_t>(static_cast<int64_t>(p) >> 32);
        uint32_t weight = static_cast<uint32_t>(p) >> 17;
        if (index >= L_in - 1) {
            index = L_in - 1;
            weight = 0;
        }
        table[static_cast<size_t>(j)] = {index, weight};
    }
    return table;
}

void resize_int8_linear(uint8_t* Y, const int8_t* X, int32_t N, int32_t C, int32_t ih, int32_t iw,
                        int32_t oh, int32_t ow) {
    const float rh = static_cast<float>(oh) / static_cast<float>(ih);
    const float rw = static_cast<float>(ow) / static_cast<float>(iw);
    const int64_t planes = static_cast<int64_t>(N) * C;
    const int64_t in_plane = static_cast<int64_t>(ih) * iw;
    const int64_t out_plane = static_cast<int64_t>(oh) * ow;
    // The shape tests keep ratios that round to 1 or 2 for huge axes on the general path.
    if (rh == 1.0f && rw == 1.0f && oh == ih && ow == iw) {
        std::memmove(Y, X, static_cast<size_t>(planes * out_plane));
        return;
    }
    if (rh == 2.0f && rw == 2.0f && oh == 2 * static_cast<int64_t>(ih) &&
        ow == 2 * static_cast<int64_t>(iw)) {
        for (int64_t p = 0; p < planes; ++p)
            resize_plane_x2(Y + p * out_plane, X + p * in_plane, iw, oh, ow);
        return;
    }
    const std::vector<ResizeInt8Coeff> cols = resize_int8_coeffs(iw, ow);
    // Must come before fixed_step, which would divide by oh = 0.
    if (oh <= 0 || ow <= 0) return;
    const uint64_t step_y = fixed_step(ih, oh);
    for (int64_t p = 0; p < planes; ++p)
        resize_plane_bilinear(Y + p * out_plane, X + p * in_plane, ih, iw, oh, ow, step_y,
                              cols.data());
}

int resize_int8_arm(const Tensor* X, Tensor* Y) {
    if (X->shape.rank != 4 || Y->shape.rank != 4 || X->dtype != kInt8 || Y->dtype != kInt8) {
        ZV_ERROR("Resize: int8 path needs rank-4 int8 input and output");
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (Y->shape.dims[0] != X->shape.dims[0] || Y->shape.dims[1] != X->shape.dims[1]) {
        ZV_ERROR("Resize: output planes {}x{} differ from input planes {}x{}", Y->shape.dims[0],
                 Y->shape.dims[1], X->shape.dims[0], X->shape.dims[1]);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const uint32_t ih = X->shape.dims[2], iw = X->shape.dims[3];
    const uint32_t oh = Y->shape.dims[2], ow = Y->shape.dims[3];
    const uint64_t out_count = tensor_count(Y);
    // An empty input plane is refused only when there is something to write; an empty output reads
    // no input.
    if ((ih == 0 || iw == 0) && out_count != 0) {
        ZV_ERROR("Resize: empty input plane {}x{} for a non-empty output", ih, iw);
        return ZVELA_SHAPE_DISAGREES;
    }
    // The kernels take int32 sizes, so larger dimensions must be stopped before the casts below.
    // Y's first two need no test, as they equal X's by now.
    const uint32_t limit = 0x7fffffffu;
    if (ih > limit || iw > limit || oh > limit || ow > limit || X->shape.dims[0] > limit ||
        X->shape.dims[1] > limit) {
        ZV_ERROR("Resize: dimension too large");
        return ZVELA_SHAPE_DISAGREES;
    }
    std::memset(Y->data, 0, static_cast<size_t>(out_count * dtype_size(Y->dtype)));
    if (out_count == 0) return 0;
    resize_int8_linear(static_cast<uint8_t*>(Y->data), static_cast<const int8_t*>(X->data),
                       static_cast<int32_t>(X->shape.dims[0]),
                       static_cast<int32_t>(X->shape.dims[1]), static_cast<int32_t>(ih),
                       static_cast<int32_t>(iw), static_cast<int32_t>(oh),
                       static_cast<int32_t>(ow));
    return 0;
}

}  // namespace zvela
