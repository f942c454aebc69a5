/*
 * Runs globallppool_arm over one input, with the output shape taken from the shared global pool
 * rule. init keeps nothing, so forward reads p from the record on each run.
 */
#include "attr_view.h"
#include "ops/arm/global_pool.h"
#include "ops/global_pool_op.h"

namespace zvela {

class GlobalLpPool final : public zOperatorAPI {
  public:
    const char* name() const override { return "GlobalLpPool"; }
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int, uint64_t*) override {
        return global_pool_infer_shape(in, n_in, out);
    }
    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (count != 2) return -1;
        // Without a record p takes the usual default, 2.
        const AttrView attrs(node);
        // p is one signed byte at offset 0; has confirms the byte exists before get reads it.
        const int32_t p = attrs.has(0, 1) ? attrs.get<int8_t>(0) : 2;
        return globallppool_arm(io[0], io[node->n_in], p);
    }
};

ZVELA_REGISTER_OPERATOR(GlobalLpPool)

}  // namespace zvela
