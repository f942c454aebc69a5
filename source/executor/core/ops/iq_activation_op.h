// Shell of iqSigmoid and iqTanh: the IqActivationAttr record, one int8 input, one output of the
// input's shape.
#pragma once

#include "attr_view.h"
#include "dtype.h"
#include "log.h"
#include "ops/arm/iq_lut.h"
#include "registry.h"

namespace zvela {

class IqActivationOp : public zOperatorAPI {
  public:
    int init(const NodeDesc* node, Tensor** io, int count, const zOption*) override {
        AttrView record(node);
        if (!record.require(kIqActivationAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        mode_ = iq_activation_read_attr(record.bytes(0)).mode;
        if (io && node->n_in >= 1 && count > node->n_in && io[node->n_in])
            y_type_ = io[node->n_in]->dtype;
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1) return ZVELA_INPUT_NOT_FOUND;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = output_type(in[0]->dtype);
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (node->n_in < 1 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("{}: needs an input and an output", name());
            return ZVELA_INPUT_NOT_FOUND;
        }
        AttrView record(node);
        if (!record.require(kIqActivationAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        const IqActivationAttr attr = iq_activation_read_attr(record.bytes(0));
        return run(io[0], io[node->n_in], &attr);
    }

  protected:
    // The element type the kernel writes for this record.
    virtual uint32_t output_type(uint32_t x_type) const = 0;
    virtual int run(const Tensor* x, Tensor* y, const IqActivationAttr* attr) = 0;

    uint8_t mode_ = 0;
    uint32_t y_type_ = 0;  // the output's recorded type, seen at init
};

}  // namespace zvela
