/*
 * Defines and registers ReduceSum: the shared reduce shell with kind Sum.
 */
#include "ops/reduce_op.h"

ZV_REDUCE_UNIT(ReduceSum, ReduceKind::Sum)
