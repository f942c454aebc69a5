// The attribute records of the operators, as packed structs that tests fill by field name
// (record_bytes turns one into the bytes a node carries). Fields the operator does not read keep
// their place in the record under the name `unused`.
#pragma once

#include <cstdint>
#include <vector>

#include "support/attr_record.h"

namespace zvt {

#pragma pack(push, 1)

// Concat, Gather, GatherElements, OneHot, ShiftPad, Flatten.
struct AxisAttrs {
    int32_t axis;
};
// LeakyRelu, Elu, Celu, ThresholdedRelu.
struct AlphaAttrs {
    float alpha;
};
struct SeluAttrs {
    float alpha;
    float gamma;
};
struct HardSigmoidAttrs {
    float alpha;
    float beta;
};
struct ShrinkAttrs {
    float bias;
    float lambd;
};
struct IsInfAttrs {
    uint8_t detect_negative;
    uint8_t detect_positive;
};
struct BitShiftAttrs {
    int8_t direction;  // 1: left
};
struct CastAttrs {
    int64_t to;
};
struct ClipAttrs {
    float max;
    float min;
};
struct CompressAttrs {
    int8_t axis;
    uint8_t flatten;  // non-zero: the axis is not used
};
struct ConstantOfShapeAttrs {
    float value;
};
struct CumSumAttrs {
    uint8_t exclusive;
    uint8_t reverse;
};
struct DropoutAttrs {
    int32_t seed;
};
struct EyeLikeAttrs {
    int32_t dtype;
    int32_t k;
};
struct GemmAttrs {
    uint32_t unused[2];
    uint32_t trans_a;
    uint32_t trans_b;
};
struct GatherNDAttrs {
    uint32_t batch_dims;
};
struct PadAttrs {
    uint8_t mode;  // 0 constant, 1 reflect, 2 edge
};
// RandomNormal, RandomUniform: the first zero in `shape` ends it.
struct RandomAttrs {
    uint32_t unused[3];
    uint32_t shape[6];
    uint32_t dtype;
};
struct ReverseSequenceAttrs {
    uint8_t batch_axis;
    uint8_t time_axis;
};
struct ScatterElementsAttrs {
    int8_t axis;
};
struct ShuffleChannelAttrs {
    uint8_t group;
    int8_t axis;
};
struct TopKAttrs {
    int32_t axis;
    uint8_t largest;
    uint8_t unused[3];
    uint8_t sorted;
};
struct TransposeAttrs {
    int32_t n;  // how many of `perm` are used
    int32_t perm[8];
};
struct ConvAttrs {
    uint32_t dilations[3];
    uint32_t kernel_shape[3];
    uint32_t pads[6];  // begins, then ends
    uint32_t strides[3];
    uint32_t group;
    int16_t plain_guard;
    uint8_t round_mode;
    uint8_t activation;
    uint8_t unused[8];
    uint8_t gemm_activation;
    uint8_t no_prepack;
};
// ConvTranspose, QLinearDeConv.
struct DeconvAttrs {
    uint32_t dilations[3];
    uint32_t kernel_shape[3];
    uint32_t pads[6];  // begins, then ends
    uint32_t output_padding[3];
    uint8_t unused0[12];
    uint32_t strides[3];
    uint32_t group;
    uint8_t unused1[2];
    uint8_t round_mode;
    uint8_t unused2[13];
};
static_assert(sizeof(DeconvAttrs) == 104, "DeconvAttrs layout");
struct QuantizeLinearAttrs {
    uint8_t bits;
    uint8_t mode;
};
struct UnsqueezeAttrs {
    int32_t axes[8];
    int32_t n_axes;
};
// iqAdd, iqSub, iqDiv, iqMul.
struct IqBinaryAttrs {
    float out_scale;
    float a_scale;
    float b_scale;
    uint8_t mode;
    uint8_t unused[3];
};
// iqSigmoid, iqTanh.
struct IqActivationAttrs {
    float out_scale;
    float in_scale;
    uint8_t mode;
};
struct LinearIntAttrs {
    uint32_t unused[2];
    uint32_t trans_a;
    uint32_t trans_b;
    uint8_t mode;
    uint8_t unused2[3];
};
struct BatchNorm2dIntAttrs {
    uint8_t mode;
};
// Constant: `count` 8-byte values follow the head.
struct ConstantHead {
    uint8_t count;
    uint8_t unused;
    uint16_t dtype;
    uint32_t unused2;
};
// CalcShape: the expression text follows the head.
struct CalcShapeHead {
    uint32_t mode;                 // non-zero: the values are published at shape inference
    uint64_t length_and_trailing;  // text length << 8 | count of trailing bytes
};
// Split: `n` int32 sizes follow the head (n = 0: equal pieces).
struct SplitHead {
    int32_t axis;
    int32_t n;
};

#pragma pack(pop)

// The sizes the operators require of a full record.
static_assert(sizeof(TopKAttrs) == 9 && sizeof(TransposeAttrs) == 36, "record layout");
static_assert(sizeof(ConvAttrs) == 78, "record layout");
static_assert(sizeof(UnsqueezeAttrs) == 36 && sizeof(RandomAttrs) == 40, "record layout");
static_assert(sizeof(IqBinaryAttrs) == 16 && sizeof(IqActivationAttrs) == 9, "record layout");
static_assert(sizeof(LinearIntAttrs) == 20, "record layout");
static_assert(sizeof(ConstantHead) == 8 && sizeof(CalcShapeHead) == 12, "record layout");

// A head record followed by an array of plain values.
template <class Head, class T>
Bytes record_bytes(const Head& head, const std::vector<T>& tail) {
    Bytes b = record_bytes(head);
    const size_t at = b.size();
    b.resize(at + tail.size() * sizeof(T));
    if (!tail.empty()) std::memcpy(b.data() + at, tail.data(), tail.size() * sizeof(T));
    return b;
}

inline Bytes split_attrs(int32_t axis, const std::vector<int32_t>& sizes) {
    return record_bytes(SplitHead{axis, static_cast<int32_t>(sizes.size())}, sizes);
}

}  // namespace zvt
