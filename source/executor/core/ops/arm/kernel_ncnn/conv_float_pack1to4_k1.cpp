// 1x1 convolutions from element pack 1 to pack 4, stride 1 and 2: every output's sum kept in
// registers over all inputs and stored once, four outputs' vectors transposed into their pack-4
// elements; and the two layout conversions.
//
// Stride 1 reads the input where it lies (dense or channel-aligned planes). Stride 2 gathers the
// even columns of the even rows into Cin dense planes of outH x outW floats at the kernel scratch
// pointer. The sums go to the output directly: an element-pack-4 plane of 16-byte elements has
// the same step dense or channel-aligned.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "channel_layout.h"
#include "layout_helpers.h"
#include "ops/arm/kernel_ncnn/conv_float_pack1.h"
#include "ops/arm/neon.h"

namespace zvela {
namespace {

struct Product {
    const float* in;    // Cin planes
    int64_t in_plane;   // floats between input planes
    const float* w;     // [n][Cin]
    const float* bias;  // null: zeros
    float* out;         // n / 4 element-pack-4 planes
    int64_t out_step;   // floats per output plane
    int64_t size;       // positions per plane
    int32_t cin, n;
};

// Input M of a block of four into every sum: outputs outer would queue each output's dependent
// chain behind the last one; inputs outer gives NO x V independent multiply-adds per input.
template <int M, int NO, int V>
inline void add_input(float32x4_t (&acc)[NO][V], const float* x, const float32x4_t* wv) {
    float32x4_t xv[V];
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) xv[v] = vld1q_f32(x + 4 * v);
#pragma GCC unroll 8
    for (int k = 0; k < NO; ++k)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) acc[k][v] = vfmaq_laneq_f32(acc[k][v], xv[v], wv[k], M);
}

// NO outputs from o0 on at the 4 V positions from j (the output plane of outputs o0 + 4g ..
// o0 + 4g + 3 at o + g x out_step): the sums stay in registers from the bias through every
// input in ascending order, and are stored once. Kept out of line: its input loop is the one the
// device-cycle list measures.
template <int NO, int V>
__attribute__((noinline)) void k1_to4_step(const Product& p, int32_t o0, float* o, int64_t j) {
    const int32_t cin = p.cin;
    const int64_t step = p.in_plane;
    const float* w = p.w + int64_t(o0) * cin;
    float32x4_t acc[NO][V];
#pragma GCC unroll 8
    for (int k = 0; k < NO; ++k)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) acc[k][v] = vdupq_n_f32(p.bias ? p.bias[o0 + k] : 0.0f);
    const float* xc = p.in + j;
    int32_t c = 0;
    for (; c + 4 <= cin; c += 4, xc += 4 * step) {
        float32x4_t wv[NO];
#pragma GCC unroll 8
        for (int k = 0; k < NO; ++k) wv[k] = vld1q_f32(w + int64_t(k) * cin + c);
        add_input<0, NO, V>(acc, xc, wv);
        add_input<1, NO, V>(acc, xc + step, wv);
        add_input<2, NO, V>(acc, xc + 2 * step, wv);
        add_input<3, NO, V>(acc, xc + 3 * step, wv);
    }
    for (; c < cin; ++c, xc += step) {
        float32x4_t xv[V];
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) xv[v] = vld1q_f32(xc + 4 * v);
#pragma GCC unroll 8
        for (int k = 0; k < NO; ++k)
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v)
                acc[k][v] = vfmaq_n_f32(acc[k][v], xv[v], w[int64_t(k) * cin + c]);
    }
#pragma GCC unroll 2
    for (int g = 0; g < NO / 4; ++g)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v)
            store_pack4(o + g * p.out_step + 4 * (j + 4 * v), acc[4 * g][v], acc[4 * g + 1][v],
                        acc[4 * g + 2][v], acc[4 * g + 3][v]);
}

