/*
 * Turns a buffer of matrix-product accumulators into the final output by adding the bias,
 * rescaling and converting to int8, int32 or float32. The two requantize entries find a stage by
 * type codes and bias layout in a table built from a .def list, and small adapters unpack
 * GemmOutputArgs into that stage's own parameters. Row stages on int32 accumulators take the bias
 * as already being at the accumulator's scale, while column stages go through a separate bias
 * scale. A stage that refuses a quantisation type does so before it writes anything.
 */
#include "ops/arm/gemm_output_stage.h"

#include <cmath>
#include <cstdio>

#include "dtype.h"
#include "ops/arm/neon.h"
#include "ops/arm/requant.h"
#include "rounding.h"

namespace zvela {

namespace {

// Peers match these texts on standard output.
int refuse(const char* text) {
    // The texts carry no newline, so the flush is what gets them out at once when standard output
    // is buffered.
    std::printf("%s", text);
    std::fflush(stdout);
    return -1;
}

// Signed overflow is undefined in C++, so the sum is taken unsigned and wraps, as vaddq_s32 does:
// INT32_MAX + 1 gives INT32_MIN. The scalar tails thus agree with the vector loops.
int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Eight rounding-shifted lanes narrowed to int8 with saturation, as the scalar remainder does.
inline int8x8_t shift_narrow8(int32x4_t lo, int32x4_t hi, int32x4_t k) {
    // vrshlq_s32 shifts right when k is negative and rounds halves upward: with k = -2, 6 gives 2
    // and -6 gives -1. Narrowing through int16 clamps twice but ends where a single clamp would:
    // 300 stays 300, then becomes 127.
    const int16x8_t h = vcombine_s16(vqmovn_s32(vrshlq_s32(lo, k)), vqmovn_s32(vrshlq_s32(hi, k)));
    return vqmovn_s16(h);
}

// Rounds by floor(x * m + 0.5), so halves go up: 2.5 gives 3 and -2.5 gives -2. This differs from
// the ties-to-even rule of the rint types, so the two are not interchangeable.
inline int8x8_t floor_half_narrow8(int32x4_t lo, int32x4_t hi, float32x4_t m) {
    const float32x4_t half = vdupq_n_f32(0.5f);
    const int32x4_t a = vcvtmq_s32_f32(vaddq_f32(vmulq_f32(vcvtq_f32_s32(lo), m), half));
    const int32x4_t b = vcvtmq_s32_f32(vaddq_f32(vmulq_f32(vcvtq_f32_s32(hi), m), half));
    return vqmovn_s16(vcombine_s16(vqmovn_s32(a), vqmovn_s32(b)));
}

}  // namespace

// Each row has one bias, and a null bias counts as 0. The unnamed parameter is the bias scale,
// which is ignored: the bias is added straight to the accumulator and must share its scale.
int gemm_output_int8_row(const int32_t* acc, const int32_t* bias, int8_t* out, int32_t rows,
                         int32_t cols, uint8_t quant_type, float acc_scale, float,
                         float out_scale) {
    if (quant_type != kQuantTypeShift && quant_type != kQuantTypeRint &&
        quant_type != kQuantTypeRint3 && quant_type != kQuantTypeFloorHalf)
        return refuse("Not Support QuantType");
    if (rows <= 0 || cols <= 0) return 0;
    // Scales multiply real values here, so moving to the output's scale is out_scale / acc_scale:
    // 16 / 64 = 0.25 takes a sum of 100 to 25. The shift type uses e instead of m.
    const float m = out_scale / acc_scale;
    const int32_t e = shift_from_exponents(out_scale, acc_scale);
    for (int32_t r = 0; r < rows; ++r) {
        // The row offset is computed in 64 bits because rows * cols may exceed the int32 range.
        const int32_t* a = acc + static_cast<int64_t>(r) * cols;
        int8_t* o = out + static_cast<int64_t>(r) * cols;
        const int32_t b = bias ? bias[r] : 0;
        const int32x4_t vb = vdupq_n_s32(b);
        int32_t c = 0;
        if (quant_type == kQuantTypeShift) {
            const int32x4_t k = vdupq_n_s32(e);
            // Eight columns per step, since two int32 vectors fill one int8x8 result; c carries on
            // into the scalar loop for the last cols % 8 columns.
            for (; c + 8 <= cols; c += 8)
                vst1_s8(o + c, shift_narrow8(vaddq_s32(vld1q_s32(a + c), vb),
                                             vaddq_s32(vld1q_s32(a + c + 4), vb), k));
            for (; c < cols; ++c) o[c] = requant_shift_to_int8(wrap_add(a[c], b), e);
        } else if (quant_type == kQuantTypeFloorHalf) {
            const float32x4_t vm = vdupq_n_f32(m);
            for (; c + 8 <= cols; c += 8)
                vst1_s8(o + c, floor_half_narrow8(vaddq_s32(vld1q_s32(a + c), vb),
                                                  vaddq_s32(vld1q_s32(a + c + 4), vb), vm));
            for (; c < cols; ++c)
                o[c] = float_to_int8_floor_half(static_cast<float>(wrap_add(a[c], b)) * m);
        } else {
            // Nearest with ties to even and saturation: the scalar rint's rule, NaN giving 0.
            const float32x4_t vm = vdupq_n_f32(m);
            for (; c + 8 <= cols; c += 8) {
                const int32x4_t lo =
                    vcvtnq_s32_f32(vmulq_f32(vcvtq_f32_s32(vaddq_s32(vld1q_s32(a + c), vb)), vm));
                const int32x4_t hi = vcvtnq_s32_f32(
                    vmulq_f32(vcvtq_f32_s32(vaddq_s32(vld1q_s32(a + c + 4), vb)), vm));
                vst1_s8(o + c, vqmovn_s16(vcombine_s16(vqmovn_s32(lo), vqmovn_s32(hi))));
            }
            for (; c < cols; ++c)
                o[c] = float_to_int8_rint(static_cast<float>(wrap_add(a[c], b)) * m);
        }
    }
    return 0;
}

// Same bias rule as the int8 row stage, but kQuantTypeNone is accepted and returns the plain sum,
// with the scales having no effect on it. The floor-half type is refused here.
int gemm_output_int32_row(const int32_t* acc, const int32_t* bias, int32_t* out, int32_t rows,
                          int32_t cols, uint8_t quant_type, float acc_scale, float,
                          float out_scale) {
    if (quant_type != kQuantTypeNone && quant_type != kQuantTypeShift &&
        quant_type != kQuantTypeRint && quant_type != kQuantTypeRint3)
        return refuse("Not Support");
    if (rows <= 0 || cols <= 0) return 0;
    const float m = out_scale / acc_scale;
    const int32_t e = shift_from_exponents(out_scale, acc_scale);
    const int32x4_t k = vdupq_n_s32(e);
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t* a = acc + static_cast<int64_t>(r) * cols;
        int32_t* o = out + static_cast<int64_t>(r) * cols;
        const int32_t b = bias ? bias[r] : 0;
        const int32x4_t vb = vdupq_n_s32(b);
        int32_t c = 0;
        if (quant_type == kQuantTypeNone) {
            for (; c + 4 <= cols; c += 4) vst1q_s32(o + c, vaddq_s32(vld1q_s32(a + c), vb));
            for (; c < cols; ++c) o[c] = wrap_add(a[c], b);
        } else if (quant_type == kQuantTypeShift) {
            // Only the shift is applied, with no clamp.
            for (; c + 4 <= cols; c += 4)
                vst1q_s32(o + c, vrshlq_s32(vaddq_s32(vld1q_s32(a + c), vb), k));
            for (; c < cols; ++c) o[c] = requant_shift_to_int32(wrap_add(a[c], b), e);
        } else {
            // This branch has no vector loop, so c is still 0 and the scalar conversion handles
            // every column. The cast to float keeps 24 significant bits: a sum of 16777217 becomes
            // 16777216 before it is scaled.
            for (; c < cols; ++c)
                o[c] = float_to_int32_round(static_cast<float>(wrap_add(a[c], b)) * m);
        }
    }
    return 0;
}

