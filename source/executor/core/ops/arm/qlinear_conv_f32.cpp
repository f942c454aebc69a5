/*
 * Convolves int8 inputs with int8 weights and writes float32 outputs, by way of int32 sums held in
 * the caller's workspace. An input of pack 8 takes the channel-packed path: pad one image, run an
 * int8 kernel, then add the bias and scale to float. Any other input takes the plain path: lay the
 * windows out as columns, multiply per group, then convert all channels together. Each path has a
 * planning step that validates the tensors and sizes the workspace; the size query and the run
 * share it, so both reach the same figure.
 */
#include "ops/arm/qlinear_conv_f32.h"

#include <climits>

#include "channel_layout.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/gemm_output_stage.h"
#include "ops/arm/im2col.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_image.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_kernels.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_ncnn.h"
#include "ops/arm/linalg_gemm.h"
#include "ops/arm/neon.h"
#include "ops/conv/conv_geometry.h"
#include "ops/qlinear_inputs.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

constexpr const char* kOp = "QLinearConvF32";

struct Plan : ConvGeometry {
    int64_t K = 0, Mg = 0, S = 0;  // per group: reduction, output channels; output positions
    bool columns = true;           // false: the image is its own column matrix
    const int32_t* bias = nullptr;
    uint64_t need = 0;
};

// The workspace is read as a byte tensor whose first dimension is its size. A missing view, null
// data or rank 0 counts as zero bytes, so the caller's size check refuses it.
uint64_t workspace_bytes(const Tensor* ws) {
    return ws && ws->data && ws->shape.rank >= 1 ? ws->shape.dims[0] : 0;
}

int refuse_types(const Tensor* x, const Tensor* w, const Tensor* y) {
    ZV_ERROR("{}: input {}, weight {}, output {}; it reads int8 and writes float32", kOp,
             dtype_name(x->dtype), dtype_name(w->dtype), dtype_name(y->dtype));
    return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
}

