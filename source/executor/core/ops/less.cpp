/*
 * Supplies kLessKernel and the operator's name to CompareOp, which this class specialises.
 */
#include "ops/compare_logical.h"

namespace zvela {

class Less final : public CompareOp {
  public:
    const char* name() const override { return "Less"; }

  protected:
    const LogicalKernel& kernel() const override { return kLessKernel; }
};

ZVELA_REGISTER_OPERATOR(Less)

}  // namespace zvela
