/*
 * Writes the input's dimensions into the output as a list of 64-bit integers, leaving the input's
 * elements unread.
 */
#include "ops/shape_size.h"

namespace zvela {

class Shape final : public ShapeSizeOp {
  public:
    const char* name() const override { return "Shape"; }

  private:
    // The output becomes rank 1, int64, one element per input dimension.
    int write(const Tensor* x, Tensor* y) const override {
        const uint32_t r = x->shape.rank < kMaxRank ? x->shape.rank : kMaxRank;
        // Checked before y is changed, so a failure leaves its shape and type as they were; rank 4
        // needs 32 bytes.
        if (const int rc = check_fits(y, uint64_t(r) * 8, name())) return rc;
        y->shape = ShapeBlock{};
        y->shape.rank = 1;
        y->shape.dims[0] = r;
        y->dtype = kInt64;
        for (uint32_t i = 0; i < r; ++i) {
            const int64_t d = x->shape.dims[i];
            std::memcpy(static_cast<uint8_t*>(y->data) + 8 * i, &d, 8);
        }
        return 0;
    }
};

ZVELA_REGISTER_OPERATOR(Shape)

}  // namespace zvela
