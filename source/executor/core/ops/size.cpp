#include "ops/shape_size.h"

namespace zvela {

class Size final : public ShapeSizeOp {
  public:
    const char* name() const override { return "Size"; }

  private:
    // One 64-bit stored element count; the output's shape and type stay as recorded.
    int write(const Tensor* x, Tensor* y) const override {
        if (const int rc = check_fits(y, 8, name())) return rc;
        const uint64_t n = tensor_count(x);
        std::memcpy(y->data, &n, 8);
        return 0;
    }
};

ZVELA_REGISTER_OPERATOR(Size)

}  // namespace zvela
