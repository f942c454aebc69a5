#include "ops/arm/gru.h"

#include <cstdint>
#include <cstring>

#include "ops/recurrent_f32_op.h"

namespace zvela {

struct GruLayer {
    static constexpr const char* kName = "GRU";
    static constexpr uint32_t kAttrBytes = kGruAttrBytes;
    static constexpr int kStates = 1;  // Y_h
    static uint32_t hidden(const uint8_t* attr) {
        uint16_t h;
        std::memcpy(&h, attr + 2, sizeof h);
        return h;
    }
    static int run(Tensor* const* in, Tensor* lens, Tensor* const* out, const uint8_t* attr,
                   Tensor* ws) {
        return gru_arm(in[0], in[1], in[2], in[3], lens, in[5], out[0], out[1], attr, ws);
    }
};

// Inputs X, W, R, then optional B, sequence_lens, initial_h; outputs Y, Y_h.
class GRU final : public RecurrentF32Op<GruLayer> {};

ZVELA_REGISTER_OPERATOR(GRU)

}  // namespace zvela
