#include <cfloat>
#include <cstdint>

#include "ops/arm/max_min_mean.h"

namespace zvela {
namespace {

// A NaN on either side fails the comparison, so the second operand is taken.
float min_f32(float a, float b) { return a < b ? a : b; }
int64_t min_i64(int64_t a, int64_t b) { return a < b ? a : b; }

const PairwiseKernel kMin{"Min", FLT_MAX, 127, INT64_MAX, min_f32, nullptr, min_i64};

}  // namespace

int min_arm(const Tensor* const* io, int n_in, Tensor* out) {
    return pairwise_arm(kMin, io, n_in, out);
}

}  // namespace zvela
