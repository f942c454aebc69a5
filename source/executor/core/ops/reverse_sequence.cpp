/*
 * Binds the operator to its ARM kernel: init reduces the attribute record to one flag, which
 * forward passes on with two inputs and the output.
 */
#include "ops/arm/reversesequence.h"
#include "ops/pass_shape_op.h"

namespace zvela {

class ReverseSequence final : public PassShapeOp {
  public:
    const char* name() const override { return "ReverseSequence"; }

    // Byte 0 (batch_axis) follows from the time axis and is not read.
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        // The length check has to come before the read of byte 1.
        if (!a.require(2, name())) return ZVELA_BAD_ARGUMENT;
        batch_major_ = a.get<int8_t>(1) != 0;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 2)) return ZVELA_BAD_ARGUMENT;
        return reversesequence_arm(io[0], io[1], io[node->n_in], batch_major_);
    }

  private:
    // Written by init alone, so init must succeed before forward runs.
    bool batch_major_;
};

ZVELA_REGISTER_OPERATOR(ReverseSequence)

}  // namespace zvela
