/*
 * Masks rank-3 float32 attention scores by working inside the output buffer. The tests in forward
 * guard later steps: equal byte sizes come before the copy, and rank, type and the mask check come
 * before the kernel reads three dims and float data. Unlike in MhaMask, the kernel gets Y as both
 * source and destination, and an extra true argument.
 */
#include <cstring>

#include "ops/arm/mha_mask.h"
#include "ops/row_op.h"

namespace zvela {

// Copies the scores into Y, then fills the masked cells.
class MhaMaskWithoutRightWindow final : public RecordOp {
  public:
    const char* name() const override { return "MhaMaskWithoutRightWindow"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        if (!has_io(node, count, 1) || node->n_in != 2 || count < 3) {
            ZV_ERROR("{}: needs scores and mask", name());
            return ZVELA_NOT_SUPPORTED;
        }
        const Tensor* scores = io[0];
        Tensor* y = io[2];
        const uint64_t bytes = tensor_span_bytes(scores);
        if (bytes != tensor_span_bytes(y)) {
            ZV_ERROR("{}: scores of {} bytes, output of {}", name(), bytes, tensor_span_bytes(y));
            return ZVELA_NOT_SUPPORTED;
        }
        if (scores->shape.rank != 3) {
            ZV_ERROR("{}: scores of rank {}", name(), scores->shape.rank);
            return ZVELA_NOT_SUPPORTED;
        }
        // memmove allows Y and the scores to share or overlap a buffer, and an empty tensor skips
        // it. A non-float32 input is refused only after this copy, so Y may already be written
        // when forward returns an error.
        if (bytes) std::memmove(y->data, scores->data, bytes);
        if (scores->dtype != kFloat32) {
            ZV_ERROR("{}: float32 scores only, got {}", name(), scores->dtype);
            return ZVELA_NOT_SUPPORTED;
        }
        if (const int rc = mha_mask_check(scores, io[1], y, name())) return rc;
        const ShapeBlock& s = scores->shape;
        mha_mask_kernel(static_cast<float*>(y->data), static_cast<const float*>(y->data),
                        static_cast<const float*>(io[1]->data), s.dims[0], s.dims[1], s.dims[2],
                        a.get<int32_t>(8), a.get<float>(4), true);
        return 0;
    }

  protected:
    size_t record_bytes() const override { return 12; }
};

ZVELA_REGISTER_OPERATOR(MhaMaskWithoutRightWindow)

}  // namespace zvela
