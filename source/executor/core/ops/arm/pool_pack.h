// Max and average pooling of channel-packed tensors (float32 pack 1 or 4, int8 pack 1 or 8): the
// input is bordered into the workspace, then pooled per channel group.
#pragma once

#include <cstdint>

#include "ops/arm/pool2d.h"
#include "zvela_types.h"

namespace zvela {

// One image of a bordered input X' and its output; steps count stored elements.
struct PackPoolArgs {
    const uint8_t* in;
    uint8_t* out;
    int32_t C, Hp, Wp, OH, OW;
    uint64_t in_step, out_step;
    int32_t kh, kw, sh, sw;
    // Window offsets in stored elements, row-major: i x Wp + j.
    const int32_t* offsets;
    // Outputs of rows < full_h and columns < full_w have their whole window inside X'; the max
    // kernels compute only those, the driver the rest with clipped windows.
    int32_t full_h, full_w;
    // The average kernels: where the H x W input lies in X' (the windows count only its
    // positions), and the int8 rounding kind (pack_rounding_kind).
    int32_t top, left, H, W;
    uint32_t kind;
};
using PackPoolFn = void (*)(const PackPoolArgs& a);

struct PackPoolKernel {
    const char* name;
    uint32_t dtype;
    uint32_t pack;
    uint32_t kh, kw, sh, sw;  // 0 x 0: the generic loop
    PackPoolFn fn;
};

#define ZV_POOL_PACK(name, dtype, pack, kh, kw, sh, sw) void name(const PackPoolArgs& a);
#define ZV_AVGPOOL_PACK(name, dtype, pack) void name(const PackPoolArgs& a);
#include "ops/arm/pool_pack.def"
#undef ZV_AVGPOOL_PACK
#undef ZV_POOL_PACK

extern const PackPoolKernel kPackPoolKernels[];
extern const uint32_t kPackPoolKernelCount;
// The average kernels, one per type and pack, each serving every window (kh = kw = 0).
extern const PackPoolKernel kAvgPackPoolKernels[];
extern const uint32_t kAvgPackPoolKernelCount;
const PackPoolKernel* find_avg_pack_pool(uint32_t dtype, uint32_t pack);
// The special kernel for the window, else the generic loop of the type and pack; null for a
// type or pack without kernels.
const PackPoolKernel* find_pack_pool(uint32_t dtype, uint32_t pack, uint32_t kh, uint32_t kw,
                                     uint32_t sh, uint32_t sw);

// Geometry of a packed pooling run, checked against the tensors.
struct PackPlan {
    int32_t N, C, H, W, Hp, Wp, OH, OW;
    int32_t top, left, bottom, right;
    uint32_t eb;                // bytes of one stored element
    uint64_t x_image, y_image;  // stored bytes of one image of X and of Y (pooled size)
    uint64_t xp_step, y_step;   // channel steps of X' and of Y, in stored elements
    uint64_t workspace;         // bytes of the bordered image in the workspace
};

// 0, ZVELA_NOT_SUPPORTED for a type or pack without kernels, ZVELA_OUTPUT_SIZE_NOT_POSITIVE when
// the window does not fit the padded input, ZVELA_SHAPE_DISAGREES when Y does not hold the pooled
// images. The output size rounds up for any non-zero ceil_mode.
int plan_pack_pool(const Tensor* X, const Tensor* Y, const PoolAttr* attr, bool is_max,
                   PackPlan* plan);

// Pool every image of a packed X into Y, whose dimensions 2 and 3 receive OH and OW. Returns 0,
// ZVELA_BAD_ARGUMENT (logged) when the workspace view holds less than the plan's need, or a plan
// status.
int maxpool_pack_f32(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr);
int maxpool_pack_int8(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr);
int avgpool_pack_f32(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr);
int avgpool_pack_int8(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr);

// Rounding kind of the packed int8 average: modes 0..4 give {0, 3, 3, 3, 4}, others 3. Kind 0
// rounds half away from zero, every other kind half to even.
uint32_t pack_rounding_kind(uint8_t rounding_mode);

}  // namespace zvela
