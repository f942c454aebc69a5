// The operator slots shared by the float LSTM and GRU: the same inputs up to initial_h, the
// running state in the state outputs, and shape inference by the same rule.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "attr_view.h"
#include "log.h"
#include "ops/arm/recurrent_io.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

// Layer supplies: static constexpr const char* kName; kAttrBytes; kStates (outputs after Y);
// static uint32_t hidden(const uint8_t* attr); static int run(Tensor* const* in, Tensor* lens,
// Tensor* const* out, const uint8_t* attr, Tensor* ws) with in[0..6] = X, W, R, B,
// sequence_lens, initial_h, initial_c (absent ones as rank-0 records) and out[0..kStates].
template <class Layer>
class RecurrentF32Op : public zOperatorAPI {
  public:
    const char* name() const override { return Layer::kName; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        const AttrView a(node);
        if (!a.require(Layer::kAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        attr_ = a.bytes(0);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 3) return missing_inputs(n_in);
        if (n_out < 1 + Layer::kStates) return missing_outputs(n_out);
        const ShapeBlock& x = in[0]->shape;
        const ShapeBlock& w = in[1]->shape;
        const ShapeBlock& r = in[2]->shape;
        if (!attr_ || x.rank != 3 || r.rank < 2) {
            ZV_ERROR("{}: X of rank {} and R of rank {} give no output shape", name(), x.rank,
                     r.rank);
            return ZVELA_BAD_RANK;
        }
        const uint32_t hidden = Layer::hidden(attr_);
        if (hidden != r.dims[r.rank - 1]) {
            ZV_ERROR("{}: hidden_size {} differs from R's last dimension {}", name(), hidden,
                     r.dims[r.rank - 1]);
            return ZVELA_SHAPE_DISAGREES;
        }
        const uint32_t D = w.rank == 3 ? w.dims[0] : 1;
        // The state is [D, N, H] whatever the layout: it is kept per item.
        const uint32_t N = attr_[1] == 0 ? x.dims[1] : x.dims[0];
        set_desc(out[0], {x.dims[0], D, x.dims[1], hidden});
        for (int k = 1; k <= Layer::kStates; ++k) set_desc(out[k], {D, N, hidden});
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        const int n_in = node->n_in, n_out = node->n_out;
        if (n_in < 3 || count < n_in + n_out) return missing_inputs(n_in);
        // The running state lives in the state outputs: without them there is nowhere to keep it.
        if (n_out < 1 + Layer::kStates) return missing_outputs(n_out);
        const AttrView a(node);
        if (!a.require(Layer::kAttrBytes, name())) return ZVELA_BAD_ARGUMENT;

        Tensor absent{};
        Tensor* in[7];
        for (int k = 0; k < 7; ++k) in[k] = k < n_in ? io[k] : &absent;
        // A sequence_lens of rank 0 counts as absent.
        Tensor lens = *in[4];
        if (lens.shape.rank == 0) lens.data = nullptr;
        Tensor ws = recurrent_workspace(workspace, workspace_size);
        return Layer::run(in, &lens, io + n_in, a.bytes(0), &ws);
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
        ZV_ERROR("{}: needs X, W and R, node has {} inputs", name(), n);
        return ZVELA_WRONG_INPUT_COUNT;
    }
    int missing_outputs(int n) const {
        ZV_ERROR("{}: needs Y and {} state outputs, node has {} outputs", name(), Layer::kStates,
                 n);
        return ZVELA_WRONG_INPUT_COUNT;
    }

    const uint8_t* attr_ = nullptr;
};

}  // namespace zvela
