/*
 * Builds the output shape by putting the whole shape of the indices in place of one data axis.
 * infer_shape resolves that axis against the data's rank, while gather passes axis_ to gather_arm
 * as it is held.
 */
#include "ops/arm/gather.h"

#include "ops/axis_op.h"

namespace zvela {

class Gather final : public IndexGatherOp {
  public:
    const char* name() const override { return "Gather"; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        const ShapeBlock& x = in[0]->shape;
        const ShapeBlock& i = in[1]->shape;
        const int r = static_cast<int>(x.rank);
        const int a = resolve_axis(axis_, r, name());
        if (a < 0) return ZVELA_AXIS_OUT_OF_RANGE;
        if (r - 1 + i.rank > kMaxRank) return ZVELA_SHAPE_DISAGREES;
        // The rank test above comes first because these loops append without a bound. Data [5, 6,
        // 7] with axis 1 and indices [2, 3] gives [5, 2, 3, 7].
        ShapeBlock s{};
        for (int k = 0; k < a; ++k) s.dims[s.rank++] = x.dims[k];
        for (uint32_t k = 0; k < i.rank; ++k) s.dims[s.rank++] = i.dims[k];
        for (int k = a + 1; k < r; ++k) s.dims[s.rank++] = x.dims[k];
        out[0]->shape = s;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        return 0;
    }

  private:
    int gather(const Tensor* x, const Tensor* i, Tensor* y) const override {
        return gather_arm(x, i, y, axis_);
    }
};

ZVELA_REGISTER_OPERATOR(Gather)

}  // namespace zvela
