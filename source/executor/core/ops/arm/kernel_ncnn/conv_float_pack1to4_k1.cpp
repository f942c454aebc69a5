// 1x1 convolutions from element pack 1 to pack 4, stride 1 and 2: the input copied into dense
// planes, the product formed as one dense plane per single output channel, then interleaved into
// the output's packs; and the two layout conversions they go through.
//
// Scratch, from the kernel scratch pointer: the dense input (Cin planes of H x W floats, rounded
// up to 16 bytes), then the product (4 G_out planes of outH x outW floats). The interleave writes
// the output directly: an element-pack-4 plane of 16-byte elements has the same step dense or
// channel-aligned.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "channel_layout.h"
#include "layout_helpers.h"
#include "ops/arm/kernel_ncnn/conv_float_pack1.h"
#include "ops/arm/neon.h"

namespace zvela {
namespace {

// Lanes 0..3 of w against x0..x3.
#define ZV_FMA_LANES(acc, w, x0, x1, x2, x3) \
    acc = vfmaq_laneq_f32(acc, x0, w, 0);    \
    acc = vfmaq_laneq_f32(acc, x1, w, 1);    \
    acc = vfmaq_laneq_f32(acc, x2, w, 2);    \
    acc = vfmaq_laneq_f32(acc, x3, w, 3)

struct Product {
    const float* in;    // Cin dense planes
    int64_t in_plane;   // floats per input plane
    const float* w;     // [n][Cin]
    const float* bias;  // null: zeros
    float* out;         // n dense planes
    int64_t out_plane;  // floats per product plane
    int32_t cin, n;
};

// The NO product planes from output o0 on, started at their bias.
template <int NO>
void start_planes(const Product& p, int32_t o0, float** o) {
    for (int k = 0; k < NO; ++k) {
        o[k] = p.out + (o0 + k) * p.out_plane;
        fill_f32(o[k], int32_t(p.out_plane), p.bias ? p.bias[o0 + k] : 0.0f);
    }
}

// Positions from e on, one at a time: NO outputs from o0 on take inputs c to c + NI - 1.
template <int NO, int NI>
void product_tail(const Product& p, float* const* o, int32_t o0, int32_t c, int64_t e) {
    const float* x = p.in + c * p.in_plane;
    for (; e < p.out_plane; ++e)
        for (int k = 0; k < NO; ++k) {
            float s = o[k][e];
            for (int m = 0; m < NI; ++m)
                s = std::fma(x[m * p.in_plane + e], p.w[int64_t(o0 + k) * p.cin + c + m], s);
            o[k][e] = s;
        }
}

// Inputs from c on, each alone, into NO outputs from o0 on: V vectors of positions per step,
// then one position at a time.
template <int NO, int V>
void product_single_inputs(const Product& p, float* const* o, int32_t o0, int32_t c) {
    const int64_t size = p.out_plane;
    for (; c < p.cin; ++c) {
        const float* x = p.in + c * p.in_plane;
        for (int k = 0; k < NO; ++k) {
            const float wk = p.w[int64_t(o0 + k) * p.cin + c];
            int64_t e = 0;
            for (; e + 4 * V <= size; e += 4 * V)
#pragma GCC unroll 2
                for (int v = 0; v < V; ++v)
                    vst1q_f32(o[k] + e + 4 * v, vfmaq_n_f32(vld1q_f32(o[k] + e + 4 * v),
                                                            vld1q_f32(x + e + 4 * v), wk));
            for (; e < size; ++e) o[k][e] = std::fma(x[e], wk, o[k][e]);
        }
    }
}

// Stride 1: outputs in blocks of 8 over input blocks of 8 (4 positions per step), then a block of
// 4 over input blocks of 4 (8 positions per step); remaining inputs alone. Every output adds its
// inputs in ascending order.
void product_k1s1(const Product& p) {
    const int64_t size = p.out_plane;
    const int32_t cin = p.cin;
    int32_t o0 = 0;
    for (; o0 + 8 <= p.n; o0 += 8) {
        float* o[8];
        start_planes<8>(p, o0, o);
        int32_t c = 0;
        for (; c + 8 <= cin; c += 8) {
            float32x4_t wl[8], wh[8];
            for (int k = 0; k < 8; ++k) {
                wl[k] = vld1q_f32(p.w + int64_t(o0 + k) * cin + c);
                wh[k] = vld1q_f32(p.w + int64_t(o0 + k) * cin + c + 4);
            }
            const float* x = p.in + c * p.in_plane;
            int64_t e = 0;
            for (; e + 4 <= size; e += 4) {
                float32x4_t xv[8];
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k) xv[k] = vld1q_f32(x + k * p.in_plane + e);
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k) {
                    float32x4_t a = vld1q_f32(o[k] + e);
                    ZV_FMA_LANES(a, wl[k], xv[0], xv[1], xv[2], xv[3]);
                    ZV_FMA_LANES(a, wh[k], xv[4], xv[5], xv[6], xv[7]);
                    vst1q_f32(o[k] + e, a);
                }
            }
            product_tail<8, 8>(p, o, o0, c, e);
        }
        product_single_inputs<8, 1>(p, o, o0, c);
    }
    if (o0 + 4 <= p.n) {
        float* o[4];
        start_planes<4>(p, o0, o);
        int32_t c = 0;
        for (; c + 4 <= cin; c += 4) {
            float32x4_t wv[4];
            for (int k = 0; k < 4; ++k) wv[k] = vld1q_f32(p.w + int64_t(o0 + k) * cin + c);
            const float* x = p.in + c * p.in_plane;
            int64_t e = 0;
            for (; e + 8 <= size; e += 8) {
                float32x4_t xl[4], xh[4];
#pragma GCC unroll 4
                for (int m = 0; m < 4; ++m) {
                    xl[m] = vld1q_f32(x + m * p.in_plane + e);
                    xh[m] = vld1q_f32(x + m * p.in_plane + e + 4);
                }
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) {
                    float32x4_t a = vld1q_f32(o[k] + e), b = vld1q_f32(o[k] + e + 4);
                    ZV_FMA_LANES(a, wv[k], xl[0], xl[1], xl[2], xl[3]);
                    ZV_FMA_LANES(b, wv[k], xh[0], xh[1], xh[2], xh[3]);
                    vst1q_f32(o[k] + e, a);
                    vst1q_f32(o[k] + e + 4, b);
                }
            }
            product_tail<4, 4>(p, o, o0, c, e);
        }
        product_single_inputs<4, 2>(p, o, o0, c);
    }
}

