/*
 * Sets up the shared comparison base for equality through overrides that give its kernel, its
 * input-count status and a shape setting.
 */
#include "ops/compare_logical.h"

namespace zvela {

class Equal final : public CompareOp {
  public:
    const char* name() const override { return "Equal"; }

  protected:
    int input_count_status() const override { return ZVELA_WRONG_INPUT_COUNT; }
    bool seeds_output_shape() const override { return true; }
    const LogicalKernel& kernel() const override { return kEqualKernel; }
};

ZVELA_REGISTER_OPERATOR(Equal)

}  // namespace zvela
