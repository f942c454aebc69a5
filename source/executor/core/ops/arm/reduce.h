// Folds of the Reduce operators over the slices the reduce engine lays out.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// One entry per Reduce operator, in the order of the op-type list.
#define ZV_REDUCE_KINDS(X)                    \
    X(LogSum, "ReduceLogSum", kFloat32)       \
    X(LogSumExp, "ReduceLogSumExp", kFloat32) \
    X(Max, "ReduceMax", 0)                    \
    X(Mean, "ReduceMean", 0)                  \
    X(Min, "ReduceMin", 0)                    \
    X(Prod, "ReduceProd", kFloat32)           \
    X(Sum, "ReduceSum", 0)                    \
    X(SumSquare, "ReduceSumSquare", kFloat32) \
    X(L1, "ReduceL1", kFloat32)               \
    X(L2, "ReduceL2", kFloat32)

enum class ReduceKind {
#define ZV_REDUCE_ENUM(k, name, type) k,
    ZV_REDUCE_KINDS(ZV_REDUCE_ENUM)
#undef ZV_REDUCE_ENUM
};

struct ReduceAttr {
    int32_t axes[7];
    uint32_t keepdims;
    int32_t count;
};
static_assert(sizeof(ReduceAttr) == 36, "ReduceAttr layout");

// Reduces a float32 input into output over the record's axes. The workspace serves only when the
// reduced axes have to be moved; it is checked first. Statuses: ZVELA_NOT_SUPPORTED for a
// non-float32 input or output, ZVELA_AXIS_OUT_OF_RANGE / ZVELA_BAD_ARGUMENT for the axes (see
// reduce_axes), ZVELA_BAD_ARGUMENT for a short workspace, ZVELA_SHAPE_DISAGREES for an output
// smaller than the reduction.
int reduce_arm(ReduceKind kind, const Tensor* input, Tensor* output, void* workspace,
               int64_t workspace_size, const ReduceAttr& attr);

// Fold of one slice: n values at base[0], base[stride], ...
float reduce_slice(ReduceKind kind, const float* base, int64_t stride, int64_t n);

}  // namespace zvela
