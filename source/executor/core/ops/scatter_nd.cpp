/*
 * Passes three inputs and the output to the ARM kernel once has_io accepts the node, with no state
 * of its own.
 */
#include "ops/arm/scatter.h"
#include "ops/pass_shape_op.h"

namespace zvela {

class ScatterND final : public PassShapeOp {
  public:
    const char* name() const override { return "ScatterND"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 3)) return ZVELA_BAD_ARGUMENT;
        return scatternd_arm(io[0], io[1], io[2], io[node->n_in]);
    }
};

ZVELA_REGISTER_OPERATOR(ScatterND)

}  // namespace zvela
