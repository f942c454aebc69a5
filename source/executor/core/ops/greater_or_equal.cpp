/*
 * Supplies kGreaterOrEqualKernel and the operator's name to CompareOp, which this class
 * specialises.
 */
#include "ops/compare_logical.h"

namespace zvela {

class GreaterOrEqual final : public CompareOp {
  public:
    const char* name() const override { return "GreaterOrEqual"; }

  protected:
    const LogicalKernel& kernel() const override { return kGreaterOrEqualKernel; }
};

ZVELA_REGISTER_OPERATOR(GreaterOrEqual)

}  // namespace zvela
