/*
 * Runs int8 tanh through a lookup table, on top of the record handling in IqActivationOp.
 */
#include "ops/iq_activation_op.h"

namespace zvela {

class iqTanh final : public IqActivationOp {
  public:
    const char* name() const override { return "iqTanh"; }

  private:
    // Fixed, so neither the input type nor the recorded output type matters.
    uint32_t output_type(uint32_t) const override { return kInt8; }
    int run(const Tensor* x, Tensor* y, const IqActivationAttr* attr) override {
        if (attr->mode != 5) {
            ZV_ERROR("iqTanh: only the table pipeline (mode 5) exists, not mode {}", attr->mode);
            return ZVELA_NOT_SUPPORTED;
        }
        return iq_tanh_lut(x, y, attr);
    }
};

ZVELA_REGISTER_OPERATOR(iqTanh)

}  // namespace zvela
