#include "ops/arm/global_pool.h"
#include "ops/global_pool_op.h"

namespace zvela {

class GlobalMaxPool final : public zOperatorAPI {
  public:
    const char* name() const override { return "GlobalMaxPool"; }
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int, uint64_t*) override {
        return global_pool_infer_shape(in, n_in, out);
    }
    // A global pool has no attribute the kernels need: the record is not read.
    int forward(const NodeDesc* node, Tensor** io, int, void*, int64_t) override {
        return globalmaxpool_arm(io[0], io[node->n_in]);
    }
};

ZVELA_REGISTER_OPERATOR(GlobalMaxPool)

}  // namespace zvela
