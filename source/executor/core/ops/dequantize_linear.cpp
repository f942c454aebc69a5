/*
 * Turns int8, uint8 or int32 data into float32 with a single scale. Shape inference repeats the
 * input's shape and fixes the type; forward checks the types, the scale and the output's room
 * before it writes anything, then picks a kernel by the input's element type.
 */
#include <cstring>

#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/quantize.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

// No attribute record. Inputs X (int8, uint8 or int32) and scale; no zero point is accepted.
class DequantizeLinear final : public zOperatorAPI {
  public:
    const char* name() const override { return "DequantizeLinear"; }

    int init(const NodeDesc*, Tensor**, int, const zOption*) override { return 0; }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1) return ZVELA_WRONG_INPUT_COUNT;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = kFloat32;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // With exactly two inputs the output is io[2]; a third input is refused here.
        if (count != 3 || node->n_in != 2) return -1;
        const Tensor* x = io[0];
        const Tensor* sc = io[1];
        Tensor* y = io[2];
        if ((x->dtype != kUInt8 && x->dtype != kInt8 && x->dtype != kInt32) ||
            sc->dtype != kFloat32)
            return -1;
        if (tensor_count(sc) < 1 || !sc->data) {
            ZV_ERROR("DequantizeLinear: scale tensor is empty");
            return ZVELA_BAD_ARGUMENT;
        }
        // The output's storage was laid out by its recorded type and shape: it must hold the
        // floats.
        const uint64_t n = tensor_count(x);
        // Whole floats, rounded down: a span of 42 bytes has room for 10. Measure it before the
        // output's type and shape are rewritten below, because the room is that of the recorded
        // ones.
        const uint64_t room = tensor_span_bytes(y) / sizeof(float);
        if (room < n) {
            ZV_ERROR("DequantizeLinear: output holds {} floats, {} needed", room, n);
            return ZVELA_SHAPE_DISAGREES;
        }
        y->dtype = kFloat32;
        y->shape = x->shape;
        float s;
        // The first value scales the entire tensor; memcpy makes no demand on its alignment.
        std::memcpy(&s, sc->data, sizeof s);
        float* dst = static_cast<float*>(y->data);
        if (x->dtype == kInt8)
            return dequantize_int8(static_cast<const int8_t*>(x->data), dst, n, s);
        if (x->dtype == kUInt8)
            return dequantize_uint8(static_cast<const uint8_t*>(x->data), dst, n, s);
        // int32 is what remains after the type check above.
        return dequantize_int32(static_cast<const int32_t*>(x->data), dst, n, s);
    }
};

ZVELA_REGISTER_OPERATOR(DequantizeLinear)

}  // namespace zvela
