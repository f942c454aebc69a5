/*
 * Checks the two-byte attribute record and the tensor list, then hands the input, the output and
 * both attribute bytes to lpnormalization_arm.
 */
#include "ops/arm/normalization.h"
#include "ops/row_op.h"

namespace zvela {

class LpNormalization final : public RecordOp {
  public:
    const char* name() const override { return "LpNormalization"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        // The output follows the inputs in io, so its index is n_in and not a fixed 1.
        Tensor* y = io[node->n_in];
        return lpnormalization_arm(io[0], y, a.get<int8_t>(0), a.get<int8_t>(1));
    }

  protected:
    size_t record_bytes() const override { return 2; }
    uint32_t output_dtype() const override { return kFloat32; }
};

ZVELA_REGISTER_OPERATOR(LpNormalization)

}  // namespace zvela
