/*
 * Inserts an axis of length depth into the shape of input 0 and takes the output's element type
 * from input 2. Shape inference fails without a published depth, while forward passes the tensors
 * and the raw axis_ to onehot_arm.
 */
#include "ops/arm/onehot.h"
#include "ops/axis_op.h"

namespace zvela {

// Indices to one-hot rows along a new axis. Inference needs the depth as a published value.
class OneHot final : public AxisOp {
  public:
    const char* name() const override { return "OneHot"; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 3 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->dtype = in[2]->dtype;
        out[0]->values = nullptr;
        if (!in[1]->values) {
            ZV_ERROR("OneHot: the depth is not known at shape inference");
            return ZVELA_BAD_INFER_INPUT;
        }
        const int32_t depth = in[1]->values[0];
        const ShapeBlock& x = in[0]->shape;
        const int r = static_cast<int>(x.rank);
        // A negative axis counts from the end of the output, which has r + 1 axes: for r = 2, axis
        // -1 becomes 2 and the new axis goes last.
        const int a = axis_ < 0 ? axis_ + r + 1 : axis_;
        if (depth < 0) {
            ZV_ERROR("OneHot: depth {}", depth);
            return ZVELA_BAD_INFER_INPUT;
        }
        // Also keeps the dimension writes below within kMaxRank.
        if (a < 0 || a > r || r + 1 > kMaxRank) {
            ZV_ERROR("OneHot: axis {} outside an output of rank {}", axis_, r + 1);
            return ZVELA_AXIS_OUT_OF_RANGE;
        }
        ShapeBlock s{};
        // Indices of shape (4, 5) with depth 10 and a = 1 give (4, 10, 5).
        for (int k = 0; k < a; ++k) s.dims[s.rank++] = x.dims[k];
        s.dims[s.rank++] = static_cast<uint32_t>(depth);
        for (int k = a; k < r; ++k) s.dims[s.rank++] = x.dims[k];
        out[0]->shape = s;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 3)) return ZVELA_WRONG_INPUT_COUNT;
        return onehot_arm(io[0], io[1], io[2], io[node->n_in], axis_);
    }
};

ZVELA_REGISTER_OPERATOR(OneHot)

}  // namespace zvela
