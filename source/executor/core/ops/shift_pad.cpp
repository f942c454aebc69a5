#include "ops/arm/shiftpad.h"
#include "ops/axis_op.h"

namespace zvela {

class ShiftPad final : public AxisOp {
  public:
    const char* name() const override { return "ShiftPad"; }

    // The output is the next window: the previous window's (input 1's) shape and type.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 3 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        pass_on_desc(in[1], out[0]);
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 3)) return ZVELA_BAD_ARGUMENT;
        return shiftpad_arm(io[0], io[1], io[2], io[node->n_in], axis_);
    }
};

ZVELA_REGISTER_OPERATOR(ShiftPad)

}  // namespace zvela
