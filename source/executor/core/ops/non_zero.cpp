#include "ops/arm/compress.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class NonZero final : public zOperatorAPI {
  public:
    const char* name() const override { return "NonZero"; }

    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    // The count of non-zero elements is known only at forward: report the most the output can
    // hold, one int64 row of every element per axis.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape =
            make_shape({in[0]->shape.rank, static_cast<uint32_t>(shape_count(&in[0]->shape))});
        out[0]->dtype = kInt64;
        out[0]->values = nullptr;
        out[0]->values_known = 0;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 1)) return ZVELA_BAD_ARGUMENT;
        return nonzero_arm(io[0], io[node->n_in]);
    }
};

ZVELA_REGISTER_OPERATOR(NonZero)

}  // namespace zvela
