/*
 * Keeps the axis from the attribute record at init and passes it with three inputs and the output
 * to the ARM kernel.
 */
#include "ops/arm/scatter.h"
#include "ops/pass_shape_op.h"

namespace zvela {

class ScatterElements final : public PassShapeOp {
  public:
    const char* name() const override { return "ScatterElements"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(1, name())) return ZVELA_BAD_ARGUMENT;
        // Read as signed: byte 0xFF becomes -1 and reaches the kernel unresolved.
        axis_ = a.get<int8_t>(0);
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 3)) return ZVELA_BAD_ARGUMENT;
        return scatterelements_arm(io[0], io[1], io[2], io[node->n_in], axis_);
    }

  private:
    int32_t axis_;
};

ZVELA_REGISTER_OPERATOR(ScatterElements)

}  // namespace zvela
