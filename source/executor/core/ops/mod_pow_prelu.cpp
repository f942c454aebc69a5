/*
 * Plugs three element-wise kernels into BinaryArithOp: each class overrides the private run, which
 * the base calls with both operands and the output. Mod and Pow take the base's shape rule as it
 * is, while PRelu replaces it.
 */
#include "ops/arm/mod_pow_prelu_arm.h"
#include "ops/binary_arith.h"

namespace zvela {

class Mod final : public BinaryArithOp {
  public:
    const char* name() const override { return "Mod"; }

  private:
    // Operand order matters: a mod b differs from b mod a, and the same holds for Pow below.
    int run(const Tensor* a, const Tensor* b, Tensor* y) override { return mod_arm(a, b, y); }
};

class Pow final : public BinaryArithOp {
  public:
    const char* name() const override { return "Pow"; }

  private:
    int run(const Tensor* a, const Tensor* b, Tensor* y) override { return pow_arm(a, b, y); }
};

// The slope broadcasts into the data, so the output keeps the data's shape.
class PRelu final : public BinaryArithOp {
  public:
    const char* name() const override { return "PRelu"; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_INPUT_NOT_FOUND;
        // A slope of [64, 1, 1] on data of [1, 64, 56, 56] still gives [1, 64, 56, 56].
        out[0]->shape = in[0]->shape;
        out[0]->dtype = in[0]->dtype;
        out[0]->values = nullptr;
        return 0;
    }

  private:
    int run(const Tensor* a, const Tensor* b, Tensor* y) override { return prelu_arm(a, b, y); }
};

ZVELA_REGISTER_OPERATOR(Mod)
ZVELA_REGISTER_OPERATOR(Pow)
ZVELA_REGISTER_OPERATOR(PRelu)

}  // namespace zvela
