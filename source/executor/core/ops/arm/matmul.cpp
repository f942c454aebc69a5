/*
 * Multiplies tensors by cutting them into rank-2 views and passing these to zblas_gemm.
 * matmul_plan works from the shapes and chooses between one product and a batch of them;
 * matmul_arm then holds the output and the scratch against that plan before it computes. In the
 * batched case it steps through the output entries in order, finds the matching operand matrices
 * and reuses one scratch buffer for the products, which run one after another.
 */
#include "ops/arm/matmul.h"

#include "log.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// The range is half open, and an empty one gives 1, so a rank-1 A comes out as a single row.
uint64_t product(const ShapeBlock& s, int begin, int end) {
    uint64_t p = 1;
    for (int i = begin; i < end; ++i) p *= s.dims[i];
    return p;
}

// Copies the descriptor, not the elements: the view keeps the data pointer and type of t, and the
// batched path moves the pointer afterwards.
Tensor view(const Tensor* t, uint64_t rows, uint32_t cols) {
    Tensor v = *t;
    v.shape = ShapeBlock{};
    v.shape.rank = 2;
    v.shape.dims[0] = static_cast<uint32_t>(rows);
    v.shape.dims[1] = cols;
    return v;
}

// Batch dimensions of a matrix operand: all but the last two (none for rank 1 or 2).
struct Batch {
    int rank;
    uint32_t dims[kMaxRank];
};

Batch batch_of(const ShapeBlock& s) {
    Batch b{};
    b.rank = s.rank > 2 ? static_cast<int>(s.rank) - 2 : 0;
    for (int i = 0; i < b.rank; ++i) b.dims[i] = s.dims[i];
    return b;
}

}  // namespace

int matmul_plan(const Tensor* A, const Tensor* B, MatMulPlan* plan) {
    const ShapeBlock& a = A->shape;
    const ShapeBlock& b = B->shape;
    if (a.rank < 1 || b.rank < 1 || a.rank > kMaxRank || b.rank > kMaxRank) {
        ZV_ERROR("MatMul: operand ranks {} and {}", a.rank, b.rank);
        return ZVELA_INPUT_MISMATCH;
    }
    const int r = static_cast<int>(a.rank), s = static_cast<int>(b.rank);
    MatMulPlan p{};
    p.K = a.dims[r - 1];
    p.N = s == 1 ? 1 : b.dims[s - 1];
    // B of [2, 3, 5] has rhs_k = 6. Against K = 6 it is one 6 x 5 matrix; against K = 3 the first
    // test fails, dims[s - 2] matches and two 3 x 5 matrices are used. A rank-1 B is a column of K
    // values.
    const uint64_t rhs_k = s == 1 ? b.dims[0] : product(b, 0, s - 1);
    // When lead is 1, rhs_k equals dims[s - 2] and the first test has already decided, so lead > 1
    // only turns away a batch dimension of zero.
    const uint64_t lead = s >= 3 ? product(b, 0, s - 2) : 1;
    if (rhs_k == p.K) {
        // One K x N matrix: every row of A, all leading dimensions flattened, meets it.
        p.M = product(a, 0, r - 1);
        p.batches = 1;
    } else if (s >= 3 && b.dims[s - 2] == p.K && lead > 1) {
        const Batch ba = batch_of(a), bb = batch_of(b);
        const int rank = ba.rank > bb.rank ? ba.rank : bb.rank;
        p.batched = true;
        p.M = r >= 2 ? a.dims[r - 2] : 1;
        p.batches = 1;
        for (int k = 0; k < rank; ++k) {
            // Batch dimensions are aligned at the right, and a negative index stands for a missing
            // leading dimension, taken as 1. Batches [4] and [2, 1] give 2 and 4, so 8 products.
            const int ia = k - (rank - ba.rank), ib = k - (rank - bb.rank);
            const uint32_t da = ia >= 0 ? ba.dims[ia] : 1, db = ib >= 0 ? bb.dims[ib] : 1;
            if (da != db && da != 1 && db != 1) {
                ZV_ERROR("MatMul: batch dimensions {} and {} do not broadcast", da, db);
                return ZVELA_NOT_BROADCASTABLE;
            }
            p.batches *= da > db ? da : db;
        }
    } else {
        ZV_ERROR("MatMul: right operand of {} x {} elements does not fit K = {}", rhs_k, p.N, p.K);
        return ZVELA_SHAPE_DISAGREES;
    }
    p.out_count = p.batches * p.M * p.N;
    const uint64_t e = dtype_size(A->dtype);
    // This covers one M x K and one K x N operand plus 64 bytes. A float32 2 x 3 by 3 x 4 product
    // needs 64 + 4 * (6 + 12) = 136.
    p.ws_bytes = 64 + e * (p.M * p.K + static_cast<uint64_t>(p.K) * p.N);
    *plan = p;
    return 0;
}

