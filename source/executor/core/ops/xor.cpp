#include "ops/arm/xor.h"

#include "ops/compare_logical.h"

namespace zvela {

class Xor final : public CompareLogicalOp {
  public:
    const char* name() const override { return "Xor"; }

  protected:
    // The kernel's refusal of a type is a failed operator, not a silent skip.
    int run(const Tensor* a, const Tensor* b, Tensor* y) override {
        const int rc = xor_arm(a, b, y);
        return rc == -1 ? ZVELA_NOT_SUPPORTED : rc;
    }
};

ZVELA_REGISTER_OPERATOR(Xor)

}  // namespace zvela
