/*
 * Registers the operator Mul, a BinaryArithOp whose run step hands both inputs and the output to
 * mul_arm.
 */
#include "ops/binary_arith.h"

namespace zvela {

class Mul final : public BinaryArithOp {
  public:
    const char* name() const override { return "Mul"; }

  private:
    int run(const Tensor* a, const Tensor* b, Tensor* y) override { return mul_arm(a, b, y); }
};

ZVELA_REGISTER_OPERATOR(Mul)

}  // namespace zvela
