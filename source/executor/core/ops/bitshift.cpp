/*
 * Shifts the elements of one tensor by those of another, in a direction read from the attribute
 * record. init checks the node's tensor counts and record size, and forward relies on that,
 * indexing io and reading the byte without further tests. The shifting itself happens in
 * bitshift_forward.
 */
#include "ops/arm/bitshift.h"

#include "attr_view.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

// Record: one signed byte, 0 shift right, 1 shift left; other values leave the output alone.
class BitShift final : public zOperatorAPI {
  public:
    const char* name() const override { return "BitShift"; }

    int init(const NodeDesc* node, Tensor**, int count, const zOption*) override {
        if (node->n_in != 2 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("BitShift: node has {} inputs and {} outputs, needs 2 and 1", node->n_in,
                     node->n_out);
            return ZVELA_BAD_ARGUMENT;
        }
        return AttrView(node).require(1, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 2 || n_out < 1) return ZVELA_INPUT_NOT_FOUND;
        out[0]->values = nullptr;
        out[0]->dtype = in[0]->dtype;
        // The two shapes are broadcast together, and a failure status goes straight back to the
        // caller.
        return broadcast_shape(&in[0]->shape, &in[1]->shape, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int, void*, int64_t) override {
        const int8_t direction = AttrView(node).get<int8_t>(0);
        if (direction != 0 && direction != 1) return 0;
        // The last argument is true for a right shift, so direction 0 passes true and 1 passes
        // false.
        return bitshift_forward(io[0], io[1], io[node->n_in], direction == 0);
    }
};

ZVELA_REGISTER_OPERATOR(BitShift)

}  // namespace zvela