// Accepts every quantisation type, because a float output needs only the multiplier and no
// rounding to an integer.
int gemm_output_f32_row(const int32_t* acc, const int32_t* bias, float* out, int32_t rows,
                        int32_t cols, uint8_t, float acc_scale, float, float out_scale) {
    if (rows <= 0 || cols <= 0) return 0;
    const float m = out_scale / acc_scale;
    const float32x4_t vm = vdupq_n_f32(m);
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t* a = acc + static_cast<int64_t>(r) * cols;
        float* o = out + static_cast<int64_t>(r) * cols;
        const int32_t b = bias ? bias[r] : 0;
        const int32x4_t vb = vdupq_n_s32(b);
        int32_t c = 0;
        for (; c + 4 <= cols; c += 4)
            vst1q_f32(o + c, vmulq_f32(vcvtq_f32_s32(vaddq_s32(vld1q_s32(a + c), vb)), vm));
        for (; c < cols; ++c) o[c] = static_cast<float>(wrap_add(a[c], b)) * m;
    }
    return 0;
}

namespace {

// The per-column stages bring the accumulator to the bias's scale, add the bias, then bring the
// sum to the output's scale. Shift form, unsaturated.
struct ColShift {
    // k1 moves the accumulator to the bias's scale, hence the negated exponent difference, and k2
    // moves the sum to the output's. With k1 = -2 and k2 = -1, a = 12 and b = 3 give 3, then 6,
    // then 3. Each shift rounds separately, so merging them into one could change results.
    int32_t k1, k2;
    ColShift(float acc_scale, float bias_scale, float out_scale)
        : k1(-shift_from_exponents(acc_scale, bias_scale)),
          k2(shift_from_exponents(out_scale, bias_scale)) {}
    int32_t operator()(int32_t a, int32_t b) const {
        return requant_shift_to_int32(wrap_add(requant_shift_to_int32(a, k1), b), k2);
    }
};

// Multiplier form: one fused multiply-add to the bias's scale, then the output multiplier.
struct ColScale {
    // With scales 64 (accumulator), 16 (bias) and 8 (output), to_bias is 0.25 and to_out 0.5: a =
    // 100 and b = 3 give 28, then 14.
    float to_bias, to_out;
    ColScale(float acc_scale, float bias_scale, float out_scale)
        : to_bias(bias_scale / acc_scale), to_out(out_scale / bias_scale) {}
    int8_t operator()(int32_t a, int32_t b) const {
        // std::fma rounds once, after the bias is added; a separate multiply and add could round
        // differently.
        const float v = std::fma(static_cast<float>(a), to_bias, static_cast<float>(b));
        return float_to_int8_rint(v * to_out);
    }
};

// Applies f to each accumulator with the bias of its column; a null bias counts as 0. The result
// is converted to Out by plain assignment, so f must already return a value that fits.
template <class Out, class F>
void for_each_col(const int32_t* acc, const int32_t* bias, Out* out, int32_t rows, int32_t cols,
                  F f) {
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t* a = acc + static_cast<int64_t>(r) * cols;
        Out* o = out + static_cast<int64_t>(r) * cols;
        for (int32_t c = 0; c < cols; ++c) o[c] = f(a[c], bias ? bias[c] : 0);
    }
}

}  // namespace

