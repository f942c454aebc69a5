/*
 * Checks the record and the inputs on each run, then passes three inputs and the record's one
 * float to instancenormalization_arm.
 */
#include "ops/arm/normalization.h"
#include "ops/row_op.h"

namespace zvela {

class InstanceNormalization final : public RecordOp {
  public:
    const char* name() const override { return "InstanceNormalization"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        // Comes before the read of the float, which takes up all 4 bytes required here.
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        if (!has_io(node, count, 3)) return ZVELA_WRONG_INPUT_COUNT;
        Tensor* y = io[node->n_in];
        return instancenormalization_arm(io[0], io[1], io[2], y, a.get<float>(0));
    }

  protected:
    size_t record_bytes() const override { return 4; }
};

ZVELA_REGISTER_OPERATOR(InstanceNormalization)

}  // namespace zvela
