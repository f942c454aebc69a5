// Deformable 2-D convolution of float32 tensors: bilinear samples at offset kernel taps build a
// column matrix that one product with the weights turns into the output.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

struct DeformConvParams {
    int32_t deform_groups;
    int32_t dilation_h, dilation_w;
    int32_t pad_h, pad_w;
    int32_t stride_h, stride_w;
};

float deform_conv_bilinear(const float* plane, int32_t row_stride, int32_t H, int32_t W, float h,
                           float w);

void deform_conv_columns(int32_t n, const float* image, const float* offsets, int32_t H, int32_t W,
                         int32_t kh, int32_t kw, int32_t pad_h, int32_t pad_w, int32_t stride_h,
                         int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                         int32_t channels_per_group, int32_t batch, int32_t C, int32_t G,
                         int32_t out_h, int32_t out_w, float* columns);

// Bytes of column scratch one image needs.
uint64_t deform_conv_column_bytes(const Tensor* X, const Tensor* weight, const Tensor* Y);

// Checks types and shapes, then runs every image through the columns (`columns_size` bytes at
// `columns`) and the product. ZVELA_NOT_SUPPORTED for a type other than float32, ZVELA_BAD_ARGUMENT
// for deform groups that do not split the channels or a zero stride, ZVELA_GROUP_MISMATCH for a
// weight over other channels than X's, ZVELA_SHAPE_DISAGREES for offsets or output of another
// shape, ZVELA_BAD_ARGUMENT for a short column buffer; the status of the product otherwise.
int mmcvdeformconv2d_arm(const Tensor* X, const Tensor* offset, const Tensor* weight, Tensor* Y,
                         void* columns, uint64_t columns_size, const DeformConvParams& p);

}  // namespace zvela
