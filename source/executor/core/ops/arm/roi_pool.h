// Region-of-interest kernels on dense float32 (N, C, H, W) images.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

struct RoiAlignParams {
    int32_t sampling_ratio;  // 0 or less: ceil of the bin size
    float spatial_scale;
};

struct MaxRoiPoolParams {
    uint32_t pooled_h, pooled_w;
    float spatial_scale;
};

float roialign_bilinear(const float* plane, int32_t H, int32_t W, float sy, float sx);
void roialign_roi(const float* image, int32_t C, int32_t H, int32_t W, float* out, int32_t out_h,
                  int32_t out_w, const float box[4], int32_t sampling_ratio, float spatial_scale);

// Both check types, shapes and batch indices before writing: ZVELA_NOT_SUPPORTED for a type other
// than float32 (int64 batch indices), ZVELA_SHAPE_DISAGREES for shapes that do not fit,
// ZVELA_INDEX_OUT_OF_RANGE for a batch index outside the image batch.
int roialign_arm(const Tensor* X, const Tensor* rois, const Tensor* batch_indices, Tensor* Y,
                 const RoiAlignParams& p);
int maxroipool_arm(const Tensor* X, const Tensor* rois, Tensor* Y, const MaxRoiPoolParams& p);

}  // namespace zvela
