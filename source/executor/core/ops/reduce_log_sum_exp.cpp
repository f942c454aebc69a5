/*
 * Defines and registers ReduceLogSumExp: the shared reduce shell with kind LogSumExp.
 */
#include "ops/reduce_op.h"

ZV_REDUCE_UNIT(ReduceLogSumExp, ReduceKind::LogSumExp)
