/*
 * Lowers convolution images to column matrices, scatters such matrices back, and crops padded
 * results. The public im2col and col2im forms differ only in how they receive sizes and element
 * types: each builds a Geometry, has valid check it, and runs im2col_core or col2im_core. Both
 * cores walk the matrix in the same order and share inside_span, so a change to the traversal of
 * one has to be made in the other. crop_copy stands apart and uses only tensor shapes.
 */
#include "ops/arm/im2col.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tensor_helpers.h"

namespace zvela {

namespace {

// Only the begin pads are kept, because they alone shift positions. The end pads matter solely
// through OH and OW, which the cores take as given.
struct Geometry {
    int32_t C, H, W, kh, kw, pt, pl, sh, sw, dh, dw, OH, OW;
};

// Works in 64 bits so that padding and dilation cannot overflow the sum. For in = 5, total_pad =
// 2, k = 3, d = 1, s = 2 the span is 3 and the result (5 + 2 - 3) / 2 + 1 = 3. A stride of zero or
// less yields 0, which avoids the division and makes valid refuse the geometry.
int32_t out_size(int32_t in, int32_t total_pad, int32_t k, int32_t d, int32_t s) {
    const int64_t span = int64_t(d) * (k - 1) + 1;
    return s <= 0 ? 0 : static_cast<int32_t>((int64_t(in) + total_pad - span) / s + 1);
}

// Zero channels or a zero kernel side pass: the core loops then run no iterations and the
// int-returning forms still report success.
bool valid(const Geometry& g) {
    return g.sh > 0 && g.sw > 0 && g.OH > 0 && g.OW > 0 && g.C >= 0 && g.kh >= 0 && g.kw >= 0;
}

// Output columns ox whose input column ox * sw + off lies in [0, W): [x0, x1).
void inside_span(int32_t off, int32_t W, int32_t sw, int32_t OW, int32_t* x0, int32_t* x1) {
    // Both bounds are rounded-up divisions. With off = -1, W = 5, sw = 2, OW = 3, lo is (1 + 1) /
    // 2 = 1 and hi is (5 + 1 + 1) / 2 = 3, so ox 1 and 2 read input columns 1 and 3, while ox 0
    // would read column -1.
    int64_t lo = off >= 0 ? 0 : (int64_t(-off) + sw - 1) / sw;
    int64_t hi = int64_t(W) - off <= 0 ? 0 : (int64_t(W) - off + sw - 1) / sw;
    hi = std::min<int64_t>(hi, OW);
    // When no column falls inside, this makes x0 equal x1, so the copy length is zero rather than
    // negative and the two zero fills in im2col_core still cover the row exactly once.
    lo = std::min<int64_t>(lo, hi);
    *x0 = static_cast<int32_t>(lo);
    *x1 = static_cast<int32_t>(hi);
}

// T only moves bits, so one form serves every element width.
template <class T>
void im2col_core(const T* image, const Geometry& g, T* col) {
    // Writes the matrix strictly front to back: channel, kernel row, kernel column, then output
    // row. col is never recomputed from indices, so this loop order is what defines the layout.
    const int64_t plane = int64_t(g.H) * g.W;
    for (int32_t c = 0; c < g.C; ++c) {
        const T* img = image + c * plane;
        for (int32_t i = 0; i < g.kh; ++i)
            for (int32_t j = 0; j < g.kw; ++j) {
                // The horizontal span depends on j alone, so it is found once and reused for all
                // OH rows. With W = 5, pl = 1, sw = 2, OW = 3, dw = 1, column j = 0 produces 0,
                // in[1], in[3] and j = 2 produces in[1], in[3], 0.
                const int32_t off = j * g.dw - g.pl;
                int32_t x0, x1;
                inside_span(off, g.W, g.sw, g.OW, &x0, &x1);
                // The advance of col sits in the loop header so that the continue for a padding
                // row also moves on by OW.
                for (int32_t oy = 0; oy < g.OH; ++oy, col += g.OW) {
                    const int32_t iy = oy * g.sh - g.pt + i * g.dh;
                    // One unsigned comparison catches both sides: iy = -1 becomes 4294967295,
                    // which is not below H.
                    if (static_cast<uint32_t>(iy) >= static_cast<uint32_t>(g.H)) {
                        std::fill(col, col + g.OW, T(0));
                        continue;
                    }
                    const T* row = img + int64_t(iy) * g.W;
                    std::fill(col, col + x0, T(0));
                    // With stride 1 the source columns are adjacent, so the whole span can be
                    // copied as one block.
                    if (g.sw == 1) {
                        std::memcpy(col + x0, row + x0 + off, size_t(x1 - x0) * sizeof(T));
                    } else {
                        for (int32_t ox = x0; ox < x1; ++ox)
                            col[ox] = row[int64_t(ox) * g.sw + off];
                    }
                    std::fill(col + x1, col + g.OW, T(0));
                }
            }
    }
}

// The transpose of im2col_core: it visits the matrix in the same order but adds each element to
// the pixel it would have been read from. An im2col followed by this into a zeroed image therefore
// gives each pixel multiplied by the number of receptive-field positions that cover it.
template <class T>
void col2im_core(const T* col, const Geometry& g, T* image) {
    const int64_t plane = int64_t(g.H) * g.W;
    for (int32_t c = 0; c < g.C; ++c) {
        T* img = image + c * plane;
        for (int32_t i = 0; i < g.kh; ++i)
            for (int32_t j = 0; j < g.kw; ++j) {
                const int32_t off = j * g.dw - g.pl;
                int32_t x0, x1;
                inside_span(off, g.W, g.sw, g.OW, &x0, &x1);
                for (int32_t oy = 0; oy < g.OH; ++oy, col += g.OW) {
                    const int32_t iy = oy * g.sh - g.pt + i * g.dh;
                    // A row that lies in the padding is dropped, yet col still advances by OW,
                    // keeping later rows aligned with their kernel position.
                    if (static_cast<uint32_t>(iy) >= static_cast<uint32_t>(g.H)) continue;
                    T* row = img + int64_t(iy) * g.W;
                    // Must stay an addition, since neighbouring fields overlap whenever the stride
                    // is smaller than the kernel's reach. Matrix elements outside x0 to x1 belong
                    // to padding and are ignored.
                    for (int32_t ox = x0; ox < x1; ++ox) row[int64_t(ox) * g.sw + off] += col[ox];
                }
            }
    }
}

// The begin and end pads of an axis are summed for the output size, but only the begin pad is
// stored.
Geometry geometry_2d(int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw, int32_t pt,
                     int32_t pb, int32_t pl, int32_t pr, int32_t sh, int32_t sw, int32_t dh,
                     int32_t dw) {
    return {C,
            H,
            W,
            kh,
            kw,
            pt,
            pl,
            sh,
            sw,
            dh,
            dw,
            out_size(H, pt + pb, kh, dh, sh),
            out_size(W, pl + pr, kw, dw, sw)};
}

// Element types 1, 5 and 3 by their widths.
int im2col_by_width(const void* image, const Geometry& g, void* columns, int32_t dtype) {
    // Checked before the type, though either failure returns -1 with columns untouched.
    if (!valid(g)) return -1;
    switch (dtype) {
        case kFloat32:
            im2col_core(static_cast<const uint32_t*>(image), g, static_cast<uint32_t*>(columns));
            return 0;
        case kInt16:
            im2col_core(static_cast<const uint16_t*>(image), g, static_cast<uint16_t*>(columns));
            return 0;
        case kInt8:
            im2col_core(static_cast<const uint8_t*>(image), g, static_cast<uint8_t*>(columns));
            return 0;
        default:
            return -1;
    }
}

// Shared by the float and int32 forms. Dimensions and kernel sizes arrive unsigned and are
// narrowed to int32_t, so a value above 2147483647 turns negative. A refused geometry leaves the
// image as it was, without any status to the caller.
template <class T, class Store>
void col2im_entry(const T* columns, const ShapeBlock* shape, const uint32_t* kernel_record,
                  uint32_t pad_h, uint32_t pad_w, const uint32_t* strides,
                  const uint32_t* dilations, Store* image) {
    const int32_t C = int32_t(shape->dims[1]), H = int32_t(shape->dims[2]),
                  W = int32_t(shape->dims[3]);
    const Geometry g =
        geometry_2d(C, H, W, int32_t(kernel_record[1]), int32_t(kernel_record[2]), int32_t(pad_h),
                    int32_t(pad_h), int32_t(pad_w), int32_t(pad_w), int32_t(strides[0]),
                    int32_t(strides[1]), int32_t(dilations[0]), int32_t(dilations[1]));
    if (valid(g)) col2im_core(columns, g, image);
}

}  // namespace

void im2col_f32(const float* image, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                int32_t pad_h, int32_t pad_w, int32_t sh, int32_t sw, int32_t dh, int32_t dw,
                float* columns) {
    const Geometry g = geometry_2d(C, H, W, kh, kw, pad_h, pad_h, pad_w, pad_w, sh, sw, dh, dw);
    if (valid(g)) im2col_core(image, g, columns);
}

void im2col_int8(const int8_t* image, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                 int32_t pad_h, int32_t pad_w, int32_t sh, int32_t sw, int32_t dh, int32_t dw,
                 int8_t* columns) {
    const Geometry g = geometry_2d(C, H, W, kh, kw, pad_h, pad_h, pad_w, pad_w, sh, sw, dh, dw);
    if (valid(g)) im2col_core(image, g, columns);
}

int im2col_cpu(uint16_t dtype, int32_t rank, const void* image, const uint32_t* dims,
               const uint32_t* kernel, const uint32_t* pads, const uint32_t* strides,
               const uint32_t* dilations, void* columns) {
    Geometry g;
    if (rank == 4) {
        g = geometry_2d(int32_t(dims[1]), int32_t(dims[2]), int32_t(dims[3]), int32_t(kernel[0]),
                        int32_t(kernel[1]), int32_t(pads[0]), int32_t(pads[0]), int32_t(pads[1]),
                        int32_t(pads[1]), int32_t(strides[0]), int32_t(strides[1]),
                        int32_t(dilations[0]), int32_t(dilations[1]));
    } else if (rank == 3) {
        // A 1-D image is treated as a single row: height 1, kernel height 1, no vertical padding,
        // stride and dilation 1. That makes OH = (1 + 0 - 1) / 1 + 1 = 1, so the 2-D core needs no
        // special case.
        g = geometry_2d(int32_t(dims[1]), 1, int32_t(dims[2]), 1, int32_t(kernel[0]), 0, 0,
                        int32_t(pads[0]), int32_t(pads[0]), 1, int32_t(strides[0]), 1,
                        int32_t(dilations[0]));
    } else {
        if (rank == 2)
            std::printf("not implement\n");
        else
            std::printf(
                "You're calling cpu im2col, but the TShape 'kernel_shape' does not have a dim of "
                "2");
        return -1;
    }
    if (!valid(g)) return -1;
    if (dtype == kFloat32)
        im2col_core(static_cast<const float*>(image), g, static_cast<float*>(columns));
    else
        im2col_core(static_cast<const int8_t*>(image), g, static_cast<int8_t*>(columns));
    return 0;
}

int im2col_int8_zdnn_2d(const void* image, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                        int32_t pad_top, int32_t pad_bottom, int32_t pad_left, int32_t pad_right,
                        int32_t sh, int32_t sw, int32_t dh, int32_t dw, void* columns,
                        int32_t dtype) {
    return im2col_by_width(
        image,
        geometry_2d(C, H, W, kh, kw, pad_top, pad_bottom, pad_left, pad_right, sh, sw, dh, dw),
        columns, dtype);
}

// Uses the same one-row mapping as the rank-3 branch of im2col_cpu, with pad applied to both ends.
int im2col_int8_zdnn_1d(const void* image, int32_t C, int32_t W, int32_t k, int32_t pad, int32_t s,
                        int32_t d, void* columns, int32_t dtype) {
    return im2col_by_width(image, geometry_2d(C, 1, W, 1, k, 0, 0, pad, pad, 1, s, 1, d), columns,
                           dtype);
}

void col2im_f32(const float* columns, const ShapeBlock* image_shape, const void*,
                const uint32_t* kernel_record, uint32_t pad_h, uint32_t pad_w, int32_t, int32_t,
                const uint32_t* strides, const uint32_t* dilations, float* image) {
    col2im_entry(columns, image_shape, kernel_record, pad_h, pad_w, strides, dilations, image);
}

void col2im_int32(const int32_t* columns, const ShapeBlock* image_shape, const void*,
                  const uint32_t* kernel_record, uint32_t pad_h, uint32_t pad_w, int32_t, int32_t,
                  const uint32_t* strides, const uint32_t* dilations, int32_t* image) {
    // Unsigned lanes: the additions wrap at 32 bits instead of overflowing.
    col2im_entry(reinterpret_cast<const uint32_t*>(columns), image_shape, kernel_record, pad_h,
                 pad_w, strides, dilations, reinterpret_cast<uint32_t*>(image));
}

void col2im_f32_grid(const float* columns, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                     int32_t pad_top, int32_t pad_left, int32_t sh, int32_t sw, int32_t dh,
                     int32_t dw, int32_t grid_h, int32_t grid_w, float* image) {
    // The grid sizes go straight into OH and OW, bypassing out_size, so end pads are never needed.
    // They also set how far col advances, so they must match the matrix's real row length.
    const Geometry g{C, H, W, kh, kw, pad_top, pad_left, sh, sw, dh, dw, grid_h, grid_w};
    if (valid(g)) col2im_core(columns, g, image);
}

void col2im_int32_grid(const int32_t* columns, int32_t C, int32_t H, int32_t W, int32_t kh,
                       int32_t kw, int32_t pad_top, int32_t pad_left, int32_t sh, int32_t sw,
                       int32_t dh, int32_t dw, int32_t grid_h, int32_t grid_w, int32_t* image) {
    const Geometry g{C, H, W, kh, kw, pad_top, pad_left, sh, sw, dh, dw, grid_h, grid_w};
    if (valid(g))
        col2im_core(reinterpret_cast<const uint32_t*>(columns), g,
                    reinterpret_cast<uint32_t*>(image));
}

// The extent copied comes from the destination's shape. o2 and o4 take part only in the all-zero
// test and never move the window.
void crop_copy(const Tensor* source, Tensor* destination, int32_t o1, int32_t o2, int32_t o3,
               int32_t o4) {
    if (source->dtype != destination->dtype) return;
    const size_t e = dtype_width(source->dtype);
    const char* src = static_cast<const char*>(source->data);
    char* dst = static_cast<char*>(destination->data);
    if (o1 == 0 && o2 == 0 && o3 == 0 && o4 == 0) {
        // The count is the destination's, so the source must hold at least that many elements.
        std::memmove(dst, src, shape_count(&destination->shape) * e);
        return;
    }
    const uint64_t S1 = source->shape.dims[1], S2 = source->shape.dims[2];
    const uint64_t D1 = destination->shape.dims[1], D2 = destination->shape.dims[2];
    // The source decides the plane count, so the destination needs room for as many. With S1 = 6,
    // S2 = 8, D1 = 4, D2 = 5, o1 = 1, o3 = 2, plane 1 row 0 goes from element (6 + 1) * 8 + 2 = 58
    // to element 4 * 5 = 20.
    for (uint64_t p = 0; p < source->shape.dims[0]; ++p)
        for (uint64_t r = 0; r < D1; ++r)
            std::memmove(
                dst + ((p * D1 + r) * D2) * e,
                src + ((p * S1 + (r + uint64_t(int64_t(o1)))) * S2 + uint64_t(int64_t(o3))) * e,
                D2 * e);
}

}  // namespace zvela
