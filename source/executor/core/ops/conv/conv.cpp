// Conv: float32 convolution. Inputs X, W and an optional bias; the output follows the inputs.
// init keeps a copy of the attribute record and packs a 1x1 stride-1 unpadded weight once into
// the zblas panel form; forward hands the tensors to the layout switch.
#include <memory>
#include <new>

#include "attr_view.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/conv_arm.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"
#include "ops/conv/conv_attr.h"
#include "output_shape_rules.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

bool plain(const Tensor* t) { return t->layout == kLayoutNCHW && t->pack == 1 && t->aligned == 0; }

// The panel layout the zblas GEMM reads for W . X_n: the one-row (or one-column) kernels read
// the vector-matrix form.
int32_t packed_layout_flag(const Tensor* X, uint32_t out_channels) {
    const uint64_t spatial = uint64_t(X->shape.dims[2]) * X->shape.dims[3];
    return spatial != 1 && out_channels != 1 ? kGemmPanelLayout : kVectorMatrixLayout;
}

}  // namespace

class Conv final : public zOperatorAPI {
  public:
    const char* name() const override { return "Conv"; }

    int init(const NodeDesc* node, Tensor** io, int count, const zOption*) override {
        const AttrView view(node);
        if (!view.require(kConvAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        attrs_ = read_conv_attr(view.bytes(0));
        has_attrs_ = true;
        if (!io) return 0;
        if (node->n_in < 2 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("Conv: node has {} inputs and {} outputs, needs 2 or 3 and 1", node->n_in,
                     node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        // The model's span of Y: the channel-packed engine rewrites Y's size at every forward
        // and must never write past what the arena holds for it.
        y_bytes_ = tensor_span_bytes(io[node->n_in]);
        // A group-leading channel-packed weight does not carry the output channels or the kernel
        // extents: shape inference takes them from Y's record and the attributes.
        channel_packed_ = io[0]->aligned == 1;
        y_channels_ = io[node->n_in]->shape.dims[1];
        return pack_weight(io);
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        // A biased convolution has three inputs; the bias does not shape the output.
        if ((n_in != 2 && n_in != 3) || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (!has_attrs_) return ZVELA_BAD_ARGUMENT;
        out[0]->dtype = in[0]->dtype;
        if (channel_packed_) {
            if (in[0]->shape.rank != 4) return ZVELA_BAD_RANK;
            if (attrs_.group == 0 || attrs_.strides[0] == 0 || attrs_.strides[1] == 0)
                return ZVELA_BAD_ARGUMENT;
            ShapeBlock w{};
            w.rank = 4;
            w.dims[0] = y_channels_;
            w.dims[1] = in[0]->shape.dims[1] / attrs_.group;
            w.dims[2] = attrs_.kernel_shape[0];
            w.dims[3] = attrs_.kernel_shape[1];
            return conv_output_shape(attrs_.strides, attrs_.pads, attrs_.dilations, attrs_.group,
                                     &in[0]->shape, &w, &out[0]->shape);
        }
        return conv_output_shape(attrs_.strides, attrs_.pads, attrs_.dilations, attrs_.group,
                                 &in[0]->shape, &in[1]->shape, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        if (!has_attrs_) {
            ZV_ERROR("Conv: forward before init");
            return ZVELA_BAD_ARGUMENT;
        }
        if (node->n_in < 2 || count < node->n_in + 1) {
            ZV_ERROR("Conv: node has {} inputs, needs 2 or 3", node->n_in);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        const Tensor* X = io[0];
        if (X->shape.rank < 3) {
            ZV_FATAL("dim must >= 3 now:{}", X->shape.rank);
            return ZVELA_BAD_RANK;
        }
        const Tensor* W = io[1];
        if (packed_weight_ && plain(X) && X->shape.rank == 4 &&
            packed_layout_flag(X, W->shape.dims[0]) == packed_flag_)
            W = packed_weight_.get();
        const Tensor* B = node->n_in == 3 ? io[2] : nullptr;
        return conv_arm(X, W, B, io[node->n_in], workspace, workspace_size, &attrs_, y_bytes_);
    }

    void release() override {
        packed_weight_.reset();
        packed_block_.reset();
    }

  private:
    // 1x1, stride 1, dilation 1, one group and no pads on either side: exactly the convolutions
    // the dense engine hands to the zblas product, the only reader of the packed weight.
    bool weight_need_pack(uint32_t spatial_axes) const {
        const ConvAttr& a = attrs_;
        return spatial_axes == 2 && a.group == 1 && a.kernel_shape[0] == 1 &&
               a.kernel_shape[1] == 1 && a.strides[0] == 1 && a.strides[1] == 1 && a.pads[0] == 0 &&
               a.pads[1] == 0 && a.pads[2] == 0 && a.pads[3] == 0 && a.dilations[0] == 1 &&
               a.dilations[1] == 1;
    }

    int pack_weight(Tensor** io) {
        const Tensor* X = io[0];
        const Tensor* W = io[1];
        if (!W->data) {
            ZV_FATAL("W->dptr_ == nullptr");
            return ZVELA_BAD_ARGUMENT;
        }
        if (W->layout != kLayoutNCHW || attrs_.no_prepack != 0 || !plain(X) || !plain(W) ||
            attrs_.plain_guard != 0)
            return 0;
        if (uint64_t(X->shape.dims[1]) != uint64_t(W->shape.dims[1]) * attrs_.group) {
            ZV_FATAL("channel({}) != filter({}) * group({})", X->shape.dims[1], W->shape.dims[1],
                     attrs_.group);
            return ZVELA_GROUP_MISMATCH;
        }
        if (!weight_need_pack(X->shape.rank - 2) || packed_weight_) return 0;
        // Only a float weight that is exactly the [M, K] matrix of the product; anything else
        // stays as stored and the engine judges it.
        if (W->dtype != kFloat32 || W->shape.rank != 4 || W->shape.dims[2] != 1 ||
            W->shape.dims[3] != 1)
            return 0;
        const uint32_t M = W->shape.dims[0], K = W->shape.dims[1];
        const uint64_t bytes = dtype_width(W->dtype) * tensor_count(W) + 64;
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes]());
        if (!block) {
            ZV_WARN("Conv: no memory to pack the weight; it is used as stored");
            return 0;
        }
        Tensor src = *W;
        src.shape = make_shape({M, K});
        Tensor dst = src;
        dst.data = block.get();
        const int32_t flag = packed_layout_flag(X, M);
        if (zdnn_gemm_pack_matrix(&dst, &src, 0, zdnn_kLeftOperand, flag) != 0) return 0;
        packed_weight_.reset(new (std::nothrow) Tensor(*W));
        if (!packed_weight_) return 0;
        packed_weight_->data = block.get();
        packed_weight_->layout = kLayoutPackedMatrix;
        packed_block_ = std::move(block);
        packed_flag_ = flag;
        return 0;
    }

    ConvAttr attrs_{};
    bool has_attrs_ = false;
    std::unique_ptr<Tensor> packed_weight_;
    std::unique_ptr<uint8_t[]> packed_block_;
    int32_t packed_flag_ = 0;
    uint64_t y_bytes_ = 0;
    bool channel_packed_ = false;
    uint32_t y_channels_ = 0;
};

ZVELA_REGISTER_OPERATOR(Conv)

}  // namespace zvela
