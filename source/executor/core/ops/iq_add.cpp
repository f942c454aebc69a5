#include "ops/iq_binary_op.h"

namespace zvela {

class iqAdd final : public IqBinaryOp {
  public:
    const char* name() const override { return "iqAdd"; }

  private:
    int run(const Tensor* a, const Tensor* b, Tensor* y, IqBinaryAttr attr) override {
        // Stored models write 5 and 6 for the kinds of 3 and 4.
        if (attr.mode == 5) attr.mode = 3;
        if (attr.mode == 6) attr.mode = 4;
        return iq_add_arm(a, b, &attr, y);
    }
};

ZVELA_REGISTER_OPERATOR(iqAdd)

}  // namespace zvela
