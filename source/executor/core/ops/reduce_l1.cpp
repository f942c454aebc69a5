/*
 * Defines and registers ReduceL1: the shared reduce shell with kind L1.
 */
#include "ops/reduce_op.h"

ZV_REDUCE_UNIT(ReduceL1, ReduceKind::L1)
