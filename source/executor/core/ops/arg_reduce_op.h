// Shell of ArgMax and ArgMin: the record is kept from init, shape inference follows the
// arg-reduce rule, forward takes its scratch from a tensor after the outputs when the list has
// one and from the workspace otherwise.
#pragma once

#include "attr_view.h"
#include "ops/arm/argmax.h"
#include "ops/data_movement.h"
#include "output_shape_rules.h"
#include "registry.h"

namespace zvela {

class ArgReduceOp : public zOperatorAPI {
  public:
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        pass_on_desc(in[0], out[0]);
        out[0]->dtype = kInt64;
        return arg_reduce_output_shape(keepdims_, params_.axis, &in[0]->shape, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        const int extra = node->n_in + node->n_out;
        void* scratch = workspace;
        uint64_t bytes = workspace_size > 0 ? static_cast<uint64_t>(workspace_size) : 0;
        if (count > extra && io[extra]) {
            scratch = io[extra]->data;
            bytes = tensor_span_bytes(io[extra]);
        }
        return run(io[0], io[node->n_in], scratch, bytes);
    }

  protected:
    virtual int run(const Tensor* x, Tensor* y, void* scratch, uint64_t bytes) {
        return arg_reduce_arm(x, y, scratch, bytes, params_);
    }

    ArgReduceParams params_{};
    uint8_t keepdims_ = 0;
};

}  // namespace zvela
