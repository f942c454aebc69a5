// Shell of every single-input elementwise operator: no state between calls, the input at
// position 0 of the list, the output at position n_in, and shape inference that passes the
// input's shape and element type on.
#pragma once

#include "attr_view.h"
#include "log.h"
#include "registry.h"

namespace zvela {

class UnaryOpBase : public zOperatorAPI {
  public:
    int init(const NodeDesc* node, Tensor**, int count, const zOption*) override {
        if (node->n_in >= 1 && node->n_out >= 1 && count >= node->n_in + 1) return 0;
        ZV_ERROR("{}: node has {} inputs and {} outputs, needs one of each", name(), node->n_in,
                 node->n_out);
        return ZVELA_BAD_ARGUMENT;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_BAD_ARGUMENT;
        out[0]->shape = in[0]->shape;
        out[0]->values = nullptr;
        out[0]->dtype = in[0]->dtype;
        return 0;
    }
};

template <int (*Kernel)(const Tensor*, Tensor*)>
class UnaryOp : public UnaryOpBase {
  public:
    int forward(const NodeDesc* node, Tensor** io, int, void*, int64_t) override {
        return Kernel(io[0], io[node->n_in]);
    }
};

// Attr is a record with `kBytes`, the bytes of the node's record it reads, and
// `read(const AttrView&)`. The record is checked once at init and read again on every pass.
template <class Attr, int (*Kernel)(const Tensor*, Tensor*, const Attr&)>
class AttrUnaryOp : public UnaryOpBase {
  public:
    int init(const NodeDesc* node, Tensor** io, int count, const zOption* option) override {
        const int rc = UnaryOpBase::init(node, io, count, option);
        if (rc != 0) return rc;
        return AttrView(node).require(Attr::kBytes, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    int forward(const NodeDesc* node, Tensor** io, int, void*, int64_t) override {
        return Kernel(io[0], io[node->n_in], Attr::read(AttrView(node)));
    }
};

}  // namespace zvela

// Defines operator class Op (its op-type name) on a shell and registers it; inside namespace zvela.
#define ZVELA_UNARY_OPERATOR(Op, ...)                     \
    class Op final : public __VA_ARGS__ {                 \
      public:                                             \
        const char* name() const override { return #Op; } \
    };                                                    \
    ZVELA_REGISTER_OPERATOR(Op)
