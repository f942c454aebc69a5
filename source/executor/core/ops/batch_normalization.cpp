/*
 * Checks the 4-byte attribute record and the five inputs, then hands them with the output at
 * io[n_in] to batchnormalization_arm, which does the arithmetic.
 */
#include "ops/arm/normalization.h"
#include "ops/row_op.h"

namespace zvela {

class BatchNormalization final : public RecordOp {
  public:
    const char* name() const override { return "BatchNormalization"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        if (!has_io(node, count, 5)) return ZVELA_WRONG_INPUT_COUNT;
        Tensor* y = io[node->n_in];
        // The kernel takes epsilon by address, so it is copied from the record into a local that
        // lives through the call.
        const float eps = a.get<float>(0);
        return batchnormalization_arm(io[0], io[1], io[2], io[3], io[4], y, &eps);
    }

  protected:
    size_t record_bytes() const override { return 4; }
};

ZVELA_REGISTER_OPERATOR(BatchNormalization)

}  // namespace zvela
