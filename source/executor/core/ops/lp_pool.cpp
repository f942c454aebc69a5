/*
 * Runs Lp pooling over one or two spatial axes. init keeps a pointer to the node's attribute bytes
 * and checks their size; infer_shape and forward each take a fresh copy through record(). init
 * must therefore come first, and the bytes must outlive their last use here.
 */
#include <cstring>

#include "attr_view.h"
#include "ops/arm/lppool.h"
#include "output_shape_rules.h"
#include "registry.h"

namespace zvela {

class LpPool final : public zOperatorAPI {
  public:
    const char* name() const override { return "LpPool"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        attrs_ = node ? node->attrs : nullptr;
        return AttrView(node).require(sizeof(LpPoolAttr), name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int, uint64_t*) override {
        if (n_in != 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = in[0]->dtype;
        // The record holds two spatial axes.
        if (in[0]->shape.rank == 5) return ZVELA_BAD_RANK;
        const LpPoolAttr a = record();
        // Pads are signed in the record but unsigned in the shape rule, so a pad of -1 would
        // become 4294967295 if it were not refused here.
        for (int32_t p : a.pads)
            if (p < 0) return ZVELA_BAD_ARGUMENT;
        const uint32_t pads[4] = {
            static_cast<uint32_t>(a.pads[0]), static_cast<uint32_t>(a.pads[1]),
            static_cast<uint32_t>(a.pads[2]), static_cast<uint32_t>(a.pads[3])};
        if (in[0]->shape.rank == 3) {
            // With one spatial axis, the first two entries are its begin and end pads.
            const uint32_t p1[2] = {pads[0], pads[1]};
            return pool_output_shape(a.kernel_shape, a.strides, p1, a.ceil_mode != 0, &in[0]->shape,
                                     &out[0]->shape);
        }
        return pool_output_shape(a.kernel_shape, a.strides, pads, a.ceil_mode != 0, &in[0]->shape,
                                 &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int, void*, int64_t) override {
        const LpPoolAttr a = record();
        return lppool_arm(io[0], io[node->n_in], &a);
    }

  private:
    // memcpy needs no alignment from the byte pointer; without a pointer the record is all zeros.
    LpPoolAttr record() const {
        LpPoolAttr a{};
        if (attrs_) std::memcpy(&a, attrs_, sizeof(a));
        return a;
    }
    const uint8_t* attrs_ = nullptr;
};

ZVELA_REGISTER_OPERATOR(LpPool)

}  // namespace zvela
