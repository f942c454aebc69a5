// MMCVDeformConv2d: deformable convolution with one convolution group, no bias and any number of
// deformable groups. The column scratch comes from a tensor after the outputs when the caller
// supplies one, otherwise from the workspace.
#include "attr_view.h"
#include "log.h"
#include "ops/arm/deform_conv.h"
#include "output_shape_rules.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// One uint16 at offset 0 and six single bytes at 2 to 7 make 8 bytes.
constexpr uint32_t kDeformRecordBytes = 8;

// The braces fill DeformConvParams by position, so the order of these reads must match the order
// of its fields.
DeformConvParams read_params(const AttrView& a) {
    return {a.get<uint16_t>(0), a.get<uint8_t>(2), a.get<uint8_t>(3), a.get<uint8_t>(4),
            a.get<uint8_t>(5),  a.get<uint8_t>(6), a.get<uint8_t>(7)};
}

}  // namespace

class MMCVDeformConv2d final : public zOperatorAPI {
  public:
    const char* name() const override { return "MMCVDeformConv2d"; }

    int init(const NodeDesc* node, Tensor**, int count, const zOption*) override {
        // forward indexes three inputs and the output without testing the counts, so they are
        // settled here.
        if (node->n_in < 3 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("MMCVDeformConv2d: node has {} inputs and {} outputs, needs 3 and 1",
                     node->n_in, node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        if (!AttrView(node).require(kDeformRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        record_ = *node;  // the shape rule needs the pads, strides and dilations
        return 0;
    }

    // (N, weight rows, conv rule on H and W).
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 3 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        const AttrView a(&record_);
        if (!a.require(kDeformRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        const DeformConvParams p = read_params(a);
        if (in[0]->shape.rank != 4 || in[2]->shape.rank != 4) return ZVELA_BAD_RANK;
        const uint32_t strides[2] = {uint32_t(p.stride_h), uint32_t(p.stride_w)};
        // The record has one pad per axis, used at both ends: pad_h 1 and pad_w 2 become {1, 2, 1,
        // 2}.
        const uint32_t pads[4] = {uint32_t(p.pad_h), uint32_t(p.pad_w), uint32_t(p.pad_h),
                                  uint32_t(p.pad_w)};
        const uint32_t dilations[2] = {uint32_t(p.dilation_h), uint32_t(p.dilation_w)};
        // The rule writes to a local block, so a failure leaves the output descriptor untouched.
        // For height 32, kernel 3, pad 1, stride 1 and dilation 1 the result is 32 + 2 - 3 + 1 =
        // 32.
        ShapeBlock s{};
        const int rc =
            conv_output_shape(strides, pads, dilations, 1, &in[0]->shape, &in[2]->shape, &s);
        if (rc != 0) return rc;
        out[0]->shape = s;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        const AttrView a(node);
        if (!a.require(kDeformRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        void* columns = workspace;
        // A negative size counts as no workspace; cast directly, -1 would become a huge unsigned
        // size.
        uint64_t size = workspace_size > 0 ? uint64_t(workspace_size) : 0;
        // With 3 inputs and 1 output, a count of 5 means io[4] is the scratch. It replaces pointer
        // and size together, even if the workspace is larger.
        if (count > node->n_in + node->n_out) {
            const Tensor* extra = io[count - 1];
            columns = extra->data;
            size = tensor_span_bytes(extra);
        }
        return mmcvdeformconv2d_arm(io[0], io[1], io[2], io[node->n_in], columns, size,
                                    read_params(a));
    }

    void release() override {}

  private:
    NodeDesc record_{};
};

ZVELA_REGISTER_OPERATOR(MMCVDeformConv2d)

}  // namespace zvela
