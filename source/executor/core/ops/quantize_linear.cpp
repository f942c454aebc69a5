#include "attr_view.h"
#include "dtype.h"
#include "ops/arm/quantize.h"
#include "registry.h"

namespace zvela {

// Attribute record (2 bytes): u8 bit width, u8 rounding mode.
class QuantizeLinear final : public zOperatorAPI {
  public:
    const char* name() const override { return "QuantizeLinear"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        return AttrView(node).require(2, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = kInt8;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // X, y_scale, an optional zero point that is never read, then Y.
        if ((count != 3 && count != 4) || node->n_in < 2 || node->n_out < 1 ||
            count < node->n_in + 1)
            return -1;
        AttrView a(node);
        if (!a.require(2, name())) return ZVELA_BAD_ARGUMENT;
        uint8_t attr[2] = {a.get<uint8_t>(0), a.get<uint8_t>(1)};
        if (attr[1] == kQuantEvenAlias) attr[1] = kQuantRoundEven;
        return quantize_linear_arm(io[0], io[1], io[node->n_in], attr);
    }
};

ZVELA_REGISTER_OPERATOR(QuantizeLinear)

}  // namespace zvela