// Fills the plan for the plain path, or returns the first failing status. For 4 input and 6 output
// channels in 2 groups, a 3x3 kernel and a 5x5 output: K = 2 x 9 = 18, Mg = 3, S = 25.
int plan_im2col(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
                const ConvAttr* a, Plan* p) {
    if (x->dtype != kInt8 || w->dtype != kInt8 || y->dtype != kFloat32)
        return refuse_types(x, w, y);
    // Packs 0 and 1 both pass as plain storage.
    if (x->aligned != 0 || y->aligned != 0 || x->pack > 1 || y->pack > 1) {
        ZV_ERROR("{}: channel-aligned or packed tensors (packs {}, {}) on the plain path", kOp,
                 x->pack, y->pack);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const int rc = conv_geometry(x, w, y, a, kOp, p);
    if (rc != 0) return rc;
    if (p->nhwc) {
        ZV_ERROR("{}: layout {} input; the im2col path reads NCHW", kOp, x->layout);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const int brc = int32_bias(bias, p->Cout, kOp, &p->bias);
    if (brc != 0) return brc;
    p->K = (p->C / p->group) * p->kh * p->kw;
    p->Mg = p->Cout / p->group;
    p->S = p->oh * p->ow;
    // A 1x1 stride-1 window without pads on any side reads every input position once, in order.
    p->columns = !(p->kh == 1 && p->kw == 1 && p->sh == 1 && p->sw == 1 && !p->padded());
    // The matrix extents and the row and column counts are later narrowed to 32 bits, so each
    // product must fit int32. The multiplications are done in 64 bits so that the test itself does
    // not wrap.
    const uint64_t kp = uint64_t(p->K) * uint64_t(p->S), mk = uint64_t(p->Mg) * uint64_t(p->K);
    if (kp > uint64_t(INT32_MAX) || mk > uint64_t(INT32_MAX) ||
        uint64_t(p->Cout) * uint64_t(p->S) > uint64_t(INT32_MAX)) {
        ZV_ERROR("{}: a group's product of {} x {} x {} is beyond this path", kOp, p->Mg, p->K,
                 p->S);
        return ZVELA_BAD_ARGUMENT;
    }
    // One byte per column entry of every group, plus four per output sum: with the numbers above,
    // 2 x 18 x 25 + 4 x 6 x 25 = 1500. The column part is counted even when the image serves as
    // its own columns.
    p->need = uint64_t(p->group) * kp + 4 * uint64_t(p->Cout) * uint64_t(p->S);
    return 0;
}

// Describes part of an existing buffer as a rows x cols matrix. The header is copied from t, so
// any field not set here keeps t's value; the elements are not copied, and the buffer must outlive
// the view.
Tensor matrix_view(const Tensor* t, uint16_t dtype, int64_t rows, int64_t cols, void* data,
                   float scale) {
    Tensor v = *t;
    v.dtype = dtype;
    v.shape = make_shape({uint32_t(rows), uint32_t(cols)});
    v.layout = kLayoutNCHW;
    v.data = data;
    v.scale = scale;
    return v;
}

constexpr const char* kPackedOp = "forward_int8_arm_ncnn_out_f32";

// The channel-packed path of one convolution: the int8 kernel of the group-1 list for the shape,
// the accumulators' packing and the workspace the driver carves.
struct PackedPlan {
    const Int8ConvKernel* kernel = nullptr;
    Int8ConvShape s{};
    int32_t pads[4] = {0, 0, 0, 0};  // top, left, bottom, right
    // acc_bytes is also the distance from the accumulators to the kernel's scratch area behind
    // them.
    uint64_t acc_bytes = 0, need = 0;
    const int32_t* bias = nullptr;
    bool one_bias = false;  // a single bias value serves every channel
};

int plan_packed(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
                const ConvAttr* a, PackedPlan* p) {
    if (x->dtype != kInt8 || w->dtype != kInt8 || y->dtype != kFloat32)
        return refuse_types(x, w, y);
    if (bias && bias->data && bias->dtype != kInt32) {
        ZV_ERROR("{}: bias is {}, needs int32", kPackedOp, dtype_name(bias->dtype));
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (x->shape.rank != 4 || y->shape.rank != 4 || (y->pack != 4 && y->pack != 1)) {
        ZV_ERROR(
            "{}: channel-packed input of rank {} and output of rank {} in pack {}; it writes "
            "rank-4 outputs in pack 4 or 1",
            kPackedOp, x->shape.rank, y->shape.rank, y->pack);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (a->group != 1) {
        ZV_ERROR("{}: no channel-packed kernel for {} groups", kPackedOp, a->group);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    // T is the real output channel count. The accumulators and the int8 view choose their packs
    // from it separately: T = 12 gives accumulator pack 4 but int8 pack 1, while T = 16 gives 4
    // and 8.
    const uint64_t T = uint64_t(y->shape.dims[1]) * y->pack;
    const int32_t p_acc = T % 4 == 0 ? 4 : 1;
    // The int8 driver's checks (geometry, output extent, bias length, weight blocks) and its
    // workspace need, on an int8 view of y packed as the int8 output would be.
    Tensor as_int8 = *y;
    as_int8.dtype = kInt8;
    as_int8.pack = uint8_t(T % 8 == 0 ? 8 : 1);
    as_int8.elem_size = as_int8.pack;
    as_int8.aligned = 1;
    as_int8.shape.dims[1] = uint32_t(T / as_int8.pack);
    const int rc = forward_int8_arm_ncnn_workspace_bytes(x, w, bias, &as_int8, a, &p->need);
    if (rc != 0) return rc;
    const int32_t kh = int32_t(a->kernel_shape[0]), kw = int32_t(a->kernel_shape[1]);
    const int32_t sh = int32_t(a->strides[0]), sw = int32_t(a->strides[1]);
    const int32_t dh = int32_t(a->dilations[0]), dw = int32_t(a->dilations[1]);
    for (int i = 0; i < 4; ++i) p->pads[i] = int32_t(a->pads[i]);
    // The pads run top, left, bottom, right, so entries 0 and 2 add to the height, 1 and 3 to the
    // width.
    const int32_t ph = int32_t(x->shape.dims[2]) + p->pads[0] + p->pads[2];
    const int32_t pw = int32_t(x->shape.dims[3]) + p->pads[1] + p->pads[3];
    // A dilated window covers (k - 1) x d + 1 positions, and the division drops a last partial
    // stride. Height 8 with pads 1 and 1, kernel 3, dilation 1 and stride 2 gives (10 - 3) / 2 + 1
    // = 4.
    const int32_t outh = (ph - ((kh - 1) * dh + 1)) / sh + 1;
    const int32_t outw = (pw - ((kw - 1) * dw + 1)) / sw + 1;
    p->s = Int8ConvShape{int32_t(x->pack),
                         int32_t(x->shape.dims[1]),
                         p_acc,
                         int32_t(T / p_acc),
                         ph,
                         pw,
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
        ZV_ERROR("{}: no int8 kernel for input pack {}, accumulator pack {}", kPackedOp, x->pack,
                 p_acc);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    // The channel step must come from the same aligned_cstep arguments that
    // dequantize_int32_to_f32 uses, or the conversion would read other positions than those
    // reserved here.
    p->acc_bytes = uint64_t(p->s.outch) * aligned_cstep(outw, outh, 4u * p_acc) * 4 * p_acc;
    if (bias && bias->data) {
        p->bias = static_cast<const int32_t*>(bias->data);
        // With a single output channel, index 0 is the only one used, so the flag is not needed.
        p->one_bias = tensor_count(bias) == 1 && T != 1;
    }
    return 0;
}

// Channel o at position i: accumulator group o / pa, lane o % pa; output group o / py, lane
// o % py; each side's plane step its own (aligned planes, or dense ones for an output without the
// flag). float(sum + bias) x (y.scale / acc.scale), the addition in 32 bits. Kept out of line:
// its loop is measured on its own.
__attribute__((noinline)) int dequantize_int32_to_f32(const Tensor* acc, Tensor* out,
                                                      const int32_t* bias, bool one_bias) {
    const uint32_t H = acc->shape.dims[2], W = acc->shape.dims[3], S = H * W;
    const uint32_t pa = acc->pack, py = out->pack, T = acc->shape.dims[1] * pa;
    // Steps count stored elements of pa or py lanes, hence the extra factor of the pack wherever
    // they are applied to a scalar pointer.
    const uint64_t astep = acc->aligned ? aligned_cstep(W, H, 4u * pa) : S;
    const uint64_t ystep = out->aligned ? aligned_cstep(W, H, 4u * py) : S;
    // Scales are quanta per unit, so the accumulator's scale divides. Input scale 20 and weight
    // scale 50 give 1000; with an output scale of 1, a sum of 1500 plus a bias of 500 becomes 2.0.
    const float m = out->scale / acc->scale;
    const int32_t* a = static_cast<const int32_t*>(acc->data);
    float* y = static_cast<float*>(out->data);
    auto b = [&](uint32_t o) { return bias ? bias[one_bias ? 0 : o] : 0; };
    // Equal packs of 4 keep the lanes in place, so whole vectors can be converted. The loop
    // further down handles the other pairings one channel at a time.
    if (pa == 4 && py == 4) {
        const float32x4_t vm = vdupq_n_f32(m);
        for (uint32_t g = 0; g < T / 4; ++g) {
            const int32_t lanes[4] = {b(4 * g), b(4 * g + 1), b(4 * g + 2), b(4 * g + 3)};
            const int32x4_t vb = vld1q_s32(lanes);
            const int32_t* src = a + g * astep * 4;
            float* dst = y + g * ystep * 4;
            uint32_t i = 0;
            // Two positions per step: two independent chains.
            for (; i + 2 <= S; i += 2) {
                const int32x4_t s0 = vaddq_s32(vld1q_s32(src + 4 * i), vb);
                const int32x4_t s1 = vaddq_s32(vld1q_s32(src + 4 * i + 4), vb);
                vst1q_f32(dst + 4 * i, vmulq_f32(vcvtq_f32_s32(s0), vm));
                vst1q_f32(dst + 4 * i + 4, vmulq_f32(vcvtq_f32_s32(s1), vm));
            }
            // Handles the last position when S is odd.
            for (; i < S; ++i)
                vst1q_f32(dst + 4 * i,
                          vmulq_f32(vcvtq_f32_s32(vaddq_s32(vld1q_s32(src + 4 * i), vb)), vm));
        }
        return 0;
    }
    for (uint32_t o = 0; o < T; ++o) {
        // With pa = 4 and py = 1, channel 6 is read from lane 2 of accumulator group 1, every
        // fourth value, and written as its own dense run in plane 6.
        const int32_t* src = a + (o / pa) * astep * pa + o % pa;
        float* dst = y + (o / py) * ystep * py + o % py;
        // The unsigned addition wraps on overflow as vaddq_s32 does, where a signed one would be
        // undefined; both loops therefore agree.
        const uint32_t bo = uint32_t(b(o));
        for (uint32_t i = 0; i < S; ++i)
            dst[uint64_t(i) * py] = float(int32_t(uint32_t(src[uint64_t(i) * pa]) + bo)) * m;
    }
    return 0;
}

// Runs the packed path image by image, reusing the same workspace for each. The kernel gets no
// bias; it is added during the conversion to float.
int forward_int8_arm_ncnn_out_f32(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                                  const Tensor* ws, const ConvAttr* attr) {
    PackedPlan p;
    const int rc = plan_packed(x, w, bias, y, attr, &p);
    if (rc != 0) return rc;
    if (!int8_workspace_covers(ws, p.need, kPackedOp)) return ZVELA_BAD_ARGUMENT;
    // The output size must be stored before y is copied below: acc and one inherit these
    // dimensions, and y_image, the stride between output images, is computed from them.
    y->shape.dims[2] = uint32_t(p.s.outh);
    y->shape.dims[3] = uint32_t(p.s.outw);
    Tensor acc = *y;
    acc.dtype = kInt32;
    acc.scale = x->scale * w->scale;
    acc.shape.dims[0] = 1;
    acc.shape.dims[1] = uint32_t(p.s.outch);
    acc.pack = uint8_t(p.s.acc_pack);
    acc.elem_size = uint8_t(4 * p.s.acc_pack);
    acc.aligned = 1;
    Tensor one = *y;
    one.shape.dims[0] = 1;
    const uint64_t y_image = tensor_span_bytes(&one);
    for (uint32_t n = 0; n < x->shape.dims[0]; ++n) {
        Tensor padded;
        uint64_t cursor;
        if (!int8_pad_image(x, n, ws, p.pads, &padded, &cursor, kPackedOp))
            return ZVELA_BAD_ARGUMENT;
        // The cursor set by the padding step is where the accumulators start, with the kernel's
        // scratch acc_bytes further on.
        acc.data = reinterpret_cast<void*>(cursor);
        Tensor out = one;
        out.data = static_cast<uint8_t*>(y->data) + n * y_image;
        // The kernel takes width before height in each pair: kernel, dilation, stride.
        p.kernel->run(&padded, &acc, w, reinterpret_cast<uint8_t*>(cursor + p.acc_bytes), p.s.kw,
                      p.s.kh, p.s.dw, p.s.dh, p.s.sw, p.s.sh);
        dequantize_int32_to_f32(&acc, &out, p.bias, p.one_bias);
    }
    return 0;
}

}  // namespace

// Must split on pack 8 exactly as qlinear_conv_f32out_arm does, or the size would belong to the
// other path. The bias is unknown here and passed as null, so bias errors appear only at run time.
// On failure, bytes is left untouched.
int qlinear_conv_f32out_workspace(const Tensor* x, const Tensor* w, const Tensor* y,
                                  const ConvAttr* attr, uint64_t* bytes) {
    if (x->pack == 8) {
        PackedPlan p;
        const int rc = plan_packed(x, w, nullptr, y, attr, &p);
        if (rc == 0) *bytes = p.need;
        return rc;
    }
    Plan p;
    const int rc = plan_im2col(x, w, nullptr, y, attr, &p);
    if (rc == 0) *bytes = p.need;
    return rc;
}

int qlinear_conv_f32out_im2col_gemm(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                                    const Tensor* ws, const ConvAttr* attr) {
    Plan p;
    const int rc = plan_im2col(x, w, bias, y, attr, &p);
    if (rc != 0) return rc;
    // An empty result succeeds before the workspace is looked at, so it needs none.
    if (p.N == 0 || p.Cout == 0 || p.S == 0) return 0;
    if (workspace_bytes(ws) < p.need) {
        ZV_ERROR("{}: a workspace of {} bytes, the im2col path needs {}", kOp, workspace_bytes(ws),
                 p.need);
        return ZVELA_BAD_ARGUMENT;
    }
    const float acc_scale = x->scale * w->scale;
    // The sums first, then the columns: both regions stay 4-byte aligned.
    int32_t* acc = static_cast<int32_t*>(ws->data);
    // With 6 output channels and 25 positions the sums take bytes 0 to 599 and the columns start
    // at 600.
    int8_t* cols = static_cast<int8_t*>(ws->data) + 4 * p.Cout * p.S;
    const int64_t x_image = p.C * p.H * p.W;
    for (int64_t n = 0; n < p.N; ++n) {
        const int8_t* image = static_cast<const int8_t*>(x->data) + n * x_image;
        const int8_t* columns = image;
        if (p.columns) {
            im2col_int8_zdnn_2d(image, int32_t(p.C), int32_t(p.H), int32_t(p.W), int32_t(p.kh),
                                int32_t(p.kw), int32_t(p.pt), int32_t(p.pb), int32_t(p.pl),
                                int32_t(p.pr), int32_t(p.sh), int32_t(p.sw), int32_t(p.dh),
                                int32_t(p.dw), cols, kInt8);
            columns = cols;
        }
        // Group q owns K consecutive rows of the column matrix. When the image is used directly, K
        // is C / group and S is H x W, so the same offset lands on the group's first channel
        // plane.
        for (int64_t q = 0; q < p.group; ++q) {
            Tensor A = matrix_view(w, kInt8, p.Mg, p.K,
                                   static_cast<int8_t*>(w->data) + q * p.Mg * p.K, w->scale);
            Tensor B = matrix_view(x, kInt8, p.K, p.S, const_cast<int8_t*>(columns) + q * p.K * p.S,
                                   x->scale);
            // Each group writes its own Mg rows of sums, so after the loop acc holds all Cout
            // channels in order and one conversion covers them.
            Tensor C = matrix_view(y, kInt32, p.Mg, p.S, acc + q * p.Mg * p.S, acc_scale);
            if (linalg_gemm(&A, 0, &B, 0, &C, kQuantTypeNone, nullptr, 1.0f, 0.0f) != 0) {
                ZV_ERROR("{}: the group product refused its operands", kOp);
                return ZVELA_BAD_ARGUMENT;
            }
        }
        // One value per output channel, whatever the input's layout code.
        float* out = static_cast<float*>(y->data) + n * p.Cout * p.S;
        // The bias enters here, one value per row of S sums, after the products have left raw
        // int32 sums.
        gemm_output_requantize(acc, kInt32, p.bias, kInt32, out, kFloat32, int32_t(p.Cout),
                               int32_t(p.S), kQuantTypeShift, kBiasPerRow, acc_scale, acc_scale,
                               y->scale);
    }
    return 0;
}

int qlinear_conv_f32out_arm(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                            const Tensor* workspace, const ConvAttr* attr) {
    if (x->pack == 8) return forward_int8_arm_ncnn_out_f32(x, w, bias, y, workspace, attr);
    return qlinear_conv_f32out_im2col_gemm(x, w, bias, y, workspace, attr);
}

}  // namespace zvela
