/*
 * Average pooling that picks its kernel by storage layout and element type. The operator decodes
 * the attributes, normalises the rounding mode and wraps the workspace, then averagepool_arm
 * validates the tensors and dispatches.
 */
#include "ops/arm/pool_pack.h"
#include "ops/pool_op.h"

namespace zvela {

// 0, or the status of the path that pooled X.
int averagepool_arm(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr) {
    if (const int rc = check_pool_tensors(X, Y, "AveragePool")) return rc;
    if (is_plain_storage(X)) {
        if (const int rc = check_plain_pool(X, Y, *attr, "AveragePool")) return rc;
        return pool2d_arm(X, Y, workspace, attr, kPoolAverage);
    }
    // Storage that is not plain goes to the packed kernels, where a type other than float32 takes
    // the int8 one.
    return X->dtype == kFloat32 ? avgpool_pack_f32(X, Y, workspace, attr)
                                : avgpool_pack_int8(X, Y, workspace, attr);
}

class AveragePool final : public PoolOperatorBase {
  public:
    const char* name() const override { return "AveragePool"; }

    int forward(const NodeDesc* node, Tensor** io, int, void* workspace,
                int64_t workspace_size) override {
        // The remapping below edits this local copy, so it is repeated on each call; direct
        // callers of averagepool_arm get no remapping.
        PoolAttr a = read_pool_attr(node);
        // Modes 5 and 6 are the half-to-even and floor(v + 0.5) roundings under other numbers.
        if (a.rounding_mode == 5) a.rounding_mode = 3;
        if (a.rounding_mode == 6) a.rounding_mode = 4;
        const Tensor view = workspace_view(workspace, workspace_size);
        return averagepool_arm(io[0], io[node->n_in], &view, &a);
    }
};

ZVELA_REGISTER_OPERATOR(AveragePool)

}  // namespace zvela
