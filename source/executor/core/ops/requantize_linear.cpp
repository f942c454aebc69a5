#include <cstring>

#include "attr_view.h"
#include "log.h"
#include "ops/arm/quantize.h"
#include "ops/quant_op.h"
#include "registry.h"

namespace zvela {

// Attribute record (8 bytes): u32 unused, u32 rounding mode.
class RequantizeLinear final : public QuantShapeOp<kInt8, 8> {
  public:
    const char* name() const override { return "RequantizeLinear"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // X, in_scale, out_scale and Y: with fewer inputs a scale slot would be another tensor.
        if (count != 4 || node->n_in != 3) {
            ZV_ERROR("RequantizeLinear: needs 3 inputs and 1 output, has {} tensors", count);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        AttrView a(node);
        if (!a.require(8, name())) return ZVELA_BAD_ARGUMENT;
        uint8_t attr[8];
        std::memcpy(attr, a.bytes(0), sizeof attr);
        uint32_t mode;
        std::memcpy(&mode, attr + 4, sizeof mode);
        if (mode == kQuantizeEvenAlias) mode = kQuantizeRoundEven;
        if (mode == kRequantizeFloorHalfAlias) mode = kQuantizeFloorHalf;
        std::memcpy(attr + 4, &mode, sizeof mode);
        return requantize_linear_arm(io[0], io[1], io[2], io[3], attr);
    }
};

ZVELA_REGISTER_OPERATOR(RequantizeLinear)

}  // namespace zvela
