/*
 * Routes an int8 convolution to one engine and returns that engine's status. Plain tensors leave
 * at once for the plain-layout engine; the rest pass rank and layout checks before the group and
 * channel counts select a slot of a static table. The tensors, workspace and attributes are handed
 * on unchanged.
 */
#include "ops/arm/qlinear_conv.h"

#include "log.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_ncnn.h"
#include "ops/arm/kernel_ncnn/conv_int8/depthwiseconv_neon_int8_nc.h"
#include "ops/arm/qlinear_conv_nopack.h"

namespace zvela {

namespace {

using QconvEngine = int (*)(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                            const Tensor* workspace, const ConvAttr* attr);

// The channel-packed engines by kind. An empty slot is a case this build has no kernel for.
struct PackedEngine {
    const char* name;
    QconvEngine run;
};
enum PackedKind { kPackedUngrouped, kPackedDepthwise, kPackedGrouped };
// Indexed by PackedKind, so the rows must keep the order of the enumerators.
const PackedEngine kPackedEngines[] = {
    {"forward_int8_arm_ncnn", forward_int8_arm_ncnn},
    {"forward_int8_arm_ncnn_depthwiseconv", &forward_int8_arm_ncnn_depthwiseconv},
    {"forward_int8_arm_ncnn_groupconv", forward_int8_arm_ncnn_groupconv},
};

}  // namespace

int qlinear_conv_arm(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                     const Tensor* workspace, const ConvAttr* attr) {
    if (x->aligned == 0 && x->layout != kLayoutC4)
        return qlinear_conv_nopack_forward(x, w, bias, y, workspace, attr);
    if (x->shape.rank != 4) ZV_FATAL("qlinear conv xdim:{} is not 4 ", x->shape.rank);
    if (x->layout == kLayoutNHWC) ZV_FATAL("qlinear xlayout:{} must not NHWC ", x->layout);
    if (y->shape.rank != 4) ZV_FATAL("qlinear conv ydim:{} is not 4 ", y->shape.rank);
    if (y->layout == kLayoutNHWC) ZV_FATAL("qlinear yayout:{} must not NHWC ", y->layout);
    // dims[1] counts channel blocks; 2 blocks of pack 8 are 16 channels.
    const uint32_t cx = x->shape.dims[1] * x->pack, cy = y->shape.dims[1] * y->pack;
    // Group 1 is tested first, so a one-channel convolution runs as ungrouped. Depthwise needs the
    // group count to equal both channel counts: 8 groups with 8 inputs and 16 outputs go to the
    // grouped engine.
    const PackedKind kind = attr->group == 1                         ? kPackedUngrouped
                            : attr->group == cx && attr->group == cy ? kPackedDepthwise
                                                                     : kPackedGrouped;
    const PackedEngine& e = kPackedEngines[kind];
    if (!e.run) {
        ZV_ERROR("QLinearConv: no channel-packed int8 kernel ({}) in this build", e.name);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    return e.run(x, w, bias, y, workspace, attr);
}

}  // namespace zvela
