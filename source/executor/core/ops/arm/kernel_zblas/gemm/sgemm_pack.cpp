// float32 panel packers. Offsets are formed in 64 bits: a packed operand may pass 2 GiB.
#include "ops/arm/kernel_zblas/gemm/sgemm_pack.h"

#include <cstring>
#include <type_traits>

#include "ops/arm/neon.h"

namespace zvela {
namespace {

// Source of one panel seen through X(i, k): step k of panel index i.
struct RowSource {  // X(i, k) = s[i * ld + k]
    const float* s;
    int64_t ld;
    const float* at(int32_t i, int32_t k) const { return s + i * ld + k; }
};
struct ColSource {  // X(i, k) = s[k * ld + i]
    const float* s;
    int64_t ld;
    const float* at(int32_t i, int32_t k) const { return s + int64_t(k) * ld + i; }
};

// 4 x 4 transpose in registers: lane interleave of 32-bit pairs, then of 64-bit halves.
ZV_INLINE void transpose4(float32x4_t& r0, float32x4_t& r1, float32x4_t& r2, float32x4_t& r3) {
    const float32x4x2_t t01 = vtrnq_f32(r0, r1), t23 = vtrnq_f32(r2, r3);
    r0 = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
    r1 = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
    r2 = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
    r3 = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
}

// Four steps k0 .. k0+3 of a row-sourced panel of width w (a multiple of 4), k-major.
ZV_INLINE void rows_group_kmajor(const RowSource& x, int32_t w, int32_t k0, float* d) {
    for (int32_t i = 0; i < w; i += 4) {
        float32x4_t r0 = vld1q_f32(x.at(i, k0)), r1 = vld1q_f32(x.at(i + 1, k0)),
                    r2 = vld1q_f32(x.at(i + 2, k0)), r3 = vld1q_f32(x.at(i + 3, k0));
        transpose4(r0, r1, r2, r3);
        vst1q_f32(d + 0 * w + i, r0);
        vst1q_f32(d + 1 * w + i, r1);
        vst1q_f32(d + 2 * w + i, r2);
        vst1q_f32(d + 3 * w + i, r3);
    }
}

// Four steps of a column-sourced panel of width w (a multiple of 4), per panel index its four
// steps.
ZV_INLINE void cols_group_grouped(const ColSource& x, int32_t w, int32_t k0, float* d) {
    for (int32_t i = 0; i < w; i += 4) {
        float32x4_t r0 = vld1q_f32(x.at(i, k0)), r1 = vld1q_f32(x.at(i, k0 + 1)),
                    r2 = vld1q_f32(x.at(i, k0 + 2)), r3 = vld1q_f32(x.at(i, k0 + 3));
        transpose4(r0, r1, r2, r3);
        vst1q_f32(d + 4 * i + 0, r0);
        vst1q_f32(d + 4 * i + 4, r1);
        vst1q_f32(d + 4 * i + 8, r2);
        vst1q_f32(d + 4 * i + 12, r3);
    }
}

template <class Src>
void pack_panel(const Src& x, int32_t w, int32_t K, int32_t flag, float* d) {
    const int32_t K4 = K & ~3;
    for (int32_t k0 = 0; k0 < K4; k0 += 4, d += 4 * w) {
        if (flag != kVectorMatrixLayout) {
            if constexpr (std::is_same<Src, RowSource>::value) {
                if (w >= 4) {
                    rows_group_kmajor(x, w, k0, d);
                    continue;
                }
            } else {
                if (w >= 4) {
                    for (int t = 0; t < 4; ++t) std::memcpy(d + t * w, x.at(0, k0 + t), 4 * w);
                    continue;
                }
            }
            for (int t = 0; t < 4; ++t)
                for (int32_t i = 0; i < w; ++i) d[t * w + i] = *x.at(i, k0 + t);
        } else {
            if constexpr (std::is_same<Src, RowSource>::value) {
                for (int32_t i = 0; i < w; ++i) std::memcpy(d + 4 * i, x.at(i, k0), 16);
                continue;
            } else {
                if (w >= 4) {
                    cols_group_grouped(x, w, k0, d);
                    continue;
                }
            }
            for (int32_t i = 0; i < w; ++i)
                for (int t = 0; t < 4; ++t) d[4 * i + t] = *x.at(i, k0 + t);
        }
    }
    // The last K mod 4 steps are k-major under both layouts.
    for (int32_t k = K4; k < K; ++k, d += w)
        for (int32_t i = 0; i < w; ++i) d[i] = *x.at(i, k);
}

template <class Src>
void pack_all(int32_t P, int32_t K, const Src& src, float* dst, int32_t flag) {
    if (P <= 0 || K <= 0) return;
    for_each_f32_panel(P, [&](int32_t p0, int32_t w) {
        float* d = dst + int64_t(p0) * K;
        Src x = src;
        x.s = src.at(p0, 0);
        if (w == 1) {
            // One index: its K values in step order under both layouts.
            if constexpr (std::is_same<Src, RowSource>::value) {
                std::memcpy(d, x.s, sizeof(float) * size_t(K));
            } else {
                for (int32_t k = 0; k < K; ++k) d[k] = *x.at(0, k);
            }
            return;
        }
        pack_panel(x, w, K, flag, d);
    });
}

}  // namespace

void pack_f32_row_panels(int32_t rows, int32_t cols, int32_t ld, const float* src, float* dst,
                         int32_t flag) {
    pack_all(rows, cols, RowSource{src, ld}, dst, flag);
}

void pack_f32_col_panels(int32_t rows, int32_t cols, int32_t ld, const float* src, float* dst,
                         int32_t flag) {
    pack_all(cols, rows, ColSource{src, ld}, dst, flag);
}

}  // namespace zvela
