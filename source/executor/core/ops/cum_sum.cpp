/*
 * Reads two flag bytes at init and passes them, with the data and axis tensors, to cumsum_arm on
 * each forward, so init has to run first for the record's settings to reach the kernel.
 */
#include "attr_view.h"
#include "ops/arm/cumsum.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

// Running sums along the axis its second input names. Record: i8 exclusive, i8 reverse.
class CumSum final : public zOperatorAPI {
  public:
    const char* name() const override { return "CumSum"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(2, name())) return ZVELA_BAD_ARGUMENT;
        // A byte other than zero sets its flag, so -1 counts as true just as 1 does.
        flags_.exclusive = a.get<int8_t>(0) != 0;
        flags_.reverse = a.get<int8_t>(1) != 0;
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        // One input is enough here because the axis does not change the shape; forward asks for
        // both.
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 2)) return ZVELA_WRONG_INPUT_COUNT;
        return cumsum_arm(io[0], io[1], io[node->n_in], flags_);
    }

  private:
    CumSumFlags flags_;
};

ZVELA_REGISTER_OPERATOR(CumSum)

}  // namespace zvela
