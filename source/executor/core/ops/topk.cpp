/*
 * Picks k entries along one axis and returns their values and their int64 indices as two outputs.
 * init reads the axis and two flags from the record; infer_shape shrinks the axis to k in both
 * output shapes, and forward checks types, k and buffer sizes before calling the kernel. Both
 * resolve the axis through axis_of, against the rank they are given.
 */
#include "ops/arm/topk.h"

#include "attr_view.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class TopK final : public zOperatorAPI {
  public:
    const char* name() const override { return "TopK"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        // The last field read is the single byte at offset 8, hence 9 bytes.
        if (!a.require(9, name())) return ZVELA_BAD_ARGUMENT;
        axis_ = a.get<int32_t>(0);
        largest_ = a.get<int8_t>(4) != 0;
        sorted_ = a.get<int8_t>(8) != 0;
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 2 || n_out < 2) return ZVELA_WRONG_INPUT_COUNT;
        ShapeBlock shape = in[0]->shape;
        const int a = axis_of(shape.rank);
        if (a < 0) return ZVELA_AXIS_OUT_OF_RANGE;
        int32_t list[kMaxRank];
        const int64_t k = published_list(in[1], list) > 0 ? list[0] : in[1]->shape.dims[0];
        // k may equal the extent, and k = 0 passes and yields an empty axis.
        if (k < 0 || shape.dims[a] < k) {
            ZV_ERROR("TopK: k {} outside an axis of {}", k, shape.dims[a]);
            return ZVELA_NOT_BROADCASTABLE;
        }
        shape.dims[a] = static_cast<uint32_t>(k);
        for (int o = 0; o < 2; ++o) {
            out[o]->shape = shape;
            out[o]->values = nullptr;
            // The outputs are marked as carrying no published values, so later inference does not
            // read any from them.
            out[o]->values_known = 0;
        }
        out[0]->dtype = in[0]->dtype;
        out[1]->dtype = kInt64;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (count != 4 || !has_io(node, count, 2)) return -1;
        const Tensor* x = io[0];
        const Tensor* kt = io[1];
        Tensor* values = io[2];
        Tensor* indices = io[3];
        const int a = axis_of(x->shape.rank);
        if (a < 0) return ZVELA_AXIS_OUT_OF_RANGE;
        if (x->dtype != kFloat32 || index_count(kt) < 1) {
            ZV_ERROR("TopK: data type {} and k type {} not supported", x->dtype, kt->dtype);
            return ZVELA_NOT_SUPPORTED;
        }
        const int64_t k = index_at(kt, 0);
        const uint64_t n = x->shape.dims[a];
        // Nothing is picked, so success is returned with neither output touched.
        if (k == 0) return 0;
        // Once this passes, k is at least 1 and no larger than n, so n is not zero in the division
        // below.
        if (k < 0 || static_cast<uint64_t>(k) > n) {
            ZV_ERROR("TopK: k {} outside 1 to {}", k, n);
            return ZVELA_INDEX_OUT_OF_RANGE;
        }
        const uint64_t total = shape_count(&x->shape);
        // Dividing first is exact because n is a factor of total. Shape [2,5] with k = 3 on axis 1
        // gives 10 / 5 * 3 = 6 entries: 24 bytes of values and 48 of indices.
        const uint64_t picked = total / n * static_cast<uint64_t>(k);
        if (const int rc = check_fits(x, total * 4, name())) return rc;
        if (const int rc = check_fits(values, picked * 4, name())) return rc;
        if (const int rc = check_fits(indices, picked * 8, name())) return rc;
        return topk_arm(static_cast<const float*>(x->data), k, static_cast<float*>(values->data),
                        static_cast<int64_t*>(indices->data), a, largest_, sorted_,
                        static_cast<int32_t>(x->shape.rank), x->shape.dims);
    }

  private:
    // The axis counted from the end when negative, or -1 when outside the rank.
    int axis_of(uint32_t rank) const {
        // The sum is made in 64 bits because int32 plus uint32 would be unsigned and lose the
        // sign. Axis -1 at rank 4 gives 3; axis -5 gives -1 and is refused.
        const int64_t a = axis_ < 0 ? int64_t(axis_) + rank : axis_;
        if (a >= 0 && a < static_cast<int64_t>(rank)) return static_cast<int>(a);
        ZV_ERROR("TopK: axis {} outside rank {}", axis_, rank);
        return -1;
    }

    int32_t axis_;
    bool largest_;
    bool sorted_;
};

ZVELA_REGISTER_OPERATOR(TopK)

}  // namespace zvela
