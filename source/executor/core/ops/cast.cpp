/*
 * Converts a tensor to another element type and keeps its shape. init takes the target type from
 * the record, infer_shape reports it with the input's shape, and forward passes it to the ARM
 * kernel. The member to_ has no value until init succeeds, so init comes first.
 */
#include "ops/arm/cast.h"

#include "attr_view.h"
#include "registry.h"

namespace zvela {

// Attribute record: i64 `to`, the element type of the result.
class Cast final : public zOperatorAPI {
  public:
    const char* name() const override { return "Cast"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(8, name())) return ZVELA_BAD_ARGUMENT;
        to_ = a.get<int64_t>(0);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = static_cast<uint32_t>(to_);
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // Inputs come before outputs in io, so the first output sits at index n_in and count must
        // be at least n_in + 1.
        if (node->n_in < 1 || node->n_out < 1 || count < node->n_in + 1)
            return ZVELA_WRONG_INPUT_COUNT;
        return cast_arm(io[0], io[node->n_in], to_);
    }

  private:
    int64_t to_;
};

ZVELA_REGISTER_OPERATOR(Cast)

}  // namespace zvela
