// The int8 fully connected layer: Y = A x W^T + bias in int32, requantised to int8 codes, or
// converted to float32 when the output scale is not positive.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// LinearIntAttr (20 bytes): u32 (not read) x 2, u32 transA (8), u32 transB (12), both read by the
// shape query only, u8 rounding mode (16).
struct LinearIntAttr {
    uint32_t trans_a, trans_b;
    uint8_t mode;
};
constexpr uint32_t kLinearIntAttrBytes = 17;
LinearIntAttr linear_int_read_attr(const uint8_t* record);

// The requantisation of one accumulator row block as data: the rounding kinds of the int8 output
// (requant_kind of the mode) and the float output, read by the dispatch, the tests and the
// benchmark. acc is M x N, bias N values or null, y M x N.
struct LinearIntStage {
    const char* name;
    int32_t kind;  // a QuantType value; -1 for the float output
    void (*run)(const int32_t* acc, const int32_t* bias, int64_t M, int64_t N, float y_scale,
                float acc_scale, void* y);
};
extern const LinearIntStage kLinearIntStages[];
extern const int kLinearIntStageCount;

// The workspace bytes the accumulators need.
uint64_t linear_int_workspace_bytes(uint32_t M, uint32_t N);

// A: int8 [M, K] (already collapsed to two dimensions, scale = a_scale); W: int8 [N, K] with its
// scale set; bias: null or N int32 values; mode already read (5 as 3, 6 as 4); workspace: int8
// [bytes]; Y: M x N int8 when y_scale > 0, float32 otherwise. The records are checked by the
// caller.
int linear_int_arm(Tensor* A, Tensor* W, const int32_t* bias, uint8_t mode, Tensor* workspace,
                   float y_scale, Tensor* Y);

}  // namespace zvela