int matmul_arm(const Tensor* A, const Tensor* B, Tensor* Y, void* ws, uint64_t ws_bytes) {
    const bool f32 = A->dtype == kFloat32 && Y->dtype == kFloat32;
    const bool int8 = A->dtype == kInt8 && Y->dtype == kInt8;
    if ((!f32 && !int8) || B->dtype != A->dtype) {
        ZV_ERROR("MatMul: no product of {} and {} into {}", dtype_name(A->dtype),
                 dtype_name(B->dtype), dtype_name(Y->dtype));
        return ZVELA_NOT_SUPPORTED;
    }
    MatMulPlan p;
    int rc = matmul_plan(A, B, &p);
    if (rc != 0) return rc;
    if (tensor_count(Y) < p.out_count) {
        ZV_ERROR("MatMul: output holds {} elements, the product {}", tensor_count(Y), p.out_count);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (ws_bytes < p.ws_bytes) {
        SPDLOG_CRITICAL("MatMul: scratch of {} bytes, the product needs {}", ws_bytes, p.ws_bytes);
        return ZVELA_BAD_ARGUMENT;
    }
    Tensor W{};
    W.dtype = kInt8;
    W.shape.rank = 1;
    // A dimension has 32 bits, so a larger scratch is announced as UINT32_MAX bytes.
    W.shape.dims[0] = static_cast<uint32_t>(p.ws_bytes > UINT32_MAX ? UINT32_MAX : p.ws_bytes);
    W.data = ws;
    Tensor no_bias{};
    // The bias tensor has a type but no data; int8 products pair with int32.
    no_bias.dtype = A->dtype == kFloat32 ? kFloat32 : kInt32;
    const size_t e = dtype_size(A->dtype);
    if (!p.batched) {
        const Tensor a = view(A, p.M, p.K), b = view(B, p.K, p.N);
        Tensor y = view(Y, p.M, p.N);
        return zblas_gemm(&a, 0, &b, 0, &y, kQuantTypeNone, 0, &no_bias, kBiasPerRow, kGemmActNone,
                          &W, 1.0f, 0.0f);
    }
    // One product per output batch entry; an operand whose batch dimension is 1 is reused.
    const Batch ba = batch_of(A->shape), bb = batch_of(B->shape);
    const int rank = ba.rank > bb.rank ? ba.rank : bb.rank;
    uint32_t out_dims[kMaxRank] = {};
    for (int k = 0; k < rank; ++k) {
        const int ia = k - (rank - ba.rank), ib = k - (rank - bb.rank);
        const uint32_t da = ia >= 0 ? ba.dims[ia] : 1, db = ib >= 0 ? bb.dims[ib] : 1;
        out_dims[k] = da > db ? da : db;
    }
    const uint64_t a_step = p.M * p.K * e, b_step = uint64_t{p.K} * p.N * e, y_step = p.M * p.N * e;
    uint32_t idx[kMaxRank] = {};
    for (uint64_t n = 0; n < p.batches; ++n) {
        uint64_t ai = 0, bi = 0;
        for (int k = 0; k < rank; ++k) {
            const int ia = k - (rank - ba.rank), ib = k - (rank - bb.rank);
            // Builds the row-major number of the operand's matrix; a dimension of 1 adds nothing,
            // so its matrix is reused. For batches [4] and [2, 1] at idx {1, 2}, ai is 2 and bi is
            // 1.
            if (ia >= 0) ai = ai * ba.dims[ia] + (ba.dims[ia] == 1 ? 0 : idx[k]);
            if (ib >= 0) bi = bi * bb.dims[ib] + (bb.dims[ib] == 1 ? 0 : idx[k]);
        }
        Tensor a = view(A, p.M, p.K), b = view(B, p.K, p.N);
        Tensor y = view(Y, p.M, p.N);
        a.data = static_cast<uint8_t*>(A->data) + ai * a_step;
        b.data = static_cast<uint8_t*>(B->data) + bi * b_step;
        y.data = static_cast<uint8_t*>(Y->data) + n * y_step;
        rc = zblas_gemm(&a, 0, &b, 0, &y, kQuantTypeNone, 0, &no_bias, kBiasPerRow, kGemmActNone,
                        &W, 1.0f, 0.0f);
        if (rc != 0) return rc;
        // Counts up with the last dimension fastest, which keeps idx in step with n, the position
        // in Y.
        for (int k = rank - 1; k >= 0; --k) {
            if (++idx[k] < out_dims[k]) break;
            idx[k] = 0;
        }
    }
    return 0;
}

}  // namespace zvela
