#include "ops/binary_arith.h"

namespace zvela {

class Sub final : public BinaryArithOp {
  public:
    const char* name() const override { return "Sub"; }

  protected:
    // Sub reports float32 whatever its inputs hold.
    uint32_t output_type(uint32_t) const override { return kFloat32; }

  private:
    int run(const Tensor* a, const Tensor* b, Tensor* y) override { return sub_arm(a, b, y); }
};

ZVELA_REGISTER_OPERATOR(Sub)

}  // namespace zvela
