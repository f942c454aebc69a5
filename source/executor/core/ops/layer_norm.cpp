#include "ops/arm/normalization.h"
#include "ops/row_op.h"

namespace zvela {

class LayerNorm final : public RecordOp {
  public:
    const char* name() const override { return "LayerNorm"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        if (!has_io(node, count, 2)) return ZVELA_WRONG_INPUT_COUNT;
        Tensor* y = io[node->n_in];
        // A third input is the bias; without it the result is the scaled normalised value.
        const Tensor* bias = node->n_in == 3 ? io[2] : nullptr;
        return layernorm_arm(io[0], io[1], bias, y, a.get<int8_t>(0), a.get<float>(4));
    }

  protected:
    size_t record_bytes() const override { return 8; }
};

ZVELA_REGISTER_OPERATOR(LayerNorm)

}  // namespace zvela
