/*
 * Supplies kGreaterKernel and the operator's name to CompareOp, which this class specialises.
 */
#include "ops/compare_logical.h"

namespace zvela {

class Greater final : public CompareOp {
  public:
    const char* name() const override { return "Greater"; }

  protected:
    const LogicalKernel& kernel() const override { return kGreaterKernel; }
};

ZVELA_REGISTER_OPERATOR(Greater)

}  // namespace zvela
