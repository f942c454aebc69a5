/*
 * Registers Mean as the two-input PairwiseOp shell around mean_arm.
 */
#include "ops/max_min_mean.h"

namespace zvela {

ZVELA_UNARY_OPERATOR(Mean, PairwiseOp<mean_arm>)

}  // namespace zvela
