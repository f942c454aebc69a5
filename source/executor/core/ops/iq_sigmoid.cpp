#include "ops/iq_activation_op.h"

namespace zvela {

class iqSigmoid final : public IqActivationOp {
  public:
    const char* name() const override { return "iqSigmoid"; }

  private:
    // The table pipeline writes unsigned codes whatever the output records; the float path
    // writes the output's own int8 or uint8 codes.
    uint32_t output_type(uint32_t x_type) const override {
        if (mode_ == 5) return kUInt8;
        if ((mode_ == 0 || mode_ == 3) && (y_type_ == kInt8 || y_type_ == kUInt8)) return y_type_;
        return x_type;
    }
    int run(const Tensor* x, Tensor* y, const IqActivationAttr* attr) override {
        return iq_sigmoid_arm(x, y, attr);
    }
};

ZVELA_REGISTER_OPERATOR(iqSigmoid)

}  // namespace zvela
