/*
 * Defines and registers ReduceL2: the shared reduce shell with kind L2.
 */
#include "ops/reduce_op.h"

ZV_REDUCE_UNIT(ReduceL2, ReduceKind::L2)
