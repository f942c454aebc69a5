#include "ops/arm/softmax.h"
#include "ops/arm/softmax_rows.h"
#include "ops/row_op.h"

namespace zvela {
namespace {

// Marks each row's first maximum with 1.0 and every other element with 0.0. Values not above the
// lowest finite float (negative infinity, NaN) never win, so a row of only those stays all zeros.
void hardmax_row(const float* x, float* y, uint64_t n) {
    float m = -3.4028235e38f;
    uint64_t j = n;
    for (uint64_t k = 0; k < n; ++k) {
        if (x[k] > m) {
            m = x[k];
            j = k;
        }
    }
    for (uint64_t k = 0; k < n; ++k) y[k] = k == j ? 1.0f : 0.0f;
}

int hardmax_arm(const Tensor* input, Tensor* output, const int8_t* axis) {
    if (input->dtype != kFloat32 || output->dtype != kFloat32) {
        ZV_ERROR("Hardmax: float32 only, got {} and {}", input->dtype, output->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    return for_each_row(input, output, *axis, "Hardmax", hardmax_row);
}
}  // namespace

class Hardmax final : public RecordOp {
  public:
    const char* name() const override { return "Hardmax"; }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        AttrView a(node);
        if (!a.require(record_bytes(), name())) return ZVELA_BAD_ARGUMENT;
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        const int8_t axis = a.get<int8_t>(0);
        return hardmax_arm(io[0], io[node->n_in], &axis);
    }

  protected:
    size_t record_bytes() const override { return 1; }
};

ZVELA_REGISTER_OPERATOR(Hardmax)

}  // namespace zvela
