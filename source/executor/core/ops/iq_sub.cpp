#include "ops/iq_binary_op.h"

namespace zvela {

class iqSub final : public IqBinaryOp {
  public:
    const char* name() const override { return "iqSub"; }

  private:
    // The stored mode is mapped as it is, so 5 and 6 round half to even here.
    int run(const Tensor* a, const Tensor* b, Tensor* y, IqBinaryAttr attr) override {
        return iq_sub_arm(a, b, y, &attr);
    }
};

ZVELA_REGISTER_OPERATOR(iqSub)

}  // namespace zvela
