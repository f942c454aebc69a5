// QLinearConv: int8 convolution with per-tensor scales. Inputs x, x_scale, x_zero_point, w,
// w_scale, w_zero_point, y_scale, y_zero_point and an optional int32 bias; zero points are not
// read. Each forward moves the first value of every scale input into its tensor's record (and
// x.scale x w.scale into the bias's), where later operators and the caller see them.
#include "ops/arm/qlinear_conv.h"

#include <cstring>

#include "attr_view.h"
#include "log.h"
#include "ops/arm/conv_arm.h"
#include "ops/conv/conv_attr.h"
#include "ops/qlinear_inputs.h"
#include "output_shape_rules.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// The record bytes the operator copies; the float Conv's trailing fields are not read.
constexpr size_t kQConvAttrBytes = 72;

constexpr int kXScale = 1, kW = 3, kWScale = 4, kYScale = 6, kBias = 8;

bool input_count_ok(int n_in) { return n_in == 8 || n_in == 9; }

}  // namespace

class QLinearConv final : public zOperatorAPI {
  public:
    const char* name() const override { return "QLinearConv"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        const AttrView view(node);
        if (!view.require(kQConvAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        if (!input_count_ok(node->n_in) || node->n_out < 1) {
            ZV_ERROR("QLinearConv: node has {} inputs and {} outputs, needs 8 or 9 and 1",
                     node->n_in, node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        attrs_ = ConvAttr{};
        std::memcpy(&attrs_, view.bytes(0), kQConvAttrBytes);
        // Modes 5 and 6 are the stored aliases of 3 and 4.
        if (attrs_.round_mode == 5) attrs_.round_mode = 3;
        if (attrs_.round_mode == 6) attrs_.round_mode = 4;
        has_attrs_ = true;
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        // The shape pass hands every node input: x and w sit at positions 0 and 3.
        if (!input_count_ok(n_in) || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (!has_attrs_) return ZVELA_BAD_ARGUMENT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = kInt8;
        return conv_output_shape(attrs_.strides, attrs_.pads, attrs_.dilations, attrs_.group,
                                 &in[0]->shape, &in[kW]->shape, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        if (!has_attrs_) {
            ZV_ERROR("QLinearConv: forward before init");
            return ZVELA_BAD_ARGUMENT;
        }
        const int n_in = node->n_in;
        if (!input_count_ok(n_in) || count < n_in + 1) {
            ZV_ERROR("QLinearConv: node has {} inputs, needs 8 or 9", n_in);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        Tensor* x = io[0];
        Tensor* w = io[kW];
        Tensor* y = io[n_in];
        float xs, ws, ys;
        if (!first_scale(io[kXScale], name(), "x_scale", &xs) ||
            !first_scale(io[kWScale], name(), "w_scale", &ws) ||
            !first_scale(io[kYScale], name(), "y_scale", &ys))
            return ZVELA_BAD_ARGUMENT;
        x->scale = xs;
        w->scale = ws;
        y->scale = ys;
        Tensor* bias = n_in == 9 ? io[kBias] : nullptr;
        if (bias) bias->scale = xs * ws;
        const Tensor view = conv_workspace_view(workspace, workspace_size);
        return qlinear_conv_arm(x, w, bias, y, &view, &attrs_);
    }

    void release() override {}

  private:
    ConvAttr attrs_{};
    bool has_attrs_ = false;
};

ZVELA_REGISTER_OPERATOR(QLinearConv)

}  // namespace zvela
