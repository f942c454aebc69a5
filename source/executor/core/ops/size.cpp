#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

// Inference names type 6 while forward writes one 64-bit count into the output as it stands.
class Size final : public zOperatorAPI {
public:
    const char* name() const override { return "Size"; }
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = kInt32;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (count != 2 || !has_io(node, count, 1)) return -1;
        Tensor* y = io[node->n_in];
        if (const int rc = check_fits(y, 8, name())) return rc;
        const uint64_t n = tensor_count(io[0]);
        std::memcpy(y->data, &n, 8);
        return 0;
    }
};

ZVELA_REGISTER_OPERATOR(Size)

}  // namespace zvela
