// float32 one-row products: c = v * X with X in the vector-matrix layout.
#include <cstring>
#include <utility>

#include "log.h"
#include "ops/arm/kernel_zblas/gemm/f32/sgemm_kernel.h"
#include "ops/arm/neon.h"

// Hot helpers are inlined into every kernel that uses them.
#define ZG_INLINE inline __attribute__((__always_inline__))
// Loops over a block's columns are written out: one indexed by a variable would keep the
// accumulators in memory.
#define ZG_UNROLL _Pragma("GCC unroll 8")

namespace zvela {
namespace {

ZG_INLINE bool nonzero_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u != 0;
}

// Bias, alpha, old output (beta), activation: the one-row kernels' epilogue on one output.
ZG_INLINE float epilogue(float s, const float* bias, float alpha, float beta, float old,
                         uint8_t act, float slope) {
    if (bias) s = s + *bias;
    if (nonzero_bits(alpha)) s = s * alpha;
    if (nonzero_bits(beta)) s = s * beta + old;
    float32x4_t v = vdupq_n_f32(s);
    if (act == kGemmActRelu) v = vmaxq_f32(v, vdupq_n_f32(0.0f));
    if (act == kGemmActLeakyRelu) v = vmaxq_f32(v, vmulq_n_f32(v, slope));
    return vgetq_lane_f32(v, 0);
}

// acc[i] += vv * panel column i's four values, for every column: written out per column, so the
// accumulators stay in registers (a rolled column loop keeps them on the stack).
template <size_t... I>
ZG_INLINE void group_step(float32x4_t* acc, float32x4_t vv, const float* xg,
                          std::index_sequence<I...>) {
    ((acc[I] = vfmaq_f32(acc[I], vv, vld1q_f32(xg + 4 * I))), ...);
}

// W outputs from one W-wide panel: lane t of column i's accumulator sums the steps 4g + t, the
// lanes are added as (l0 + l1) + (l2 + l3), then the last K mod 4 steps follow one by one.
template <int W>
ZG_INLINE void block(int32_t K, const float* v, const float* x, float* c, const float* bias,
                     int32_t bias_layout, uint8_t act, float alpha, float beta, float slope) {
    const int32_t groups = K / 4;
    float32x4_t acc[W];
    ZG_UNROLL
    for (int i = 0; i < W; ++i) acc[i] = vdupq_n_f32(0.0f);
    const float* xg = x;
    for (int32_t g = 0; g < groups; ++g, xg += 4 * W) {
        const float* vg = v + 4 * int64_t(g);
        __builtin_prefetch(vg + 16, 0, 3);
        group_step(acc, vld1q_f32(vg), xg, std::make_index_sequence<W>());
    }
    float s[W];
    ZG_UNROLL
    for (int i = 0; i < W; ++i)
        s[i] = (vgetq_lane_f32(acc[i], 0) + vgetq_lane_f32(acc[i], 1)) +
               (vgetq_lane_f32(acc[i], 2) + vgetq_lane_f32(acc[i], 3));
    for (int32_t k = 4 * groups; k < K; ++k, xg += W) {
        ZG_UNROLL
        for (int i = 0; i < W; ++i) s[i] = __builtin_fmaf(v[k], xg[i], s[i]);
    }
    ZG_UNROLL
    for (int i = 0; i < W; ++i) {
        const float* b = bias ? (bias_layout == kBiasPerRow ? bias : bias + i) : nullptr;
        c[i] = epilogue(s[i], b, alpha, beta, nonzero_bits(beta) ? c[i] : 0.0f, act, slope);
    }
}

// The last single column: one fused chain in step order.
ZG_INLINE void column(int32_t K, const float* v, const float* x, float* c, const float* bias,
                      uint8_t act, float alpha, float beta, float slope) {
    float s = 0.0f;
    for (int32_t k = 0; k < K; ++k) s = __builtin_fmaf(v[k], x[k], s);
    c[0] = epilogue(s, bias, alpha, beta, nonzero_bits(beta) ? c[0] : 0.0f, act, slope);
}

}  // namespace

#define ZV_SGEVM_BLOCK(name, w)                                                                    \
    void name(int32_t K, const float* v, const float* panel, float* c, int32_t, int32_t, int32_t,  \
              const float* bias, int32_t bias_layout, uint8_t act, float alpha, float beta, float, \
              float slope) {                                                                       \
        block<w>(K, v, panel, c, bias, bias_layout, act, alpha, beta, slope);                      \
    }
ZV_SGEVM_BLOCK(sgevm_tile_1x8, 8)
ZV_SGEVM_BLOCK(sgevm_tile_1x4, 4)
ZV_SGEVM_BLOCK(sgevm_tile_1x2, 2)
#undef ZV_SGEVM_BLOCK

void sgevm_column(int32_t K, const float* v, const float* panel, float* c, int32_t, int32_t,
                  int32_t, const float* bias, int32_t, uint8_t act, float alpha, float beta, float,
                  float slope) {
    column(K, v, panel, c, bias, act, alpha, beta, slope);
}

void sgevm_tile_1x1(int32_t K, const float* v, const float* panel, float* c, int32_t ldc,
                    int32_t stage, int32_t quant_type, const float* bias, int32_t bias_layout,
                    uint8_t act, float alpha, float beta, float scale, float slope) {
    sgemm_tile_1x1(K, v, panel, c, ldc * int32_t(sizeof(float)), stage, quant_type, bias,
                   bias_layout, act, alpha, beta, scale, slope);
}

const SgevmTile kSgevmTiles[] = {
#define ZV_SGEVM_TILE(name, w) {#name, w, &name},
#include "ops/arm/kernel_zblas/gemm/f32/sgevm_tiles.def"
#undef ZV_SGEVM_TILE
};
const int kSgevmTileCount = sizeof(kSgevmTiles) / sizeof(kSgevmTiles[0]);

int32_t zdnn_gevm_1x12() {
    ZV_ERROR("NOT SUPPORT");
    return -1;
}

void sgevm_8x8_helper(int32_t M, int32_t N, int32_t K, const float* v, const float* X, float* c,
                      int32_t ldc, int32_t stage, int32_t quant_type, const float* bias,
                      int32_t bias_layout, uint8_t act, float alpha, float beta, float scale,
                      float slope) {
    if (M != 1) ZV_ERROR("M is {}", M);
    // A bias layout other than per row or per column adds no bias, as in the blocked driver.
    if (bias_layout != kBiasPerRow && bias_layout != kBiasPerColumn) bias = nullptr;
    auto block_bias = [&](int32_t j) {
        return bias && bias_layout == kBiasPerColumn ? bias + j : bias;
    };
    // The widest block as often as it fits, then each narrower one at most once.
    int32_t j = 0;
    for (int t = 0; t < kSgevmTileCount; ++t) {
        const SgevmTile& b = kSgevmTiles[t];
        const int32_t runs = t == 0 ? (N - j) / b.cols : int32_t(j + b.cols <= N);
        for (int32_t r = 0; r < runs; ++r, j += b.cols)
            b.fn(K, v, X + int64_t(j) * K, c + j, ldc, stage, quant_type, block_bias(j),
                 bias_layout, act, alpha, beta, scale, slope);
    }
}

}  // namespace zvela