// Stride 2: one block of 4 outputs per output pack, input blocks of 4 then single inputs, 8
// output columns per step from input row 2i.
void product_k1s2(const Product& p, int32_t W, int32_t outH, int32_t outW) {
    const int32_t cin = p.cin;
    // 8 columns read input columns 2j to 2j + 15: only while those lie in the row.
    auto wide = [&](int32_t j) { return j + 8 <= outW && 2 * (j + 8) <= W; };
    for (int32_t o0 = 0; o0 + 4 <= p.n; o0 += 4) {
        float* o[4];
        start_planes<4>(p, o0, o);
        int32_t c = 0;
        for (; c + 4 <= cin; c += 4) {
            float32x4_t wv[4];
            for (int k = 0; k < 4; ++k) wv[k] = vld1q_f32(p.w + int64_t(o0 + k) * cin + c);
            const float* x = p.in + c * p.in_plane;
            for (int32_t i = 0; i < outH; ++i) {
                const float* r = x + int64_t(2) * i * W;
                const int64_t ob = int64_t(i) * outW;
                int32_t j = 0;
                for (; wide(j); j += 8) {
                    float32x4_t xl[4], xh[4];
#pragma GCC unroll 4
                    for (int m = 0; m < 4; ++m) {
                        xl[m] = vld2q_f32(r + m * p.in_plane + 2 * j).val[0];
                        xh[m] = vld2q_f32(r + m * p.in_plane + 2 * j + 8).val[0];
                    }
#pragma GCC unroll 4
                    for (int k = 0; k < 4; ++k) {
                        float* q = o[k] + ob + j;
                        float32x4_t a = vld1q_f32(q), b = vld1q_f32(q + 4);
                        ZV_FMA_LANES(a, wv[k], xl[0], xl[1], xl[2], xl[3]);
                        ZV_FMA_LANES(b, wv[k], xh[0], xh[1], xh[2], xh[3]);
                        vst1q_f32(q, a);
                        vst1q_f32(q + 4, b);
                    }
                }
                for (; j < outW; ++j)
                    for (int k = 0; k < 4; ++k) {
                        float s = o[k][ob + j];
                        for (int m = 0; m < 4; ++m)
                            s = std::fma(r[m * p.in_plane + 2 * j],
                                         p.w[int64_t(o0 + k) * cin + c + m], s);
                        o[k][ob + j] = s;
                    }
            }
        }
        for (; c < cin; ++c) {
            const float* x = p.in + c * p.in_plane;
            for (int k = 0; k < 4; ++k) {
                const float wk = p.w[int64_t(o0 + k) * cin + c];
                for (int32_t i = 0; i < outH; ++i) {
                    const float* r = x + int64_t(2) * i * W;
                    float* q = o[k] + int64_t(i) * outW;
                    int32_t j = 0;
                    for (; wide(j); j += 8) {
                        vst1q_f32(q + j,
                                  vfmaq_n_f32(vld1q_f32(q + j), vld2q_f32(r + 2 * j).val[0], wk));
                        vst1q_f32(q + j + 4, vfmaq_n_f32(vld1q_f32(q + j + 4),
                                                         vld2q_f32(r + 2 * j + 8).val[0], wk));
                    }
                    for (; j < outW; ++j) q[j] = std::fma(r[2 * j], wk, q[j]);
                }
            }
        }
    }
}

