#include "ops/arm/lstm.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "attr_view.h"
#include "log.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

// Inputs X, W, R, then optional B, sequence_lens, initial_h, initial_c (the peephole input at 7
// is never read); outputs Y, Y_h, Y_c. The record is read in place at every forward.
class LSTM final : public zOperatorAPI {
  public:
    const char* name() const override { return "LSTM"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        const AttrView a(node);
        if (!a.require(kLstmAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        attr_ = a.bytes(0);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 3) return missing_inputs(n_in);
        if (n_out < 3) return missing_outputs(n_out);
        const ShapeBlock& x = in[0]->shape;
        const ShapeBlock& w = in[1]->shape;
        const ShapeBlock& r = in[2]->shape;
        if (!attr_ || x.rank != 3 || r.rank < 2) {
            ZV_ERROR("LSTM: X of rank {} and R of rank {} give no output shape", x.rank, r.rank);
            return ZVELA_BAD_RANK;
        }
        uint32_t hidden;
        std::memcpy(&hidden, attr_ + 4, sizeof hidden);
        if (hidden != r.dims[r.rank - 1]) {
            ZV_ERROR("LSTM: hidden_size {} differs from R's last dimension {}", hidden,
                     r.dims[r.rank - 1]);
            return ZVELA_SHAPE_DISAGREES;
        }
        const uint32_t D = w.rank == 3 ? w.dims[0] : 1;
        // The state is [D, N, H] whatever the layout: it is kept per item.
        const uint32_t N = attr_[1] == 0 ? x.dims[1] : x.dims[0];
        set_desc(out[0], {x.dims[0], D, x.dims[1], hidden});
        set_desc(out[1], {D, N, hidden});
        set_desc(out[2], {D, N, hidden});
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        const int n_in = node->n_in, n_out = node->n_out;
        if (n_in < 3 || count < n_in + n_out) return missing_inputs(n_in);
        // The running state lives in Y_h and Y_c: without them there is nowhere to keep it.
        if (n_out < 3) return missing_outputs(n_out);
        const AttrView a(node);
        if (!a.require(kLstmAttrBytes, name())) return ZVELA_BAD_ARGUMENT;

        Tensor absent{};
        const auto input = [&](int k) { return k < n_in ? io[k] : &absent; };
        Tensor ws{};
        ws.dtype = kInt8;
        ws.elem_size = 1;
        ws.shape.rank = 1;
        // A byte count past 32 bits saturates: it only has to cover the gate matrix.
        ws.shape.dims[0] = static_cast<uint32_t>(workspace_size <= 0           ? 0
                                                 : workspace_size > UINT32_MAX ? UINT32_MAX
                                                                               : workspace_size);
        ws.data = workspace;
        return lstm_arm(io[0], io[1], io[2], input(3), input(4), input(5), input(6), io[n_in],
                        io[n_in + 1], io[n_in + 2], a.bytes(0), &ws);
    }

    void release() override {}

  private:
    static void set_desc(TensorDesc* d, std::initializer_list<uint32_t> dims) {
        d->shape = make_shape(dims);
        d->values = nullptr;
        d->values_known = 0;
        d->dtype = kFloat32;
    }
    int missing_inputs(int n) const {
        ZV_ERROR("LSTM: needs X, W and R, node has {} inputs", n);
        return ZVELA_WRONG_INPUT_COUNT;
    }
    int missing_outputs(int n) const {
        ZV_ERROR("LSTM: needs outputs Y, Y_h and Y_c, node has {}", n);
        return ZVELA_WRONG_INPUT_COUNT;
    }

    const uint8_t* attr_ = nullptr;
};

ZVELA_REGISTER_OPERATOR(LSTM)

}  // namespace zvela
