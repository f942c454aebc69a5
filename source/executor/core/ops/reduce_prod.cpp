/*
 * Defines and registers ReduceProd: the shared reduce shell with kind Prod.
 */
#include "ops/reduce_op.h"

ZV_REDUCE_UNIT(ReduceProd, ReduceKind::Prod)
