// Shell of Reshape, Flatten, Squeeze, Unsqueeze and Identity: the output's shape is the one the
// model records, so forward only moves the bytes (none when the plan shares the storage).
#pragma once

#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class ShapeCopyOp : public zOperatorAPI {
  public:
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    // Reshape and Identity: the input's description passes on unchanged.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        pass_on(in[0], out[0]);
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        const Tensor* x = io[0];
        Tensor* y = io[node->n_in];
        if (y->data == x->data) return 0;
        const uint64_t w = dtype_width(x->dtype);
        if (w == 0) {
            ZV_ERROR("{}: element type {} has no width", name(), x->dtype);
            return ZVELA_NOT_SUPPORTED;
        }
        // Reshape and Flatten move the stored span, padding of aligned layouts included.
        const uint64_t bytes = copies_storage() ? tensor_span_bytes(x) : shape_count(&x->shape) * w;
        if (const int rc = check_fits(y, bytes, name())) return rc;
        if (bytes) std::memmove(y->data, x->data, bytes);
        return 0;
    }

  protected:
    static void pass_on(const TensorDesc* in, TensorDesc* out) { pass_on_desc(in, out); }
    virtual bool copies_storage() const { return false; }
};

}  // namespace zvela
