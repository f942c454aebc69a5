// ConvTranspose: float32 transposed convolution. Inputs X, W (C x Cout/group x kernel) and an
// optional bias; the output follows the inputs. The operator keeps a copy of its attribute record
// and hands the tensors to the transposed-convolution driver.
#include "attr_view.h"
#include "log.h"
#include "ops/arm/conv_arm.h"
#include "ops/arm/deconv.h"
#include "ops/conv/deconv_attr.h"
#include "output_shape_rules.h"
#include "registry.h"

namespace zvela {

class ConvTranspose final : public zOperatorAPI {
  public:
    const char* name() const override { return "ConvTranspose"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        const AttrView view(node);
        if (!view.require(kDeconvAttrReadBytes, name())) return ZVELA_BAD_ARGUMENT;
        attrs_ = read_deconv_attr(view.bytes(0), view.size());
        has_attrs_ = true;
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        // A biased node has three inputs; the bias does not shape the output.
        if ((n_in != 2 && n_in != 3) || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (!has_attrs_) return ZVELA_BAD_ARGUMENT;
        const uint32_t rank = in[0]->shape.rank;
        for (uint32_t i = 0; rank >= 3 && rank <= 5 && i < rank - 2; ++i)
            if (attrs_.strides[i] == 0) return ZVELA_BAD_ARGUMENT;
        out[0]->dtype = in[0]->dtype;
        return deconv_output_shape(attrs_.strides, attrs_.pads, attrs_.dilations,
                                   attrs_.output_padding, attrs_.group, &in[0]->shape,
                                   &in[1]->shape, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        if (!has_attrs_) {
            ZV_ERROR("ConvTranspose: forward before init");
            return ZVELA_BAD_ARGUMENT;
        }
        if (node->n_in < 2 || node->n_in > 3 || count < node->n_in + 1) {
            ZV_ERROR("ConvTranspose: node has {} inputs, needs 2 or 3", node->n_in);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        const Tensor* B = node->n_in == 3 ? io[2] : nullptr;
        const Tensor view = conv_workspace_view(workspace, workspace_size);
        return deconv_forward(io[0], io[1], B, io[node->n_in], &view, &attrs_);
    }

    void release() override {}

  private:
    DeconvAttr attrs_{};
    bool has_attrs_ = false;
};

ZVELA_REGISTER_OPERATOR(ConvTranspose)

}  // namespace zvela
