/*
 * Binds each activation operator to its kernel. Relu goes through the plain UnaryOp, while the
 * kernels with parameters are paired with the attribute record type that they take.
 */
#include "ops/arm/activation_arm.h"
#include "ops/unary_op.h"

namespace zvela {

ZVELA_UNARY_OPERATOR(Relu, UnaryOp<relu_arm>)
ZVELA_UNARY_OPERATOR(LeakyRelu, AttrUnaryOp<LeakyReluAttr, leakyrelu_arm>)
ZVELA_UNARY_OPERATOR(Elu, AttrUnaryOp<EluAttr, elu_arm>)
ZVELA_UNARY_OPERATOR(Celu, AttrUnaryOp<CeluAttr, celu_arm>)
ZVELA_UNARY_OPERATOR(Selu, AttrUnaryOp<SeluAttr, selu_arm>)
ZVELA_UNARY_OPERATOR(HardSigmoid, AttrUnaryOp<HardSigmoidAttr, hardsigmoid_arm>)
ZVELA_UNARY_OPERATOR(ThresholdedRelu, AttrUnaryOp<ThresholdedReluAttr, thresholdedrelu_arm>)
ZVELA_UNARY_OPERATOR(Shrink, AttrUnaryOp<ShrinkAttr, shrink_arm>)

}  // namespace zvela
