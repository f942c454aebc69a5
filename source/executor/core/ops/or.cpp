/*
 * Registers Or, a CompareOp that supplies its name and kOrKernel and inherits the rest.
 */
#include "ops/compare_logical.h"

namespace zvela {

class Or final : public CompareOp {
  public:
    const char* name() const override { return "Or"; }

  protected:
    const LogicalKernel& kernel() const override { return kOrKernel; }
};

ZVELA_REGISTER_OPERATOR(Or)

}  // namespace zvela
