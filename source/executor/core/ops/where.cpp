/*
 * Works out the output shape of a three-input selection and hands the tensors to its kernel.
 * infer_shape has two paths: if an input carries published values the shape comes from the first
 * input's list, otherwise all three shapes are broadcast together. The class keeps no state, so
 * init has nothing to do.
 */
#include "ops/arm/where.h"

#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

class Where final : public zOperatorAPI {
  public:
    const char* name() const override { return "Where"; }
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 3) return ZVELA_WRONG_INPUT_COUNT;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        ShapeBlock s{};
        bool known = false;
        for (int i = 0; i < n_in; ++i) known |= in[i]->values_known != 0;
        if (known) {
            // Inside a shape computation the output's dims are the condition's value list,
            // whichever input carried the published values.
            int32_t list[kMaxRank];
            const int n = published_list(in[0], list);
            s.rank = static_cast<uint32_t>(n);
            for (int k = 0; k < n; ++k) s.dims[k] = static_cast<uint32_t>(list[k]);
        } else {
            // The broadcast takes two shapes at a time: the first two inputs into s, then s with
            // the third into a separate block, so no call reads the block it writes.
            const int rc = broadcast_shape(&in[0]->shape, &in[1]->shape, &s);
            if (rc != 0) return rc;
            ShapeBlock all{};
            const int rc3 = broadcast_shape(&s, &in[2]->shape, &all);
            if (rc3 != 0) return rc3;
            s = all;
        }
        out[0]->shape = s;
        out[0]->values = nullptr;
        // The element type comes from the second input, as the first is the condition.
        out[0]->dtype = in[1]->dtype;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // With n_in fixed at 3, the first output is at position 3.
        if (node->n_in != 3 || node->n_out < 1 || count < 4) return ZVELA_WRONG_INPUT_COUNT;
        return where_arm(io[0], io[1], io[2], io[3]);
    }
};

ZVELA_REGISTER_OPERATOR(Where)

}  // namespace zvela
