#include "attr_view.h"
#include "dtype.h"
#include "ops/arm/quantize.h"
#include "ops/quant_op.h"
#include "registry.h"

namespace zvela {

// Attribute record (2 bytes): u8 bit width, u8 rounding mode.
class QuantizeLinear final : public QuantShapeOp<kInt8, 2> {
  public:
    const char* name() const override { return "QuantizeLinear"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // X, y_scale, an optional zero point that is never read, then Y.
        if ((count != 3 && count != 4) || node->n_in < 2 || node->n_out < 1 ||
            count < node->n_in + 1)
            return -1;
        AttrView a(node);
        if (!a.require(2, name())) return ZVELA_BAD_ARGUMENT;
        uint8_t attr[2] = {a.get<uint8_t>(0), a.get<uint8_t>(1)};
        if (attr[1] == kQuantizeEvenAlias) attr[1] = kQuantizeRoundEven;
        return quantize_linear_arm(io[0], io[1], io[node->n_in], attr);
    }
};

ZVELA_REGISTER_OPERATOR(QuantizeLinear)

}  // namespace zvela
