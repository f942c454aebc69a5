/*
 * Inserts axes of extent 1 into a shape. init reads the axes from the record, infer_shape places
 * them among the input's extents, and forward leaves the data to ShapeCopyOp once the tensor count
 * is checked. The axis count is stored as read and is only range-checked in infer_shape.
 */
#include "attr_view.h"
#include "ops/shape_copy.h"

namespace zvela {

class Unsqueeze final : public ShapeCopyOp {
  public:
    const char* name() const override { return "Unsqueeze"; }

    // Record: i32 axes[8], then the i32 count of axes used.
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(36, name())) return ZVELA_BAD_ARGUMENT;
        for (int i = 0; i < 8; ++i) axes_[i] = a.get<int32_t>(4 * i);
        n_axes_ = a.get<int32_t>(32);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        out[0]->dtype = in[0]->dtype;
        const int r = static_cast<int>(in[0]->shape.rank);
        const int R = r + n_axes_;
        // n_axes_ is bounded by 8 before it limits the loop over axes_, and R by kMaxRank before
        // it limits indices into inserted and dims.
        if (n_axes_ < 0 || n_axes_ > 8 || r > kMaxRank || R > kMaxRank) {
            ZV_ERROR("Unsqueeze: {} axes on rank {} exceed {} dimensions", n_axes_, r, kMaxRank);
            return ZVELA_AXIS_OUT_OF_RANGE;
        }
        bool inserted[kMaxRank] = {};
        for (int i = 0; i < n_axes_; ++i) {
            // Axes refer to the output's rank, not the input's. Input [3,4] with axes 0 and -1 has
            // R = 4, so -1 means axis 3 and the result is [1,3,4,1].
            const int a = axes_[i] < 0 ? axes_[i] + R : axes_[i];
            if (a < 0 || a >= R || inserted[a]) {
                ZV_ERROR("Unsqueeze: axis {} is out of range or repeated for rank {}", axes_[i], R);
                return ZVELA_AXIS_OUT_OF_RANGE;
            }
            inserted[a] = true;
        }
        ShapeBlock s{};
        s.rank = static_cast<uint32_t>(R);
        // next advances only on axes that were not inserted. As repeats were refused, exactly r
        // such positions remain and each input extent is used once.
        for (int k = 0, next = 0; k < R; ++k)
            s.dims[k] = inserted[k] ? 1 : in[0]->shape.dims[next++];
        out[0]->shape = s;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* ws, int64_t ws_size) override {
        if (count != 2) return -1;
        return ShapeCopyOp::forward(node, io, count, ws, ws_size);
    }

  private:
    int32_t axes_[8];
    int32_t n_axes_;
};

ZVELA_REGISTER_OPERATOR(Unsqueeze)

}  // namespace zvela
