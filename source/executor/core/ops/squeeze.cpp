#include "ops/shape_copy.h"

namespace zvela {

// No dimension is removed at inference: the squeezed shape is only known from the model.
class Squeeze final : public ShapeCopyOp {
  public:
    const char* name() const override { return "Squeeze"; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        pass_on(in[0], out[0]);
        return n_in == 1 ? 0 : ZVELA_WRONG_INPUT_COUNT;
    }
};

ZVELA_REGISTER_OPERATOR(Squeeze)

}  // namespace zvela
