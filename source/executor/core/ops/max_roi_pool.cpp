// MaxRoiPool: each region snapped to whole input cells, split into bins with floor and ceiling
// edges, each bin the maximum of its cells (0.0 for an empty bin).
#include "attr_view.h"
#include "log.h"
#include "ops/arm/roi_pool.h"
#include "registry.h"

namespace zvela {

namespace {
// Two uint32 output sizes at offsets 0 and 4 and a float at 8: 4 + 4 + 4 = 12 bytes.
constexpr uint32_t kMaxRoiPoolRecordBytes = 12;
}

class MaxRoiPool final : public zOperatorAPI {
  public:
    const char* name() const override { return "MaxRoiPool"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        if (!AttrView(node).require(kMaxRoiPoolRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        // infer_shape receives no node, so the descriptor is kept here. init has to run before it
        // and before forward, which reads the same copy.
        attrs_ = *node;
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_out < 1 || n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        if (n_in != 2) return ZVELA_WRONG_INPUT_COUNT;
        if (in[0]->shape.rank != 4) return ZVELA_BAD_RANK;
        // Input 1 holds one region per row, five values each.
        if (in[1]->shape.rank != 2 || in[1]->shape.dims[1] != 5) return ZVELA_BAD_RANK;
        const AttrView a(&attrs_);
        if (!a.require(kMaxRoiPoolRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        // The first dimension counts regions, not input images: X [2, 256, 38, 50] with regions
        // [300, 5] and a 7 by 7 record gives [300, 256, 7, 7].
        out[0]->shape.dims[0] = in[1]->shape.dims[0];
        out[0]->shape.dims[1] = in[0]->shape.dims[1];
        out[0]->shape.dims[2] = a.get<uint32_t>(0);
        out[0]->shape.dims[3] = a.get<uint32_t>(4);
        out[0]->dtype = in[0]->dtype;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // Exactly two inputs and one output, so io[node->n_in] is io[2].
        if (count != 3 || node->n_in != 2) return -1;
        const AttrView a(&attrs_);
        if (!a.require(kMaxRoiPoolRecordBytes, name())) return ZVELA_BAD_ARGUMENT;
        return maxroipool_arm(
            io[0], io[1], io[node->n_in],
            MaxRoiPoolParams{a.get<uint32_t>(0), a.get<uint32_t>(4), a.get<float>(8)});
    }

    void release() override {}

  private:
    NodeDesc attrs_{};
};

ZVELA_REGISTER_OPERATOR(MaxRoiPool)

}  // namespace zvela
