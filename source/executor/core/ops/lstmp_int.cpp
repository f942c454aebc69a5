// The projected int8 LSTM layer of the streaming speech models.
#include <cstdint>

#include "attr_view.h"
#include "log.h"
#include "ops/arm/lstmp_int8.h"
#include "ops/arm/recurrent_io.h"
#include "registry.h"

namespace zvela {

namespace {

// Outputs follow the inputs in io, so Y is io[8], Y_h io[9] and Y_c io[10]; a full list has 11
// tensors.
constexpr int kInputs = 8;   // X, sequence_lens, initial_h, initial_c, W, B, R, P
constexpr int kOutputs = 3;  // Y, Y_h, Y_c

}  // namespace

class LSTMPInt_Is8_Is64_If32_If32 final : public zOperatorAPI {
  public:
    const char* name() const override { return "LSTMPInt_Is8_Is64_If32_If32"; }

    // Only the record size is checked. No pointer is kept, because forward receives the node again
    // and reads the record from there.
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        return AttrView(node).require(kLstmpAttrBytes, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        // Both counts are checked first because in[7] and out[2] are indexed below.
        if (n_in != kInputs || n_out != kOutputs) {
            ZV_ERROR("{}: needs {} inputs and {} outputs, has {} and {}", name(), kInputs, kOutputs,
                     n_in, n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        const ShapeBlock& x = in[0]->shape;
        const ShapeBlock& p = in[7]->shape;
        if (x.rank != 3 || p.rank != 2) {
            ZV_ERROR("{}: X must be [N, S, I] and P [Pn, H], have ranks {} and {}", name(), x.rank,
                     p.rank);
            return ZVELA_BAD_INFER_INPUT;
        }
        const uint32_t N = x.dims[0], S = x.dims[1], Pn = p.dims[0], H = p.dims[1];
        // The projection P sets the output width: Y and Y_h hold Pn values per step, while the
        // cell state keeps H. With X [1, 20, 80] and P [128, 512], Y is [1, 20, 128], Y_h [1, 1,
        // 128] and Y_c [1, 1, 512].
        const ShapeBlock shapes[kOutputs] = {{3, {N, S, Pn}}, {3, {1, N, Pn}}, {3, {1, N, H}}};
        // Only the sequence output is int8; both final states are float32.
        const uint32_t types[kOutputs] = {kInt8, kFloat32, kFloat32};
        for (int k = 0; k < kOutputs; ++k) {
            out[k]->shape = shapes[k];
            out[k]->values = nullptr;
            out[k]->dtype = types[k];
        }
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        // The weights come last, so a shorter node lacks P; the states live in Y_h and Y_c.
        if (node->n_in != kInputs || node->n_out != kOutputs || count != kInputs + kOutputs) {
            ZV_ERROR("{}: needs {} inputs and {} outputs, has {} and {}", name(), kInputs, kOutputs,
                     node->n_in, node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        AttrView record(node);
        if (!record.require(kLstmpAttrBytes, name())) return ZVELA_BAD_ARGUMENT;
        const uint8_t* attr = record.bytes(0);
        const LstmpAttr a = lstmp_read_attr(attr);

        // Later operators and the host read these scales from the executor's records.
        Tensor* X = io[0];
        Tensor* W = io[4];
        Tensor* R = io[6];
        Tensor* P = io[7];
        Tensor* Y = io[kInputs];
        // All seven scales are set before the kernel call and again on every run, so values left
        // in these tensors by an earlier run are overwritten.
        X->scale = a.input_scale;
        io[2]->scale = a.state_scale;
        io[3]->scale = a.cell_out_scale;
        W->scale = a.w_scale;
        R->scale = a.r_scale;
        P->scale = a.p_scale;
        Y->scale = a.y_scale;

        // ws is a local tensor describing the caller's workspace and lasts only for this call.
        Tensor ws = recurrent_workspace(workspace, workspace_size);
        return lstmp_int8_arm(X, io[1], io[2], io[3], W, io[5], R, P, Y, io[kInputs + 1],
                              io[kInputs + 2], attr, &ws);
    }
};

ZVELA_REGISTER_OPERATOR(LSTMPInt_Is8_Is64_If32_If32)

}  // namespace zvela
