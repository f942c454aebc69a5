/*
 * Registers Max as the two-input PairwiseOp shell around max_arm.
 */
#include "ops/max_min_mean.h"

namespace zvela {

ZVELA_UNARY_OPERATOR(Max, PairwiseOp<max_arm>)

}  // namespace zvela
