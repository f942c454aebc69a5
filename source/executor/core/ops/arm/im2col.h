// Convolution lowering: im2col copies every receptive field of one image into a column matrix,
// col2im scatters a column matrix back into an image (adding overlaps), crop_copy cuts a window
// out of a padded result.
//
// Image: C planes of H rows of W elements (a 1-D image is C rows of W). Per spatial axis,
// out = (in + total padding - (d * (k - 1) + 1)) / s + 1. Column matrix: C * kh * kw rows of
// OH * OW elements; row (c * kh + i) * kw + j, element oy * OW + ox holds
// image[c][oy * sh - pad_top + i * dh][ox * sw - pad_left + j * dw], or 0 outside the image.
//
// The routines trust the buffer sizes. A zero stride, or a geometry with no output position,
// writes nothing (the int-returning forms then answer -1).
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// One image of a rank-4 (N, C, H, W) or rank-3 (N, C, W) input; dims[0] is not read. kernel,
// pads, strides and dilations hold (h, w) for rank 4 and (w) for rank 3; pads are symmetric.
// float32 images use the float form, every other type the byte form. Returns 0, or -1 for a rank
// it does not lower (nothing written; rank 2 prints "not implement", others a message).
int im2col_cpu(uint16_t dtype, int32_t rank, const void* image, const uint32_t* dims,
               const uint32_t* kernel, const uint32_t* pads, const uint32_t* strides,
               const uint32_t* dilations, void* columns);

void im2col_f32(const float* image, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                int32_t pad_h, int32_t pad_w, int32_t sh, int32_t sw, int32_t dh, int32_t dw,
                float* columns);
void im2col_int8(const int8_t* image, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                 int32_t pad_h, int32_t pad_w, int32_t sh, int32_t sw, int32_t dh, int32_t dw,
                 int8_t* columns);

// Asymmetric padding; element type 1, 5 or 3 (4, 2 or 1 bytes). Returns 0, or -1 (nothing
// written) for another type or an empty geometry.
int im2col_int8_zdnn_2d(const void* image, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                        int32_t pad_top, int32_t pad_bottom, int32_t pad_left, int32_t pad_right,
                        int32_t sh, int32_t sw, int32_t dh, int32_t dw, void* columns,
                        int32_t dtype);
int im2col_int8_zdnn_1d(const void* image, int32_t C, int32_t W, int32_t k, int32_t pad, int32_t s,
                        int32_t d, void* columns, int32_t dtype);

// Adds each column element whose position lies inside the image to that image element; the
// image is not cleared first. C, H, W = shape dims 1, 2, 3; kh, kw = kernel_record[1], [2];
// symmetric pads. The reserved arguments are not read.
void col2im_f32(const float* columns, const ShapeBlock* image_shape, const void* reserved0,
                const uint32_t* kernel_record, uint32_t pad_h, uint32_t pad_w, int32_t reserved1,
                int32_t reserved2, const uint32_t* strides, const uint32_t* dilations,
                float* image);
// The same with int32 data and 32-bit wrapping additions.
void col2im_int32(const int32_t* columns, const ShapeBlock* image_shape, const void* reserved0,
                  const uint32_t* kernel_record, uint32_t pad_h, uint32_t pad_w, int32_t reserved1,
                  int32_t reserved2, const uint32_t* strides, const uint32_t* dilations,
                  int32_t* image);

// The same scatter over a column grid the caller gives (grid_h x grid_w positions, each column
// row holding that many values), with the begin pads placing it: the form for geometries whose
// end pads differ from the begin pads. Positions outside the C x H x W image are skipped.
void col2im_f32_grid(const float* columns, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                     int32_t pad_top, int32_t pad_left, int32_t sh, int32_t sw, int32_t dh,
                     int32_t dw, int32_t grid_h, int32_t grid_w, float* image);
// The same on int32 data, the additions wrapping at 32 bits.
void col2im_int32_grid(const int32_t* columns, int32_t C, int32_t H, int32_t W, int32_t kh,
                       int32_t kw, int32_t pad_top, int32_t pad_left, int32_t sh, int32_t sw,
                       int32_t dh, int32_t dw, int32_t grid_h, int32_t grid_w, int32_t* image);

// All offsets 0: the destination's element count is copied from the start of the source. Else
// both are read as (planes, rows, columns) and rows o1 .. and columns o3 .. of each source plane
// fill the destination. Differing element types copy nothing.
void crop_copy(const Tensor* source, Tensor* destination, int32_t o1, int32_t o2, int32_t o3,
               int32_t o4);

}  // namespace zvela
