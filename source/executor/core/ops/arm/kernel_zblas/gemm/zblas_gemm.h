// The front door of the zblas GEMM: C = op(A) op(B) (+ bias, activation) on Tensor records,
// float32 x float32 -> float32 or int8 x int8 -> int8, with the workspace query, the one-time
// packing of a constant operand and the byte count of a matrix.
//
// Operands are read as two-dimensional row-major matrices from dims[0] and dims[1]; K comes from
// A. Unless its layout byte carries kLayoutPackedBit, or it is the vector of a one-row (A) or
// one-column (B) product, each operand is packed into the workspace: A at byte 0, B right after
// the packed A (or at byte 0 when A was not packed).
#pragma once

#include <cstdint>

#include "ops/arm/kernel_zblas/gemm/gemm_codes.h"
#include "zvela_types.h"

namespace zvela {

// Operand codes of zdnn_gemm_pack_matrix.
constexpr int32_t zdnn_kLeftOperand = 0;
constexpr int32_t zdnn_kRightOperand = 1;

// Layout byte of a pre-packed operand copy.
constexpr uint8_t kLayoutPackedMatrix = kLayoutPacked;

// rows x cols x dtype_size for types float32 to int32, 0 for every other type.
int64_t zblas_matrix_bytes(uint32_t rows, uint32_t cols, int32_t dtype);

// 64 + M K e + K N e bytes, e the element size of A's type: both packed operands and the slack the
// float kernels read past a panel's end. Answers ZVELA_SHAPE_DISAGREES when the operands' K
// disagree.
int32_t zblas_gemm_get_workspace_desc(const Tensor* A, int32_t transA, const Tensor* B,
                                      int32_t transB, uint64_t* bytes);

// Answers 0 when C holds the product; otherwise C is untouched and the status says why:
// ZVELA_SHAPE_DISAGREES for disagreeing K or a C smaller than M x N, ZVELA_BAD_ARGUMENT for alpha
// other than 1 or beta other than 0 and 1, or for a workspace smaller than the packing needs,
// ZVELA_NOT_SUPPORTED when A and C are not both float32 or both int8.
int32_t zblas_gemm(const Tensor* A, int32_t transA, const Tensor* B, int32_t transB, Tensor* C,
                   int32_t quant_type, int32_t reserved, const Tensor* bias, int32_t bias_layout,
                   uint8_t act, Tensor* workspace, float alpha, float beta);

// Packs src (dims[0] x dims[1], row-major) into dst's data exactly as zblas_gemm would pack it into
// its workspace for that operand; the caller provides room for the matrix plus 64 bytes and marks
// dst with kLayoutPackedMatrix. Answers ZVELA_BAD_ARGUMENT for an unknown operand code and
// ZVELA_NOT_SUPPORTED for a source that is neither float32 nor int8, writing nothing.
int32_t zdnn_gemm_pack_matrix(Tensor* dst, const Tensor* src, int32_t trans, int32_t operand,
                              int32_t packed_layout_flag);

}  // namespace zvela
