/*
 * Registers the Align operator: RepackOp instantiated with the align_arm kernel, plus a name.
 */
#include "ops/arm/align.h"

#include "ops/repack_op.h"

namespace zvela {

class Align final : public RepackOp<align_arm> {
  public:
    const char* name() const override { return "Align"; }
};

ZVELA_REGISTER_OPERATOR(Align)

}  // namespace zvela
