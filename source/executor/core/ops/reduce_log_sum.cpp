/*
 * Defines and registers ReduceLogSum: the shared reduce shell with kind LogSum.
 */
#include "ops/reduce_op.h"

ZV_REDUCE_UNIT(ReduceLogSum, ReduceKind::LogSum)
