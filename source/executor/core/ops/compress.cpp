/*
 * Keeps the slices along one axis whose condition entry is non-zero, or single elements when
 * flattening. init stores the axis and the flag, infer_shape counts the kept entries to size the
 * output, and forward hands both settings to the kernel.
 */
#include "ops/arm/compress.h"

#include "attr_view.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class Compress final : public zOperatorAPI {
  public:
    const char* name() const override { return "Compress"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(2, name())) return ZVELA_BAD_ARGUMENT;
        axis_ = a.get<int8_t>(0);
        flatten_ = a.get<int8_t>(1) != 0;
        return 0;
    }

    // The kept count comes from the condition's published values (or its shape read as values).
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        const ShapeBlock& x = in[0]->shape;
        const int r = static_cast<int>(x.rank);
        // A negative axis counts from the end, and one still below zero becomes 0: for rank 3, -1
        // gives 2 and -5 gives 0.
        const int a = axis_ < 0 ? (axis_ + r > 0 ? axis_ + r : 0) : axis_;
        if (!flatten_ && a >= r) {
            ZV_ERROR("Compress: axis {} outside rank {}", axis_, r);
            return ZVELA_AXIS_OUT_OF_RANGE;
        }
        const uint64_t L = flatten_ ? shape_count(&x) : x.dims[a];
        int32_t cond[kMaxRank];
        const int n = published_list(in[1], cond);
        uint32_t count = 0;
        // Entries beyond extent L are ignored and a short condition keeps nothing past its end: L
        // = 4 with condition 1, 0, 1 counts 2.
        for (int i = 0; i < n && static_cast<uint64_t>(i) < L; ++i) count += cond[i] != 0;
        pass_on_desc(in[0], out[0]);
        if (flatten_)
            out[0]->shape = make_shape({count});
        else
            out[0]->shape.dims[a] = count;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 2)) return ZVELA_BAD_ARGUMENT;
        return compress_arm(io[0], io[1], io[node->n_in], axis_, flatten_);
    }

  private:
    int32_t axis_;
    bool flatten_;
};

ZVELA_REGISTER_OPERATOR(Compress)

}  // namespace zvela
