// Shell of iqAdd, iqSub, iqDiv and iqMul: no state, the 16-byte IqBinaryAttr record, two int8
// inputs and one output of int8 codes over the broadcast shape.
#pragma once

#include "attr_view.h"
#include "dtype.h"
#include "log.h"
#include "ops/arm/iq_binary.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

class IqBinaryOp : public zOperatorAPI {
  public:
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        return AttrView(node).require(kIqBinaryAttrBytes, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 2) {
            ZV_ERROR("{}: needs two inputs, has {}", name(), n_in);
            return ZVELA_INPUT_NOT_FOUND;
        }
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        // The kernels write int8 codes whatever the input types.
        out[0]->dtype = kInt8;
        out[0]->values = nullptr;
        return broadcast_shape(&in[0]->shape, &in[1]->shape, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (node->n_in < 2 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("{}: needs two inputs and an output", name());
            return ZVELA_INPUT_NOT_FOUND;
        }
        AttrView record(node);
        if (!record.require(kIqBinaryAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        return run(io[0], io[1], io[node->n_in], iq_binary_read_attr(record.bytes(0)));
    }

  protected:
    virtual int run(const Tensor* a, const Tensor* b, Tensor* y, IqBinaryAttr attr) = 0;
};

}  // namespace zvela
