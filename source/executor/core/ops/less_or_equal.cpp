/*
 * Supplies kLessOrEqualKernel and the operator's name to CompareOp, which this class specialises.
 */
#include "ops/compare_logical.h"

namespace zvela {

class LessOrEqual final : public CompareOp {
  public:
    const char* name() const override { return "LessOrEqual"; }

  protected:
    const LogicalKernel& kernel() const override { return kLessOrEqualKernel; }
};

ZVELA_REGISTER_OPERATOR(LessOrEqual)

}  // namespace zvela
