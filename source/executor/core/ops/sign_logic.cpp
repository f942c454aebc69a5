/*
 * Binds five unary operators to their ARM kernels through shared templates; only the one for IsInf
 * also takes an attribute type.
 */
#include "ops/arm/sign_logic_arm.h"
#include "ops/unary_op.h"

namespace zvela {

ZVELA_UNARY_OPERATOR(Abs, UnaryOp<abs_arm>)
ZVELA_UNARY_OPERATOR(Neg, UnaryOp<neg_arm>)
ZVELA_UNARY_OPERATOR(Not, UnaryOp<not_arm>)
ZVELA_UNARY_OPERATOR(IsNaN, UnaryOp<isnan_arm>)
ZVELA_UNARY_OPERATOR(IsInf, AttrUnaryOp<IsInfAttr, isinf_arm>)

}  // namespace zvela
