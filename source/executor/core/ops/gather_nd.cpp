/*
 * Gathers through index tuples: gathernd_shape works out the output shape and gathernd_arm moves
 * the data, both given the same batch_dims_. init has to succeed before either runs, since it
 * alone sets that value.
 */
#include "attr_view.h"
#include "ops/arm/gather.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class GatherND final : public zOperatorAPI {
  public:
    const char* name() const override { return "GatherND"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(4, name())) return ZVELA_BAD_ARGUMENT;
        batch_dims_ = a.get<uint32_t>(0);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        // The shape is built in a local, so a failing rule leaves the output descriptor untouched.
        ShapeBlock s{};
        const int rc = gathernd_shape(in[0]->shape, in[1]->shape, batch_dims_, &s);
        if (rc != 0) {
            ZV_ERROR("GatherND: indices of rank {} cannot address data of rank {}",
                     in[1]->shape.rank, in[0]->shape.rank);
            return rc;
        }
        out[0]->shape = s;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 2)) return ZVELA_BAD_ARGUMENT;
        // The output follows the inputs in io, so its index is n_in and not a fixed 2.
        return gathernd_arm(io[0], io[1], io[node->n_in], batch_dims_);
    }

  private:
    uint32_t batch_dims_;
};

ZVELA_REGISTER_OPERATOR(GatherND)

}  // namespace zvela
