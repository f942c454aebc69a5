/*
 * Reads three parameters from a 12-byte attribute record and passes them with three inputs and the
 * output to aten_arm, once record and tensor counts have been checked.
 */
#include "ops/arm/normalization.h"
#include "ops/row_op.h"

namespace zvela {

class Aten final : public RecordOp {
  public:
    const char* name() const override { return "Aten"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        if (!has_io(node, count, 3)) return ZVELA_WRONG_INPUT_COUNT;
        Tensor* y = io[node->n_in];
        return aten_arm(io[0], io[1], io[2], y, a.get<float>(0), a.get<int32_t>(4),
                        a.get<uint32_t>(8));
    }

  protected:
    // Must reach the end of the last field forward reads: 4 bytes at offset 8.
    size_t record_bytes() const override { return 12; }
};

ZVELA_REGISTER_OPERATOR(Aten)

}  // namespace zvela
