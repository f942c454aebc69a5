/*
 * Registers the Add operator, whose run hands both inputs and the output to add_forward_dispatch
 * and returns its status.
 */
#include "ops/binary_arith.h"

namespace zvela {

class Add final : public BinaryArithOp {
  public:
    const char* name() const override { return "Add"; }

  private:
    int run(const Tensor* a, const Tensor* b, Tensor* y) override {
        return add_forward_dispatch(a, b, y);
    }
};

ZVELA_REGISTER_OPERATOR(Add)

}  // namespace zvela
