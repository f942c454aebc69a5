/*
 * Normalises each value of a rank-4 float32 tensor by the energy of the neighbouring channels at
 * the same position. After the checks, every output is v / (bias + alpha / size x sum of
 * squares)^beta, with the sum taken afresh over a window of channels clipped to the image's own
 * range.
 */
#include <algorithm>
#include <cmath>

#include "log.h"
#include "ops/arm/normalization.h"
#include "ops/data_movement.h"

namespace zvela {

int lrn_arm(const Tensor* x, Tensor* y, float alpha, float beta, float bias, int32_t size) {
    if (x->shape.rank != 4 || x->dtype != kFloat32 || y->dtype != kFloat32) {
        ZV_ERROR("LRN: rank-4 float32 only, got rank {} type {}", x->shape.rank, x->dtype);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (size < 1) {
        ZV_ERROR("LRN: window size {}", size);
        return ZVELA_BAD_ARGUMENT;
    }
    const int64_t n_count = x->shape.dims[0], c_count = x->shape.dims[1];
    const uint64_t plane = uint64_t(x->shape.dims[2]) * x->shape.dims[3];
    const uint64_t total = uint64_t(n_count) * c_count * plane;
    if (total == 0) return 0;
    if (const int rc = check_fits(x, total * 4, "LRN")) return rc;
    if (const int rc = check_fits(y, total * 4, "LRN")) return rc;
    // The divisor stays the full window size, even at the first and last channels where fewer are
    // summed.
    const float k = alpha / static_cast<float>(size);
    const float* u = static_cast<const float*>(x->data);
    float* o = static_cast<float*>(y->data);
    for (int64_t n = 0; n < n_count; ++n) {
        const float* img = u + uint64_t(n) * c_count * plane;
        for (int64_t c = 0; c < c_count; ++c) {
            // An even window reaches one channel further up than down: size 4 covers c - 1 to c +
            // 2, size 5 covers c - 2 to c + 2.
            const int64_t lo = std::max<int64_t>(0, c - (size - 1) / 2);
            const int64_t hi = std::min<int64_t>(c_count - 1, c + size / 2);
            for (uint64_t h = 0; h < plane; ++h) {
                float acc = 0.0f;
                for (int64_t cc = lo; cc <= hi; ++cc) {
                    // Lower channels are read again after their outputs are written, so y must not
                    // share storage with x.
                    const double v = img[uint64_t(cc) * plane + h];
                    acc = static_cast<float>(static_cast<double>(acc) + v * v);
                }
                const float v = img[uint64_t(c) * plane + h];
                o[(uint64_t(n) * c_count + c) * plane + h] =
                    v / std::pow(std::fma(k, acc, bias), beta);
            }
        }
    }
    return 0;
}

}  // namespace zvela
