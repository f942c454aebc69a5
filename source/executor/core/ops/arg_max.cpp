/*
 * Sets up ArgReduceOp to pick the largest element; init must run before shape inference and
 * forward, which read the parameters it stores.
 */
#include "ops/arg_reduce_op.h"

namespace zvela {

class ArgMax final : public ArgReduceOp {
  public:
    const char* name() const override { return "ArgMax"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        // Nine bytes: a 4-byte axis, a 4-byte keepdims, one byte for select_last.
        if (!a.require(9, name())) return ZVELA_BAD_ARGUMENT;
        params_.axis = a.get<int32_t>(0);
        keepdims_ = a.get<uint32_t>(4) != 0;
        params_.select_last = a.get<int8_t>(8) == 1;
        params_.smallest = false;
        return 0;
    }
};

ZVELA_REGISTER_OPERATOR(ArgMax)

}  // namespace zvela
