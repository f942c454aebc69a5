/*
 * Concatenates tensors along one axis by copying bytes. infer_shape checks that the inputs agree
 * on the other axes and adds up their extents on the joined one. forward derives byte sizes from
 * the output's shape and checks the buffers before it writes, then fills the output row by row.
 * Both resolve the stored axis against the first input's rank, since it may be negative.
 */
#include "ops/axis_op.h"

namespace zvela {

// Joins whole rows: each input contributes one run of bytes per outer step, in input order.
class Concat final : public AxisOp {
  public:
    const char* name() const override { return "Concat"; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = in[0]->dtype;
        const int r = static_cast<int>(in[0]->shape.rank);
        const int axis = axis_ < 0 ? axis_ + r : axis_;
        if (axis < 0 || axis >= r || r > kMaxRank) return axis_error(r);
        uint64_t sum = in[0]->shape.dims[axis];
        for (int i = 1; i < n_in; ++i) {
            if (in[i]->shape.rank != in[0]->shape.rank) return ZVELA_NOT_BROADCASTABLE;
            // Comparing with the previous input is enough: equality carries along the chain, so
            // the inputs end up matching the first one off the axis.
            for (int k = 0; k < r; ++k)
                if (k != axis && in[i]->shape.dims[k] != in[i - 1]->shape.dims[k])
                    return ZVELA_NOT_BROADCASTABLE;
            sum += in[i]->shape.dims[axis];
        }
        out[0]->shape.dims[axis] = static_cast<uint32_t>(sum);
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        const int n = node->n_in;
        Tensor* y = io[n];
        const int r = static_cast<int>(io[0]->shape.rank);
        const int axis = axis_ < 0 ? axis_ + r : axis_;
        if (axis < 0 || axis >= r || axis >= static_cast<int>(y->shape.rank)) return axis_error(r);
        const uint64_t e = dtype_width(y->dtype);
        if (e == 0) {
            ZV_ERROR("Concat: element type {} has no width", y->dtype);
            return ZVELA_NOT_SUPPORTED;
        }
        const int yr = static_cast<int>(y->shape.rank);
        // Axes before the joined one give the number of rows, those after it the elements per
        // step. A float32 output [2, 5, 4] joined on axis 1 has outer 2, inner 4, unit 16 bytes
        // and row 80 bytes; inputs of extent 2 and 3 supply pieces of 32 and 48 bytes.
        const uint64_t outer = shape_count_range(&y->shape, 0, axis);
        const uint64_t inner = shape_count_range(&y->shape, axis + 1, yr);
        // Inputs of different packs are moved as groups of 8 channels; io[1] is y for one input.
        const bool mixed = io[0]->pack != io[1]->pack;
        const uint64_t unit = e * (mixed ? 8 : (y->pack > 1 ? y->pack : 1)) * inner;
        const uint64_t row = unit * y->shape.dims[axis];

        // These checks finish before the first copy, so a rejected call leaves the output's data
        // untouched.
        uint64_t along = 0;
        for (int i = 0; i < n; ++i) {
            const Tensor* x = io[i];
            if (axis >= static_cast<int>(x->shape.rank)) return axis_error(r);
            along += x->shape.dims[axis];
            if (check_fits(x, outer * unit * x->shape.dims[axis], name()) != 0)
                return mixed ? ZVELA_NOT_SUPPORTED : ZVELA_SHAPE_DISAGREES;
        }
        // A total below the output's extent is accepted; the end of each output row is then left
        // unwritten.
        if (along > y->shape.dims[axis]) {
            ZV_ERROR("Concat: inputs hold {} along axis {}, output {}", along, axis,
                     y->shape.dims[axis]);
            return ZVELA_SHAPE_DISAGREES;
        }
        if (const int rc = check_fits(y, outer * row, name())) return rc;

        uint8_t* dst = static_cast<uint8_t*>(y->data);
        for (uint64_t j = 0; j < outer; ++j) {
            // The offset restarts from j * row instead of running on, so a row the inputs do not
            // fill cannot shift the next one.
            uint64_t at = j * row;
            for (int i = 0; i < n; ++i) {
                const uint64_t piece = unit * io[i]->shape.dims[axis];
                // An input with extent 0 on the axis has no bytes to give and may have no data
                // pointer, which memmove must not receive even for a zero size.
                if (piece)
                    std::memmove(dst + at, static_cast<const uint8_t*>(io[i]->data) + j * piece,
                                 piece);
                at += piece;
            }
        }
        return 0;
    }

  private:
    int axis_error(int rank) const {
        ZV_ERROR("Concat: axis {} outside rank {}", axis_, rank);
        return ZVELA_AXIS_OUT_OF_RANGE;
    }
};

ZVELA_REGISTER_OPERATOR(Concat)

}  // namespace zvela
