#include <cfloat>
#include <cstdint>

#include "ops/arm/max_min_mean.h"

namespace zvela {
namespace {

// A NaN on either side fails the comparison, so the second operand is taken.
float max_f32(float a, float b) { return a > b ? a : b; }
int max_i8(int8_t a, int8_t b) { return a > b ? a : b; }
int64_t max_i64(int64_t a, int64_t b) { return a > b ? a : b; }

// The int8 and int64 identities stay one above the lowest value of the type.
const PairwiseKernel kMax{"Max", -FLT_MAX, -127, INT64_MIN + 1, max_f32, max_i8, max_i64};

}  // namespace

int max_arm(const Tensor* const* io, int n_in, Tensor* out) {
    return pairwise_arm(kMax, io, n_in, out);
}

}  // namespace zvela
