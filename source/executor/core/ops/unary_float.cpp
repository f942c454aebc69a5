/*
 * Defines and registers one operator class per elementwise kernel. Each class inherits its node
 * check and shape inference from UnaryOpBase, while UnaryOp's forward calls the kernel on the
 * first input and first output and returns its result.
 */
#include "ops/arm/unary_arm.h"
#include "ops/unary_op.h"

namespace zvela {

// The first argument becomes both the class name and the text name() returns, so renaming it
// changes both. The kernel is a template argument and must match int(const Tensor*, Tensor*).
ZVELA_UNARY_OPERATOR(Acos, UnaryOp<acos_arm>)
ZVELA_UNARY_OPERATOR(Acosh, UnaryOp<acosh_arm>)
ZVELA_UNARY_OPERATOR(Asin, UnaryOp<asin_arm>)
ZVELA_UNARY_OPERATOR(Asinh, UnaryOp<asinh_arm>)
ZVELA_UNARY_OPERATOR(Atan, UnaryOp<atan_arm>)
ZVELA_UNARY_OPERATOR(Atanh, UnaryOp<atanh_arm>)
ZVELA_UNARY_OPERATOR(Cos, UnaryOp<cos_arm>)
ZVELA_UNARY_OPERATOR(Cosh, UnaryOp<cosh_arm>)
ZVELA_UNARY_OPERATOR(Ceil, UnaryOp<ceil_arm>)
ZVELA_UNARY_OPERATOR(Sin, UnaryOp<sin_arm>)
ZVELA_UNARY_OPERATOR(Sinh, UnaryOp<sinh_arm>)
ZVELA_UNARY_OPERATOR(Exp, UnaryOp<exp_arm>)
ZVELA_UNARY_OPERATOR(Log, UnaryOp<log_arm>)
ZVELA_UNARY_OPERATOR(Erf, UnaryOp<erf_arm>)
ZVELA_UNARY_OPERATOR(Sqrt, UnaryOp<sqrt_arm>)
ZVELA_UNARY_OPERATOR(Floor, UnaryOp<floor_arm>)
ZVELA_UNARY_OPERATOR(Round, UnaryOp<round_arm>)
ZVELA_UNARY_OPERATOR(Reciprocal, UnaryOp<reciprocal_arm>)
ZVELA_UNARY_OPERATOR(Sign, UnaryOp<sign_arm>)
ZVELA_UNARY_OPERATOR(Softsign, UnaryOp<softsign_arm>)
ZVELA_UNARY_OPERATOR(Sigmoid, UnaryOp<sigmoid_arm>)
ZVELA_UNARY_OPERATOR(Tanh, UnaryOp<tanh_arm>)
ZVELA_UNARY_OPERATOR(Softplus, UnaryOp<softplus_arm>)
ZVELA_UNARY_OPERATOR(Mish, UnaryOp<mish_arm>)

}  // namespace zvela
