#include "ops/arm/lstm.h"

#include <cstdint>
#include <cstring>

#include "ops/recurrent_f32_op.h"

namespace zvela {

struct LstmLayer {
    static constexpr const char* kName = "LSTM";
    static constexpr uint32_t kAttrBytes = kLstmAttrBytes;
    static constexpr int kStates = 2;  // Y_h, Y_c
    static uint32_t hidden(const uint8_t* attr) {
        uint32_t h;
        std::memcpy(&h, attr + 4, sizeof h);
        return h;
    }
    static int run(Tensor* const* in, Tensor* lens, Tensor* const* out, const uint8_t* attr,
                   Tensor* ws) {
        return lstm_arm(in[0], in[1], in[2], in[3], lens, in[5], in[6], out[0], out[1], out[2],
                        attr, ws);
    }
};

// Inputs X, W, R, then optional B, sequence_lens, initial_h, initial_c (the peephole input at 7
// is never read); outputs Y, Y_h, Y_c. The record is read in place at every forward.
class LSTM final : public RecurrentF32Op<LstmLayer> {};

ZVELA_REGISTER_OPERATOR(LSTM)

}  // namespace zvela
