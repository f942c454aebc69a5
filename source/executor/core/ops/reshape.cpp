/*
 * Registers Reshape as a shape-copy operator whose copies_storage override answers true.
 */
#include "ops/shape_copy.h"

namespace zvela {

class Reshape final : public ShapeCopyOp {
  public:
    const char* name() const override { return "Reshape"; }

  private:
    bool copies_storage() const override { return true; }
};

ZVELA_REGISTER_OPERATOR(Reshape)

}  // namespace zvela
