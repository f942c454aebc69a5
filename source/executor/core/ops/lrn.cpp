/*
 * Validates a 16-byte record and passes the input, the output and four attributes to lrn_arm.
 */
#include "ops/arm/normalization.h"
#include "ops/row_op.h"

namespace zvela {

class LRN final : public RecordOp {
  public:
    const char* name() const override { return "LRN"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        Tensor* y = io[node->n_in];
        return lrn_arm(io[0], y, a.get<float>(0), a.get<float>(4), a.get<float>(8),
                       a.get<int32_t>(12));
    }

  protected:
    // Three floats at offsets 0, 4 and 8 plus an int32 at 12 end at byte 16.
    size_t record_bytes() const override { return 16; }
};

ZVELA_REGISTER_OPERATOR(LRN)

}  // namespace zvela
