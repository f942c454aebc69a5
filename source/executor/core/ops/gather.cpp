#include "attr_view.h"
#include "ops/arm/gather.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class Gather final : public zOperatorAPI {
public:
    const char* name() const override { return "Gather"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(4, name())) return ZVELA_BAD_ARGUMENT;
        axis_ = a.get<int32_t>(0);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        const ShapeBlock& x = in[0]->shape;
        const ShapeBlock& i = in[1]->shape;
        const int r = static_cast<int>(x.rank);
        const int a = axis_ < 0 ? axis_ + r : axis_;
        if (a < 0 || a >= r) {
            ZV_ERROR("Gather: axis {} outside rank {}", axis_, r);
            return ZVELA_AXIS_OUT_OF_RANGE;
        }
        if (r - 1 + i.rank > kMaxRank) return ZVELA_SHAPE_DISAGREES;
        ShapeBlock s{};
        for (int k = 0; k < a; ++k) s.dims[s.rank++] = x.dims[k];
        for (uint32_t k = 0; k < i.rank; ++k) s.dims[s.rank++] = i.dims[k];
        for (int k = a + 1; k < r; ++k) s.dims[s.rank++] = x.dims[k];
        out[0]->shape = s;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (count != 3 || !has_io(node, count, 2)) return ZVELA_BAD_ARGUMENT;
        return gather_arm(io[0], io[1], io[2], axis_);
    }

private:
    int32_t axis_;
};

ZVELA_REGISTER_OPERATOR(Gather)

}  // namespace zvela
