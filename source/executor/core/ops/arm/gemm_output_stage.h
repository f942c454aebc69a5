// Output stages of a matrix product held in an accumulator buffer: bias addition, rescaling to
// the output's quantisation and conversion to the output type. Matrices are dense row-major.
// Every entry answers 0, or -1 (after printing its refusal) when it wrote nothing.
#pragma once

#include <cstdint>

#include "ops/arm/kernel_zblas/gemm/gemm_codes.h"

namespace zvela {

int gemm_output_requantize(const void* acc, uint16_t acc_type, const void* bias, uint16_t bias_type,
                           void* out, uint16_t out_type, int32_t rows, int32_t cols,
                           uint8_t quant_type, int32_t bias_layout, float acc_scale,
                           float bias_scale, float out_scale);

int gemm_output_requantize_vec(const int32_t* acc, uint16_t acc_type, void* out, uint16_t out_type,
                               int32_t count, uint8_t quant_type, float in_scale, float out_scale);

// The stages the two entries dispatch to.
int gemm_output_int8_row(const int32_t* acc, const int32_t* bias, int8_t* out, int32_t rows,
                         int32_t cols, uint8_t quant_type, float acc_scale, float bias_scale,
                         float out_scale);
int gemm_output_int32_row(const int32_t* acc, const int32_t* bias, int32_t* out, int32_t rows,
                          int32_t cols, uint8_t quant_type, float acc_scale, float bias_scale,
                          float out_scale);
int gemm_output_f32_row(const int32_t* acc, const int32_t* bias, float* out, int32_t rows,
                        int32_t cols, uint8_t quant_type, float acc_scale, float bias_scale,
                        float out_scale);
int gemm_output_int8_col(const int32_t* acc, const int32_t* bias, int8_t* out, int32_t rows,
                         int32_t cols, uint8_t quant_type, float acc_scale, float bias_scale,
                         float out_scale);
int gemm_output_int32_col(const int32_t* acc, const int32_t* bias, int32_t* out, int32_t rows,
                          int32_t cols, uint8_t quant_type, float acc_scale, float bias_scale,
                          float out_scale);
int gemm_output_f32_bias(const float* acc, const float* bias, float* out, int32_t rows,
                         int32_t cols, uint8_t quant_type, int32_t bias_layout);
int gemm_output_vec_int8(const int32_t* acc, int8_t* out, int32_t count, uint8_t quant_type,
                         float in_scale, float out_scale);
int gemm_output_vec_f32(const int32_t* acc, float* out, int32_t count, uint8_t quant_type,
                        float in_scale, float out_scale);

// The stages as one family. A matrix stage reads rows x cols accumulators and the bias; a vector
// stage (bias type 0) reads cols accumulators, no bias, with acc_scale as its input scale.
struct GemmOutputArgs {
    const void* acc;
    const void* bias;
    void* out;
    int32_t rows, cols;
    uint8_t quant_type;
    int32_t bias_layout;
    float acc_scale, bias_scale, out_scale;
};
constexpr int32_t kAnyBiasLayout = -1;
struct GemmOutputStage {
    const char* name;
    uint16_t acc_type, bias_type, out_type;
    int32_t bias_layout;
    int (*run)(const GemmOutputArgs& args);
};
extern const GemmOutputStage kGemmOutputStages[];
extern const int kGemmOutputStageCount;
// The stage for these types and layout, or null.
const GemmOutputStage* find_gemm_output_stage(uint16_t acc_type, uint16_t bias_type,
                                              uint16_t out_type, int32_t bias_layout);

}  // namespace zvela
