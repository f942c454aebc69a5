// Shell of the stateless operators that read their attribute record in place at every forward:
// the record length is checked at init and again at forward (the node passed then is the one that
// counts), shape inference passes the input's shape on.
#pragma once

#include "attr_view.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class RecordOp : public zOperatorAPI {
  public:
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        return AttrView(node).require(record_bytes(), name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    // The output repeats input 0's shape; its type is input 0's unless the operator fixes one.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        pass_on_desc(in[0], out[0]);
        if (output_dtype()) out[0]->dtype = output_dtype();
        return 0;
    }

  protected:
    virtual size_t record_bytes() const = 0;
    virtual uint32_t output_dtype() const { return 0; }
};

// A float32 tensor that holds at least `n` elements in its storage.
inline int check_f32_holds(const Tensor* t, uint64_t n, const char* op) {
    return check_fits(t, n * 4, op);
}

}  // namespace zvela
