#include "ops/iq_binary_op.h"

namespace zvela {

class iqMul final : public IqBinaryOp {
  public:
    const char* name() const override { return "iqMul"; }

  private:
    // Every loop rounds half away from zero; the mode is not read.
    int run(const Tensor* a, const Tensor* b, Tensor* y, IqBinaryAttr attr) override {
        return iqmul_arm(a, b, y, &attr);
    }
};

ZVELA_REGISTER_OPERATOR(iqMul)

}  // namespace zvela
