// Shell of the operators whose output has input 0's shape and element type.
#pragma once

#include "attr_view.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class PassShapeOp : public zOperatorAPI {
  public:
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        pass_on_desc(in[0], out[0]);
        return 0;
    }
};

}  // namespace zvela
