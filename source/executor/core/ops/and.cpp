#include "ops/arm/and.h"

#include "ops/compare_logical.h"

namespace zvela {

class And final : public CompareLogicalOp {
  public:
    const char* name() const override { return "And"; }

  protected:
    // And's result is the bitwise AND, so it keeps the input's type.
    uint32_t reported_type(uint32_t a_type) const override { return a_type; }
    int run(const Tensor* a, const Tensor* b, Tensor* y) override { return and_arm(a, b, y); }
};

ZVELA_REGISTER_OPERATOR(And)

}  // namespace zvela
