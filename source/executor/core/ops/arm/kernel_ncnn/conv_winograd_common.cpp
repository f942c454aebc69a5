/*
 * Holds the steps around the products of the Winograd kernels: checking the memory they will
 * touch, padding the image, and moving tiles into and out of the transformed domain. weight_view
 * reduces a tensor to byte steps, which check_weight compares with what a kernel will read. The
 * padded planes from border_input feed transform_input63. transform_output1 turns products into
 * whole 6 x 6 tiles, and crop_planes1 cuts such planes down when the output is not a whole number
 * of tiles. Nothing is kept between calls; the buffers and the Plan belong to the caller.
 */
#include "ops/arm/kernel_ncnn/conv_winograd_common.h"

#include <cmath>
#include <cstring>

#include "border.h"
#include "log.h"
#include "zvela_asr.h"

namespace zvela {
namespace wino {

int check_scratch(const char* kernel, const uint8_t* scratch, uint64_t have, uint64_t need) {
    // A plan without tiles or output channels keeps need at 0, so a null scratch passes here.
    if (need == 0) return 0;
    if (!scratch || have < need) {
        SPDLOG_CRITICAL(
            "Conv: {} needs {} scratch bytes after the padded image, the workspace "
            "leaves {}",
            kernel, need, scratch ? have : 0);
        return ZVELA_BAD_ARGUMENT;
    }
    return 0;
}

// A null tensor gives an empty view whose null base check_weight rejects, unless zero channels are
// asked for.
WeightView weight_view(const Tensor* w) {
    WeightView v;
    if (!w) return v;
    const uint64_t es = stored_element_bytes(w);
    const uint32_t* d = w->shape.dims;
    v.base = static_cast<const uint8_t*>(w->data);
    if (w->shape.rank == 4) {
        v.channels = d[1];
        v.rows = d[2];
        v.row_bytes = uint64_t(d[3]) * es;
        // aligned_cstep counts elements, hence the factor es. Only channels are padded; rows
        // inside a channel stay dense.
        v.cstep_bytes = aligned_cstep(d[2], d[3], es) * es;
    } else {
        v.channels = d[0];
        v.rows = d[1];
        v.row_bytes = uint64_t(d[2]) * es;
        v.cstep_bytes = mul_sat(d[1], d[2], es);
    }
    return v;
}

int check_weight(const char* kernel, const WeightView& v, uint64_t channels, uint64_t rows,
                 uint64_t row_floats) {
    if (channels == 0) return 0;
    // The product saturates, so an oversized row_floats cannot wrap to a small value and pass.
    if (!v.base || v.channels < channels || v.rows < rows ||
        v.row_bytes < mul_sat(row_floats, sizeof(float))) {
        ZV_ERROR(
            "Conv: {} reads {} weight channels of {} rows of {} floats; the weight view holds "
            "{} channels of {} rows of {} bytes",
            kernel, channels, rows, row_floats, v.channels, v.rows, v.row_bytes);
        return ZVELA_BAD_ARGUMENT;
    }
    return 0;
}

void border_input(const Tensor* input, uint8_t* dst, int64_t Hb, int64_t Wb) {
    Tensor bordered = *input;
    bordered.data = dst;
    const int32_t bottom = int32_t(Hb - int64_t(input->shape.dims[2]));
    const int32_t right = int32_t(Wb - int64_t(input->shape.dims[3]));
    copy_make_border(input, &bordered, 0, bottom, 0, right, kBorderConstant, 0.0f);
}

void transform_input63(const float* bordered, int64_t cin, int64_t Wb, const Grid& g,
                       float* transformed) {
    transform_input<8>(
        bordered, cin, Wb, g, [](auto& r, auto& o) { f63(r, o); }, transformed);
}

namespace {

// First pass of the output transform over four columns of a tile at once.
inline void e63(const float32x4_t (&r)[8], float32x4_t (&o)[6]) {
    // Even outputs are built from the pair sums and odd ones from the differences; r[0] enters
    // only o[0] and r[7] only o[5]. Factors of two are written as repeated additions.
    const float32x4_t s12 = vaddq_f32(r[1], r[2]), d12 = vsubq_f32(r[1], r[2]);
    const float32x4_t s34 = vaddq_f32(r[3], r[4]), d34 = vsubq_f32(r[3], r[4]);
    const float32x4_t s56 = vaddq_f32(r[5], r[6]), d56 = vsubq_f32(r[5], r[6]);
    o[0] = vfmaq_n_f32(vaddq_f32(vaddq_f32(r[0], s12), s34), s56, 32.0f);
    o[1] = vfmaq_n_f32(vaddq_f32(vaddq_f32(d12, d34), d34), d56, 16.0f);
    o[2] = vfmaq_n_f32(vfmaq_n_f32(s12, s34, 4.0f), s56, 8.0f);
    o[3] = vfmaq_n_f32(vfmaq_n_f32(d12, d34, 8.0f), d56, 4.0f);
    o[4] = vaddq_f32(vaddq_f32(vfmaq_n_f32(s12, s34, 16.0f), s56), s56);
    o[5] = vaddq_f32(vfmaq_n_f32(vaddq_f32(r[7], d12), d34, 32.0f), d56);
}

// Second pass on one row of the first pass, the bias entering first.
inline void o63(const float (&r)[8], float beta, float (&o)[6]) {
    // Same coefficients as e63, but beta joins each of the six sums exactly once with weight 1.
    // Added before the first pass, it would be scaled by the coefficients. The order of additions
    // decides the rounding.
    const float s12 = r[1] + r[2], d12 = r[1] - r[2];
    const float s34 = r[3] + r[4], d34 = r[3] - r[4];
    const float s56 = r[5] + r[6], d56 = r[5] - r[6];
    o[0] = std::fma(s56, 32.0f, ((beta + r[0]) + s12) + s34);
    o[1] = std::fma(d56, 16.0f, ((d12 + beta) + d34) + d34);
    o[2] = std::fma(s56, 8.0f, std::fma(s34, 4.0f, s12 + beta));
    o[3] = std::fma(d56, 4.0f, std::fma(d34, 8.0f, d12 + beta));
    o[4] = (std::fma(s34, 16.0f, s12 + beta) + s56) + s56;
    o[5] = std::fma(d34, 32.0f, (beta + r[7]) + d12) + d56;
}

}  // namespace

void transform_output1(const float* products, const Plan& p, const float* bias, float* out,
                       int64_t ow, int64_t ostep) {
    constexpr int64_t kP = 64;
    const int64_t tiles = p.g.tiles;
    for (int64_t n = 0; n < p.cout; ++n) {
        const float* src = products + n * kP * tiles;
        const float beta = bias ? bias[n] : 0.0f;
        float* dst = out + n * ostep;
        for (int64_t i = 0; i < p.g.th; ++i)
            for (int64_t j = 0; j < p.g.tw; ++j) {
                const int64_t t = i * p.g.tw + j;
                float s[6][8];
#pragma GCC unroll 8
                // Each half h handles four values of a = 4h + l, one per lane, and e63 combines
                // the eight b of each.
                for (int h = 0; h < 2; ++h) {
                    float32x4_t r[8], o[6];
#pragma GCC unroll 8
                    for (int b = 0; b < 8; ++b) {
                        float lanes[4];
#pragma GCC unroll 8
                        // Neighbouring positions lie `tiles` floats apart, so lanes are gathered
                        // one by one. For h = 1, l = 2, b = 3 the position is 8 x 6 + 3 = 51, read
                        // at 51 x tiles + t.
                        for (int l = 0; l < 4; ++l)
                            lanes[l] = src[(8 * (4 * h + l) + b) * tiles + t];
                        r[b] = vld1q_f32(lanes);
                    }
                    e63(r, o);
#pragma GCC unroll 8
                    for (int k = 0; k < 6; ++k) {
                        float lanes[4];
                        vst1q_f32(lanes, o[k]);
#pragma GCC unroll 8
                        for (int l = 0; l < 4; ++l) s[k][4 * h + l] = lanes[l];
                    }
                }
#pragma GCC unroll 8
                for (int k = 0; k < 6; ++k) {
                    float o[6];
                    o63(s[k], beta, o);
                    // Whole tiles are written even past the real output: with outw = 8 there are
                    // two tiles per row and columns 0 to 11 are stored, so `out` needs room for Ha
                    // x Wa.
                    float* row = dst + (6 * i + k) * ow + 6 * j;
#pragma GCC unroll 8
                    for (int c = 0; c < 6; ++c) row[c] = o[c];
                }
            }
    }
}

// Source rows advance by Wa and output rows by outw: with outw = 8 and Wa = 12, the last four
// floats of each row are dropped.
void crop_planes1(const float* bordered, int64_t plane, const Plan& p, float* out, int64_t ostep) {
    for (int64_t n = 0; n < p.cout; ++n)
        for (int64_t y = 0; y < p.outh; ++y)
            std::memcpy(out + n * ostep + y * p.outw, bordered + n * plane + y * p.g.Wa,
                        size_t(p.outw) * sizeof(float));
}

}  // namespace wino
}  // namespace zvela
