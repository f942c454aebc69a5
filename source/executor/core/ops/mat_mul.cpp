#include <cstdlib>
#include <cstring>

#include "log.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"
#include "ops/arm/matmul.h"
#include "output_shape_rules.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

// Y = A B. A constant, plain B is packed once at init for the product the model's shapes give,
// and the GEMM scratch is sized once there too, so a run allocates nothing.
class MatMul final : public zOperatorAPI {
  public:
    const char* name() const override { return "MatMul"; }

    int init(const NodeDesc* node, Tensor** io, int count, const zOption*) override {
        if (!node || count < 3 || node->n_in < 2 || node->n_out < 1 ||
            count < node->n_in + node->n_out) {
            ZV_ERROR("MatMul: needs two inputs and one output");
            return ZVELA_WRONG_INPUT_COUNT;
        }
        const int rc = pack_weight(io[0], io[1]);
        if (rc != 0) return rc;
        MatMulPlan plan;
        // Shapes that are not final yet are sized at the first run instead.
        if (matmul_plan(io[0], packed_ ? packed_ : io[1], &plan) == 0)
            return reserve(plan.ws_bytes);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = in[0]->dtype;
        return matmul_output_shape(&in[0]->shape, &in[1]->shape, 0, 0, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!node || node->n_in < 2 || node->n_out < 1 || count < node->n_in + node->n_out)
            return ZVELA_WRONG_INPUT_COUNT;
        const Tensor* b = use_packed(io[0]) ? packed_ : io[1];
        MatMulPlan plan;
        const int rc = matmul_plan(io[0], b, &plan);
        if (rc != 0) return rc;
        const int grown = reserve(plan.ws_bytes);
        if (grown != 0) return grown;
        return matmul_arm(io[0], b, io[node->n_in], ws_, ws_bytes_);
    }

    void release() override {
        if (packed_) {
            std::free(packed_->data);
            delete packed_;
            packed_ = nullptr;
        }
        std::free(ws_);
        ws_ = nullptr;
        ws_bytes_ = 0;
    }

    ~MatMul() override { release(); }

  private:
    static uint64_t leading(const ShapeBlock& s) {
        uint64_t p = 1;
        for (uint32_t i = 0; i + 1 < s.rank; ++i) p *= s.dims[i];
        return p;
    }

    // The float panel layout depends on whether the product has one row or one column; the
    // packed copy serves only runs of the kind it was packed for (int8 panels serve both).
    int32_t layout_flag(uint64_t M, uint32_t N) const { return M != 1 && N != 1 ? 1 : 0; }

    bool use_packed(const Tensor* A) const {
        if (!packed_ || A->shape.rank < 1 || A->shape.rank > kMaxRank) return false;
        if (packed_->dtype == kInt8) return true;
        return layout_flag(leading(A->shape), packed_->shape.dims[1]) == packed_flag_;
    }

    int pack_weight(const Tensor* A, const Tensor* B) {
        if (!B->data) {
            ZV_FATAL("rhs->dptr_ == nullptr");
            return ZVELA_BAD_ARGUMENT;
        }
        if (A->layout != 0 || B->layout != 0 || A->pack > 1 || B->pack > 1 || A->aligned ||
            B->aligned || !B->is_const)
            return 0;
        if (A->shape.rank < 1 || B->shape.rank < 2 || A->shape.rank > kMaxRank ||
            B->shape.rank > kMaxRank)
            return 0;
        const uint32_t K = A->shape.dims[A->shape.rank - 1];
        const uint32_t N = B->shape.dims[B->shape.rank - 1];
        const uint64_t M = leading(A->shape), rhs_k = leading(B->shape);
        const uint32_t s = B->shape.rank;
        if (rhs_k != K) {
            // A constant B with batch dimensions is multiplied batch by batch, unpacked.
            if (s >= 3 && B->shape.dims[s - 2] == K) return 0;
            ZV_FATAL("lhs_k({}) != rhs_k({})", K, rhs_k);
            return ZVELA_SHAPE_DISAGREES;
        }
        if (N <= 1 || packed_ || (B->dtype != kFloat32 && B->dtype != kInt8)) return 0;
        const uint64_t bytes = dtype_size(B->dtype) * uint64_t{K} * N + 64;
        Tensor* copy = new (std::nothrow) Tensor(*B);
        void* data = std::calloc(1, bytes);
        if (!copy || !data) {
            ZV_ERROR("MatMul: packed weight of {} bytes could not be allocated", bytes);
            delete copy;
            std::free(data);
            return ZVELA_BAD_ARGUMENT;
        }
        copy->shape = ShapeBlock{};
        copy->shape.rank = 2;
        copy->shape.dims[0] = K;
        copy->shape.dims[1] = N;
        copy->data = data;
        Tensor src = *copy;
        src.data = B->data;
        src.layout = 0;
        packed_flag_ = layout_flag(M, N);
        const int rc = zdnn_gemm_pack_matrix(copy, &src, 0, zdnn_kRightOperand, packed_flag_);
        if (rc != 0) {
            std::free(data);
            delete copy;
            return rc;
        }
        copy->layout = kLayoutPackedMatrix;
        packed_ = copy;
        return 0;
    }

    // Grows the scratch to at least `bytes`; after init this happens only when a run's shapes
    // need more than the model's did.
    int reserve(uint64_t bytes) {
        if (bytes <= ws_bytes_) return 0;
        void* p = std::malloc(bytes);
        if (!p) {
            ZV_FATAL("workspace size({}) malloc fail.", bytes);
            return ZVELA_BAD_ARGUMENT;
        }
        std::free(ws_);
        ws_ = p;
        ws_bytes_ = bytes;
        return 0;
    }

    Tensor* packed_ = nullptr;
    int32_t packed_flag_ = 0;
    void* ws_ = nullptr;
    uint64_t ws_bytes_ = 0;
};

ZVELA_REGISTER_OPERATOR(MatMul)

}  // namespace zvela
