#include <cstdint>

#include "ops/arm/max_min_mean.h"

namespace zvela {
namespace {

float mean_f32(float a, float b) { return (a + b) * 0.5f; }
// Division truncates toward zero; the sum of two bytes cannot overflow int.
int mean_i8(int8_t a, int8_t b) { return (a + b) / 2; }
// The sum is taken in 128 bits so that extreme operands cannot overflow.
int64_t mean_i64(int64_t a, int64_t b) {
    return static_cast<int64_t>((static_cast<__int128>(a) + b) / 2);
}

const PairwiseKernel kMean{"Mean", 0.0f, 0, 0, mean_f32, mean_i8, mean_i64};

}  // namespace

int mean_arm(const Tensor* const* io, int n_in, Tensor* out) {
    return pairwise_arm(kMean, io, n_in, out);
}

}  // namespace zvela
