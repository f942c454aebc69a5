#include "ops/arm/conv_arm.h"

#include "log.h"
#include "ops/arm/conv_nopack.h"
#include "ops/arm/kernel_ncnn/conv_float_routes.h"

namespace zvela {

Tensor conv_workspace_view(void* workspace, int64_t bytes) {
    Tensor v{};
    v.dtype = kInt8;
    v.shape.rank = 1;
    // Saturated rather than cut to the low 32 bits: a block of 4 GiB or more must not read as
    // a small one.
    v.shape.dims[0] = bytes <= 0                    ? 0u
                      : bytes > int64_t(UINT32_MAX) ? UINT32_MAX
                                                    : static_cast<uint32_t>(bytes);
    v.data = workspace;
    return v;
}

int conv_arm(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y, void* workspace,
             int64_t workspace_bytes, const ConvAttr* a, uint64_t y_bytes) {
    Tensor view = conv_workspace_view(workspace, workspace_bytes);
    if (X->layout == kLayoutC4Alt || X->aligned > 1) {
        ZV_ERROR("Conv: input layout {} with channel-aligned flag {} is not served", X->layout,
                 X->aligned);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (X->aligned == 1) return conv_arm_ncnn(X, W, B, Y, &view, a, y_bytes);
    return conv_nopack_forward(X, W, B, Y, &view, a);
}

}  // namespace zvela
