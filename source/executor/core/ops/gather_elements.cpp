#include "attr_view.h"
#include "ops/arm/gather.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class GatherElements final : public zOperatorAPI {
public:
    const char* name() const override { return "GatherElements"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(4, name())) return ZVELA_BAD_ARGUMENT;
        axis_ = a.get<int32_t>(0);
        return 0;
    }

    // The output takes the indices' shape.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        if (in[0]->shape.rank != in[1]->shape.rank) return ZVELA_SHAPE_DISAGREES;
        out[0]->shape = in[1]->shape;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (count != 3 || !has_io(node, count, 2)) return ZVELA_BAD_ARGUMENT;
        return gatherelements_arm(io[0], io[1], io[2], axis_);
    }

private:
    int32_t axis_;
};

ZVELA_REGISTER_OPERATOR(GatherElements)

}  // namespace zvela
