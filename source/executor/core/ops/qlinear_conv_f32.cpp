// QLinearConvF32: int8 convolution with a float32 output. Inputs x, x_scale, x_zero_point, w,
// w_scale, w_zero_point and an optional int32 bias; zero points are not read. Each forward moves
// the first value of each scale input into its tensor's record, x.scale x w.scale into the
// bias's and 1.0 into y's, where later operators and the caller see them: y holds real values.
#include "ops/arm/qlinear_conv_f32.h"

#include <cstring>

#include "attr_view.h"
#include "log.h"
#include "ops/arm/conv_arm.h"
#include "ops/conv/conv_attr.h"
#include "ops/qlinear_inputs.h"
#include "output_shape_rules.h"
#include "registry.h"

namespace zvela {

namespace {

// The record bytes the operator reads: up to and including `group`.
constexpr size_t kQConvF32AttrBytes = offsetof(ConvAttr, group) + sizeof(uint32_t);

constexpr int kXScale = 1, kW = 3, kWScale = 4, kBias = 6;

bool input_count_ok(int n_in) { return n_in == 6 || n_in == 7; }

}  // namespace

class QLinearConvF32 final : public zOperatorAPI {
  public:
    const char* name() const override { return "QLinearConvF32"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        const AttrView view(node);
        if (!view.require(kQConvF32AttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        attrs_ = ConvAttr{};
        std::memcpy(&attrs_, view.bytes(0), kQConvF32AttrBytes);
        has_attrs_ = true;
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        // The shape pass hands every node input: x and w sit at positions 0 and 3.
        if (!input_count_ok(n_in) || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (!has_attrs_) return ZVELA_BAD_ARGUMENT;
        const uint32_t rank = in[0]->shape.rank;
        for (uint32_t i = 0; rank >= 3 && rank <= 5 && i < rank - 2; ++i)
            if (attrs_.strides[i] == 0) return ZVELA_BAD_ARGUMENT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = kFloat32;
        return conv_output_shape(attrs_.strides, attrs_.pads, attrs_.dilations, attrs_.group,
                                 &in[0]->shape, &in[kW]->shape, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        if (!has_attrs_) {
            ZV_ERROR("QLinearConvF32: forward before init");
            return ZVELA_BAD_ARGUMENT;
        }
        const int n_in = node->n_in;
        if (!input_count_ok(n_in) || count < n_in + 1) {
            ZV_ERROR("QLinearConvF32: node has {} inputs, needs 6 or 7", n_in);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        Tensor* x = io[0];
        Tensor* w = io[kW];
        Tensor* y = io[n_in];
        float xs, ws;
        if (!first_scale(io[kXScale], name(), "x_scale", &xs) ||
            !first_scale(io[kWScale], name(), "w_scale", &ws))
            return ZVELA_BAD_ARGUMENT;
        x->scale = xs;
        w->scale = ws;
        y->scale = 1.0f;
        Tensor* bias = n_in == 7 ? io[kBias] : nullptr;
        if (bias) bias->scale = xs * ws;
        const Tensor view = conv_workspace_view(workspace, workspace_size);
        return qlinear_conv_f32out_arm(x, w, bias, y, &view, &attrs_);
    }

    void release() override {}

  private:
    ConvAttr attrs_{};
    bool has_attrs_ = false;
};

ZVELA_REGISTER_OPERATOR(QLinearConvF32)

}  // namespace zvela
