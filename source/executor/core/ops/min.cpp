/*
 * Registers Min as the two-input PairwiseOp shell around min_arm.
 */
#include "ops/max_min_mean.h"

namespace zvela {

ZVELA_UNARY_OPERATOR(Min, PairwiseOp<min_arm>)

}  // namespace zvela