// Takes only the shift and rint types. Values pass through the bias's scale even when bias is
// null, so bias_scale must still be meaningful then.
int gemm_output_int8_col(const int32_t* acc, const int32_t* bias, int8_t* out, int32_t rows,
                         int32_t cols, uint8_t quant_type, float acc_scale, float bias_scale,
                         float out_scale) {
    if (quant_type != kQuantTypeShift && quant_type != kQuantTypeRint)
        return refuse("Not Support QuantType");
    if (rows <= 0 || cols <= 0) return 0;
    if (quant_type == kQuantTypeShift) {
        const ColShift f(acc_scale, bias_scale, out_scale);
        // ColShift does not saturate, so the clamp is added here; a bare conversion to int8 would
        // turn 300 into 44 rather than 127.
        for_each_col(acc, bias, out, rows, cols,
                     [&](int32_t a, int32_t b) { return saturate_int8(f(a, b)); });
    } else {
        for_each_col(acc, bias, out, rows, cols, ColScale(acc_scale, bias_scale, out_scale));
    }
    return 0;
}

int gemm_output_int32_col(const int32_t* acc, const int32_t* bias, int32_t* out, int32_t rows,
                          int32_t cols, uint8_t quant_type, float acc_scale, float bias_scale,
                          float out_scale) {
    if (quant_type != kQuantTypeShift && quant_type != kQuantTypeRint) return refuse("Not Support");
    if (rows <= 0 || cols <= 0) return 0;
    if (quant_type == kQuantTypeShift) {
        for_each_col(acc, bias, out, rows, cols, ColShift(acc_scale, bias_scale, out_scale));
    } else {
        const ColScale f(acc_scale, bias_scale, out_scale);
        for_each_col(acc, bias, out, rows, cols,
                     [&](int32_t a, int32_t b) { return static_cast<int32_t>(f(a, b)); });
    }
    return 0;
}