#undef ZV_FMA_LANES

// Dense input at the scratch start (a dense input is read where it lies); answers the product's
// start.
const float* dense_input(const Tensor* in, uint8_t* scratch, uint8_t** product) {
    if (!in->aligned) {
        *product = scratch;
        return static_cast<const float*>(in->data);
    }
    Tensor dense = *in;
    dense.data = scratch;
    dense.aligned = 0;
    convert_aligned_layout(in, &dense);
    const uint64_t bytes = uint64_t(in->shape.dims[1]) * in->shape.dims[2] * in->shape.dims[3] * 4;
    *product = scratch + align_size(bytes, 16);
    return reinterpret_cast<const float*>(scratch);
}

// The product planes interleaved into the output's packs.
void interleave_into(const Tensor* out, float* product, int32_t n) {
    Tensor view = *out;
    view.shape.dims[1] = uint32_t(n);
    view.pack = 1;
    view.elem_size = 4;
    view.aligned = 0;
    view.data = product;
    Tensor dst = *out;
    convert_packing_pack1to4(&view, &dst);
}

void k1(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias,
        void* scratch, bool stride2) {
    uint8_t* product;
    const float* x = dense_input(in, static_cast<uint8_t*>(scratch), &product);
    const int32_t n = 4 * int32_t(out->shape.dims[1]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    const Product p{x,
                    int64_t(in->shape.dims[2]) * in->shape.dims[3],
                    static_cast<const float*>(weight->data),
                    bias ? static_cast<const float*>(bias->data) : nullptr,
                    reinterpret_cast<float*>(product),
                    int64_t(outH) * outW,
                    int32_t(in->shape.dims[1]),
                    n};
    if (stride2)
        product_k1s2(p, int32_t(in->shape.dims[3]), outH, outW);
    else
        product_k1s1(p);
    interleave_into(out, reinterpret_cast<float*>(product), n);
}

}  // namespace

void conv_pack1to4_k1s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias, void* scratch) {
    k1(in, out, weight, bias, scratch, false);
}

void conv_pack1to4_k1s2(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const Tensor* bias, void* scratch) {
    k1(in, out, weight, bias, scratch, true);
}

void convert_packing_pack1to4(const Tensor* src, Tensor* dst) {
    const uint64_t size = uint64_t(src->shape.dims[2]) * src->shape.dims[3];
    const uint64_t es = src->elem_size;
    const uint64_t src_step = src->aligned ? (es ? align_size(size * es, 16) / es : 0) : size;
    const uint64_t dst_step = aligned_cstep(dst->shape.dims[3], dst->shape.dims[2], dst->elem_size);
    interleave_pack1to4(static_cast<const float*>(src->data), src_step,
                        static_cast<float*>(dst->data), dst_step * 4, dst->shape.dims[1], size);
}

void convert_aligned_layout(const Tensor* src, Tensor* dst) {
    dst->shape = src->shape;
    dst->elem_size = src->elem_size;
    dst->pack = src->pack;
    const uint64_t C = src->shape.dims[1], H = src->shape.dims[2], W = src->shape.dims[3];
    const uint64_t es = src->elem_size, plane = W * H * es;
    const uint64_t step = aligned_cstep(H, W, es) * es;
    if (src->aligned == 1 && dst->aligned == 0) {
        copy_planes(dst->data, plane, src->data, step, C, plane);
    } else if (src->aligned == 0 && dst->aligned == 1) {
        std::memset(dst->data, 0, C * step);
        copy_planes(dst->data, step, src->data, plane, C, plane);
    } else {
        std::printf("error, please check graph!\n");
    }
}

}  // namespace zvela
