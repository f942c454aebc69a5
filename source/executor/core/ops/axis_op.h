// Shell of the operators whose attribute record is one i32 axis, kept from init on.
#pragma once

#include "attr_view.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

class AxisOp : public zOperatorAPI {
  public:
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(4, name())) return ZVELA_BAD_ARGUMENT;
        axis_ = a.get<int32_t>(0);
        return 0;
    }

  protected:
    int32_t axis_;
};

// Gather and GatherElements: data, indices and one output, exactly.
class IndexGatherOp : public AxisOp {
  public:
    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (count != 3 || !has_io(node, count, 2)) return ZVELA_BAD_ARGUMENT;
        return gather(io[0], io[1], io[2]);
    }

  protected:
    virtual int gather(const Tensor* x, const Tensor* i, Tensor* y) const = 0;
};

}  // namespace zvela
