// Shell of Max, Min and Mean: the binary shape inference, and forward only for two-input nodes.
#pragma once

#include "ops/arm/max_min_mean.h"
#include "ops/binary_arith.h"
#include "ops/unary_op.h"

namespace zvela {

using PairwiseKernelFn = int (*)(const Tensor* const*, int, Tensor*);

template <PairwiseKernelFn Kernel>
class PairwiseOp : public BinaryArithOp {
  public:
    int forward(const NodeDesc* node, Tensor** io, int count, void* ws, int64_t ws_size) override {
        // The output sits at position n_in; any other input count is a malformed node.
        if (node->n_in != 2) return ZVELA_WRONG_INPUT_COUNT;
        return BinaryArithOp::forward(node, io, count, ws, ws_size);
    }

  private:
    int run(const Tensor* a, const Tensor* b, Tensor* y) override {
        const Tensor* pair[2] = {a, b};
        return Kernel(pair, 2, y);
    }
};

}  // namespace zvela
