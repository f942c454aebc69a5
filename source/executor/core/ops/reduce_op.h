// Shell of the ten Reduce operators: the record is copied at init, shape inference follows the
// reduce rule, forward folds through the reduce engine.
#pragma once

#include <cstring>

#include "attr_view.h"
#include "ops/arm/reduce.h"
#include "ops/arm/reduce_permute.h"
#include "ops/data_movement.h"
#include "output_shape_rules.h"
#include "registry.h"

namespace zvela {

template <ReduceKind K>
class ReduceOp : public zOperatorAPI {
  public:
    const char* name() const override { return info().name; }

    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(sizeof(ReduceAttr), name())) return ZVELA_BAD_ARGUMENT;
        std::memcpy(&attr_, a.bytes(0), sizeof(ReduceAttr));
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in != 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        // A negative count is turned away before the two reduce helpers get it as a list length;
        // zero passes and is left to them to interpret.
        if (attr_.count < 0) {
            ZV_ERROR("{}: axis count {}", name(), attr_.count);
            return ZVELA_BAD_ARGUMENT;
        }
        ReduceAxes ax;
        // Called for its check of the axis list: ax is not read afterwards, and the output shape
        // is worked out from attr_ again below.
        if (const int rc = reduce_axes(in[0]->shape, attr_.axes, attr_.count, &ax)) {
            ZV_ERROR("{}: bad axis list of {} entries for rank {}", name(), attr_.count,
                     in[0]->shape.rank);
            return rc;
        }
        pass_on_desc(in[0], out[0]);
        // A zero in the table leaves the element type as pass_on_desc set it, so this override has
        // to come after that call.
        if (info().dtype) out[0]->dtype = info().dtype;
        return reduce_output_shape(attr_.keepdims != 0, attr_.axes, attr_.count, &in[0]->shape,
                                   &out[0]->shape);
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void* workspace,
                int64_t workspace_size) override {
        if (!has_io(node, count, 1)) {
            ZV_ERROR("{}: {} tensors for {} inputs and {} outputs", name(), count,
                     node ? node->n_in : 0, node ? node->n_out : 0);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        // The output follows the inputs in io, hence the index n_in.
        return reduce_arm(K, io[0], io[node->n_in], workspace, workspace_size, attr_);
    }

  private:
    struct Info {
        const char* name;
        uint32_t dtype;
    };
    static const Info& info() {
        static constexpr Info kInfo[] = {
#define ZV_REDUCE_INFO(k, n, t) {n, t},
            ZV_REDUCE_KINDS(ZV_REDUCE_INFO)
#undef ZV_REDUCE_INFO
        };
        // The kind indexes the table directly, so ZV_REDUCE_KINDS has to list the kinds in the
        // order of their enum values, starting at 0.
        return kInfo[static_cast<int>(K)];
    }

    // Set by init, which has to precede infer_shape and forward.
    ReduceAttr attr_;
};

}  // namespace zvela

// One Reduce operator unit: its class and its registration.
#define ZV_REDUCE_UNIT(Op, Kind)               \
    namespace zvela {                          \
    class Op final : public ReduceOp<Kind> {}; \
    ZVELA_REGISTER_OPERATOR(Op)                \
    }
