// Shell shared by the comparison and logical operators: no state, no attributes, two inputs,
// one output holding 1 or 0 per element in the inputs' element type.
#pragma once

#include "ops/arm/compare_arm.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

class CompareLogicalOp : public zOperatorAPI {
  public:
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 2 || n_out < 1) return input_count_status();
        if (seeds_output_shape()) {
            out[0]->shape = in[0]->shape;
            out[0]->values = nullptr;
        }
        // The data stays in the inputs' type; the query reports the logical result type.
        out[0]->dtype = reported_type(in[0]->dtype);
        return broadcast_shape(&in[0]->shape, &in[1]->shape, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (node->n_in < 2 || node->n_out < 1 || count < node->n_in + 1)
            return ZVELA_WRONG_INPUT_COUNT;
        return run(io[0], io[1], io[node->n_in]);
    }

  protected:
    virtual int input_count_status() const { return ZVELA_INPUT_NOT_FOUND; }
    virtual bool seeds_output_shape() const { return false; }
    virtual uint32_t reported_type(uint32_t) const { return kBool; }
    virtual int run(const Tensor* a, const Tensor* b, Tensor* y) = 0;
};

// The comparisons and Or differ only in their element functors.
class CompareOp : public CompareLogicalOp {
  protected:
    virtual const LogicalKernel& kernel() const = 0;
    int run(const Tensor* a, const Tensor* b, Tensor* y) override {
        return compare_arm(a, b, y, kernel());
    }
};

}  // namespace zvela
