// The int8 fully connected layer, inputs in the QLinearMatMul order with an optional bias ninth.
#include "ops/arm/linear_int.h"

#include <cmath>

#include "attr_view.h"
#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "output_shape_rules.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

constexpr int kScaleInputs = 7;  // A, a_scale, a_zero_point, W, w_scale, w_zero_point, y_scale
// Counted from zero. Input 7 is not read by this class.
constexpr int kBiasPosition = 8;

// A read as a matrix: rank 1 [d] as [1, d], rank 3 [a, b, c] as [a * b, c]; other ranks keep
// their first two dimensions.
bool collapse(ShapeBlock* s) {
    if (s->rank == 1) {
        // The length moves to dims[1] before dims[0] is overwritten.
        s->dims[1] = s->dims[0];
        s->dims[0] = 1;
        s->rank = 2;
    } else if (s->rank == 3) {
        // Multiplied in 64 bits so that an oversized row count is refused, not wrapped. [2, 3, 4]
        // becomes [6, 4].
        const uint64_t rows = uint64_t{s->dims[0]} * s->dims[1];
        if (rows > UINT32_MAX) return false;
        s->dims[0] = static_cast<uint32_t>(rows);
        s->dims[1] = s->dims[2];
        s->rank = 2;
    }
    // Rank 0 is the one rank that fails here.
    return s->rank >= 2;
}

}  // namespace

// Computes [M, K] x [N, K] into [M, N], each row of W giving one output column. The sign of
// y_scale picks the output type: int8 when positive, float32 otherwise. init settles that early
// for infer_shape if it can, and forward decides again from the value present at run time.
class LinearInt final : public zOperatorAPI {
  public:
    const char* name() const override { return "LinearInt"; }

    int init(const NodeDesc* node, Tensor** io, int count, const zOption*) override {
        AttrView record(node);
        if (!record.require(kLinearIntAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        // Borrowed from the node and kept because infer_shape is not given the node; the record
        // must stay alive until then.
        attr_ = node->attrs;
        // A stored output scale decides the output type before any run.
        float y_scale;
        // Only a constant scale can be relied on this early. For any other, float_output_ stays
        // false and infer_shape announces int8.
        if (io && count > kScaleInputs && node->n_in >= kScaleInputs && io[6]->is_const &&
            io[6]->dtype == kFloat32 && tensor_first_float(io[6], &y_scale, name()))
            float_output_ = !(y_scale > 0.0f);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 4) {
            ZV_ERROR("{}: needs A and W at inputs 0 and 3, has {} inputs", name(), n_in);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        // Before init there is no record, and the empty one stands for no transposition.
        const LinearIntAttr a = attr_ ? linear_int_read_attr(attr_) : LinearIntAttr{};
        out[0]->values = nullptr;
        out[0]->dtype = float_output_ ? kFloat32 : kInt8;
        return matmul_output_shape(&in[0]->shape, &in[3]->shape, a.trans_a ? 1 : 0,
                                   a.trans_b ? 1 : 0, &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        if (node->n_in < kScaleInputs || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("{}: needs {} inputs (y_scale at 6) and an output, has {} and {}", name(),
                     kScaleInputs, node->n_in, node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        AttrView record(node);
        if (!record.require(kLinearIntAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        uint8_t mode = linear_int_read_attr(record.bytes(0)).mode;
        // Folded here, so linear_int_arm never receives 5 or 6.
        if (mode == 5) mode = 3;
        if (mode == 6) mode = 4;

        float a_scale, w_scale, y_scale;
        // Only the first value of each scale input is used, one scale for the whole tensor.
        if (!tensor_first_float(io[1], &a_scale, name()) ||
            !tensor_first_float(io[4], &w_scale, name()) ||
            !tensor_first_float(io[6], &y_scale, name()))
            return ZVELA_BAD_ARGUMENT;
        Tensor* W = io[3];
        Tensor* Y = io[node->n_in];
        // Later operators and the host read the weight's scale from its record.
        W->scale = w_scale;

        // A local copy, so the scale and the collapsed shape set below do not reach the caller's
        // tensor; the data is still shared.
        Tensor A = *io[0];
        A.scale = a_scale;
        if (A.dtype != kInt8 || W->dtype != kInt8) {
            ZV_ERROR("{}: A and W must be int8, are {} and {}", name(), dtype_name(A.dtype),
                     dtype_name(W->dtype));
            return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
        }
        // Only A is collapsed; W must already have two dimensions. A [2, 3, 4] with W [5, 4] gives
        // M = 6, K = 4, N = 5.
        if (!collapse(&A.shape) || W->shape.rank < 2 || W->shape.dims[1] != A.shape.dims[1]) {
            ZV_ERROR("{}: A of rank {} and W of rank {} do not make [M, K] x [N, K]", name(),
                     io[0]->shape.rank, W->shape.rank);
            return ZVELA_SHAPE_DISAGREES;
        }
        const uint32_t M = A.shape.dims[0], K = A.shape.dims[1], N = W->shape.dims[0];
        // Written as a negation so that NaN selects float output along with zero and negative
        // scales.
        const bool float_out = !(y_scale > 0.0f);
        // For M = 6 and N = 5 this is 30 bytes as int8 and 120 as float32.
        const uint64_t y_bytes = uint64_t{M} * N * (float_out ? sizeof(float) : 1);
        if (!tensor_holds_bytes(&A, uint64_t{M} * K, name(), "input") ||
            !tensor_holds_bytes(W, uint64_t{N} * K, name(), "weight") ||
            !tensor_holds_bytes(Y, y_bytes, name(), "output"))
            return ZVELA_SHAPE_DISAGREES;

        const int32_t* bias = nullptr;
        if (node->n_in > kBiasPosition) {
            const Tensor* B = io[kBiasPosition];
            // One int32 per output column, hence N * 4 bytes.
            if (B->dtype != kInt32 || !tensor_holds_bytes(B, uint64_t{N} * 4, name(), "bias")) {
                ZV_ERROR("{}: bias must hold {} int32 values", name(), N);
                return ZVELA_SHAPE_DISAGREES;
            }
            bias = static_cast<const int32_t*>(B->data);
        }

        const uint64_t need = linear_int_workspace_bytes(M, N);
        // A null workspace or a size of zero or less counts as no bytes.
        const uint64_t have = workspace && workspace_size > 0 ? uint64_t(workspace_size) : 0;
        // The size is passed on in a 32-bit dimension, so a need beyond that range is refused even
        // when the workspace is large enough.
        if (need > have || need > UINT32_MAX) {
            ZV_ERROR("{}: the [{}, {}] accumulators need {} workspace bytes, have {}", name(), M, N,
                     need, have);
            return ZVELA_BAD_ARGUMENT;
        }
        Tensor ws{};
        ws.dtype = kInt8;
        ws.shape.rank = 1;
        // Clamping loses nothing required, because need was shown above to fit both have and 32
        // bits.
        ws.shape.dims[0] = have > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(have);
        ws.data = workspace;
        return linear_int_arm(&A, W, bias, mode, &ws, y_scale, Y);
    }

  private:
    const uint8_t* attr_ = nullptr;
    bool float_output_ = false;
};

ZVELA_REGISTER_OPERATOR(LinearInt)

}  // namespace zvela
