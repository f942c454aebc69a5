/*
 * Dispatches max pooling by storage layout and element type. forward reads the attributes from the
 * node and wraps the workspace in a tensor, then maxpool_arm checks the tensors and picks
 * maxpool_plain or a packed kernel.
 */
#include "ops/arm/pool_pack.h"
#include "ops/pool_op.h"

namespace zvela {

int maxpool_plain(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr) {
    if (const int rc = check_plain_pool(X, Y, *attr, "MaxPool")) return rc;
    return pool2d_arm(X, Y, workspace, attr, kPoolMax);
}

int maxpool_arm(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr) {
    if (const int rc = check_pool_tensors(X, Y, "MaxPool")) return rc;
    if (is_plain_storage(X)) return maxpool_plain(X, Y, workspace, attr);
    // Among packed tensors, whatever is not float32 goes to the int8 kernel, so a new element type
    // needs its own branch here.
    return X->dtype == kFloat32 ? maxpool_pack_f32(X, Y, workspace, attr)
                                : maxpool_pack_int8(X, Y, workspace, attr);
}

class MaxPool final : public PoolOperatorBase {
  public:
    const char* name() const override { return "MaxPool"; }

    int forward(const NodeDesc* node, Tensor** io, int, void* workspace,
                int64_t workspace_size) override {
        const PoolAttr a = read_pool_attr(node);
        const Tensor view = workspace_view(workspace, workspace_size);
        return maxpool_arm(io[0], io[node->n_in], &view, &a);
    }
};

ZVELA_REGISTER_OPERATOR(MaxPool)

}  // namespace zvela
