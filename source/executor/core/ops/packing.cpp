/*
 * Registers two operators built on the same RepackOp template, which differ in name and in the
 * kernel given as template argument.
 */
#include "ops/arm/packing.h"

#include "ops/repack_op.h"

namespace zvela {

class Packing final : public RepackOp<packing_arm> {
  public:
    const char* name() const override { return "Packing"; }
};

class Transpacking final : public RepackOp<transpacking_arm> {
  public:
    const char* name() const override { return "Transpacking"; }
};

ZVELA_REGISTER_OPERATOR(Packing)
ZVELA_REGISTER_OPERATOR(Transpacking)

}  // namespace zvela
