/*
 * Picks elements through gatherelements_arm using indices of the data's rank; infer_shape compares
 * ranks alone, not extents.
 */
#include "ops/arm/gather.h"
#include "ops/axis_op.h"

namespace zvela {

class GatherElements final : public IndexGatherOp {
  public:
    const char* name() const override { return "GatherElements"; }

    // The output takes the indices' shape.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        // The data's shape stands only for the failing case: on a rank mismatch the call returns
        // with it in place, otherwise the indices' shape overwrites it.
        out[0]->shape = in[0]->shape;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        if (in[0]->shape.rank != in[1]->shape.rank) return ZVELA_SHAPE_DISAGREES;
        out[0]->shape = in[1]->shape;
        return 0;
    }

  private:
    int gather(const Tensor* x, const Tensor* i, Tensor* y) const override {
        return gatherelements_arm(x, i, y, axis_);
    }
};

ZVELA_REGISTER_OPERATOR(GatherElements)

}  // namespace zvela
