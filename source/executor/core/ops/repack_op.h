// Shell of the layout conversions (Align, Packing, Transpacking): one input, one output that
// keeps the input's record; the model's output tensor carries the target layout.
#pragma once

#include "registry.h"

namespace zvela {

template <int (*kernel)(const Tensor*, Tensor*)>
class RepackOp : public zOperatorAPI {
  public:
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        return 0;
    }
    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!node || node->n_in < 1 || node->n_out < 1 || count < node->n_in + node->n_out)
            return ZVELA_WRONG_INPUT_COUNT;
        return kernel(io[0], io[node->n_in]);
    }
};

}  // namespace zvela
