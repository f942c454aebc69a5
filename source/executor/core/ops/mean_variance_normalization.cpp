/*
 * Reads an 8-byte record, checks the tensors and calls meanvariancenormalization_arm with three
 * axis bytes and one further byte.
 */
#include "ops/arm/normalization.h"
#include "ops/row_op.h"

namespace zvela {

class MeanVarianceNormalization final : public RecordOp {
  public:
    const char* name() const override { return "MeanVarianceNormalization"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        Tensor* y = io[node->n_in];
        // Only bytes 0 to 2 and byte 7 are used, yet all 8 must be present because the last read
        // is at offset 7.
        const int8_t axes[3] = {a.get<int8_t>(0), a.get<int8_t>(1), a.get<int8_t>(2)};
        return meanvariancenormalization_arm(io[0], y, axes, a.get<int8_t>(7));
    }

  protected:
    size_t record_bytes() const override { return 8; }
    uint32_t output_dtype() const override { return kFloat32; }
};

ZVELA_REGISTER_OPERATOR(MeanVarianceNormalization)

}  // namespace zvela
