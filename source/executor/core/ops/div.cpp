/*
 * Supplies the shared binary arithmetic base with its kernel, div_arm.
 */
#include "ops/binary_arith.h"

namespace zvela {

class Div final : public BinaryArithOp {
  public:
    const char* name() const override { return "Div"; }

  private:
    // Keep the operand order: division does not commute.
    int run(const Tensor* a, const Tensor* b, Tensor* y) override { return div_arm(a, b, y); }
};

ZVELA_REGISTER_OPERATOR(Div)

}  // namespace zvela
