/*
 * Sets up ArgReduceOp to pick the smallest element, with a shorter record than ArgMax and no
 * choice between equal values.
 */
#include "ops/arg_reduce_op.h"

namespace zvela {

// Rank-2 inputs only: the last axis scans rows, axis 0 scans columns.
class ArgMin final : public ArgReduceOp {
  public:
    const char* name() const override { return "ArgMin"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(2, name())) return ZVELA_BAD_ARGUMENT;
        // Read as a signed byte, so 0xFF gives axis -1.
        params_.axis = a.get<int8_t>(0);
        keepdims_ = a.get<int8_t>(1) != 0;
        params_.select_last = false;
        params_.smallest = true;
        return 0;
    }

  protected:
    int run(const Tensor* x, Tensor* y, void* scratch, uint64_t bytes) override {
        // Checked ahead of the base kernel, so a refused rank leaves output and scratch untouched.
        if (x->shape.rank != 2) {
            ZV_ERROR("ArgMin: rank {} not supported", x->shape.rank);
            return ZVELA_NOT_SUPPORTED;
        }
        return ArgReduceOp::run(x, y, scratch, bytes);
    }
};

ZVELA_REGISTER_OPERATOR(ArgMin)

}  // namespace zvela
