/*
 * Runs an int8 matrix product with the weight transposed and turns the int32 sums into int8 or
 * float output. linear_int_arm points a temporary tensor at the workspace, has linalg_gemm fill it
 * with raw sums, then runs the stage from the table whose kind matches. The stages add the bias in
 * integers before converting, and the int8 ones share the row walk in int8_rows, each supplying a
 * vector and a scalar version of its rounding. The workspace must hold
 * linear_int_workspace_bytes(M, N) bytes.
 */
#include "ops/arm/linear_int.h"

#include <cmath>
#include <cstring>

#include "dtype.h"
#include "ops/arm/gemm_output_stage.h"
#include "ops/arm/linalg_gemm.h"
#include "ops/arm/neon.h"
#include "ops/arm/requant.h"
#include "rounding.h"

namespace zvela {

// Reads bytes 8 to 16, so the record needs at least 17. memcpy avoids any alignment demand on the
// record.
LinearIntAttr linear_int_read_attr(const uint8_t* record) {
    LinearIntAttr a;
    std::memcpy(&a.trans_a, record + 8, 4);
    std::memcpy(&a.trans_b, record + 12, 4);
    a.mode = record[16];
    return a;
}

namespace {

inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Narrows in two saturating steps, 32 to 16 to 8 bits, so out-of-range values clamp: 300 gives
// 127, and -40000 gives -32768, then -128.
inline int8x8_t narrow8(int32x4_t lo, int32x4_t hi) {
    return vqmovn_s16(vcombine_s16(vqmovn_s32(lo), vqmovn_s32(hi)));
}

// Acc + bias per column, eight lanes at a time, then the remainder one by one; V and S give the
// same bits per element.
template <class V, class S>
void int8_rows(const int32_t* acc, const int32_t* bias, int64_t M, int64_t N, int8_t* y, V v, S s) {
    for (int64_t m = 0; m < M; ++m) {
        const int32_t* a = acc + m * N;
        int8_t* o = y + m * N;
        int64_t n = 0;
        for (; n + 8 <= N; n += 8) {
            int32x4_t lo = vld1q_s32(a + n), hi = vld1q_s32(a + n + 4);
            if (bias) {
                lo = vaddq_s32(lo, vld1q_s32(bias + n));
                hi = vaddq_s32(hi, vld1q_s32(bias + n + 4));
            }
            vst1_s8(o + n, narrow8(v(lo), v(hi)));
        }
        for (; n < N; ++n) o[n] = s(wrap_add(a[n], bias ? bias[n] : 0));
    }
}

// Rounding shift by round(log2(y_scale) - log2(acc_scale)), each log2 in float32; shifts beyond
// +-127 act as those two.
void stage_shift(const int32_t* acc, const int32_t* bias, int64_t M, int64_t N, float y_scale,
                 float acc_scale, void* y) {
    // A negative k shifts right with rounding. For y_scale 1 and acc_scale 16, k is -4, and 24
    // becomes (24 + 8) >> 4 = 2.
    int32_t k = float_to_int32_sat(std::round(std::log2(y_scale) - std::log2(acc_scale)));
    // vrshlq_s32 takes its count from the low byte of each lane, so an unclamped 256 would act as
    // 0.
    k = k > 127 ? 127 : (k < -128 ? -128 : k);
    const int32x4_t vk = vdupq_n_s32(k);
    int8_rows(
        acc, bias, M, N, static_cast<int8_t*>(y), [&](int32x4_t x) { return vrshlq_s32(x, vk); },
        [&](int32_t x) { return requant_shift_to_int8(x, k); });
}

void stage_rint(const int32_t* acc, const int32_t* bias, int64_t M, int64_t N, float y_scale,
                float acc_scale, void* y) {
    // Rounds to nearest with ties to even: a scaled 2.5 becomes 2 and 3.5 becomes 4.
    const float m = y_scale / acc_scale;
    const float32x4_t vm = vdupq_n_f32(m);
    int8_rows(
        acc, bias, M, N, static_cast<int8_t*>(y),
        [&](int32x4_t x) { return vcvtnq_s32_f32(vmulq_f32(vcvtq_f32_s32(x), vm)); },
        [&](int32_t x) { return float_to_int8_rint(static_cast<float>(x) * m); });
}

void stage_floor_half(const int32_t* acc, const int32_t* bias, int64_t M, int64_t N, float y_scale,
                      float acc_scale, void* y) {
    const float m = y_scale / acc_scale;
    const float32x4_t vm = vdupq_n_f32(m), half = vdupq_n_f32(0.5f);
    int8_rows(
        acc, bias, M, N, static_cast<int8_t*>(y),
        [&](int32x4_t x) {
            // Adding a half and flooring sends ties upward: 2.5 gives 3 and -2.5 gives -2.
            return vcvtmq_s32_f32(vaddq_f32(vmulq_f32(vcvtq_f32_s32(x), vm), half));
        },
        [&](int32_t x) { return float_to_int8_floor_half(static_cast<float>(x) * m); });
}

// Float output: (Acc + bias) / acc_scale, a float32 division; the mode is not consulted.
void stage_float(const int32_t* acc, const int32_t* bias, int64_t M, int64_t N, float,
                 float acc_scale, void* y) {
    // Divides instead of multiplying by 1 / acc_scale, which would round twice.
    const float32x4_t vs = vdupq_n_f32(acc_scale);
    float* out = static_cast<float*>(y);
    for (int64_t m = 0; m < M; ++m) {
        const int32_t* a = acc + m * N;
        float* o = out + m * N;
        int64_t n = 0;
        for (; n + 4 <= N; n += 4) {
            int32x4_t x = vld1q_s32(a + n);
            if (bias) x = vaddq_s32(x, vld1q_s32(bias + n));
            vst1q_f32(o + n, vdivq_f32(vcvtq_f32_s32(x), vs));
        }
        for (; n < N; ++n)
            o[n] = static_cast<float>(wrap_add(a[n], bias ? bias[n] : 0)) / acc_scale;
    }
}

}  // namespace

const LinearIntStage kLinearIntStages[] = {
    {"linear_int_shift", kQuantTypeShift, &stage_shift},
    {"linear_int_rint", kQuantTypeRint3, &stage_rint},
    {"linear_int_floor_half", kQuantTypeFloorHalf, &stage_floor_half},
    {"linear_int_float", -1, &stage_float},
};
const int kLinearIntStageCount = sizeof(kLinearIntStages) / sizeof(kLinearIntStages[0]);

uint64_t linear_int_workspace_bytes(uint32_t M, uint32_t N) {
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    return uint64_t{M} * N * sizeof(int32_t);
}

int linear_int_arm(Tensor* A, Tensor* W, const int32_t* bias, uint8_t mode, Tensor* workspace,
                   float y_scale, Tensor* Y) {
    const uint32_t M = A->shape.dims[0], N = W->shape.dims[0];
    const float acc_scale = A->scale * W->scale;
    Tensor acc{};
    acc.dtype = kInt32;
    acc.scale = acc_scale;
    acc.shape.rank = 2;
    acc.shape.dims[0] = M;
    acc.shape.dims[1] = N;
    acc.data = workspace->data;
    acc.pack = 1;
    acc.elem_size = sizeof(int32_t);
    // No bias and kQuantTypeNone keep the result as raw sums at acc_scale, as the stages expect. W
    // goes in as transposed, which is why N is its dims[0].
    const int rc = linalg_gemm(A, 0, W, 1, &acc, kQuantTypeNone, nullptr, 1.0f, 0.0f);
    if (rc != 0) return rc;
    // Not a number selects the float output too.
    const int32_t kind = y_scale > 0.0f ? static_cast<int32_t>(requant_kind(mode)) : -1;
    // The loop does not stop at a match, so kinds must stay distinct or a later stage would
    // overwrite Y.
    for (int i = 0; i < kLinearIntStageCount; ++i)
        if (kLinearIntStages[i].kind == kind)
            kLinearIntStages[i].run(static_cast<const int32_t*>(acc.data), bias, M, N, y_scale,
                                    acc_scale, Y->data);
    return 0;
}

}  // namespace zvela
