// The operator slots shared by the int8 GRU and LSTM classes. The classes differ only in their
// input lists (which of sequence_lens and the initial states they take, and so where the weights
// start), in the layer they run and in their state outputs.
#pragma once

#include <cstdint>

#include "attr_view.h"
#include "log.h"
#include "ops/arm/recurrent_int8.h"
#include "ops/arm/recurrent_io.h"
#include "registry.h"

namespace zvela {

struct RecurrentIntClass {
    const char* name;
    int n_in;          // X, [sequence_lens], [initial_h], [initial_c], W, R, Wb, Rb
    int lens, h0, c0;  // input positions, -1 when the class has no such input
    bool lstm;         // the LSTM layer (Y_h and Y_c) or the GRU layer (Y_h)
    bool h0_scale;     // forward writes state_scale into initial_h's record
    int weights() const { return n_in - 4; }  // position of W; R, Wb, Rb follow
    int states() const { return lstm ? 2 : 1; }
    int gates() const { return lstm ? 4 : 3; }
};

class RecurrentIntOp : public zOperatorAPI {
  public:
    const char* name() const override { return c_.name; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        const AttrView a(node);
        if (!a.require(kRecurrentIntAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        attr_ = a.bytes(0);
        return 0;
    }

    // Y is X's shape with H last; the states are [1, N, H] float32, as the kernel writes them.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (!counts_fit(n_in, n_out)) return ZVELA_WRONG_INPUT_COUNT;
        const ShapeBlock& x = in[0]->shape;
        const ShapeBlock& w = in[c_.weights()]->shape;
        if (!attr_ || x.rank != 3 || w.rank != 2) {
            ZV_ERROR("{}: X must be 3-D and W 2-D, have ranks {} and {}", name(), x.rank, w.rank);
            return ZVELA_BAD_INFER_INPUT;
        }
        const uint32_t H = w.dims[0] / uint32_t(c_.gates());
        const uint32_t N = attr_[6] == 0 ? x.dims[1] : x.dims[0];
        out[0]->shape = ShapeBlock{3, {x.dims[0], x.dims[1], H}};
        out[0]->dtype = kInt8;
        out[0]->values = nullptr;
        for (int k = 1; k <= c_.states(); ++k) {
            out[k]->shape = ShapeBlock{3, {1, N, H}};
            out[k]->dtype = kFloat32;
            out[k]->values = nullptr;
        }
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        if (!counts_fit(node->n_in, node->n_out) || count < node->n_in + node->n_out)
            return ZVELA_WRONG_INPUT_COUNT;
        const AttrView record(node);
        if (!record.require(kRecurrentIntAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        const uint8_t* attr = record.bytes(0);
        const RecurrentIntAttr a = recurrent_int_read_attr(attr);

        const int w = c_.weights();
        Tensor* X = io[0];
        Tensor* Y = io[node->n_in];
        // Later operators and the host read these scales from the executor's records.
        X->scale = a.input_scale;
        io[w]->scale = a.w_scale;
        io[w + 1]->scale = a.r_scale;
        Y->scale = a.y_scale;
        if (c_.h0_scale) io[c_.h0]->scale = a.state_scale;

        Tensor none{};
        none.scale = a.state_scale;
        Tensor lens = c_.lens >= 0 ? *io[c_.lens] : none;
        if (lens.shape.rank == 0) lens.data = nullptr;
        Tensor* h0 = c_.h0 >= 0 ? io[c_.h0] : &none;
        Tensor* c0 = c_.c0 >= 0 ? io[c_.c0] : &none;
        Tensor ws = recurrent_workspace(workspace, workspace_size);
        Tensor** outs = io + node->n_in;
        if (c_.lstm)
            return lstm_int8_arm(X, h0, c0, io[w], io[w + 1], io[w + 2], io[w + 3], &lens, Y,
                                 outs[1], outs[2], attr, &ws);
        return gru_int8_arm(X, h0, io[w], io[w + 1], io[w + 2], io[w + 3], &lens, Y, outs[1], attr,
                            &ws);
    }

    void release() override {}

  protected:
    explicit RecurrentIntOp(const RecurrentIntClass& c) : c_(c) {}

  private:
    // The weights come last, so a shorter node lacks them; the state lives in the state outputs.
    bool counts_fit(int n_in, int n_out) const {
        if (n_in == c_.n_in && n_out >= 1 + c_.states()) return true;
        ZV_ERROR("{}: needs {} inputs and {} outputs, has {} and {}", name(), c_.n_in,
                 1 + c_.states(), n_in, n_out);
        return false;
    }

    const RecurrentIntClass& c_;
    const uint8_t* attr_ = nullptr;
};

}  // namespace zvela
