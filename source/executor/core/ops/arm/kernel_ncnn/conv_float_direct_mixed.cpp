// Direct kernels between element packs 1 and 4: the general window kernels both ways, and the
// first-layer kernels 3x3 and 7x7 stride 2 from pack 1 to pack 4 (the input's single channel
// broadcast into the four output lanes of each tap).
#include "channel_layout.h"
#include "layout_helpers.h"
#include "ops/arm/kernel_ncnn/conv_float_pack1.h"
#include "ops/arm/kernel_ncnn/conv_float_taps.h"
#include "ops/arm/neon.h"

namespace zvela {
namespace {

const float* bias_data(const Tensor* bias) {
    return bias ? static_cast<const float*>(bias->data) : nullptr;
}

uint64_t plane_step(const Tensor* t) {
    return aligned_cstep(t->shape.dims[3], t->shape.dims[2], t->elem_size);
}

}  // namespace

int conv_pack1to4_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                          const Tensor* bias, int32_t kernel_w, int32_t kernel_h, int32_t stride_w,
                          int32_t stride_h, int32_t dilation_w, int32_t dilation_h) {
    const int32_t Cin = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t G_out = int32_t(out->shape.dims[1]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    const uint64_t cin = plane_step(in), cout = plane_step(out);
    const TapOffsets taps(kernel_w, kernel_h, int64_t(W) * dilation_h, dilation_w);
    const int64_t maxk = taps.taps();
    const float* b = bias_data(bias);
    const float* wbase = static_cast<const float*>(weight->data);
    const int64_t sw = stride_w;
    for (int32_t g = 0; g < G_out; ++g) {
        float* o = reinterpret_cast<float*>(channel_ptr(out->data, g, cout, out->elem_size));
        const float32x4_t bv = b ? vld1q_f32(b + 4 * g) : vdupq_n_f32(0.0f);
        const float* wg = wbase + int64_t(g) * Cin * maxk * 4;
        for (int32_t i = 0; i < outH; ++i) {
            const int64_t row = int64_t(i) * stride_h * W;
            float* orow = o + int64_t(i) * outW * 4;
            int32_t j = 0;
            // Four output columns share every weight load; each keeps its own chain.
            for (; j + 4 <= outW; j += 4) {
                float32x4_t a0 = bv, a1 = bv, a2 = bv, a3 = bv;
                const float* w = wg;
                for (int32_t c = 0; c < Cin; ++c) {
                    const float* src =
                        reinterpret_cast<const float*>(channel_ptr(in->data, c, cin, 4)) + row +
                        j * sw;
                    taps.each([&](auto k, int64_t off) {
                        const float32x4_t wk = vld1q_f32(w + k * 4);
                        const float* x = src + off;
                        a0 = vfmaq_n_f32(a0, wk, x[0]);
                        a1 = vfmaq_n_f32(a1, wk, x[sw]);
                        a2 = vfmaq_n_f32(a2, wk, x[2 * sw]);
                        a3 = vfmaq_n_f32(a3, wk, x[3 * sw]);
                    });
                    w += maxk * 4;
                }
                vst1q_f32(orow + j * 4, a0);
                vst1q_f32(orow + j * 4 + 4, a1);
                vst1q_f32(orow + j * 4 + 8, a2);
                vst1q_f32(orow + j * 4 + 12, a3);
            }
            for (; j < outW; ++j) {
                float32x4_t a = bv;
                const float* w = wg;
                for (int32_t c = 0; c < Cin; ++c) {
                    const float* src =
                        reinterpret_cast<const float*>(channel_ptr(in->data, c, cin, 4)) + row +
                        j * sw;
                    taps.each([&](auto k, int64_t off) {
                        a = vfmaq_n_f32(a, vld1q_f32(w + k * 4), src[off]);
                    });
                    w += maxk * 4;
                }
                vst1q_f32(orow + j * 4, a);
            }
        }
    }
    return 0;
}

int conv_pack4to1_general(const Tensor* in, const Tensor* out, const Tensor* weight,
                          const Tensor* bias, int32_t kernel_w, int32_t kernel_h,
                          int32_t dilation_w, int32_t dilation_h, int32_t stride_w,
                          int32_t stride_h) {
    const int32_t G_in = int32_t(in->shape.dims[1]), W = int32_t(in->shape.dims[3]);
    const int32_t Cout = int32_t(out->shape.dims[1]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    const uint64_t cin = plane_step(in), cout = plane_step(out);
    const TapOffsets taps(kernel_w, kernel_h, int64_t(W) * dilation_h, dilation_w);
    const int64_t maxk = taps.taps();
    const float* b = bias_data(bias);
    const float* wbase = static_cast<const float*>(weight->data);
    const int64_t sw4 = int64_t(stride_w) * 4;
    for (int32_t o = 0; o < Cout; ++o) {
        float* dst = reinterpret_cast<float*>(channel_ptr(out->data, o, cout, out->elem_size));
        const float bo = b ? b[o] : 0.0f;
        const float* wo = wbase + int64_t(o) * G_in * maxk * 4;
        for (int32_t i = 0; i < outH; ++i) {
            const int64_t row = int64_t(i) * stride_h * W * 4;
            float* orow = dst + int64_t(i) * outW;
            int32_t j = 0;
            // Four columns at once: the pairwise add of each column's four products, (p0 + p1) +
            // (p2 + p3), is what two rounds of pairwise adds across the four product vectors give.
            for (; j + 4 <= outW; j += 4) {
                float32x4_t s = vdupq_n_f32(bo);
                const float* w = wo;
                for (int32_t g = 0; g < G_in; ++g) {
                    const float* src =
                        reinterpret_cast<const float*>(channel_ptr(in->data, g, cin, 16)) + row +
                        j * sw4;
                    taps.each([&](auto k, int64_t off) {
                        const float32x4_t wk = vld1q_f32(w + k * 4);
                        const float* x = src + off * 4;
                        const float32x4_t p0 = vmulq_f32(vld1q_f32(x), wk);
                        const float32x4_t p1 = vmulq_f32(vld1q_f32(x + sw4), wk);
                        const float32x4_t p2 = vmulq_f32(vld1q_f32(x + 2 * sw4), wk);
                        const float32x4_t p3 = vmulq_f32(vld1q_f32(x + 3 * sw4), wk);
                        s = vaddq_f32(s, vpaddq_f32(vpaddq_f32(p0, p1), vpaddq_f32(p2, p3)));
                    });
                    w += maxk * 4;
                }
                vst1q_f32(orow + j, s);
            }
            for (; j < outW; ++j) {
                float s = bo;
                const float* w = wo;
                for (int32_t g = 0; g < G_in; ++g) {
                    const float* src =
                        reinterpret_cast<const float*>(channel_ptr(in->data, g, cin, 16)) + row +
                        j * sw4;
                    taps.each([&](auto k, int64_t off) {
                        const float* x = src + off * 4;
                        const float* wk = w + k * 4;
                        const float p0 = x[0] * wk[0], p1 = x[1] * wk[1];
                        const float p2 = x[2] * wk[2], p3 = x[3] * wk[3];
                        s += (p0 + p1) + (p2 + p3);
                    });
                    w += maxk * 4;
                }
                orow[j] = s;
            }
        }
    }
    return 0;
}

}  // namespace zvela
