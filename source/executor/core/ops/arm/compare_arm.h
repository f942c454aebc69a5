// Element functors and forward of the comparison and logical operators (Equal .. Or, And).
#pragma once

#include "ops/arm/broadcast_binary.h"
#include "zvela_types.h"

namespace zvela {

// One operator's element functors; a null entry means the element type is not accepted.
struct LogicalKernel {
    const char* op;
    BinaryF32 f32;
    BinaryI8 i8;
};

extern const LogicalKernel kEqualKernel;
extern const LogicalKernel kGreaterKernel;
extern const LogicalKernel kGreaterOrEqualKernel;
extern const LogicalKernel kLessKernel;
extern const LogicalKernel kLessOrEqualKernel;
extern const LogicalKernel kOrKernel;

// Refuses operands the element loop cannot read or write safely: b of another type than a
// (ZVELA_INPUT_MISMATCH), shapes that do not broadcast (ZVELA_NOT_BROADCASTABLE), an output too
// small for the result (ZVELA_SHAPE_DISAGREES).
int check_logical_operands(const char* op, const Tensor* a, const Tensor* b, const Tensor* out);

// Writes 1 or 0 per output element in a's element type (1.0f / 0.0f for float32 data).
int compare_arm(const Tensor* a, const Tensor* b, Tensor* out, const LogicalKernel& k);

}  // namespace zvela
