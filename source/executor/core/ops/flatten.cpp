/*
 * Reshapes to two dimensions: the product of the extents before an axis, and the product of the
 * rest. init stores the axis for infer_shape, and moving the elements is left to the ShapeCopyOp
 * base.
 */
#include "attr_view.h"
#include "ops/shape_copy.h"

namespace zvela {

class Flatten final : public ShapeCopyOp {
  public:
    const char* name() const override { return "Flatten"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(4, name())) return ZVELA_BAD_ARGUMENT;
        axis_ = a.get<int32_t>(0);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        pass_on(in[0], out[0]);
        if (n_in != 1) return ZVELA_WRONG_INPUT_COUNT;
        const int r = static_cast<int>(in[0]->shape.rank);
        // The axis may equal the rank. For {2, 3, 4}, axis -1 becomes 2 and gives {6, 4}, while
        // axis 3 gives {24, 1}.
        int axis = axis_ < 0 ? axis_ + r : axis_;
        if (axis < 0 || axis > r) {
            ZV_ERROR("Flatten: axis {} outside rank {}", axis_, r);
            return ZVELA_AXIS_OUT_OF_RANGE;
        }
        const uint64_t outer = shape_count_range(&in[0]->shape, 0, axis);
        const uint64_t total = shape_count_range(&in[0]->shape, 0, r);
        out[0]->shape = ShapeBlock{};
        out[0]->shape.rank = 2;
        out[0]->shape.dims[0] = static_cast<uint32_t>(outer);
        // A zero extent before the axis makes outer 0, and the test avoids dividing by it.
        out[0]->shape.dims[1] = outer ? static_cast<uint32_t>(total / outer) : 0;
        return 0;
    }

  private:
    bool copies_storage() const override { return true; }
    int32_t axis_;
};

ZVELA_REGISTER_OPERATOR(Flatten)

}  // namespace zvela
