#include "attr_view.h"
#include "ops/arm/constant.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

// An identity-like matrix of the input's rows and columns, its diagonal shifted by k. Record:
// i32 (not read), i32 k.
class EyeLike final : public zOperatorAPI {
  public:
    const char* name() const override { return "EyeLike"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(8, name())) return ZVELA_BAD_ARGUMENT;
        k_ = a.get<int32_t>(4);
        return 0;
    }

    // The output's type is only known from the model, which the shape query falls back to.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        return eyelike_arm(io[0], io[node->n_in], k_);
    }

  private:
    int32_t k_;
};

ZVELA_REGISTER_OPERATOR(EyeLike)

}  // namespace zvela
