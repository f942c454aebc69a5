// Global pooling: every channel plane of a 4-D (N, C, H, W) tensor reduced to one value (mean,
// maximum or Lp norm), in plain storage and, for the mean and the maximum, channel-packed.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// Each returns 0, ZVELA_NOT_SUPPORTED for a type, rank or pack without a kernel,
// ZVELA_SHAPE_DISAGREES when Y cannot hold the N x C results.
int globalaveragepool_arm(const Tensor* X, Tensor* Y);
int globalaveragepool_nopack_arm(const Tensor* X, Tensor* Y);
void globalaveragepool_nopack_f32(const float* in, float* out, int32_t N, int32_t C, int32_t H,
                                  int32_t W);
void globalaveragepool_nopack_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                   int32_t W);
// Sets Y's dimensions 2 and 3 to 1.
int globalaveragepool_pack_f32(const Tensor* X, Tensor* Y);
int globalaveragepool_pack_int8(const Tensor* X, Tensor* Y);

int globalmaxpool_arm(const Tensor* X, Tensor* Y);
int globalmaxpool_nopack_arm(const Tensor* X, Tensor* Y);
int globalmaxpool_pack_f32(const Tensor* X, Tensor* Y);
int globalmaxpool_pack_int8(const Tensor* X, Tensor* Y);

// Plain float32 only: ZVELA_UNSUPPORTED_KEY_OR_TYPE for channel-aligned storage,
// ZVELA_NOT_SUPPORTED (after the critical line) for another type, ZVELA_BAD_ARGUMENT for p < 1.
int globallppool_arm(const Tensor* X, Tensor* Y, int32_t p);
inline int globallppool_arm(const Tensor* X, Tensor* Y) { return globallppool_arm(X, Y, 2); }

}  // namespace zvela
