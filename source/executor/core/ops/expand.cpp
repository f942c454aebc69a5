/*
 * Stretches extents of 1 to fill a larger shape. infer_shape lines the data up with the last
 * entries of the target and settles each extent in turn, whereas forward leaves the target unread
 * and hands expand_arm the data and output tensors.
 */
#include "ops/arm/expand.h"

#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

// Broadcasts its data to a larger shape: the published target at inference (data of rank 2),
// the output's recorded shape at forward.
class Expand final : public zOperatorAPI {
  public:
    const char* name() const override { return "Expand"; }
    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = in[0]->dtype;
        if (in[0]->shape.rank != 2) {
            ZV_ERROR("Expand: shape inference takes data of rank 2, not {}", in[0]->shape.rank);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        int32_t t[kMaxRank];
        const int n = published_list(in[1], t);
        // The data's two extents need two places; a shorter target would make n - 2 negative
        // below.
        if (n < 2) {
            ZV_ERROR("Expand: a target of {} entries", n);
            return ZVELA_SHAPE_DISAGREES;
        }
        ShapeBlock s{};
        s.rank = static_cast<uint32_t>(n);
        // Ones fill the leading places: data {3, 1} with a target of four entries starts as {1, 1,
        // 3, 1}, and the target {2, 1, 3, 5} then turns it into {2, 1, 3, 5}.
        for (int i = 0; i < n; ++i) s.dims[i] = 1;
        s.dims[n - 2] = in[0]->shape.dims[0];
        s.dims[n - 1] = in[0]->shape.dims[1];
        for (int i = 0; i < n; ++i) {
            const int64_t d = s.dims[i];
            // The data's extent stands when the entry is negative, equal and non-zero, or 1
            // against something larger. A zero entry is refused, even against a zero extent.
            if (t[i] < 0 || (t[i] == d && d != 0) || (t[i] < d && t[i] == 1)) continue;
            if (t[i] > d && d == 1) {
                s.dims[i] = static_cast<uint32_t>(t[i]);
                continue;
            }
            ZV_ERROR("Expand: extent {} does not broadcast to {}", d, t[i]);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        out[0]->shape = s;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        return expand_arm(io[0], io[node->n_in]);
    }
};

ZVELA_REGISTER_OPERATOR(Expand)

}  // namespace zvela
