// QLinearDeConv: int8 transposed convolution with per-tensor scales. Inputs x, x_scale,
// x_zero_point, w, w_scale, w_zero_point, y_scale, y_zero_point and an optional int32 bias; zero
// points are not read. The scales go into copies of the x, w and y records: the executor's
// records keep the model's scale fields.
#include "ops/arm/qlinear_deconv.h"

#include <cstring>

#include "attr_view.h"
#include "log.h"
#include "ops/arm/conv_arm.h"
#include "ops/conv/deconv_attr.h"
#include "ops/qlinear_inputs.h"
#include "output_shape_rules.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

constexpr int kXScale = 1, kW = 3, kWScale = 4, kYScale = 6, kBias = 8;

bool input_count_ok(int n_in) { return n_in == 8 || n_in == 9; }

bool strides_ok(const DeconvAttr& a, uint32_t rank) {
    for (uint32_t i = 0; rank >= 3 && rank <= 5 && i < rank - 2; ++i)
        if (a.strides[i] == 0) return false;
    return true;
}

}  // namespace

class QLinearDeConv final : public zOperatorAPI {
  public:
    const char* name() const override { return "QLinearDeConv"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        const AttrView view(node);
        // The rounding mode sits past the fields the float operator reads.
        if (!view.require(offsetof(DeconvAttr, round_mode) + 1, name())) return ZVELA_BAD_ARGUMENT;
        attrs_ = read_deconv_attr(view.bytes(0), view.size());
        has_attrs_ = true;
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        // The shape pass hands every node input: x and w sit at positions 0 and 3.
        if (!input_count_ok(n_in) || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (!has_attrs_) return ZVELA_BAD_ARGUMENT;
        if (!strides_ok(attrs_, in[0]->shape.rank)) return ZVELA_BAD_ARGUMENT;
        out[0]->dtype = in[0]->dtype;
        return deconv_output_shape(attrs_.strides, attrs_.pads, attrs_.dilations,
                                   attrs_.output_padding, attrs_.group, &in[0]->shape,
                                   &in[kW]->shape, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        if (!has_attrs_) {
            ZV_ERROR("QLinearDeConv: forward before init");
            return ZVELA_BAD_ARGUMENT;
        }
        const int n_in = node->n_in;
        if (!input_count_ok(n_in) || count < n_in + 1) {
            ZV_ERROR("QLinearDeConv: node has {} inputs, needs 8 or 9", n_in);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        if (io[0]->shape.rank > 4) {
            ZV_ERROR("QLinearDeConv: rank-{} input; it computes 1-D and 2-D ones",
                     io[0]->shape.rank);
            return ZVELA_INPUT_MISMATCH;
        }
        Tensor x = *io[0], w = *io[kW], y = *io[n_in];
        if (!first_scale(io[kXScale], name(), "x_scale", &x.scale) ||
            !first_scale(io[kWScale], name(), "w_scale", &w.scale) ||
            !first_scale(io[kYScale], name(), "y_scale", &y.scale))
            return ZVELA_BAD_ARGUMENT;
        const Tensor* bias = n_in == 9 ? io[kBias] : nullptr;
        const Tensor view = conv_workspace_view(workspace, workspace_size);
        return qlinear_deconv_forward(&x, &w, bias, &y, &view, &attrs_);
    }

    void release() override {}

  private:
    DeconvAttr attrs_{};
    bool has_attrs_ = false;
};

ZVELA_REGISTER_OPERATOR(QLinearDeConv)

}  // namespace zvela
