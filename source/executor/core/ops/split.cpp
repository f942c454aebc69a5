/*
 * Cuts one tensor into several along a single axis. init copies the axis and the piece sizes from
 * the node's record into attr_, infer_shape gives each output its extent on that axis, and forward
 * hands the same attr_ to the kernel. init must therefore succeed before either of the others
 * runs.
 */
#include "ops/arm/split.h"

#include "attr_view.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class Split final : public zOperatorAPI {
  public:
    const char* name() const override { return "Split"; }

    // Record: i32 axis, i32 n, then n i32 sizes (n = 0: equal pieces).
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(8, name())) return ZVELA_BAD_ARGUMENT;
        attr_.axis = a.get<int32_t>(0);
        const int32_t n = a.get<int32_t>(4);
        // The sign test comes before the cast, which would turn a negative n into a huge size.
        // With n = 3 the record must hold 8 + 12 = 20 bytes.
        if (n < 0 || !a.require(8 + 4 * static_cast<size_t>(n), name())) return ZVELA_BAD_ARGUMENT;
        attr_.sizes.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) attr_.sizes[i] = a.get<int32_t>(8 + 4 * i);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        const int r = static_cast<int>(in[0]->shape.rank);
        // A rank above kMaxRank is refused before any axis can index dims.
        const int axis = r > kMaxRank ? -1 : resolve_axis(attr_.axis, r, name());
        if (axis < 0) return ZVELA_AXIS_OUT_OF_RANGE;
        const std::vector<uint32_t> sizes = split_sizes(attr_, in[0]->shape.dims[axis], n_out);
        // n_out is at least 1 here, so an empty list is read as a failure to divide the axis.
        if (sizes.empty()) return ZVELA_SHAPE_DISAGREES;
        for (int i = 0; i < n_out; ++i) {
            out[i]->shape = in[0]->shape;
            out[i]->shape.dims[axis] = sizes[i];
            out[i]->values = nullptr;
            out[i]->dtype = in[0]->dtype;
        }
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        return split_arm(io[0], io + node->n_in, node->n_out, attr_);
    }

  private:
    SplitAttr attr_;
};

ZVELA_REGISTER_OPERATOR(Split)

}  // namespace zvela
