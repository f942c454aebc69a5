#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

// Inference passes the input's shape on with type 6 (shape-computation readers rely on that),
// while forward writes the dimensions as int64.
class Shape final : public zOperatorAPI {
public:
    const char* name() const override { return "Shape"; }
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
        const Tensor* x = io[0];
        Tensor* y = io[node->n_in];
        const uint32_t r = x->shape.rank < kMaxRank ? x->shape.rank : kMaxRank;
        if (const int rc = check_fits(y, uint64_t(r) * 8, name())) return rc;
        y->shape = ShapeBlock{};
        y->shape.rank = 1;
        y->shape.dims[0] = r;
        y->dtype = kInt64;
        for (uint32_t i = 0; i < r; ++i) {
            const int64_t d = x->shape.dims[i];
            std::memcpy(static_cast<uint8_t*>(y->data) + 8 * i, &d, 8);
        }
        return 0;
    }
};

ZVELA_REGISTER_OPERATOR(Shape)

}  // namespace zvela
