#include "ops/arm/softmax.h"

#include "ops/row_op.h"

namespace zvela {

// The record is shared read-only model data: the axis is normalised in a local, never stored.
class Softmax final : public RecordOp {
  public:
    const char* name() const override { return "Softmax"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        const int32_t axis = a.get<int32_t>(0);
        return softmax_arm(io[0], io[node->n_in], &axis);
    }

  protected:
    size_t record_bytes() const override { return 4; }
};

ZVELA_REGISTER_OPERATOR(Softmax)

}  // namespace zvela
