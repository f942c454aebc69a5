/*
 * Runs float32 and int8 matrix products of op(A) and op(B): it derives the sizes, brings the
 * operands into the form the kernels read, and hands over to the kernel of the element type. A
 * caller asks for a workspace size first and passes such a buffer to the product, which writes A's
 * panels at its start and B's right behind them. An operand that is already packed, or is a single
 * vector, is read from its own tensor instead. Packing ahead of time uses the same choice of
 * packer, so equal flags give equal panels. Stored matrices are dense: their row stride is their
 * column count.
 */
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"

#include "log.h"
#include "ops/arm/kernel_zblas/gemm/f32/sgemm_kernel.h"
#include "ops/arm/kernel_zblas/gemm/sgemm_pack.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm_int8.h"
#include "ops/arm/kernel_zblas/gemm/zblas_pack_int8.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

struct Dims {
    uint32_t M, K, N;
    bool k_agrees;
};

// Reads dims[0] and dims[1] of both tensors, so each needs at least two dimensions. A 5 x 3 A with
// transA set gives M = 3 and K = 5; k_agrees then needs 5 as the matching dimension of B.
Dims product_dims(const Tensor* A, int32_t transA, const Tensor* B, int32_t transB) {
    const uint32_t a0 = A->shape.dims[0], a1 = A->shape.dims[1];
    const uint32_t b0 = B->shape.dims[0], b1 = B->shape.dims[1];
    Dims d;
    d.M = transA ? a1 : a0;
    d.K = transA ? a0 : a1;
    d.N = transB ? b0 : b1;
    d.k_agrees = d.K == (transB ? b1 : b0);
    return d;
}

// The two packers of an element type: lines as rows, or lines as columns.
template <class T>
struct Packers {
    void (*rows)(int32_t, int32_t, int32_t, const T*, T*, int32_t);
    void (*cols)(int32_t, int32_t, int32_t, const T*, T*, int32_t);
};
constexpr Packers<float> kF32Packers = {&pack_f32_row_panels, &pack_f32_col_panels};
constexpr Packers<int8_t> kInt8Packers = {&zblas_pack_int8_rows, &zblas_pack_int8_cols};

// Packs a stored matrix as the left (lines = rows of op(A)) or right (lines = columns of op(B))
// operand of a product.
template <class T>
void pack_operand(const Packers<T>& p, bool left, bool trans, int32_t rows, int32_t cols,
                  const void* src, void* dst, int32_t flag) {
    const T* s = static_cast<const T*>(src);
    T* d = static_cast<T*>(dst);
    // A right operand stored 5 x 3 without transposition goes to cols, giving 3 lines of 5 steps;
    // with trans set it goes to rows, giving 5 lines of 3.
    if (left != trans)
        p.rows(rows, cols, cols, s, d, flag);
    else
        p.cols(rows, cols, cols, s, d, flag);
}

}  // namespace

int64_t zblas_matrix_bytes(uint32_t rows, uint32_t cols, int32_t dtype) {
    // The GEMM library counts only the types up to int32; the wider ones are never packed.
    const uint32_t t = static_cast<uint32_t>(dtype);
    // The unsigned cast above turns a negative dtype into a large value, so one range test rejects
    // it too and the size becomes 0.
    const int64_t size = t >= kFloat32 && t <= kInt32 ? static_cast<int64_t>(dtype_size(t)) : 0;
    return static_cast<int64_t>(rows) * size * static_cast<int64_t>(cols);
}

// Counts both operands even if the product will pack only one or neither, so the result is an
// upper bound. For float32 with M = 3, K = 5, N = 2 it is 64 + 60 + 40 = 164 bytes. B is sized
// with A's element type.
int32_t zblas_gemm_get_workspace_desc(const Tensor* A, int32_t transA, const Tensor* B,
                                      int32_t transB, uint64_t* bytes) {
    const Dims d = product_dims(A, transA, B, transB);
    if (!d.k_agrees) {
        ZV_FATAL("");
        return ZVELA_SHAPE_DISAGREES;
    }
    *bytes = 64 + static_cast<uint64_t>(zblas_matrix_bytes(d.M, d.K, A->dtype)) +
             static_cast<uint64_t>(zblas_matrix_bytes(d.K, d.N, A->dtype));
    return 0;
}