// NO outputs from o0 on over every position: V vectors per step, then one vector, then one
// position at a time, each the same ascending chain of fused multiply-adds.
template <int NO, int V>
void k1_outputs(const Product& p, int32_t o0) {
    float* o = p.out + o0 / 4 * p.out_step;
    int64_t j = 0;
    for (; j + 4 * V <= p.size; j += 4 * V) k1_to4_step<NO, V>(p, o0, o, j);
    if (V > 1)
        for (; j + 4 <= p.size; j += 4) k1_to4_step<NO, 1>(p, o0, o, j);
    for (; j < p.size; ++j)
        for (int k = 0; k < NO; ++k) {
            const float* w = p.w + int64_t(o0 + k) * p.cin;
            float s = p.bias ? p.bias[o0 + k] : 0.0f;
            for (int32_t c = 0; c < p.cin; ++c) s = std::fma(p.in[c * p.in_plane + j], w[c], s);
            o[k / 4 * p.out_step + 4 * j + k % 4] = s;
        }
}

// Outputs per block: 8 outputs at 8 positions hold 16 sums and 8 weight vectors, which a
// 16-register file cannot; there blocks of 4 at 8 positions take their place.
#if defined(__aarch64__) || defined(__AVX512VL__)
constexpr int kBlockOutputs = 8;
#else
constexpr int kBlockOutputs = 4;
#endif

// Every output: its bias, then its inputs in ascending order, one fused multiply-add each.
void product_k1(const Product& p) {
    int32_t o0 = 0;
    if constexpr (kBlockOutputs == 8)
        for (; o0 + 8 <= p.n; o0 += 8) k1_outputs<8, 2>(p, o0);
    for (; o0 + 4 <= p.n; o0 += 4) k1_outputs<4, kBlockOutputs == 8 ? 4 : 2>(p, o0);
}

// Stride 2 reads only the even columns of the even rows: they are gathered once into dense
// planes of outH x outW at dst, so the product runs as stride 1 and no output block unzips
// them again.
void gather_even(const float* src, int64_t src_step, int32_t C, int32_t W, int32_t outH,
                 int32_t outW, float* dst) {
    for (int32_t c = 0; c < C; ++c)
        for (int32_t i = 0; i < outH; ++i) {
            const float* r = src + c * src_step + int64_t(2) * i * W;
            float* d = dst + (int64_t(c) * outH + i) * outW;
            int32_t j = 0;
            for (; j + 4 <= outW && 2 * (j + 4) <= W; j += 4)
                vst1q_f32(d + j, vuzp1q_f32(vld1q_f32(r + 2 * j), vld1q_f32(r + 2 * j + 4)));
            for (; j < outW; ++j) d[j] = r[2 * j];
        }
}

void k1(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias,
        void* scratch, bool stride2) {
    const int32_t C = int32_t(in->shape.dims[1]), H = int32_t(in->shape.dims[2]),
                  W = int32_t(in->shape.dims[3]);
    const int32_t outH = int32_t(out->shape.dims[2]), outW = int32_t(out->shape.dims[3]);
    // Channel-aligned planes are read in place: the product reads H x W floats of each.
    const int64_t in_step =
        in->aligned ? int64_t(aligned_cstep(uint64_t(W), uint64_t(H), 4)) : int64_t(H) * W;
    const float* x = static_cast<const float*>(in->data);
    int64_t x_plane = in_step;
    if (stride2) {
        float* even = static_cast<float*>(scratch);
        gather_even(x, in_step, C, W, outH, outW, even);
        x = even;
        x_plane = int64_t(outH) * outW;
    }
    const Product p{x,
                    x_plane,
                    static_cast<const float*>(weight->data),
                    bias ? static_cast<const float*>(bias->data) : nullptr,
                    static_cast<float*>(out->data),
                    int64_t(aligned_cstep(uint64_t(outW), uint64_t(outH), 16)) * 4,
                    int64_t(outH) * outW,
                    C,
                    4 * int32_t(out->shape.dims[1])};
    product_k1(p);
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
