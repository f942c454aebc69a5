/*
 * Computes one determinant for each matrix held in the last two dimensions of a float32 tensor.
 * Shape inference drops those two dimensions from the output. Forward checks counts, types, shape
 * and room on the tensors themselves before det_arm does the arithmetic.
 */
#include "ops/arm/det.h"

#include "log.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// A rank of at least 2 whose last two dimensions are equal.
bool square_trailing(const int32_t* dims, int rank) {
    // The rank test comes first so that a rank below 2 does not index before the array.
    return rank >= 2 && dims[rank - 1] == dims[rank - 2];
}

}  // namespace

// Determinant of each square matrix formed by the last two dimensions. No attribute record.
class Det final : public zOperatorAPI {
  public:
    const char* name() const override { return "Det"; }

    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int, uint64_t*) override {
        if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        // The input's shape goes out first, so it stays in the output description when a check
        // below refuses the node.
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        if (n_in != 1) return ZVELA_WRONG_INPUT_COUNT;
        int32_t dims[kMaxRank];
        const int rank = published_list(in[0], dims);
        if (!square_trailing(dims, rank)) return ZVELA_BAD_INFER_INPUT;
        out[0]->shape.rank = static_cast<uint32_t>(rank - 2);
        // For dims {4, 3, 3} the output has rank 1 and extent 4; the slots past the new rank are
        // zeroed.
        for (int k = 0; k < kMaxRank; ++k)
            out[0]->shape.dims[k] = k < rank - 2 ? static_cast<uint32_t>(dims[k]) : 0;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // The count covers the inputs and one output, which makes io[node->n_in] a valid index.
        if (node->n_in < 1 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("Det: needs one input and one output, has {} and {}", node->n_in, node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        const Tensor* X = io[0];
        Tensor* Y = io[node->n_in];
        if (X->dtype != kFloat32 || Y->dtype != kFloat32) {
            ZV_ERROR("Det: float32 only, input {} output {}", dtype_name(X->dtype),
                     dtype_name(Y->dtype));
            return ZVELA_NOT_SUPPORTED;
        }
        const ShapeBlock& s = X->shape;
        // The rank is bounded before it is used to index dims.
        if (s.rank < 2 || s.rank > kMaxRank || s.dims[s.rank - 1] != s.dims[s.rank - 2]) {
            ZV_ERROR("Det: input must end in a square matrix (rank {})", s.rank);
            return ZVELA_BAD_INFER_INPUT;
        }
        const uint64_t batch = shape_count_range(&s, 0, static_cast<int32_t>(s.rank) - 2);
        const uint64_t n = s.dims[s.rank - 1];
        // For an input of {5, 3, 3}, batch is 5 and n is 3: the input must hold 45 values and the
        // output at least 5.
        if (tensor_count(X) < batch * n * n || tensor_count(Y) < batch) {
            ZV_ERROR("Det: {} determinants do not fit the output of {} values", batch,
                     tensor_count(Y));
            return ZVELA_SHAPE_DISAGREES;
        }
        // Type, shape and room are settled by now, so a failure here is reported as missing
        // scratch memory.
        if (det_arm(X, Y) != 0) {
            ZV_ERROR("Det: scratch for the minors of a {} x {} matrix not allocated", n, n);
            return -1;
        }
        return 0;
    }
};

ZVELA_REGISTER_OPERATOR(Det)

}  // namespace zvela
