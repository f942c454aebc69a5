#include "ops/arm/qlinear_conv_f32.h"

#include <climits>

#include "log.h"
#include "ops/arm/gemm_output_stage.h"
#include "ops/arm/im2col.h"
#include "ops/arm/linalg_gemm.h"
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

uint64_t workspace_bytes(const Tensor* ws) {
    return ws && ws->data && ws->shape.rank >= 1 ? ws->shape.dims[0] : 0;
}

int refuse_types(const Tensor* x, const Tensor* w, const Tensor* y) {
    ZV_ERROR("{}: input {}, weight {}, output {}; it reads int8 and writes float32", kOp,
             dtype_name(x->dtype), dtype_name(w->dtype), dtype_name(y->dtype));
    return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
}

int plan_im2col(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
                const ConvAttr* a, Plan* p) {
    if (x->dtype != kInt8 || w->dtype != kInt8 || y->dtype != kFloat32)
        return refuse_types(x, w, y);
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
    const uint64_t kp = uint64_t(p->K) * uint64_t(p->S), mk = uint64_t(p->Mg) * uint64_t(p->K);
    if (kp > uint64_t(INT32_MAX) || mk > uint64_t(INT32_MAX) ||
        uint64_t(p->Cout) * uint64_t(p->S) > uint64_t(INT32_MAX)) {
        ZV_ERROR("{}: a group's product of {} x {} x {} is beyond this path", kOp, p->Mg, p->K,
                 p->S);
        return ZVELA_BAD_ARGUMENT;
    }
    p->need = uint64_t(p->group) * kp + 4 * uint64_t(p->Cout) * uint64_t(p->S);
    return 0;
}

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

}  // namespace

int qlinear_conv_f32out_im2col_workspace(const Tensor* x, const Tensor* w, const Tensor* y,
                                         const ConvAttr* attr, uint64_t* bytes) {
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
    if (p.N == 0 || p.Cout == 0 || p.S == 0) return 0;
    if (workspace_bytes(ws) < p.need) {
        ZV_ERROR("{}: a workspace of {} bytes, the im2col path needs {}", kOp, workspace_bytes(ws),
                 p.need);
        return ZVELA_BAD_ARGUMENT;
    }
    const float acc_scale = x->scale * w->scale;
    // The sums first, then the columns: both regions stay 4-byte aligned.
    int32_t* acc = static_cast<int32_t*>(ws->data);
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
        for (int64_t q = 0; q < p.group; ++q) {
            Tensor A = matrix_view(w, kInt8, p.Mg, p.K,
                                   static_cast<int8_t*>(w->data) + q * p.Mg * p.K, w->scale);
            Tensor B = matrix_view(x, kInt8, p.K, p.S, const_cast<int8_t*>(columns) + q * p.K * p.S,
                                   x->scale);
            Tensor C = matrix_view(y, kInt32, p.Mg, p.S, acc + q * p.Mg * p.S, acc_scale);
            if (linalg_gemm(&A, 0, &B, 0, &C, kQuantTypeNone, nullptr, 1.0f, 0.0f) != 0) {
                ZV_ERROR("{}: the group product refused its operands", kOp);
                return ZVELA_BAD_ARGUMENT;
            }
        }
        // One value per output channel, whatever the input's layout code.
        float* out = static_cast<float*>(y->data) + n * p.Cout * p.S;
        gemm_output_requantize(acc, kInt32, p.bias, kInt32, out, kFloat32, int32_t(p.Cout),
                               int32_t(p.S), kQuantTypeShift, kBiasPerRow, acc_scale, acc_scale,
                               y->scale);
    }
    return 0;
}

int qlinear_conv_f32out_arm(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                            const Tensor* workspace, const ConvAttr* attr) {
    if (x->pack == 8) {
        ZV_ERROR("{}: no channel-packed int8 kernel (forward_int8_arm_ncnn_out_f32) in this build",
                 kOp);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    return qlinear_conv_f32out_im2col_gemm(x, w, bias, y, workspace, attr);
}

}  // namespace zvela
