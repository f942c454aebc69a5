// Padding and cropping of the channel planes of rank-4 float tensors, for the windowed kernels.
#pragma once

#include <cstdint>

#include "ops/arm/neon.h"
#include "zvela_types.h"

namespace zvela {

// Border types: 0 constant, 1 replicate the edge, 2 reflect about the edge (edge not repeated).
enum BorderType : int32_t { kBorderConstant = 0, kBorderReplicate = 1, kBorderReflect = 2 };

// Marks an offset or extent of resolve_crop_roi as not given.
constexpr int32_t kCropUnset = -233;

// dst's data must already hold the padded result; dst receives the padded shape.
void copy_make_border(const Tensor* src, Tensor* dst, int32_t top, int32_t bottom, int32_t left,
                      int32_t right, int32_t type, float value);
int copy_make_border_impl(const Tensor* src, Tensor* dst, int32_t top, int32_t bottom, int32_t left,
                          int32_t right, int32_t type, float value);
void copy_make_border_image(const float* src, float* dst, int32_t w, int32_t h, int32_t wp,
                            int32_t hp, int32_t top, int32_t left, int32_t type, float value);
void fill_border_pack(const float* src, float* dst, int32_t w, int32_t h, int32_t wp, int32_t top,
                      int32_t bottom, int32_t left, int32_t right, float32x4_t value);
void resolve_crop_roi(const Tensor* t, int32_t woffset, int32_t hoffset, int32_t coffset,
                      int32_t outw, int32_t outh, int32_t outc, int32_t woffset2, int32_t hoffset2,
                      int32_t coffset2, int32_t* woff_out, int32_t* hoff_out, int32_t* coff_out,
                      int32_t* outw_out, int32_t* outh_out, int32_t* outc_out);
// 0, ZVELA_CROP_TOO_LARGE when the cut exceeds the plane, ZVELA_UNSUPPORTED_KEY_OR_TYPE for a rank
// other than 4.
int copy_cut_border(const Tensor* src, Tensor* dst, int32_t top, int32_t bottom, int32_t left,
                    int32_t right);

}  // namespace zvela
