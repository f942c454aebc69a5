// The int8 LSTM classes. Only LSTMInt is registered: the two classes that add sequence lengths
// and initial states share its layer but no op-type name reaches them, so a model naming them
// is refused at executor creation like any unknown op type.
#include "ops/recurrent_int_op.h"

namespace zvela {

namespace {

const RecurrentIntClass kLSTMInt = {"LSTMInt", 5, -1, -1, -1, true, false};
const RecurrentIntClass kLSTMIntLens = {"LSTM", 6, 1, -1, -1, true, false};
const RecurrentIntClass kLSTMIntLensStates = {"LSTM", 8, 1, 2, 3, true, false};

}  // namespace

// X, W, R, Wb, Rb.
class LSTMInt final : public RecurrentIntOp {
  public:
    LSTMInt() : RecurrentIntOp(kLSTMInt) {}
};

// X, sequence_lens, W, R, Wb, Rb.
class LSTMInt_Is8_Is64 final : public RecurrentIntOp {
  public:
    LSTMInt_Is8_Is64() : RecurrentIntOp(kLSTMIntLens) {}
};

// X, sequence_lens, initial_h, initial_c, W, R, Wb, Rb.
class LSTMInt_Is8_Is64_If32_If32 final : public RecurrentIntOp {
  public:
    LSTMInt_Is8_Is64_If32_If32() : RecurrentIntOp(kLSTMIntLensStates) {}
};

ZVELA_REGISTER_OPERATOR(LSTMInt)

}  // namespace zvela
