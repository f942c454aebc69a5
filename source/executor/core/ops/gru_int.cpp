// The int8 GRU classes: one layer, three input lists.
#include "ops/recurrent_int_op.h"

namespace zvela {

namespace {

const RecurrentIntClass kGRUInt = {"GRUInt", 5, -1, -1, -1, false, false};
const RecurrentIntClass kGRUIntLens = {"GRUInt_Is8_Is64", 6, 1, -1, -1, false, false};
const RecurrentIntClass kGRUIntLensState = {"GRUInt_Is8_Is64_If32", 7, 1, 2, -1, false, true};

}  // namespace

// X, W, R, Wb, Rb.
class GRUInt final : public RecurrentIntOp {
  public:
    GRUInt() : RecurrentIntOp(kGRUInt) {}
};

// X, sequence_lens, W, R, Wb, Rb.
class GRUInt_Is8_Is64 final : public RecurrentIntOp {
  public:
    GRUInt_Is8_Is64() : RecurrentIntOp(kGRUIntLens) {}
};

// X, sequence_lens, initial_h, W, R, Wb, Rb.
class GRUInt_Is8_Is64_If32 final : public RecurrentIntOp {
  public:
    GRUInt_Is8_Is64_If32() : RecurrentIntOp(kGRUIntLensState) {}
};

ZVELA_REGISTER_OPERATOR(GRUInt)
ZVELA_REGISTER_OPERATOR(GRUInt_Is8_Is64)
ZVELA_REGISTER_OPERATOR(GRUInt_Is8_Is64_If32)

}  // namespace zvela
