/*
 * Normalises each channel of a rank-4 float32 tensor by the mean and deviation taken over
 * dimensions 0, 2 and 3. A first pass per channel gathers the sums and a second writes the
 * results, so x and y may be the same buffer.
 */
#include <cmath>

#include "log.h"
#include "ops/arm/normalization.h"
#include "ops/data_movement.h"

namespace zvela {

int meanvariancenormalization_arm(const Tensor* x, Tensor* y, const int8_t* axes, int8_t count) {
    if (count != 3 || axes[0] != 0 || axes[1] != 2 || axes[2] != 3) {
        ZV_FATAL("MeanVarianceNormalization support [0,2,3] reduce only.");
        return ZVELA_BAD_ARGUMENT;
    }
    if (x->dtype != kFloat32 || y->dtype != kFloat32) {
        ZV_FATAL("MeanVarianceNormalization support float data type only.");
        return ZVELA_NOT_SUPPORTED;
    }
    if (x->shape.rank != 4) {
        ZV_ERROR("MeanVarianceNormalization: rank {} is not 4", x->shape.rank);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const uint64_t n_count = x->shape.dims[0], c_count = x->shape.dims[1];
    const uint64_t plane = uint64_t(x->shape.dims[2]) * x->shape.dims[3];
    const uint64_t total = n_count * c_count * plane;
    // Leaving here for an empty tensor also avoids dividing by a count of zero.
    if (total == 0) return 0;
    if (const int rc = check_fits(x, total * 4, "MeanVarianceNormalization")) return rc;
    if (const int rc = check_fits(y, total * 4, "MeanVarianceNormalization")) return rc;
    const float cnt = static_cast<float>(static_cast<uint32_t>(n_count * plane));
    const float* u = static_cast<const float*>(x->data);
    float* o = static_cast<float*>(y->data);
    for (uint64_t c = 0; c < c_count; ++c) {
        float sum = 0.0f, acc = 0.0f;
        for (uint64_t n = 0; n < n_count; ++n) {
            const float* p = u + (n * c_count + c) * plane;
            for (uint64_t h = 0; h < plane; ++h) {
                sum += p[h];
                // The square and the addition are done in double, but acc is rounded to float
                // after each element.
                acc = static_cast<float>(static_cast<double>(acc) +
                                         static_cast<double>(p[h]) * static_cast<double>(p[h]));
            }
        }
        const float mean = sum / cnt, ex2 = acc / cnt;
        // Variance is the mean square minus the squared mean: values 1 and 3 give 5 - 4 = 1 and
        // come out close to -1 and 1.
        const float var =
            ex2 - static_cast<float>(static_cast<double>(mean) * static_cast<double>(mean));
        // The small term keeps the divisor above zero when the variance is 0; it is added in
        // double because float would lose it beside 1.
        const double d = static_cast<double>(std::sqrt(var)) + 1e-9;
        for (uint64_t n = 0; n < n_count; ++n) {
            const float* p = u + (n * c_count + c) * plane;
            float* q = o + (n * c_count + c) * plane;
            for (uint64_t h = 0; h < plane; ++h)
                q[h] = static_cast<float>(static_cast<double>(p[h] - mean) / d);
        }
    }
    return 0;
}

}  // namespace zvela
