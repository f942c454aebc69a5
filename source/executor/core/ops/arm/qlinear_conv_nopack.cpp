/*
 * Runs one int8 convolution in three stages. The plan checks the tensors and fixes the geometry,
 * the scales, the road and the workspace bytes that road needs; the driver then compares those
 * bytes with the workspace it was given; last, the chosen road computes the images one after
 * another. The Plan is the state all roads share, and they read it without changing it. The
 * workspace is scratch that is written afresh for each group or image, so its size does not grow
 * with the batch. The public entry either passes on the caller's workspace or allocates one for
 * the call.
 */
#include "ops/arm/qlinear_conv_nopack.h"

#include <climits>
#include <cmath>
#include <memory>
#include <new>

#include "log.h"
#include "ops/arm/im2col.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm.h"
#include "ops/arm/kernel_zblas/gemm/zblas_gemm_int8.h"
#include "ops/arm/kernel_zblas/gemm/zblas_pack_int8.h"
#include "ops/arm/kernel_zblas/qlinear_conv/zblas_qlinearconv_get_workspace_im2col.h"
#include "ops/arm/qlinear_dwconv_int8.h"
#include "ops/arm/requant.h"
#include "ops/conv/conv_geometry.h"
#include "ops/qlinear_inputs.h"
#include "tensor_helpers.h"
#include "workspace_padding.h"

