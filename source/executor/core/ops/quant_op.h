// Shell of the quantisation operators whose output has input 0's shape and a fixed element type:
// the record length is checked at init, and the shape query reports that shape and type.
#pragma once

#include "attr_view.h"
#include "registry.h"

namespace zvela {

template <uint32_t OutType, uint32_t RecordBytes>
class QuantShapeOp : public zOperatorAPI {
  public:
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        return AttrView(node).require(RecordBytes, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = OutType;
        return 0;
    }
};

}  // namespace zvela
