// Per-channel int8 scale and shift with the normalisation folded into an int8 weight and an
// int32 bias per channel.
#include "attr_view.h"
#include "dtype.h"
#include "log.h"
#include "ops/arm/batchnorm2d_int.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

constexpr int kInputs = 10;  // X, w, b, two unread, then the five scales s5 .. s9
constexpr uint8_t kFixedMode = 6;

}  // namespace

// Keeps nothing between calls: init only confirms that the record holds its mode byte, and forward
// reads it again. Mode 6 goes straight to one NEON routine, while other modes are looked up in the
// kBnIntModes table.
class BatchNorm2dInt final : public zOperatorAPI {
  public:
    const char* name() const override { return "BatchNorm2dInt"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        return AttrView(node).require(1, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    // The output copies X's shape and is declared int8 whatever type X has. Clearing values keeps
    // a pointer from an earlier inference from passing for this output's contents.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1) return ZVELA_INPUT_NOT_FOUND;
        if (n_out < 1) return ZVELA_OUTPUT_NOT_FOUND;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = kInt8;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        // The output sits right after the inputs, at io[n_in], which is why count must reach n_in
        // + 1. More than ten inputs are accepted, and the extra ones are not read.
        if (node->n_in < kInputs || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("{}: needs {} inputs and an output, has {} and {}", name(), kInputs,
                     node->n_in, node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        AttrView record(node);
        if (!record.require(1, name())) return ZVELA_BAD_ARGUMENT;
        const uint8_t mode = record.get<uint8_t>(0);
        const Tensor* X = io[0];
        Tensor* Y = io[node->n_in];
        BnIntScales s{};
        // The chain stops at the first scale that cannot be read, before the output is touched.
        // All five are required in every mode, even though mode 6 later passes on only three.
        if (!tensor_first_float(io[5], &s.s5, name()) ||
            !tensor_first_float(io[6], &s.s6, name()) ||
            !tensor_first_float(io[7], &s.s7, name()) ||
            !tensor_first_float(io[8], &s.s8, name()) || !tensor_first_float(io[9], &s.s9, name()))
            return ZVELA_BAD_ARGUMENT;

        const ShapeBlock& xs = X->shape;
        BnIntGeometry g{};
        if (mode == kFixedMode) {
            if (xs.rank < 4 || X->dtype != kInt8) {
                ZV_ERROR("{}: mode 6 needs an int8 input of rank 4 or more, has {} of rank {}",
                         name(), dtype_name(X->dtype), xs.rank);
                return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
            }
            // Widening the first factor makes the product 64-bit: 65536 * 65536 would wrap to 0 in
            // 32 bits. Only the first four axes count in this mode, matching the four extents
            // handed to the routine below.
            g.plane = uint64_t{xs.dims[2]} * xs.dims[3];
            g.count = uint64_t{xs.dims[0]} * xs.dims[1] * g.plane;
        } else {
            const BnIntMode* m = nullptr;
            for (int k = 0; k < kBnIntModeCount && !m; ++k)
                if (kBnIntModes[k].mode == mode) m = &kBnIntModes[k];
            if (!m) {
                ZV_ERROR("{}: rounding mode {} not supported", name(), mode);
                return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
            }
            // Below rank 4 the channel is dims[1] and the plane the product of the rest.
            if (xs.rank < 2) {
                ZV_ERROR("{}: input of rank {} has no channel axis", name(), xs.rank);
                return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
            }
            // A rank-3 input of {2, 8, 5} has 8 channels and a plane of 5. From rank 4 on, the
            // plane is dims[2] * dims[3] alone.
            g.plane = xs.rank < 4 ? shape_count_range(&xs, 2, static_cast<int32_t>(xs.rank))
                                  : uint64_t{xs.dims[2]} * xs.dims[3];
            g.count = tensor_count(X);
        }
        // Reading dims[1] relies on the rank tests above, which leave at least 2 axes in both
        // branches.
        g.channels = xs.dims[1];
        // Input, output and weight take one byte per element and the bias four, so these sizes
        // must hold before the casts below. The weight and bias need one entry per channel, not
        // per element.
        if (!tensor_holds_bytes(X, g.count, name(), "input") ||
            !tensor_holds_bytes(Y, g.count, name(), "output") ||
            !tensor_holds_bytes(io[1], g.channels, name(), "weight") ||
            !tensor_holds_bytes(io[2], uint64_t{g.channels} * 4, name(), "bias"))
            return ZVELA_SHAPE_DISAGREES;
        const int8_t* x = static_cast<const int8_t*>(X->data);
        const int8_t* w = static_cast<const int8_t*>(io[1]->data);
        const int32_t* b = static_cast<const int32_t*>(io[2]->data);
        int8_t* y = static_cast<int8_t*>(Y->data);
        // The extents are passed innermost first, from dims[3] to dims[0], followed by s9, s8 and
        // s6.
        if (mode == kFixedMode)
            return batchnorm2d_int8_neon(x, y, w, b, static_cast<int32_t>(xs.dims[3]),
                                         static_cast<int32_t>(xs.dims[2]),
                                         static_cast<int32_t>(xs.dims[1]),
                                         static_cast<int32_t>(xs.dims[0]), s.s9, s.s8, s.s6);
        // The earlier search already rejected unknown modes, so this one finds its entry and
        // returns from inside the loop.
        for (int k = 0; k < kBnIntModeCount; ++k)
            if (kBnIntModes[k].mode == mode) return kBnIntModes[k].run(x, g, w, b, y, s);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
};

ZVELA_REGISTER_OPERATOR(BatchNorm2dInt)

}  // namespace zvela
