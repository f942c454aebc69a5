// RoiAlign in average mode without the half-pixel offset: each region is split into bins, each
// bin sampled on a regular grid by bilinear interpolation and averaged.
#include "attr_view.h"
#include "log.h"
#include "ops/arm/roi_pool.h"
#include "registry.h"

namespace zvela {

namespace {
// Reaches to the end of the last field read, the float at offset 16: 16 + 4 = 20.
constexpr uint32_t kRoiAlignRecordBytes = 20;
}

class RoiAlign final : public zOperatorAPI {
  public:
    const char* name() const override { return "RoiAlign"; }

    int init(const NodeDesc* node, Tensor**, int count, const zOption*) override {
        // The output tensor sits right after the inputs, at index n_in, so count must be at least
        // n_in + 1.
        if (node->n_in < 3 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("RoiAlign: node has {} inputs and {} outputs, needs 3 and 1", node->n_in,
                     node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        if (!AttrView(node).require(kRoiAlignRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        // infer_shape is not given the node, so the record has to be kept here; init must
        // therefore run before it.
        attrs_ = *node;
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        const AttrView a(&attrs_);
        if (!a.require(kRoiAlignRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        out[0]->shape = ShapeBlock{};
        out[0]->shape.rank = 4;
        // One output entry per region, with the channels of the data and the bin grid from the
        // record: 5 regions over 256 channels with recorded sizes 7 and 7 give 5x256x7x7.
        out[0]->shape.dims[0] = in[1]->shape.dims[0];
        out[0]->shape.dims[1] = in[0]->shape.dims[1];
        out[0]->shape.dims[2] = a.get<uint32_t>(4);
        out[0]->shape.dims[3] = a.get<uint32_t>(8);
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int, void*, int64_t) override {
        const AttrView a(&attrs_);
        if (!a.require(kRoiAlignRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        // The attributes come from the record kept at init; the node passed here only locates the
        // output.
        return roialign_arm(io[0], io[1], io[2], io[node->n_in],
                            RoiAlignParams{a.get<int32_t>(12), a.get<float>(16)});
    }

    void release() override {}

  private:
    NodeDesc attrs_{};  // the record kept from init
};

ZVELA_REGISTER_OPERATOR(RoiAlign)

}  // namespace zvela
