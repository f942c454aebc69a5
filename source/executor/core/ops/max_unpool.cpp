/*
 * Infers the output size of max unpooling and passes both leading inputs and the output to
 * maxunpool_arm. The spatial size comes either from a third input's shape or from the attribute
 * record, whose pointer and size check init stores for infer_shape. The first two dimensions stay
 * those of the input.
 */
#include <cstring>

#include "attr_view.h"
#include "ops/arm/lppool.h"
#include "registry.h"

namespace zvela {

class MaxUnPool final : public zOperatorAPI {
  public:
    const char* name() const override { return "MaxUnPool"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        attrs_ = node ? node->attrs : nullptr;
        // Remembered separately because init also accepts a node without a full record when a
        // third input exists; infer_shape must not copy from attrs_ in that case.
        has_record_ = AttrView(node).size() >= sizeof(MaxUnPoolAttr);
        // With an output-shape input the record is not needed.
        if (node && node->n_in >= 3) return 0;
        return AttrView(node).require(sizeof(MaxUnPoolAttr), name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int, uint64_t*) override {
        if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        const uint32_t rank = in[0]->shape.rank;
        if (rank < 3 || rank > 5) return ZVELA_BAD_RANK;
        if (n_in == 3) {
            for (uint32_t i = 2; i < rank; ++i) out[0]->shape.dims[i] = in[2]->shape.dims[i];
            return 0;
        }
        if (!has_record_) return ZVELA_BAD_ARGUMENT;
        MaxUnPoolAttr a;
        std::memcpy(&a, attrs_, sizeof(a));
        const uint32_t s = rank - 2;
        for (uint32_t i = 0; i < s; ++i) {
            // Kernel 2, stride 2, no pads and input 3 give 2 + (3 - 1) * 2 = 6. The sum is
            // unsigned and read back as signed, so pads larger than the rest show up as a negative
            // size, refused below.
            const int32_t d = static_cast<int32_t>(
                a.kernel_shape[i] + (in[0]->shape.dims[2 + i] - 1u) * a.strides[i] -
                static_cast<uint32_t>(a.pads[i]) - static_cast<uint32_t>(a.pads[s + i]));
            if (d <= 0) return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
            out[0]->shape.dims[2 + i] = static_cast<uint32_t>(d);
        }
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int, void*, int64_t) override {
        if (node->n_in < 2) return ZVELA_WRONG_INPUT_COUNT;
        return maxunpool_arm(io[0], io[1], io[node->n_in]);
    }

  private:
    const uint8_t* attrs_ = nullptr;
    bool has_record_ = false;
};

ZVELA_REGISTER_OPERATOR(MaxUnPool)

}  // namespace zvela