namespace zvela {

namespace {

constexpr const char* kOp = "QLinearConv";

// The plan picks one road per call: the depthwise kernel table first, then the single matrix
// product, and the grouped im2col product for what remains.
enum class Road { kDepthwise, kPointwise, kGeneral };

// One convolution as this engine runs it.
struct Plan : ConvGeometry {
    Road road = Road::kGeneral;
    const QdwKernel* dw_kernel = nullptr;
    uint32_t kind = 3;
    // Kind 0: power-of-two exponents (input = x's + w's); otherwise the scales themselves.
    float in_scale = 1.0f, out_scale = 1.0f;
    // Null means no bias; the general road tests for it before it offsets the pointer to a group.
    const int32_t* bias = nullptr;
    // Filled in for the general road alone. With C 64, Cout 128, group 2, a 3x3 kernel and a 28x28
    // output, M is 64, K is 32 x 9 = 288 and P is 784.
    int64_t M = 0, K = 0, P = 0;  // per group: output channels, reduction, output positions
    bool columns = false;         // the general path lowers the input into columns
    uint64_t need = 0;            // workspace bytes the road carves
};

// Nearest whole power of two of a scale: 0.0078125 gives -7, and 0.01 (log2 about -6.64) also
// gives -7. The scale must be positive for the logarithm to be finite.
float exponent(float scale) { return std::roundf(std::log2f(scale)); }

bool is_int8(const Tensor* t) { return t->dtype == kInt8; }

// An NHWC 1x1 weight may be stored [Cout, 1, 1, C]: the same bytes as [Cout, C, 1, 1], the
// form the geometry reads.
Tensor nhwc_weight_view(const Tensor* x, const Tensor* w) {
    // Copies the descriptor and leaves the weight bytes where they are, so the view is valid as
    // long as w's data is. The test on d[3] leaves a one-channel weight alone, whose two forms are
    // identical.
    Tensor v = *w;
    const uint32_t* d = w->shape.dims;
    if (x->layout == kLayoutNHWC && w->shape.rank == 4 && d[1] == 1 && d[2] == 1 && d[3] != 1)
        v.shape = make_shape({d[0], d[3], 1, 1});
    return v;
}

// Fills p and returns 0, or logs and returns a status. It writes nothing to y, so a refused call
// leaves the output as it was. The dtype and layout tests come before the geometry, which is
// computed from a weight already turned into its [Cout, C, 1, 1] form.
int plan_qconv(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
               const ConvAttr* a, Plan* p) {
    if (a->plain_guard != 0) {
        ZV_ERROR("{}: plain_guard {} marks a record the plain-layout engine does not serve", kOp,
                 a->plain_guard);
        return ZVELA_BAD_ARGUMENT;
    }
    if (!is_int8(x) || !is_int8(w) || !is_int8(y)) {
        ZV_ERROR("{}: input {}, weight {}, output {}; the int8 engine reads int8 only", kOp,
                 dtype_name(x->dtype), dtype_name(w->dtype), dtype_name(y->dtype));
        return ZVELA_REQUANT_NOT_INT8;
    }
    // Both outcomes refuse the call; the inner test just separates a depthwise shape, recognised
    // by the last dimension of x, from other NHWC convolutions so that each gets its own status.
    if (x->layout == kLayoutNHWC && x->shape.rank == 4 && !conv_attr_pointwise(a)) {
        // The channel count of NHWC input is its last dimension.
        if (x->shape.dims[3] == a->group && w->shape.dims[0] == a->group) {
            ZV_ERROR("{}: a depthwise convolution reads NCHW input, not layout {}", kOp, x->layout);
            return ZVELA_BAD_ARGUMENT;
        }
        ZV_ERROR("{}: NHWC input is read only by the 1x1 stride-1 unpadded product", kOp);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const Tensor wv = nhwc_weight_view(x, w);
    const int rc = conv_geometry(x, &wv, y, a, kOp, p);
    if (rc != 0) return rc;
    // The bias is checked against Cout, which conv_geometry has just filled in, so these two calls
    // must keep their order.
    const int brc = int32_bias(bias, p->Cout, kOp, &p->bias);
    if (brc != 0) return brc;
    p->kind = requant_kind(a->round_mode);
    // The real scale of a sum is the product of the input and weight scales, and in exponents a
    // product becomes a sum: 2^-7 and 2^-6 give in_scale -13.
    if (p->kind == 0) {
        p->in_scale = exponent(x->scale) + exponent(w->scale);
        p->out_scale = exponent(y->scale);
    } else {
        p->in_scale = x->scale * w->scale;
        p->out_scale = y->scale;
    }

    // Tested ahead of the pointwise case. When the table has no kernel for these attributes,
    // control drops past the else-if to the general road, where each group then has M = 1 and K =
    // kh x kw.
    if (p->rank == 4 && !p->nhwc && p->C == p->group && p->Cout == p->group) {
        p->dw_kernel = qdw_kernel_for(a);
        if (p->dw_kernel) {
            p->road = Road::kDepthwise;
            // Room for one bordered image, reused by every image of the batch: 32 channels of
            // 56x56 with pads of 1 take 32 x 58 x 58 = 107648 bytes. Without pads the kernel reads
            // x directly and needs nothing.
            p->need = p->padded() ? uint64_t(p->C) * uint64_t(p->H + p->pt + p->pb) *
                                        uint64_t(p->W + p->pl + p->pr)
                                  : 0;
            return 0;
        }
    } else if (p->pointwise()) {
        p->road = Road::kPointwise;
        // zblas_gemm packs each operand that is not a single line: Cout x C weights and C x S
        // inputs (NCHW), or S x C inputs and Cout x C weights (NHWC).
        const uint64_t S = uint64_t(p->H) * p->W, C = p->C, Cout = p->Cout;
        // With C 64, Cout 128 and a 7x7 image (S 49) this is 8192 + 3136 = 11328 bytes.
        p->need = (Cout != 1 ? Cout * C : 0) + (S != 1 ? C * S : 0);
        if (p->nhwc) p->need = (S != 1 ? S * C : 0) + (Cout != 1 ? Cout * C : 0);
        return 0;
    }
    p->road = Road::kGeneral;
    p->M = p->Cout / p->group;
    p->K = (p->C / p->group) * p->kh * p->kw;
    p->P = p->oh * p->ow;
    // Dilation is not tested, because a 1x1 kernel has a single tap and spacing cannot change it.
    p->columns = !(p->kh == 1 && p->kw == 1 && p->sh == 1 && p->sw == 1 && !p->padded());
    // The products are formed in 64 bits because the group routine narrows M, K and P to int32;
    // the bound below keeps the weight and column matrices within that range.
    const uint64_t mk = uint64_t(p->M) * uint64_t(p->K), kp = uint64_t(p->K) * uint64_t(p->P);
    if (mk > uint64_t(INT32_MAX) || kp > uint64_t(INT32_MAX)) {
        ZV_ERROR("{}: a group's product of {} x {} x {} is beyond this engine", kOp, p->M, p->K,
                 p->P);
        return ZVELA_BAD_ARGUMENT;
    }
    // Packed weights (unless a single row), the columns (unless the input is its own column
    // matrix), the packed columns.
    p->need = (p->M > 1 ? mk : 0) + (p->columns ? kp : 0) + kp;
    return 0;
}

// The first dimension is taken as a byte count whatever the dtype. A missing tensor, null data or
// rank 0 counts as 0 bytes, which is still enough for a road that needs none, such as an unpadded
// depthwise one.
uint64_t workspace_bytes(const Tensor* ws) {
    return ws && ws->data && ws->shape.rank >= 1 ? ws->shape.dims[0] : 0;
}

// One group of one image: the group's weights (packed unless a single row) and its packed
// columns at the workspace start, then the product with the requantising epilogue. A 1-D
// convolution is the 2-D one of height 1.
void qlinear_conv_zdnn_group(const int8_t* x, const int8_t* w, const int32_t* bias, int8_t* y,
                             const Plan& p, uint8_t act, int8_t* ws) {
    // The cursor hands out the workspace in the order the plan added it up: packed weights,
    // columns, packed columns. A region added or resized here must be changed in the plan's need
    // as well, or the last one runs past the checked size.
    const int32_t M = int32_t(p.M), K = int32_t(p.K), N = int32_t(p.P);
    int8_t* cursor = ws;
    const int8_t* left = w;
    if (M > 1) {
        zblas_pack_int8_rows(M, K, K, w, cursor, kGemmPanelLayout);
        left = cursor;
        cursor += zblas_matrix_bytes(uint32_t(M), uint32_t(K), kInt8);
    }
    // Without lowering, the group's planes already form the K x N matrix: one row per channel, one
    // column per position.
    const int8_t* columns = x;
    if (p.columns) {
        im2col_int8_zdnn_2d(x, int32_t(p.C / p.group), int32_t(p.H), int32_t(p.W), int32_t(p.kh),
                            int32_t(p.kw), int32_t(p.pt), int32_t(p.pb), int32_t(p.pl),
                            int32_t(p.pr), int32_t(p.sh), int32_t(p.sw), int32_t(p.dh),
                            int32_t(p.dw), cursor, kInt8);
        columns = cursor;
        cursor += int64_t(K) * N;
    }
    zblas_pack_int8_cols(K, N, N, columns, cursor, kGemmPanelLayout);
    // Rows of the product are output channels, hence one bias value per row, and y receives the
    // group's M planes of N values back to back.
    zblas_gemm_int8(M, N, K, left, K, cursor, N, y, N, int32_t(p.kind), 0, bias, kBiasPerRow, act,
                    1.0f, 0.0f, p.in_scale, p.out_scale, kGemmLeakySlope);
}

int qlinear_conv_zdnn_general(const Tensor* x, const Tensor* w, Tensor* y, const Tensor* ws,
                              const Plan& p, uint8_t act) {
    // Offsets count whole planes. With C 64 and group 2, group 1 of image 1 starts at plane 64 +
    // 32 = 96 of x, and its weights start after the M x K bytes of group 0.
    const int64_t S_in = p.H * p.W, S_out = p.P, Cg = p.C / p.group;
    const int64_t w_group = p.M * p.K;
    for (int64_t n = 0; n < p.N; ++n)
        for (int64_t j = 0; j < p.group; ++j) {
            const int8_t* xs = static_cast<const int8_t*>(x->data) + (n * p.C + j * Cg) * S_in;
            const int8_t* wsrc = static_cast<const int8_t*>(w->data) + j * w_group;
            const int32_t* bs = p.bias ? p.bias + j * p.M : nullptr;
            int8_t* ys = static_cast<int8_t*>(y->data) + (n * p.Cout + j * p.M) * S_out;
            qlinear_conv_zdnn_group(xs, wsrc, bs, ys, p, act, static_cast<int8_t*>(ws->data));
        }
    return 0;
}

// Shares the data and replaces shape, layout and scale. The layout is forced to NCHW so that a
// slice of an NHWC tensor is described as a plain row-major matrix.
Tensor matrix_view(const Tensor* t, uint64_t rows, uint64_t cols, void* data, float scale) {
    Tensor v = *t;
    v.shape = make_shape({uint32_t(rows), uint32_t(cols)});
    v.layout = kLayoutNCHW;
    v.data = data;
    v.scale = scale;
    return v;
}

// One zblas product per image on views of the tensors; for kind 0 the views carry the scales as
// exponents.
int qlinear_conv_zdnn_1x1(const Tensor* x, const Tensor* w, Tensor* y, Tensor* ws, const Plan& p,
                          uint8_t act) {
    const bool shift = p.kind == 0;
    const float xs = shift ? exponent(x->scale) : x->scale;
    const float wsc = shift ? exponent(w->scale) : w->scale;
    const float ys = shift ? exponent(y->scale) : y->scale;
    // The descriptor is passed even when there is no bias; its data pointer is then null. The
    // const_cast is there because Tensor holds a mutable pointer.
    Tensor bias{};
    bias.dtype = kInt32;
    bias.data = const_cast<int32_t*>(p.bias);
    const uint64_t S = uint64_t(p.H) * p.W, C = p.C, Cout = p.Cout;
    int8_t* xd = static_cast<int8_t*>(x->data);
    int8_t* yd = static_cast<int8_t*>(y->data);
    for (int64_t n = 0; n < p.N; ++n) {
        int rc;
        if (!p.nhwc) {
            // NCHW: weights (Cout x C) times image (C x S) gives Cout x S, so a channel is a row
            // and the bias goes per row.
            const Tensor A = matrix_view(w, Cout, C, w->data, wsc);
            const Tensor B = matrix_view(x, C, S, xd + n * C * S, xs);
            Tensor O = matrix_view(y, Cout, S, yd + n * Cout * S, ys);
            rc = zblas_gemm(&A, 0, &B, 0, &O, int32_t(p.kind), 0, &bias, kBiasPerRow, act, ws, 1.0f,
                            0.0f);
        } else {
            // NHWC: image (S x C) times the transposed weights gives S x Cout, so a channel is a
            // column. The 1 after B asks for the transpose, and the bias goes per column.
            const Tensor A = matrix_view(x, S, C, xd + n * C * S, xs);
            const Tensor B = matrix_view(w, Cout, C, w->data, wsc);
            Tensor O = matrix_view(y, S, Cout, yd + n * Cout * S, ys);
            rc = zblas_gemm(&A, 0, &B, 1, &O, int32_t(p.kind), 0, &bias, kBiasPerColumn, act, ws,
                            1.0f, 0.0f);
        }
        if (rc != 0) return rc;
    }
    return 0;
}

// Each image bordered with zeros into the workspace (or read in place without pads), then the
// table kernel over its C planes.
int qlinear_conv_zdnn_depthwise(const Tensor* x, const Tensor* w, Tensor* y, const Tensor* ws,
                                const Plan& p, uint8_t act) {
    const int32_t Hp = int32_t(p.H + p.pt + p.pb), Wp = int32_t(p.W + p.pl + p.pr);
    // Output scale over input scale, which for exponents is a difference: out -5 and in -13 give
    // 8.
    const float m = p.kind == 0 ? p.out_scale - p.in_scale : p.out_scale / p.in_scale;
    const int64_t x_image = p.C * p.H * p.W, y_image = p.Cout * p.oh * p.ow;
    for (int64_t n = 0; n < p.N; ++n) {
        const int8_t* image = static_cast<const int8_t*>(x->data) + n * x_image;
        const int8_t* in = image;
        if (p.padded()) {
            pad_channels_i8(image, ws->data, int32_t(p.pt), int32_t(p.pb), int32_t(p.pl),
                            int32_t(p.pr), int32_t(p.C), int32_t(p.H), int32_t(p.W), 1, 0, 0);
            in = static_cast<const int8_t*>(ws->data);
        }
        QdwArgs args{in,
                     static_cast<const int8_t*>(w->data),
                     p.bias,
                     static_cast<int8_t*>(y->data) + n * y_image,
                     Wp,
                     Hp,
                     int32_t(p.C),
                     int32_t(p.oh),
                     int32_t(p.ow),
                     int32_t(p.kind),
                     m,
                     act};
        p.dw_kernel->fn(args);
    }
    return 0;
}

// The plan and the workspace check run before the empty-output exit, so an invalid call is refused
// even when there is nothing to compute.
int qlinear_conv_zdnn(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y, Tensor* ws,
                      const ConvAttr* a) {
    Plan p;
    const int rc = plan_qconv(x, w, bias, y, a, &p);
    if (rc != 0) return rc;
    const uint64_t have = workspace_bytes(ws);
    if (p.need > have) {
        SPDLOG_CRITICAL("{}: the workspace holds {} bytes, this convolution needs {}", kOp, have,
                        p.need);
        return ZVELA_BAD_ARGUMENT;
    }
    if (p.N == 0 || p.Cout == 0 || p.oh == 0 || p.ow == 0) return 0;
    switch (p.road) {
        case Road::kDepthwise:
            return qlinear_conv_zdnn_depthwise(x, w, y, ws, p, a->activation);
        case Road::kPointwise: {
            // The plan's own view was local to it, so the view is made again. The general road
            // takes w directly because it reads the weight as bytes and sizes it from the plan.
            const Tensor wv = nhwc_weight_view(x, w);
            return qlinear_conv_zdnn_1x1(x, &wv, y, ws, p, a->activation);
        }
        case Road::kGeneral:
            return qlinear_conv_zdnn_general(x, w, y, ws, p, a->activation);
    }
    return 0;
}

}  // namespace

// Works from shapes and pads, without checking dtypes or null pointers. The group count is derived
// as C divided by the weight's input channels, not read from attr: 64 / 32 gives 2, while a weight
// wider than the input gives 0 and is refused.
int qlinear_conv_nopack_get_workspace_size(const Tensor* x, const Tensor* w, const Tensor* y,
                                           const ConvAttr* attr, uint64_t* bytes) {
    const uint32_t rank = x->shape.rank;
    if ((x->layout != kLayoutNCHW && x->layout != kLayoutNHWC) || rank < 3 || w->shape.rank < 2)
        return ZVELA_BAD_ARGUMENT;
    const bool nhwc = x->layout == kLayoutNHWC;
    // The NHWC formula reads the weight as [Cout, kh, kw, C / g]; a 1x1 weight stored
    // [Cout, C, 1, 1] holds the same bytes.
    Tensor w_ohwi = *w;
    const uint32_t* d = w->shape.dims;
    if (nhwc && w->shape.rank == 4 && d[2] == 1 && d[3] == 1 && d[1] != 1)
        w_ohwi.shape = make_shape({d[0], 1, 1, d[1]});
    w = &w_ohwi;
    const uint64_t C = nhwc ? x->shape.dims[rank - 1] : x->shape.dims[1];
    const uint64_t wc = nhwc ? w->shape.dims[w->shape.rank - 1] : w->shape.dims[1];
    const uint64_t g = wc ? C / wc : 0;
    if (g == 0) return ZVELA_BAD_ARGUMENT;
    uint64_t total = zblas_qlinearconv_im2col_get_workspace_desc(x, w, y, attr);
    if (w->shape.dims[0] == g && C == g) {
        // Pads are ordered top, left, bottom, right, so height takes entries 0 and 2 and width 1
        // and 3. For 32 channels of 56x56 with pads of 1 this adds 58 x 58 x 32 x 4 = 430592
        // bytes.
        const uint32_t* pd = attr->pads;
        if (rank == 4 && (pd[0] | pd[1] | pd[2] | pd[3]) != 0)
            total += (uint64_t(x->shape.dims[2]) + pd[0] + pd[2]) *
                     (uint64_t(x->shape.dims[3]) + pd[1] + pd[3]) * C * 4;
        if (rank == 3 && (pd[0] | pd[2]) != 0)
            total += (uint64_t(x->shape.dims[2]) + pd[0] + pd[2]) * C * 4;
    }
    *bytes = total;
    return 0;
}

int qlinear_conv_nopack_forward(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                                const Tensor* workspace, const ConvAttr* attr) {
    if (!x || !w || !y || !attr) {
        ZV_ERROR("{}: missing input, weight, output or attributes", kOp);
        return ZVELA_BAD_ARGUMENT;
    }
    if (workspace) {
        // Copies the descriptor because the engine takes a mutable Tensor; the memory behind it is
        // still the caller's.
        Tensor ws = *workspace;
        return qlinear_conv_zdnn(x, w, bias, y, &ws, attr);
    }
    uint64_t bytes = 1;
    const int rc = qlinear_conv_nopack_get_workspace_size(x, w, y, attr, &bytes);
    if (rc != 0) {
        ZV_ERROR("{}: no workspace size for input layout {}", kOp, x->layout);
        return rc;
    }
    // The size travels in a 32-bit dimension, so a larger value would be cut off below and
    // misstate the block.
    if (bytes > UINT32_MAX) {
        ZV_ERROR("{}: a workspace of {} bytes is beyond this engine", kOp, bytes);
        return ZVELA_BAD_ARGUMENT;
    }
    // The nothrow form turns a failed allocation into a status instead of an exception. The block
    // is freed on return, after the engine has finished with it.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
    if (!block) {
        ZV_ERROR("{}: no memory for a workspace of {} bytes", kOp, bytes);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    Tensor ws{};
    ws.dtype = kInt8;
    ws.shape = make_shape({uint32_t(bytes)});
    ws.data = block.get();
    return qlinear_conv_zdnn(x, w, bias, y, &ws, attr);
}

}  // namespace zvela
