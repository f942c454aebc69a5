#include "ops/binary_arith.h"

namespace zvela {

// Sum infers its shape like the other binary operators; its forward is not implemented.
class Sum final : public BinaryArithOp {
  public:
    const char* name() const override { return "Sum"; }

    int forward(const NodeDesc*, Tensor**, int, void*, int64_t) override {
        return ZVELA_NOT_SUPPORTED;
    }

  private:
    int run(const Tensor*, const Tensor*, Tensor*) override { return ZVELA_NOT_SUPPORTED; }
};

ZVELA_REGISTER_OPERATOR(Sum)

}  // namespace zvela
