/*
 * Converts a tensor to the element type named in the node's attribute record and keeps its shape.
 * init stores that type in target_, which shape inference and forward both read, so init has to
 * run first.
 */
#include "attr_view.h"
#include "ops/arm/quantize.h"
#include "registry.h"

namespace zvela {

// Attribute record (4 bytes): u32 target element type, 2 (uint8) or 3 (int8).
class QuantizeConvert final : public zOperatorAPI {
  public:
    const char* name() const override { return "QuantizeConvert"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(4, name())) return ZVELA_BAD_ARGUMENT;
        target_ = a.get<uint32_t>(0);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = target_;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // With exactly one input and two tensors in all, io[1] is bound to be the output.
        if (count != 2 || node->n_in != 1) return -1;
        return quantize_convert_int8(io[0], io[1], target_);
    }

  private:
    uint32_t target_ = 0;
};

ZVELA_REGISTER_OPERATOR(QuantizeConvert)

}  // namespace zvela
