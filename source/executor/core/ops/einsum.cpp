/*
 * Runs one of three fixed summation patterns chosen by a code in the attribute record. init keeps
 * the code for infer_shape, while forward reads it afresh from its node. Both call
 * einsum_output_shape, so the shape given at inference and the one checked before einsum_arm runs
 * follow the same rule.
 */
#include "ops/arm/einsum.h"

#include "attr_view.h"
#include "log.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

// A fixed Einstein-summation pattern chosen by the record's first byte (signed): 1 outer
// product without summation, 2 and 3 batched row-times-matrix products.
class Einsum final : public zOperatorAPI {
  public:
    const char* name() const override { return "Einsum"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        const AttrView attrs(node);
        if (!attrs.require(1, name())) return ZVELA_BAD_ARGUMENT;
        // Kept for the shape query, which is not handed the record.
        code_ = attrs.get<int8_t>(0);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int, uint64_t*) override {
        if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        // The first operand's shape is the fallback: it stays when the second input is absent or
        // the pattern is refused.
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        if (n_in < 2) return ZVELA_WRONG_INPUT_COUNT;
        // Worked out in a local block and copied on success, so a refusal leaves the fallback
        // whole.
        ShapeBlock s{};
        const int rc = einsum_output_shape(code_, &in[0]->shape, &in[1]->shape, &s);
        if (rc == 0) out[0]->shape = s;
        return rc;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        const AttrView attrs(node);
        if (!attrs.require(1, name())) return ZVELA_BAD_ARGUMENT;
        const int32_t code = attrs.get<int8_t>(0);
        if (node->n_in < 2 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("Einsum: needs two inputs and an output, has {} and {}", node->n_in,
                     node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        Tensor* A = io[0];
        Tensor* B = io[1];
        Tensor* Y = io[node->n_in];
        // Other codes go to the kernel ahead of the type and shape checks, and its answer is
        // returned unchanged. The byte is signed, so 0xFF arrives here as -1.
        if (code < 1 || code > 3) return einsum_arm(A, B, code, Y);
        if (A->dtype != kFloat32 || B->dtype != kFloat32 || Y->dtype != kFloat32) {
            ZV_ERROR("Einsum: float32 only ({}, {} -> {})", dtype_name(A->dtype),
                     dtype_name(B->dtype), dtype_name(Y->dtype));
            return ZVELA_NOT_SUPPORTED;
        }
        ShapeBlock s{};
        const int rc = einsum_output_shape(code, &A->shape, &B->shape, &s);
        // The rc test comes first, so the shape is counted after a success alone. An output with
        // more room than the pattern needs is accepted.
        if (rc != 0 || tensor_count(Y) < shape_count(&s)) {
            ZV_ERROR("Einsum: pattern {} does not fit the operand or output shapes", code);
            return ZVELA_SHAPE_DISAGREES;
        }
        if (einsum_arm(A, B, code, Y) != 0) {
            ZV_ERROR("Einsum: pattern {} could not allocate its scratch", code);
            return -1;
        }
        return 0;
    }

  private:
    // Zero, which is none of the three patterns, until init has run.
    int32_t code_ = 0;
};

ZVELA_REGISTER_OPERATOR(Einsum)

}  // namespace zvela
