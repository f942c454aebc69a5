#include "attr_view.h"
#include "ops/arm/constant.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

// A tensor of one value; its shape comes from a published list (the model records it for
// forward). Record: f32 value.
class ConstantOfShape final : public zOperatorAPI {
  public:
    const char* name() const override { return "ConstantOfShape"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(4, name())) return ZVELA_BAD_ARGUMENT;
        value_ = a.get<float>(0);
        return 0;
    }

    // The output's type is only known from the model, which the shape query falls back to.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_out < 1 || n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        if (n_in != 1) return ZVELA_WRONG_INPUT_COUNT;
        int32_t dims[kMaxRank];
        const int n = published_list(in[0], dims);
        ShapeBlock s{};
        for (int k = 0; k < n; ++k) {
            if (dims[k] < 0) {
                ZV_ERROR("ConstantOfShape: negative extent {}", dims[k]);
                return ZVELA_BAD_RANK;
            }
            s.dims[s.rank++] = static_cast<uint32_t>(dims[k]);
        }
        out[0]->shape = s;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!node || node->n_out < 1 || count < node->n_in + 1) return ZVELA_WRONG_INPUT_COUNT;
        return constantofshape_arm(value_, io[node->n_in]);
    }

  private:
    float value_;
};

ZVELA_REGISTER_OPERATOR(ConstantOfShape)

}  // namespace zvela
