// The ungrouped channel-packed int8 convolution: per image, the padded input and the int32
// accumulators in the workspace, one kernel of the int8 kernel list, then the requantisation
// stage into the output image.
#include <cstdint>

#include "channel_layout.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_image.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_kernels.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_ncnn.h"
#include "ops/arm/kernel_ncnn/conv_int8/requantize_int8.h"
#include "ops/arm/requant.h"
#include "workspace_padding.h"

namespace zvela {

namespace {

constexpr const char* kOp = "forward_int8_arm_ncnn";

bool is_int8_pack(uint32_t p) { return p == 8 || p == 1; }

// The bias length the requantisation stage reads: 0 without data, else the last dimension.
uint64_t bias_length(const Tensor* bias) {
    // A record without data counts as no bias at all, and a rank-0 record counts as a single
    // value, so dims[rank - 1] is never indexed with rank 0.
    if (!bias || !bias->data) return 0;
    return bias->shape.rank ? bias->shape.dims[bias->shape.rank - 1] : 1;
}

// Everything a forward decides before it touches data, checked once.
struct Int8ConvPlan {
    // Set by plan_int8_conv and non-null once it has answered 0; after a refusal the plan may be
    // half filled and must not be used.
    const Int8ConvKernel* kernel = nullptr;
    Int8ConvShape s{};
    int32_t pads[4] = {0, 0, 0, 0};  // top, left, bottom, right
    int32_t kind = 0, act = 0;
    uint64_t pad_bytes = 0;  // the padded image, 0 without a positive pad
    uint64_t acc_bytes = 0;
    uint64_t scratch = 0;  // columns and tiles after the accumulators
};

int plan_int8_conv(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
                   const ConvAttr* attr, Int8ConvPlan* p) {
    // The checks run from types to ranks to packs, because the code below indexes dims[0] to
    // dims[3] of all three tensors and multiplies by their packs. A bias record without data may
    // have any type.
    if (x->dtype != kInt8 || w->dtype != kInt8 || y->dtype != kInt8 ||
        (bias && bias->data && bias->dtype != kInt32)) {
        ZV_ERROR("{}: needs int8 input, weight and output and an int32 bias", kOp);
        return ZVELA_REQUANT_NOT_INT8;
    }
    if (x->shape.rank != 4 || y->shape.rank != 4 || w->shape.rank != 4) {
        ZV_ERROR("{}: input, weight and output must be of rank 4", kOp);
        return ZVELA_BAD_ARGUMENT;
    }
    if (!is_int8_pack(x->pack)) {
        ZV_ERROR("{}: no int8 kernel for input element pack {}", kOp, x->pack);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    const int32_t kh = int32_t(attr->kernel_shape[0]), kw = int32_t(attr->kernel_shape[1]);
    const int32_t sh = int32_t(attr->strides[0]), sw = int32_t(attr->strides[1]);
    const int32_t dh = int32_t(attr->dilations[0]), dw = int32_t(attr->dilations[1]);
    for (int i = 0; i < 4; ++i) p->pads[i] = int32_t(attr->pads[i]);
    const int32_t top = p->pads[0], left = p->pads[1], bottom = p->pads[2], right = p->pads[3];
    // Zero strides would divide by zero in the output size below. The 0xffff caps on kernel and
    // dilation keep the extent (kh - 1) * dh + 1 under 2^32, well inside the int64 it is formed
    // in.
    if (kh <= 0 || kw <= 0 || sh <= 0 || sw <= 0 || dh <= 0 || dw <= 0 || kh > 0xffff ||
        kw > 0xffff || dh > 0xffff || dw > 0xffff) {
        ZV_ERROR("{}: kernel {}x{}, stride {}x{}, dilation {}x{} out of range", kOp, kh, kw, sh, sw,
                 dh, dw);
        return ZVELA_BAD_ARGUMENT;
    }
    // The OR has its sign bit set as soon as one of the four pads is negative, so one comparison
    // covers them all.
    if ((top | left | bottom | right) < 0) {
        ZV_ERROR("{}: negative pads", kOp);
        return ZVELA_BAD_ARGUMENT;
    }
    p->kind = int32_t(requant_kind(attr->round_mode));
    p->act = int8_t(attr->activation);

    // Output channels and the accumulators' packing.
    const uint64_t T = uint64_t(y->shape.dims[1]) * y->pack;
    // The accumulators are packed by 4 whenever the output channels allow it, whatever the
    // output's own pack. With T = 12 that gives p_acc 4, c_acc 3 and an output pack of 1; T = 16
    // gives 4, 4 and 8; T = 6 gives 1, 6 and 1.
    const int32_t p_acc = T % 4 == 0 ? 4 : 1;
    const int32_t c_acc = int32_t(T / p_acc);
    const uint32_t y_rule = T % 8 == 0 ? 8 : 1;
    // The output pack must follow y_rule, with one exception: activation 2 also accepts pack 1
    // when T is a multiple of 8.
    if (!is_int8_pack(y->pack) || y->aligned != 1 ||
        (y->pack != y_rule && !(p->act == 2 && y->pack == 1))) {
        ZV_ERROR("{}: output element pack {} for {} channels (channel-aligned {})", kOp, y->pack, T,
                 y->aligned);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    const uint64_t nb = bias_length(bias);
    if (nb != 0 && nb != 1 && nb != T) {
        ZV_ERROR("{}: bias of {} values for {} output channels", kOp, nb, T);
        return ZVELA_BAD_ARGUMENT;
    }

    // Padded extents and kernel extents are summed in int64, so large dims cannot wrap before they
    // are compared; only values that fit int32 reach the casts further down.
    const int64_t ph = int64_t(x->shape.dims[2]) + top + bottom;
    const int64_t pw = int64_t(x->shape.dims[3]) + left + right;
    const int64_t eh = int64_t(kh - 1) * dh + 1, ew = int64_t(kw - 1) * dw + 1;
    if (ph < eh || pw < ew || ph > INT32_MAX || pw > INT32_MAX) {
        ZV_ERROR("{}: padded input {}x{} does not fit the kernel extent {}x{}", kOp, ph, pw, eh,
                 ew);
        return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    }
    // The division rounds down, so rows that do not fill a whole stride are dropped. Height 224
    // with pads 1 and 1, kernel 3 and stride 2 gives ph = 226, eh = 3 and 223 / 2 + 1 = 112 rows.
    const int32_t outh = int32_t((ph - eh) / sh + 1), outw = int32_t((pw - ew) / sw + 1);
    if (y->shape.dims[2] < uint32_t(outh) || y->shape.dims[3] < uint32_t(outw) ||
        y->shape.dims[0] < x->shape.dims[0]) {
        SPDLOG_CRITICAL("{}: output {}x{}x{} smaller than the result {}x{}x{}", kOp,
                        y->shape.dims[0], y->shape.dims[2], y->shape.dims[3], x->shape.dims[0],
                        outh, outw);
        return ZVELA_SHAPE_DISAGREES;
    }

    p->s = Int8ConvShape{int32_t(x->pack),
                         int32_t(x->shape.dims[1]),
                         p_acc,
                         c_acc,
                         int32_t(ph),
                         int32_t(pw),
                         outh,
                         outw,
                         kh,
                         kw,
                         sh,
                         sw,
                         dh,
                         dw};
    p->kernel = int8_conv_choose(p->s);
    if (!p->kernel) {
        ZV_ERROR("{}: no int8 kernel for input pack {}, accumulator pack {}", kOp, x->pack, p_acc);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    // The weight comes from the model: every block the product reads must lie inside it.
    const uint64_t wp = w->pack ? w->pack : 1;
    // Bytes from one weight block to the next, the step by which the products find block b. It can
    // exceed the block's own bytes because planes are aligned.
    const uint64_t w_step = aligned_cstep(w->shape.dims[3], w->shape.dims[2], wp) * wp;
    const uint64_t blocks = uint64_t(int8_conv_block_count(p->s));
    const uint64_t four_bytes = int8_conv_block_bytes(p->s, false);
    // The last block needs only its own bytes, not a full step: 3 blocks of 144 bytes at a step of
    // 160 need 2 * 160 + 144 = 464. One-output blocks are held to the larger four-output size too.
    // With no blocks the test is skipped, which also keeps blocks - 1 from wrapping.
    if (blocks && (w_step < four_bytes || !w->data ||
                   tensor_span_bytes(w) < (blocks - 1) * w_step + four_bytes)) {
        ZV_ERROR("{}: weight of {} bytes, {} per block, for {} blocks of {} bytes", kOp,
                 tensor_span_bytes(w), w_step, blocks, four_bytes);
        return ZVELA_SHAPE_DISAGREES;
    }

    if (top > 0 || left > 0 || bottom > 0 || right > 0) {
        Tensor padded = *x;
        padded.shape.dims[0] = 1;
        padded.shape.dims[2] = uint32_t(ph);
        padded.shape.dims[3] = uint32_t(pw);
        p->pad_bytes = tensor_span_bytes(&padded);
    }
    // One plane per accumulator group, each at the aligned step for elements of 4 * p_acc bytes.
    // The record built in forward_int8_arm_ncnn must keep the same pack and element size, since
    // the scratch starts right after these bytes.
    p->acc_bytes = uint64_t(c_acc) * aligned_cstep(outw, outh, 4u * p_acc) * 4 * p_acc;
    p->scratch = int8_conv_scratch_bytes(*p->kernel, p->s);
    return 0;
}

}  // namespace

int forward_int8_arm_ncnn_workspace_bytes(const Tensor* x, const Tensor* w, const Tensor* bias,
                                          const Tensor* y, const ConvAttr* attr, uint64_t* bytes) {
    // Uses the same plan as the forward, so the size reported here is the size the forward
    // demands. On a refusal *bytes is left untouched.
    Int8ConvPlan p;
    const int rc = plan_int8_conv(x, w, bias, y, attr, &p);
    if (rc == 0) *bytes = p.pad_bytes + p.acc_bytes + p.scratch;
    return rc;
}

int forward_int8_arm_ncnn(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                          const Tensor* ws, const ConvAttr* attr) {
    Int8ConvPlan p;
    // The comma discards the helper's answer, so a missing workspace is refused whatever it
    // returns, and before the tensors are looked at.
    if (!ws || !ws->data) return int8_workspace_covers(ws, 0, kOp), ZVELA_BAD_ARGUMENT;
    const int rc = plan_int8_conv(x, w, bias, y, attr, &p);
    if (rc != 0) return rc;
    if (!int8_workspace_covers(ws, p.pad_bytes + p.acc_bytes + p.scratch, kOp))
        return ZVELA_BAD_ARGUMENT;
    // Set before y is copied and measured below: the accumulators inherit this H and W, and
    // y_image becomes the step between images of the result size even when the caller's y was
    // larger. An empty batch still gets its output size.
    y->shape.dims[2] = uint32_t(p.s.outh);
    y->shape.dims[3] = uint32_t(p.s.outw);
    if (x->shape.dims[0] == 0) return 0;

    Tensor acc = *y;
    acc.dtype = kInt32;
    // An accumulator counts in units of input scale times weight scale; the requantisation stage
    // receives that unit through this record.
    acc.scale = x->scale * w->scale;
    acc.shape.dims[0] = 1;
    acc.shape.dims[1] = uint32_t(p.s.outch);
    acc.pack = uint8_t(p.s.acc_pack);
    acc.elem_size = uint8_t(4 * p.s.acc_pack);
    acc.aligned = 1;

    Tensor b{};
    if (bias) b = *bias;
    Tensor* bp = bias ? &b : nullptr;
    const uint64_t y_image = int8_image_bytes(y);
    for (uint32_t n = 0; n < x->shape.dims[0]; ++n) {
        Tensor padded;
        uint64_t cursor;
        // Every image reuses the same workspace. The cursor returned here is where the
        // accumulators begin, and the kernel's scratch follows acc_bytes later, in the order the
        // plan added them up.
        if (!int8_pad_image(x, n, ws, p.pads, &padded, &cursor, kOp)) return ZVELA_BAD_ARGUMENT;
        acc.data = reinterpret_cast<void*>(cursor);
        Tensor out = *y;
        out.shape.dims[0] = 1;
        out.data = static_cast<uint8_t*>(y->data) + n * y_image;
        // The kernels take width before height in each pair, the reverse of the attribute's order;
        // swapping them would go unnoticed with square windows only.
        p.kernel->run(&padded, &acc, w, reinterpret_cast<uint8_t*>(cursor + p.acc_bytes), p.s.kw,
                      p.s.kh, p.s.dw, p.s.dh, p.s.sw, p.s.sh);
        // Must run before the next image, whose kernel call overwrites the same accumulators.
        requantize_int8_arm_ncnn(&acc, &out, bp, p.kind, p.act);
    }
    return 0;
}

}  // namespace zvela