// The accumulators are already float, so only kQuantTypeNone is accepted and no scale is involved.
int gemm_output_f32_bias(const float* acc, const float* bias, float* out, int32_t rows,
                         int32_t cols, uint8_t quant_type, int32_t bias_layout) {
    if (quant_type != kQuantTypeNone) return -1;
    if (rows <= 0 || cols <= 0) return 0;
    // Testing bias here sends a null bias to the other branch, which adds 0 instead of reading it.
    // Any layout other than kBiasPerColumn is read as one bias per row.
    const bool per_col = bias_layout == kBiasPerColumn && bias;
    for (int32_t r = 0; r < rows; ++r) {
        const float* a = acc + static_cast<int64_t>(r) * cols;
        float* o = out + static_cast<int64_t>(r) * cols;
        int32_t c = 0;
        if (per_col) {
            for (; c + 4 <= cols; c += 4)
                vst1q_f32(o + c, vaddq_f32(vld1q_f32(a + c), vld1q_f32(bias + c)));
            for (; c < cols; ++c) o[c] = a[c] + bias[c];
        } else {
            const float b = bias ? bias[r] : 0.0f;
            const float32x4_t vb = vdupq_n_f32(b);
            for (; c + 4 <= cols; c += 4) vst1q_f32(o + c, vaddq_f32(vld1q_f32(a + c), vb));
            for (; c < cols; ++c) o[c] = a[c] + b;
        }
    }
    return 0;
}

// The form without bias: count accumulators, rescaled by out_scale / in_scale. The rint types run
// wholly in the scalar loop.
int gemm_output_vec_int8(const int32_t* acc, int8_t* out, int32_t count, uint8_t quant_type,
                         float in_scale, float out_scale) {
    if (quant_type != kQuantTypeShift && quant_type != kQuantTypeRint &&
        quant_type != kQuantTypeRint3)
        return refuse("Not Support QuantType");
    if (count <= 0) return 0;
    int32_t i = 0;
    if (quant_type == kQuantTypeShift) {
        const int32_t e = shift_from_exponents(out_scale, in_scale);
        const int32x4_t k = vdupq_n_s32(e);
        for (; i + 8 <= count; i += 8)
            vst1_s8(out + i, shift_narrow8(vld1q_s32(acc + i), vld1q_s32(acc + i + 4), k));
        for (; i < count; ++i) out[i] = requant_shift_to_int8(acc[i], e);
    } else {
        const float m = out_scale / in_scale;
        for (; i < count; ++i) out[i] = float_to_int8_rint(static_cast<float>(acc[i]) * m);
    }
    return 0;
}

// Ignores the quantisation type, as the float row stage does.
int gemm_output_vec_f32(const int32_t* acc, float* out, int32_t count, uint8_t, float in_scale,
                        float out_scale) {
    if (count <= 0) return 0;
    const float m = out_scale / in_scale;
    const float32x4_t vm = vdupq_n_f32(m);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        vst1q_f32(out + i, vmulq_f32(vcvtq_f32_s32(vld1q_s32(acc + i)), vm));
    for (; i < count; ++i) out[i] = static_cast<float>(acc[i]) * m;
    return 0;
}

