/*
 * Applies a mask to rank-3 float32 attention scores and writes the result to Y. forward does all
 * the checking of record, counts, type, shape and size, since mha_mask_arm reads dims and data
 * pointers without testing them.
 */
#include "ops/arm/mha_mask.h"

#include "ops/row_op.h"

namespace zvela {
namespace {

int mha_mask_arm(const Tensor* scores, const Tensor* mask, Tensor* y, const AttrView& a) {
    const ShapeBlock& s = scores->shape;
    mha_mask_kernel(static_cast<float*>(y->data), static_cast<const float*>(scores->data),
                    static_cast<const float*>(mask->data), s.dims[0], s.dims[1], s.dims[2],
                    a.get<int32_t>(8), a.get<float>(4));
    return 0;
}
}  // namespace

class MhaMask final : public RecordOp {
  public:
    const char* name() const override { return "MhaMask"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        // Exactly two inputs, which puts the output at io[2].
        if (!has_io(node, count, 2) || node->n_in != 2) return ZVELA_WRONG_INPUT_COUNT;
        const Tensor* scores = io[0];
        Tensor* y = io[node->n_in];
        if (scores->dtype != kFloat32 || scores->shape.rank != 3) {
            ZV_ERROR("MhaMask: rank-3 float32 scores only, got rank {} type {}", scores->shape.rank,
                     scores->dtype);
            return ZVELA_NOT_SUPPORTED;
        }
        if (const int rc = mha_mask_check(scores, io[1], y, name())) return rc;
        // Four bytes per float32: scores of [8, 100, 100] need 80000 * 4 = 320000 bytes.
        if (const int rc = check_fits(scores, shape_count(&scores->shape) * 4, name())) return rc;
        return mha_mask_arm(scores, io[1], y, a);
    }

  protected:
    // The last field read is the int32 at offset 8, which ends at byte 12.
    size_t record_bytes() const override { return 12; }
};

ZVELA_REGISTER_OPERATOR(MhaMask)

}  // namespace zvela
