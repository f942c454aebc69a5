/*
 * Registers ShapeCopyOp's behaviour under the name Identity, overriding nothing else.
 */
#include "ops/shape_copy.h"

namespace zvela {

class Identity final : public ShapeCopyOp {
  public:
    const char* name() const override { return "Identity"; }
};

ZVELA_REGISTER_OPERATOR(Identity)

}  // namespace zvela