int32_t zblas_gemm(const Tensor* A, int32_t transA, const Tensor* B, int32_t transB, Tensor* C,
                   int32_t quant_type, int32_t reserved, const Tensor* bias, int32_t bias_layout,
                   uint8_t act, Tensor* workspace, float alpha, float beta) {
    const Dims d = product_dims(A, transA, B, transB);
    if (!d.k_agrees) {
        ZV_FATAL("");
        return ZVELA_SHAPE_DISAGREES;
    }
    const bool is_f32 = A->dtype == kFloat32 && C->dtype == kFloat32;
    const bool is_int8 = A->dtype == kInt8 && C->dtype == kInt8;
    if (!is_f32 && !is_int8) {
        ZV_ERROR("zblas_gemm: no product of {} into {}", dtype_name(A->dtype),
                 dtype_name(C->dtype));
        return ZVELA_NOT_SUPPORTED;
    }
    // Written as a negated condition so that a NaN alpha or beta is refused as well.
    if (is_int8 && !(alpha == 1.0f && (beta == 0.0f || beta == 1.0f))) {
        ZV_ERROR("zblas_gemm: int8 product needs alpha 1 and beta 0 or 1, not {} and {}", alpha,
                 beta);
        return ZVELA_BAD_ARGUMENT;
    }
    // Formed in 64 bits: 65536 x 65536 would wrap to 0 in 32. C may be larger than the product;
    // results go to its first M * N elements with row stride N.
    const uint64_t mn = static_cast<uint64_t>(d.M) * d.N;
    if (shape_count(&C->shape) < mn) {
        ZV_ERROR("zblas_gemm: C holds {} elements, the product {}", shape_count(&C->shape), mn);
        return ZVELA_SHAPE_DISAGREES;
    }
    // An empty result needs no workspace. K = 0 does not stop here and still reaches the kernel.
    if (d.M == 0 || d.N == 0) return 0;

    const int32_t M = static_cast<int32_t>(d.M), N = static_cast<int32_t>(d.N),
                  K = static_cast<int32_t>(d.K);
    // With M = 1 the K values of A lie consecutively in step order whether stored as a row or a
    // column, which is already the form of a width-1 panel. The same holds for B when N = 1.
    const bool pack_a = !is_gemm_packed(A->layout) && M != 1;
    const bool pack_b = !is_gemm_packed(B->layout) && N != 1;
    const uint64_t a_bytes =
        pack_a ? static_cast<uint64_t>(zblas_matrix_bytes(d.M, d.K, A->dtype)) : 0;
    const uint64_t b_bytes =
        pack_b ? static_cast<uint64_t>(zblas_matrix_bytes(d.K, d.N, A->dtype)) : 0;
    // One slack area is enough: reads past A's panels land in B's, or in the slack when B is not
    // packed.
    if (pack_a || pack_b) {
        // The float tiles read up to 64 bytes past a panel's end.
        const uint64_t need = a_bytes + b_bytes + (is_f32 ? 64 : 0);
        const bool sized = workspace && workspace->shape.rank >= 1;
        if (!workspace || !workspace->data || (sized && workspace->shape.dims[0] < need)) {
            SPDLOG_CRITICAL("zblas_gemm: workspace of {} bytes, the packing needs {}",
                            sized ? workspace->shape.dims[0] : 0, need);
            return ZVELA_BAD_ARGUMENT;
        }
    }
    // Packed operands skip this choice, so their panels must already have the layout that M and N
    // select here.
    const int32_t flag = M != 1 && N != 1 ? kGemmPanelLayout : kVectorMatrixLayout;
    uint8_t* ws = workspace ? static_cast<uint8_t*>(workspace->data) : nullptr;
    const void* a_ptr = A->data;
    const void* b_ptr = B->data;
    const int32_t a_rows = transA ? K : M, a_cols = transA ? M : K;
    const int32_t b_rows = transB ? N : K, b_cols = transB ? K : N;
    if (pack_a) {
        if (is_f32)
            pack_operand(kF32Packers, true, transA != 0, a_rows, a_cols, A->data, ws, flag);
        else
            pack_operand(kInt8Packers, true, transA != 0, a_rows, a_cols, A->data, ws, flag);
        a_ptr = ws;
    }
    if (pack_b) {
        // When A is not packed, a_bytes is 0 and B's panels start the workspace.
        uint8_t* dst = ws + a_bytes;
        if (is_f32)
            pack_operand(kF32Packers, false, transB != 0, b_rows, b_cols, B->data, dst, flag);
        else
            pack_operand(kInt8Packers, false, transB != 0, b_rows, b_cols, B->data, dst, flag);
        b_ptr = dst;
    }
    const void* bias_data = bias ? bias->data : nullptr;
    if (is_f32) {
        const int32_t rc = zdnn_sgemm_kernel_8x8(
            M, N, K, static_cast<const float*>(a_ptr), K, static_cast<const float*>(b_ptr), K,
            static_cast<float*>(C->data), N, static_cast<const float*>(bias_data), bias_layout, act,
            alpha, beta, kGemmLeakySlope);
        return rc == 0 ? 0 : ZVELA_BAD_ARGUMENT;
    }
    // Shift scales are exponents, so multiplying the operands' scales means adding them: -3 and -4
    // give -7. Multiplier scales 0.5 and 0.25 give 0.125.
    const float in_scale =
        quant_type == kQuantTypeShift ? A->scale + B->scale : A->scale * B->scale;
    zblas_gemm_int8(M, N, K, static_cast<const int8_t*>(a_ptr), K,
                    static_cast<const int8_t*>(b_ptr), K, static_cast<int8_t*>(C->data), N,
                    quant_type, reserved, static_cast<const int32_t*>(bias_data), bias_layout, act,
                    alpha, beta, in_scale, C->scale, kGemmLeakySlope);
    return 0;
}

// Writes only dst's data, not its layout or shape. The product recognises packed operands by
// layout and still takes M, K and N from their dims, so dst must carry the unpacked shape, used
// with the same trans. It needs room for rows * cols elements, plus 64 bytes of slack for float32.
int32_t zdnn_gemm_pack_matrix(Tensor* dst, const Tensor* src, int32_t trans, int32_t operand,
                              int32_t packed_layout_flag) {
    if (operand != zdnn_kLeftOperand && operand != zdnn_kRightOperand) {
        ZV_WARN(
            "Operand order is NOT support except zdnn_kLeftOperand(0) or zdnn_kRightOperand(1).");
        return ZVELA_BAD_ARGUMENT;
    }
    const int32_t rows = static_cast<int32_t>(src->shape.dims[0]);
    const int32_t cols = static_cast<int32_t>(src->shape.dims[1]);
    const bool left = operand == zdnn_kLeftOperand;
    if (src->dtype == kFloat32) {
        pack_operand(kF32Packers, left, trans != 0, rows, cols, src->data, dst->data,
                     packed_layout_flag);
        return 0;
    }
    if (src->dtype == kInt8) {
        pack_operand(kInt8Packers, left, trans != 0, rows, cols, src->data, dst->data,
                     packed_layout_flag);
        return 0;
    }
    return ZVELA_NOT_SUPPORTED;
}

}  // namespace zvela
