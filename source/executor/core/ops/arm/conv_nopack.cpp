/*
 * Runs a float32 convolution in two stages: plan_conv fills a Plan, and run_plan dispatches on the
 * road it names. Nothing is computed until the tensors, geometry, road and scratch size have all
 * been accepted, so the runners repeat none of those checks. Who applies bias and activation
 * depends on the road: the zblas product is handed both, a table kernel adds the bias and leaves
 * the activation to finish_plane, and the general path leaves both to finish_plane. Scratch is
 * sized for one image, and each image overwrites that of the image before.
 */
#include "ops/arm/conv_nopack.h"

#include <climits>
#include <cstring>

#include "border.h"
#include "log.h"
#include "ops/arm/conv_dense_kernels.h"
#include "ops/arm/conv_gemm.h"
#include "ops/arm/im2col.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"
#include "ops/arm/neon.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// kGeneral is the Plan's default and pick_road only moves away from it, so a table miss needs no
// handling of its own.
enum class Road { kZblas, kDirect, kDepthwise, kGeneral };

// One convolution as the engine runs it. A rank-3 input is a 2-D one of height 1: kernel, stride
// and dilation 1 along the height, no pads there.
struct Plan {
    bool nhwc = false;
    // The sizes are 64-bit so that padded and dilated extents can be formed first and compared
    // with the 32-bit limit afterwards.
    int64_t N = 0, C = 0, H = 0, W = 0, Cout = 0, group = 1;
    int64_t kh = 0, kw = 0, sh = 0, sw = 0, dh = 0, dw = 0;
    // Top, left, bottom and right, the order in which a rank-4 record stores them.
    int64_t pt = 0, pl = 0, pb = 0, pr = 0;
    int64_t oh = 0, ow = 0;
    Road road = Road::kGeneral;
    // Non-null exactly on the kDirect and kDepthwise roads.
    DenseConvKernel kernel = nullptr;
    bool border = false;
    // Bytes the road needs at the start of the workspace; 0 for a table kernel without pads.
    uint64_t scratch = 0;
    // Stays null when B is absent or has no data; run_plan reads it to decide whether B is passed
    // on.
    const float* bias = nullptr;
    uint8_t act = 0;
};

// The table key only when every field is one decimal digit: a field of 10 or more carries into
// its neighbour and could name another kernel's key.
uint32_t table_key(const Tensor* X, const ConvAttr* a) {
    const bool four = X->shape.rank == 4;
    const uint32_t fields[6] = {a->kernel_shape[0], four ? a->kernel_shape[1] : 1u,
                                a->strides[0],      four ? a->strides[1] : 1u,
                                a->dilations[0],    four ? a->dilations[1] : 1u};
    // Example of the carry: a 3x3 kernel with strides 1 and 12 would give 330000 + 1000 + 1200 +
    // 11 = 332211, which is the key of 3x3 with stride 2x2. The answer 0 means "no key", and
    // pick_road then skips the lookup.
    for (uint32_t f : fields)
        if (f >= 10) return 0;
    return conv_kernel_key(X, a);
}

bool is_float(const Tensor* t) { return t->dtype == kFloat32; }

int refuse_type(const char* what, const Tensor* t) {
    ZV_ERROR("Conv: {} is {}, the dense engine reads float32 only", what, dtype_name(t->dtype));
    return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
}

// The record is copied, so element type and layout carry over and a pre-packed weight keeps its
// layout mark. The data is borrowed, not copied.
Tensor matrix_view(const Tensor* t, uint64_t rows, uint64_t cols, void* data) {
    Tensor v = *t;
    v.shape = make_shape({uint32_t(rows), uint32_t(cols)});
    v.data = data;
    return v;
}

