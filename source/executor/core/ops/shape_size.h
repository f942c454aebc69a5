// Shell of Shape and Size. Neither reads the input's elements. Inference passes the input's shape
// on with type 6, as shape computations downstream expect, while forward writes int64.
#pragma once

#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class ShapeSizeOp : public zOperatorAPI {
  public:
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = kInt32;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (count != 2 || !has_io(node, count, 1)) return -1;
        return write(io[0], io[node->n_in]);
    }

  protected:
    virtual int write(const Tensor* x, Tensor* y) const = 0;
};

}  // namespace zvela
