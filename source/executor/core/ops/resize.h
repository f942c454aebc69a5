// Float kernels of the Resize operator and the scalar rules they share.
#pragma once

#include <cstdint>

namespace zvela {

// Per-axis geometry of one Resize pass (axes 0 .. rank - 1, rank 3 or 4).
struct ResizeGeometry {
    int32_t rank;
    int32_t in_len[4];
    int32_t out_len[4];
    float scale[4];
    int32_t region[8];  // the rank starts, then the rank ends
};

float GetCoordinateFunc(int32_t j, uint32_t mode, int32_t L_in, int32_t L_out, int32_t start,
                        int32_t end, float s);
int32_t GetNearestPixelFunc(uint32_t nearest_mode, float v);
float resize_cubic_coeff(float d, float A);

// Modes are checked by the operator before these run.
int resize_nearest_4d(const float* X, float* Y, const ResizeGeometry& g, uint32_t cmode,
                      uint32_t nmode);
int resize_nearest_3d(const float* X, float* Y, const ResizeGeometry& g, uint32_t cmode,
                      uint32_t nmode);
int resize_linear_4d(const float* X, float* Y, const ResizeGeometry& g, uint32_t cmode);
int resize_linear_3d(const float* X, float* Y, const ResizeGeometry& g, uint32_t cmode);
int resize_cubic(const float* X, float* Y, const ResizeGeometry& g, uint32_t cmode, float A);

}  // namespace zvela