// Job 1: the tensors the engine reads at all (types, layouts, ranks).
int check_tensors(const Tensor* X, const Tensor* W, const Tensor* Y, const ConvAttr* a) {
    // B is not looked at here: it is optional, and its length can only be judged once
    // conv_geometry knows the output channel count.
    if (!X || !W || !Y || !a) {
        ZV_ERROR("Conv: missing input, weight, output or attributes");
        return ZVELA_BAD_ARGUMENT;
    }
    const uint32_t rank = X->shape.rank;
    if (rank >= 5) {
        ZV_ERROR("Conv: rank-{} input; the dense engine computes 1-D and 2-D convolutions", rank);
        return ZVELA_NOT_SUPPORTED;
    }
    // Past this test the rank is 3 or 4, which is what lets the later jobs treat "not four" as the
    // 1-D case.
    if (rank < 3) {
        ZV_ERROR("Conv: rank-{} input; a convolution needs rank 3 or 4", rank);
        return ZVELA_BAD_RANK;
    }
    if (!is_float(X)) return refuse_type("the input", X);
    if (!is_float(W)) return refuse_type("the weight", W);
    if (!is_float(Y)) return refuse_type("the output", Y);
    // A pack of 0 or 1 both count as unpacked. NHWC passes at rank 4 only, and conv_geometry
    // narrows it further to the 1x1 case.
    if (X->aligned != 0 || X->pack > 1 || (X->layout != kLayoutNCHW && X->layout != kLayoutNHWC) ||
        (X->layout == kLayoutNHWC && rank != 4)) {
        ZV_ERROR("Conv: input layout {}, pack {}, channel-aligned {} is not a dense layout",
                 X->layout, X->pack, X->aligned);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    // A packed weight passes for now, because whether it can be read depends on the road;
    // pick_road decides that.
    if (W->layout != kLayoutNCHW && W->layout != kLayoutPackedMatrix) {
        ZV_ERROR("Conv: weight layout {} is not read by the dense engine", W->layout);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    // The geometry indexes the weight's and the output's dims by X's rank, so the three ranks must
    // agree first.
    if (W->shape.rank != rank || Y->shape.rank != rank) {
        ZV_ERROR("Conv: input of rank {}, weight of rank {}, output of rank {}", rank,
                 W->shape.rank, Y->shape.rank);
        return ZVELA_SHAPE_DISAGREES;
    }
    return 0;
}

// The 1x1 product needs all four pads 0: with end pads Y's planes are larger than X's.
bool one_by_one(const Plan& p, bool four) {
    return four && p.kh == 1 && p.kw == 1 && p.sh == 1 && p.sw == 1 && p.dh == 1 && p.dw == 1 &&
           p.group == 1 && (p.pt | p.pl | p.pb | p.pr) == 0;
}

// Job 2: the geometry from the record and the shapes, checked against the weight, the bias and
// the output.
int conv_geometry(const Tensor* X, const Tensor* W, const Tensor* B, const Tensor* Y,
                  const ConvAttr* a, bool tables, Plan* p) {
    // Fills *p in an order the checks depend on: strides and group are tested before they divide,
    // and the extents are bounded before the output size is derived from them.
    const uint32_t rank = X->shape.rank;
    const bool four = rank == 4;
    p->nhwc = X->layout == kLayoutNHWC;
    const uint32_t* xd = X->shape.dims;
    p->N = xd[0];
    p->C = p->nhwc ? xd[3] : xd[1];
    p->H = four ? (p->nhwc ? xd[1] : xd[2]) : 1;
    p->W = four ? (p->nhwc ? xd[2] : xd[3]) : xd[2];
    // In the 1-D case the record's first entry describes the width. For X of [2, 8, 100] with
    // kernel_shape[0] = 5, the plan holds H = 1, W = 100, kh = 1 and kw = 5.
    p->kh = four ? a->kernel_shape[0] : 1;
    p->kw = four ? a->kernel_shape[1] : a->kernel_shape[0];
    p->sh = four ? a->strides[0] : 1;
    p->sw = four ? a->strides[1] : a->strides[0];
    p->dh = four ? a->dilations[0] : 1;
    p->dw = four ? a->dilations[1] : a->dilations[0];
    p->pt = four ? a->pads[0] : 0;
    p->pb = four ? a->pads[2] : 0;
    // A rank-3 record keeps its left and right pads in the first two slots, while rank 4 has left
    // in slot 1 and right in slot 3.
    p->pl = four ? a->pads[1] : a->pads[0];
    p->pr = four ? a->pads[3] : a->pads[1];
    p->group = a->group;
    if (p->sh == 0 || p->sw == 0) {
        ZV_ERROR("Conv: stride 0");
        return ZVELA_BAD_ARGUMENT;
    }
    if (p->group == 0) {
        ZV_ERROR("Conv: group 0");
        return ZVELA_BAD_ARGUMENT;
    }
    // The table kernels and the column lowering read channel planes, so only the matrix product
    // can take NHWC. With the tables switched off that road is closed too, and NHWC is refused
    // altogether.
    if (p->nhwc && (!one_by_one(*p, four) || !tables)) {
        ZV_ERROR("Conv: NHWC input is read only by the 1x1 stride-1 unpadded path");
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    // The runners step through the weight by the record's kernel size, so a disagreement would
    // make them read at wrong offsets or past its end.
    const int64_t wkh = four ? W->shape.dims[2] : 1, wkw = W->shape.dims[rank - 1];
    if (wkh != p->kh || wkw != p->kw) {
        ZV_ERROR("Conv: kernel_shape {}x{} disagrees with the weight's {}x{}", p->kh, p->kw, wkh,
                 wkw);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (p->kh == 0 || p->kw == 0) {
        ZV_ERROR("Conv: empty kernel");
        return ZVELA_BAD_ARGUMENT;
    }
    // Each group maps C / group inputs to Cout / group outputs. With 8 input channels, 2 groups
    // and a weight of [6, 4, ...], 4 * 2 = 8 and 6 % 2 = 0 hold, and each group turns 4 channels
    // into 3.
    p->Cout = W->shape.dims[0];
    if (int64_t(W->shape.dims[1]) * p->group != p->C || p->Cout % p->group != 0) {
        ZV_ERROR(
            "Conv: {} input and {} output channels in {} groups of a weight with {} "
            "channels per output",
            p->C, p->Cout, p->group, W->shape.dims[1]);
        return ZVELA_GROUP_MISMATCH;
    }
    // Window arithmetic stays inside the 32-bit values the column lowering takes.
    const int64_t ph = p->H + p->pt + p->pb, pw = p->W + p->pl + p->pr;
    // The span a dilated kernel covers: 3 taps at dilation 2 reach over (3 - 1) * 2 + 1 = 5 rows.
    const int64_t eh = (p->kh - 1) * p->dh + 1, ew = (p->kw - 1) * p->dw + 1;
    if (ph > INT32_MAX || pw > INT32_MAX || eh > INT32_MAX || ew > INT32_MAX) {
        ZV_ERROR("Conv: padded extent {}x{} or kernel extent {}x{} out of range", ph, pw, eh, ew);
        return ZVELA_BAD_ARGUMENT;
    }
    // This must come before the division, which truncates toward zero: a shortfall of 1 at stride
    // 2 would give -1 / 2 + 1 = 1, an output for a window that does not fit.
    if (ph < eh || pw < ew) {
        ZV_ERROR("Conv: padded input {}x{} smaller than the kernel extent {}x{}", ph, pw, eh, ew);
        return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    }
    // Windows that fit completely: height 7 with pads 1 and 1 is 9 rows, and an extent of 5 at
    // stride 2 gives (9 - 5) / 2 + 1 = 3. Rows left over at the end are not covered.
    p->oh = (ph - eh) / p->sh + 1;
    p->ow = (pw - ew) / p->sw + 1;
    const uint32_t* yd = Y->shape.dims;
    bool y_ok;
    if (!four)
        y_ok = yd[0] == p->N && yd[1] == p->Cout && yd[2] == p->ow;
    else if (p->nhwc)
        y_ok = yd[0] == p->N && yd[1] == p->oh && yd[2] == p->ow && yd[3] == p->Cout;
    else
        y_ok = yd[0] == p->N && yd[1] == p->Cout && yd[2] == p->oh && yd[3] == p->ow;
    if (!y_ok) {
        ZV_ERROR("Conv: output shape [{}, {}, {}, {}] is not the convolution's {} x {} x {} x {}",
                 yd[0], yd[1], yd[2], four ? yd[3] : 0u, p->N, p->Cout, p->oh, p->ow);
        return ZVELA_SHAPE_DISAGREES;
    }
    // A bias record without data counts as no bias, so its type and length go unchecked. A bias
    // longer than the output channel count is accepted.
    if (B && B->data) {
        if (!is_float(B)) return refuse_type("the bias", B);
        if (tensor_count(B) < uint64_t(p->Cout)) {
            ZV_ERROR("Conv: bias of {} values for {} output channels", tensor_count(B), p->Cout);
            return ZVELA_SHAPE_DISAGREES;
        }
        p->bias = static_cast<const float*>(B->data);
    }
    p->act = a->gemm_activation;
    // The pads are never negative, so their bitwise OR is 0 only when all four are 0.
    p->border = (p->pt | p->pl | p->pb | p->pr) != 0;
    return 0;
}

// Job 3: the road, and the table kernel it runs.
int pick_road(const Tensor* X, const Tensor* W, const Tensor* Y, const ConvAttr* a, bool tables,
              Plan* p) {
    const bool four = X->shape.rank == 4;
    if (four && !p->nhwc) {
        uint32_t kind = 0;
        // conv_kind takes dims[1] as the channel count of both tensors, hence the NCHW condition
        // around it. Its return value is always 0 and is not needed.
        conv_kind(X, Y, a, &kind);
        // With the tables off the key is 0 and the 1x1 test below fails as well, so every kind
        // stays on the general path.
        const uint32_t key = tables ? table_key(X, a) : 0;
        if (kind == kConvDepthwise) {
            // On a miss the road stays kGeneral, which computes a depthwise convolution as C
            // groups of one channel.
            p->kernel = key ? dwconv_kernel_table(int32_t(key)) : nullptr;
            if (p->kernel) p->road = Road::kDepthwise;
        } else if (kind == kConvNormal && p->group == 1) {
            // The group is tested besides the kind because conv_kind also answers kConvNormal for,
            // say, 8 input channels, 4 output channels and group 4, whose weight is narrower than
            // a direct kernel expects. The 1x1 product is tried before the table; a 1x1 stride-1
            // convolution with pads fails that test and is looked up under key 111111.
            if (one_by_one(*p, four) && tables)
                p->road = Road::kZblas;
            else if ((p->kernel = key ? conv_kernel_table(int32_t(key)) : nullptr))
                p->road = Road::kDirect;
        }
        // Grouped (also group = output channels with fewer input channels per group) and
        // dilated convolutions, and every table miss: the general path.
    } else if (p->nhwc) {
        // No further test is needed: conv_geometry lets NHWC through only as an unpadded,
        // ungrouped 1x1 with the tables on.
        p->road = Road::kZblas;
    }
    // This can only be judged once the road is known. NHWC is excluded although it runs the
    // product, since there the weight is the transposed second operand.
    if (is_gemm_packed(W->layout) && (p->road != Road::kZblas || p->nhwc)) {
        ZV_ERROR("Conv: a pre-packed weight is read only by the 1x1 product");
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    return 0;
}

// Job 4: the road's scratch, checked against the workspace. The 1x1 product asks zblas for the
// workspace of one image's product, as batched_matmul_zblas forms it.
int size_scratch(const Tensor* X, const Tensor* W, const Tensor* workspace, Plan* p) {
    switch (p->road) {
        case Road::kZblas: {
            // S is the number of pixels in an image and K the number of input channels, the
            // dimension the two operands share.
            const uint64_t S = uint64_t(p->H * p->W), K = uint64_t(p->C);
            const Tensor w = matrix_view(W, uint64_t(p->Cout), K, W->data);
            const Tensor x = matrix_view(X, p->nhwc ? S : K, p->nhwc ? K : S, X->data);
            // Operand order, shapes and transpose flags must stay the same as in
            // batched_matmul_zblas, otherwise the size answered here belongs to a different
            // product.
            const int32_t rc = p->nhwc ? zblas_gemm_get_workspace_desc(&x, 0, &w, 1, &p->scratch)
                                       : zblas_gemm_get_workspace_desc(&w, 0, &x, 0, &p->scratch);
            if (rc != 0) return rc;
            break;
        }
        case Road::kDirect:
        case Road::kDepthwise:
            // One bordered image of 4-byte floats: 3 channels of 224x224 with pads of 1 need 4 * 3
            // * 226 * 226 = 612912 bytes. Without pads the kernel reads X in place.
            p->scratch = p->border ? 4 * uint64_t(p->C) * uint64_t(p->H + p->pt + p->pb) *
                                         uint64_t(p->W + p->pl + p->pr)
                                   : 0;
            break;
        case Road::kGeneral:
            // One float for each input channel, kernel tap and output position, for all groups
            // together: 16 channels, a 3x3 kernel and a 10x10 output need 4 * 16 * 9 * 100 = 57600
            // bytes.
            p->scratch = 4 * uint64_t(p->C) * uint64_t(p->kh * p->kw) * uint64_t(p->oh * p->ow);
            break;
    }
    // The byte count is the workspace's first dimension. A missing workspace counts as 0 bytes,
    // which is still enough for a road that needs no scratch.
    const uint64_t have =
        workspace && workspace->data && workspace->shape.rank >= 1 ? workspace->shape.dims[0] : 0;
    if (p->scratch > have) {
        SPDLOG_CRITICAL("Conv: the workspace holds {} bytes, this convolution needs {}", have,
                        p->scratch);
        return ZVELA_BAD_ARGUMENT;
    }
    return 0;
}

// The order is fixed: the geometry relies on the ranks already checked, the road on the finished
// geometry, and the scratch size on the road.
int plan_conv(const Tensor* X, const Tensor* W, const Tensor* B, const Tensor* Y,
              const Tensor* workspace, const ConvAttr* a, bool tables, Plan* p) {
    if (const int rc = check_tensors(X, W, Y, a)) return rc;
    if (const int rc = conv_geometry(X, W, B, Y, a, tables, p)) return rc;
    if (const int rc = pick_road(X, W, Y, a, tables, p)) return rc;
    return size_scratch(X, W, workspace, p);
}

// Bias, then the activation, over one output plane.
void finish_plane(float* y, int64_t n, const float* bias, int64_t c, uint8_t act) {
    const bool relu = act == kGemmActRelu, leaky = act == kGemmActLeakyRelu;
    // With nothing to apply, the plane is neither read nor written. Activation codes other than
    // these two leave the values as they are after the bias.
    if (!bias && !relu && !leaky) return;
    const float b = bias ? bias[c] : 0.0f;
    const float32x4_t bv = vdupq_n_f32(b), zero = vdupq_n_f32(0.0f);
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        float32x4_t v = vld1q_f32(y + i);
        if (bias) v = vaddq_f32(v, bv);
        if (relu) v = vmaxq_f32(v, zero);
        // For a slope between 0 and 1 the larger of v and slope * v is the leaky ReLU without a
        // branch: at a slope of 0.1, -2 gives max(-2, -0.2) = -0.2, while 3 stays 3.
        if (leaky) v = vmaxq_f32(v, vmulq_n_f32(v, kGemmLeakySlope));
        vst1q_f32(y + i, v);
    }
    // The last one to three values go through the same vector operations, one at a time, so a
    // result does not depend on where in the plane the value lies.
    for (; i < n; ++i) {
        float32x4_t v = vdupq_n_f32(y[i]);
        if (bias) v = vaddq_f32(v, bv);
        if (relu) v = vmaxq_f32(v, zero);
        if (leaky) v = vmaxq_f32(v, vmulq_n_f32(v, kGemmLeakySlope));
        y[i] = vgetq_lane_f32(v, 0);
    }
}

// The general path (also the whole 1-D, grouped and dilated roads): per image, the columns of all
// channels at the start of the workspace, one product per group, then bias and activation.
int conv_nopack_general(const Tensor* X, const Tensor* W, Tensor* Y, const Tensor* workspace,
                        const Plan& p) {
    // M is the output channels per group, Kg the weights per output channel and P the output
    // positions per plane. With C = 8, Cout = 6, two groups and a 3x3 kernel, M = 3 and Kg = 9 * 4
    // = 36.
    const int64_t g = p.group, M = p.Cout / g, Kg = p.kh * p.kw * (p.C / g), P = p.oh * p.ow;
    const int64_t x_image = p.C * p.H * p.W, y_image = p.Cout * P;
    float* cols = static_cast<float*>(workspace->data);
    const float* w = static_cast<const float*>(W->data);
    // An empty batch runs no iteration and answers 0.
    for (int64_t n = 0; n < p.N; ++n) {
        const float* x = static_cast<const float*>(X->data) + n * x_image;
        float* y = static_cast<float*>(Y->data) + n * y_image;
        // Each side bordered by its own pad: exactly Y's oh x ow columns.
        if (im2col_int8_zdnn_2d(x, int32_t(p.C), int32_t(p.H), int32_t(p.W), int32_t(p.kh),
                                int32_t(p.kw), int32_t(p.pt), int32_t(p.pb), int32_t(p.pl),
                                int32_t(p.pr), int32_t(p.sh), int32_t(p.sw), int32_t(p.dh),
                                int32_t(p.dw), cols, kFloat32) != 0) {
            ZV_ERROR("Conv: the column lowering refused the geometry");
            return ZVELA_BAD_ARGUMENT;
        }
        // The columns of all channels lie one below the other, Kg rows per group and P floats per
        // row. With M = 3 and Kg = 36, group 1 starts at weight 108, column row 36 and output
        // plane 3.
        for (int64_t q = 0; q < g; ++q)
            conv_gemm_f32(w + q * M * Kg, Kg, cols + q * Kg * P, P, y + q * M * P, P, int32_t(M),
                          int32_t(P), int32_t(Kg));
        // The product overwrites Y instead of adding to it, so the bias can only be put in
        // afterwards.
        for (int64_t c = 0; c < p.Cout; ++c) finish_plane(y + c * P, P, p.bias, c, p.act);
    }
    return 0;
}

// The table kernels of the normal and depthwise roads, image by image, each image bordered into
// the workspace when there are pads.
int conv_nopack_table(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                      const Tensor* workspace, const Plan& p) {
    const int64_t x_image = p.C * p.H * p.W, P = p.oh * p.ow, y_image = p.Cout * P;
    // The bordered height and width, the same extents size_scratch used to size the buffer.
    const int64_t hp = p.H + p.pt + p.pb, wp = p.W + p.pl + p.pr;
    for (int64_t n = 0; n < p.N; ++n) {
        // Copies of the records let the data pointer and shape move to one image while the
        // caller's tensors stay unchanged.
        Tensor in = *X;
        in.data = static_cast<float*>(X->data) + n * x_image;
        in.shape = make_shape({1, uint32_t(p.C), uint32_t(p.H), uint32_t(p.W)});
        Tensor out = *Y;
        out.data = static_cast<float*>(Y->data) + n * y_image;
        // Only the batch dimension changes; conv_geometry has already matched the others to the
        // kernel's output size.
        out.shape.dims[0] = 1;
        if (p.border) {
            // The kernel takes its input height and width from this record, so it must carry the
            // bordered size and not X's.
            Tensor padded = in;
            padded.data = workspace->data;
            padded.shape = make_shape({1, uint32_t(p.C), uint32_t(hp), uint32_t(wp)});
            const float* src = static_cast<const float*>(in.data);
            float* dst = static_cast<float*>(padded.data);
            // Only the top and left pads are passed; the bottom and right ones follow from the
            // bordered size. The whole plane is written again for each image, as the buffer still
            // holds the previous one.
            for (int64_t c = 0; c < p.C; ++c)
                copy_make_border_image(src + c * p.H * p.W, dst + c * hp * wp, int32_t(p.W),
                                       int32_t(p.H), int32_t(wp), int32_t(hp), int32_t(p.pt),
                                       int32_t(p.pl), kBorderConstant, 0.0f);
            p.kernel(&padded, &out, W, B);
        } else {
            p.kernel(&in, &out, W, B);
        }
        // The null bias keeps finish_plane from adding it a second time.
        float* y = static_cast<float*>(out.data);
        // The kernels add the bias; the activation follows it here.
        for (int64_t c = 0; c < p.Cout; ++c) finish_plane(y + c * P, P, nullptr, c, p.act);
    }
    return 0;
}

int run_plan(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y, Tensor* workspace,
             const ConvAttr* a, const Plan& p) {
    // B is replaced by null when the plan found no bias data, so a record whose type was never
    // checked does not reach a kernel or zblas.
    switch (p.road) {
        case Road::kZblas:
            return batched_matmul_zblas(X, W, p.bias ? B : nullptr, Y, workspace, a);
        case Road::kDirect:
        case Road::kDepthwise:
            // The workspace may be null here when there are no pads, as it is read only for
            // bordering.
            return conv_nopack_table(X, W, p.bias ? B : nullptr, Y, workspace, p);
        case Road::kGeneral:
            return conv_nopack_general(X, W, Y, workspace, p);
    }
    return 0;
}

}  // namespace

// Rank 4 with a 3x3 kernel, stride 2 and dilation 1 gives 332211. Other ranks leave the second
// digit of each pair 0: kernel 5, stride 1 and dilation 1 give 501010.
uint32_t conv_kernel_key(const Tensor* X, const ConvAttr* a) {
    if (X->shape.rank == 4)
        return a->kernel_shape[0] * 100000u + a->kernel_shape[1] * 10000u + a->strides[0] * 1000u +
               a->strides[1] * 100u + a->dilations[0] * 10u + a->dilations[1];
    return a->kernel_shape[0] * 100000u + a->strides[0] * 1000u + a->dilations[0] * 10u;
}

uint32_t conv_pads_sum(const uint32_t* pads) { return pads[0] + pads[1] + pads[2] + pads[3]; }

int conv_kind(const Tensor* X, const Tensor* Y, const ConvAttr* a, uint32_t* kind) {
    // Channel counts come from dims[1] of both tensors, so the answer holds for channel-first
    // layouts only.
    const uint32_t g = a->group, cin = X->shape.dims[1], cout = Y->shape.dims[1];
    // The first match wins: a dilated depthwise convolution is reported as depthwise and a dilated
    // grouped one as grouped. Group 1 is never depthwise, even with a single input and output
    // channel.
    if (g != 1 && cin == g && g == cout)
        *kind = kConvDepthwise;
    else if (g != 1 && int32_t(g) > 1 && g != cout)
        *kind = kConvGrouped;
    else if (a->dilations[0] != 1 || a->dilations[1] != 1)
        *kind = kConvDilated;
    else
        *kind = kConvNormal;
    return 0;
}

int batched_matmul_zblas(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                         Tensor* workspace, const ConvAttr* a) {
    const uint32_t rank = X->shape.rank;
    // Without a bias zblas still receives a record, a float32 one whose data is null.
    Tensor bias{};
    if (B) {
        bias = *B;
    } else {
        bias.dtype = kFloat32;
        bias.data = nullptr;
    }
    char* x = static_cast<char*>(X->data);
    char* y = static_cast<char*>(Y->data);
    // The image offsets below are in bytes, since x and y are char pointers.
    const uint64_t ex = dtype_width(X->dtype), ey = dtype_width(Y->dtype);
    if (X->layout == kLayoutNCHW) {
        // Each image is [M, K] x [K, S] = [M, S]: 8 channels of 10x10 under a weight of [16, 8]
        // give [8, 100] in and [16, 100] out. Output channels are rows here, hence the bias per
        // row.
        const uint64_t K = X->shape.dims[1], S = shape_count_range(&X->shape, 2, int32_t(rank)),
                       M = W->shape.dims[0];
        const Tensor A = matrix_view(W, M, K, W->data);
        for (uint64_t n = 0; n < X->shape.dims[0]; ++n) {
            const Tensor Bm = matrix_view(X, K, S, x + n * K * S * ex);
            Tensor O = matrix_view(Y, M, S, y + n * M * S * ey);
            const int32_t rc = zblas_gemm(&A, 0, &Bm, 0, &O, kQuantTypeNone, 0, &bias, kBiasPerRow,
                                          a->gemm_activation, workspace, 1.0f, 0.0f);
            if (rc != 0) return rc;
        }
        return 0;
    }
    if (X->layout == kLayoutNHWC) {
        // With channels last, a pixel is a row: [S, K] times the transposed weight gives [S, Nn],
        // so the bias goes per column. S is read from Y, whose height and width equal X's in an
        // unpadded 1x1 convolution.
        const uint64_t K = X->shape.dims[rank - 1],
                       S = uint64_t(Y->shape.dims[1]) * Y->shape.dims[2], Nn = W->shape.dims[0];
        const Tensor Bm = matrix_view(W, Nn, K, W->data);
        for (uint64_t n = 0; n < X->shape.dims[0]; ++n) {
            const Tensor A = matrix_view(X, S, K, x + n * K * S * ex);
            Tensor O = matrix_view(Y, S, Nn, y + n * S * Nn * ey);
            const int32_t rc =
                zblas_gemm(&A, 0, &Bm, 1, &O, kQuantTypeNone, 0, &bias, kBiasPerColumn,
                           a->gemm_activation, workspace, 1.0f, 0.0f);
            // A failing product ends the run at once, and the images after it are not computed.
            if (rc != 0) return rc;
        }
        return 0;
    }
    ZV_ERROR("Conv: the 1x1 product reads layouts 0 and 1, not {}", X->layout);
    return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
}

int conv_nopack_forward(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                        Tensor* workspace, const ConvAttr* a) {
    Plan p;
    // With the tables on, all four roads are open.
    const int rc = plan_conv(X, W, B, Y, workspace, a, true, &p);
    return rc != 0 ? rc : run_plan(X, W, B, Y, workspace, a, p);
}

int conv_nopack_forward_general(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                                Tensor* workspace, const ConvAttr* a) {
    Plan p;
    // Passing false closes the zblas and table roads, so NHWC input and pre-packed weights, which
    // need the 1x1 product, are refused here even where conv_nopack_forward would take them.
    const int rc = plan_conv(X, W, B, Y, workspace, a, false, &p);
    return rc != 0 ? rc : run_plan(X, W, B, Y, workspace, a, p);
}

}  // namespace zvela
