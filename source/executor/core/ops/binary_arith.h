// Shell shared by Add, Sub, Mul, Div and Sum: no state, no attributes, two inputs, one output.
#pragma once

#include "ops/arm/arith_arm.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

// Derived operators supply run and may override output_type; shape inference and operand checks
// stay here.
class BinaryArithOp : public zOperatorAPI {
  public:
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 2 || n_out < 1) return ZVELA_INPUT_NOT_FOUND;
        // The type comes from the first input alone. This and the cleared value fields are written
        // before the shapes are combined, so they change even when broadcasting fails.
        out[0]->dtype = output_type(in[0]->dtype);
        out[0]->values = nullptr;
        out[0]->aux = 0;
        out[0]->values_known = 0;
        return broadcast_shape(&in[0]->shape, &in[1]->shape, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (node->n_in < 2 || node->n_out < 1 || count < node->n_in + 1)
            return ZVELA_INPUT_NOT_FOUND;
        const Tensor* a = io[0];
        const Tensor* b = io[1];
        Tensor* y = io[node->n_in];
        // run is entered only after this check returns 0, so derived kernels can count on operands
        // that passed it. Inputs past the second are ignored.
        const int rc = check_binary_output(a, b, y);
        return rc != 0 ? rc : run(a, b, y);
    }

  protected:
    virtual uint32_t output_type(uint32_t a_type) const { return a_type; }
    virtual int run(const Tensor* a, const Tensor* b, Tensor* y) = 0;
};

}  // namespace zvela
