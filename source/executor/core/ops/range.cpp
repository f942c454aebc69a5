#include "ops/arm/range.h"

#include <algorithm>

#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

class Range final : public zOperatorAPI {
  public:
    const char* name() const override { return "Range"; }
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    // The length comes from the values a shape computation published for start, limit and delta,
    // or from each descriptor's first dimension when none were published.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 3) return ZVELA_WRONG_INPUT_COUNT;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        int64_t v[3];
        for (int i = 0; i < 3; ++i) {
            int32_t list[kMaxRank];
            v[i] = published_list(in[i], list) > 0 ? list[0]
                                                   : static_cast<int32_t>(in[i]->shape.dims[0]);
        }
        const int64_t span = v[1] - v[0], delta = v[2];
        int64_t n = 0;
        if (delta != 0) {
            // Ceiling of span / delta for either sign of delta.
            const int64_t q = span / delta, r = span % delta;
            n = std::max<int64_t>(0, q + ((r != 0 && (r > 0) == (delta > 0)) ? 1 : 0));
        }
        out[0]->shape = in[0]->shape;
        out[0]->shape.rank = 1;
        out[0]->shape.dims[0] = static_cast<uint32_t>(n);
        out[0]->values = nullptr;
        out[0]->dtype = in[0]->dtype;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (node->n_in != 3 || node->n_out < 1 || count < 4) return ZVELA_WRONG_INPUT_COUNT;
        return range_arm(io[0], io[1], io[2], io[3]);
    }
};

ZVELA_REGISTER_OPERATOR(Range)

}  // namespace zvela