namespace {

// Adapters from the family's arguments to each stage's own parameter list.
template <class Out>
int call(int (*f)(const int32_t*, const int32_t*, Out*, int32_t, int32_t, uint8_t, float, float,
                  float),
         const GemmOutputArgs& a) {
    // The casts rely on the table: a stage is reached only under the type codes it is listed with,
    // so those codes must match its pointer types.
    return f(static_cast<const int32_t*>(a.acc), static_cast<const int32_t*>(a.bias),
             static_cast<Out*>(a.out), a.rows, a.cols, a.quant_type, a.acc_scale, a.bias_scale,
             a.out_scale);
}
// The float stage takes the bias layout where the others take scales, hence its own overload.
int call(int (*f)(const float*, const float*, float*, int32_t, int32_t, uint8_t, int32_t),
         const GemmOutputArgs& a) {
    return f(static_cast<const float*>(a.acc), static_cast<const float*>(a.bias),
             static_cast<float*>(a.out), a.rows, a.cols, a.quant_type, a.bias_layout);
}
// Vector stages read their length from cols and their input scale from acc_scale; rows and the
// bias fields are dropped.
template <class Out>
int call(int (*f)(const int32_t*, Out*, int32_t, uint8_t, float, float), const GemmOutputArgs& a) {
    return f(static_cast<const int32_t*>(a.acc), static_cast<Out*>(a.out), a.cols, a.quant_type,
             a.acc_scale, a.out_scale);
}
// Makes one function of uniform signature per stage. The type of F picks the matching call
// overload at compile time, so the table can hold plain pointers.
template <auto F>
int run_stage(const GemmOutputArgs& a) {
    return call(F, a);
}

}  // namespace

// Expands each line of the .def list into a table row; the name serves both as text and as the
// function to run.
#define ZV_GEMM_OUTPUT_STAGE(name, acc, bias, out, layout) \
    {#name, acc, bias, out, layout, &run_stage<&name>},
const GemmOutputStage kGemmOutputStages[] = {
#include "ops/arm/gemm_output_stages.def"
};
#undef ZV_GEMM_OUTPUT_STAGE
// Computed here because the header declares the array without its size.
const int kGemmOutputStageCount = sizeof(kGemmOutputStages) / sizeof(kGemmOutputStages[0]);

// The first match wins, so a row with kAnyBiasLayout hides any later row with the same three types
// and a specific layout.
const GemmOutputStage* find_gemm_output_stage(uint16_t acc_type, uint16_t bias_type,
                                              uint16_t out_type, int32_t bias_layout) {
    for (const GemmOutputStage& s : kGemmOutputStages)
        if (s.acc_type == acc_type && s.bias_type == bias_type && s.out_type == out_type &&
            (s.bias_layout == kAnyBiasLayout || s.bias_layout == bias_layout))
            return &s;
    return nullptr;
}

// The buffers arrive untyped and the type codes alone decide how they are read, so the codes must
// describe the real element types. The stage found still checks quant_type itself, so -1 can come
// from either step.
int gemm_output_requantize(const void* acc, uint16_t acc_type, const void* bias, uint16_t bias_type,
                           void* out, uint16_t out_type, int32_t rows, int32_t cols,
                           uint8_t quant_type, int32_t bias_layout, float acc_scale,
                           float bias_scale, float out_scale) {
    // A bias type of 0 names the vector stages, which this entry does not reach.
    const GemmOutputStage* s =
        bias_type != 0 ? find_gemm_output_stage(acc_type, bias_type, out_type, bias_layout)
                       : nullptr;
    if (!s) return refuse("Not Support");
    // GemmOutputArgs is filled by position, so this list must follow the order of its fields.
    return s->run(
        {acc, bias, out, rows, cols, quant_type, bias_layout, acc_scale, bias_scale, out_scale});
}

// Looks up with bias type 0 and passes count as cols of a single row; the 0.0f bias scale is a
// filler that the vector adapter does not forward.
int gemm_output_requantize_vec(const int32_t* acc, uint16_t acc_type, void* out, uint16_t out_type,
                               int32_t count, uint8_t quant_type, float in_scale, float out_scale) {
    const GemmOutputStage* s = find_gemm_output_stage(acc_type, 0, out_type, kAnyBiasLayout);
    if (!s) return refuse("Not Support");
    return s->run(
        {acc, nullptr, out, 1, count, quant_type, kAnyBiasLayout, in_scale, 0.0f, out_scale});
}

}  // namespace zvela
