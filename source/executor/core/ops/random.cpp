#include "attr_view.h"
#include "ops/unary_op.h"
#include "registry.h"

namespace zvela {

// The random generators are known to the registry and report their output shapes, but generate
// nothing: forward refuses them.
class RandomOp : public zOperatorAPI {
  public:
    int forward(const NodeDesc*, Tensor**, int, void*, int64_t) override {
        return ZVELA_NOT_SUPPORTED;
    }
};

// Attribute record: 12 bytes not read here, then u32 dims[6] (the first 0 ends the list) at 12 and
// the u32 element type at 36.
class RandomFromAttr : public RandomOp {
  public:
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(40, name())) return ZVELA_BAD_ARGUMENT;
        shape_ = ShapeBlock{};
        for (int k = 0; k < 6; ++k) {
            const uint32_t d = a.get<uint32_t>(12 + 4 * k);
            if (d == 0) break;
            shape_.dims[shape_.rank++] = d;
        }
        dtype_ = a.get<uint32_t>(36);
        return 0;
    }

    int infer_shape(TensorDesc**, int, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        out[0]->shape = shape_;
        out[0]->values = nullptr;
        out[0]->dtype = dtype_;
        return 0;
    }

  private:
    ShapeBlock shape_;
    uint32_t dtype_;
};

// The Like forms take their input's shape and always report float32.
class RandomLike : public RandomOp {
  public:
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = kFloat32;
        return 0;
    }
};

ZVELA_UNARY_OPERATOR(RandomNormal, RandomFromAttr)
ZVELA_UNARY_OPERATOR(RandomUniform, RandomFromAttr)
ZVELA_UNARY_OPERATOR(RandomNormalLike, RandomLike)
ZVELA_UNARY_OPERATOR(RandomUniformLike, RandomLike)

}  // namespace zvela
