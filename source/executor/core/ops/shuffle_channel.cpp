/*
 * Reads a group count and an axis from the attribute record at init and hands both to the ARM
 * kernel at forward.
 */
#include "ops/arm/shufflechannel.h"
#include "ops/pass_shape_op.h"

namespace zvela {

class ShuffleChannel final : public PassShapeOp {
  public:
    const char* name() const override { return "ShuffleChannel"; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(2, name())) return ZVELA_BAD_ARGUMENT;
        // The two bytes differ in sign: 0xFF is 255 as a group count but -1 as an axis.
        group_ = a.get<uint8_t>(0);
        axis_ = a.get<int8_t>(1);
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 1)) return ZVELA_BAD_ARGUMENT;
        return shufflechannel_arm(io[0], io[node->n_in], group_, axis_);
    }

  private:
    uint32_t group_;
    int32_t axis_;
};

ZVELA_REGISTER_OPERATOR(ShuffleChannel)

}  // namespace zvela
