// Kernels of the rectifier family and the other activations that take parameters.
#pragma once

#include <cstddef>

#include "attr_view.h"
#include "zvela_types.h"

namespace zvela {

// Attribute records: little-endian float32 fields at the offsets read below. The one-field
// records: the slope of LeakyRelu, the negative-branch scale of Elu and Celu, the
// threshold of ThresholdedRelu.
struct AlphaAttr {
    float alpha;
    static constexpr size_t kBytes = 4;
    static AlphaAttr read(const AttrView& a) { return {a.get<float>(0)}; }
};
using LeakyReluAttr = AlphaAttr;
using EluAttr = AlphaAttr;
using CeluAttr = AlphaAttr;
using ThresholdedReluAttr = AlphaAttr;

struct SeluAttr {
    float alpha;
    float gamma;
    static constexpr size_t kBytes = 8;
    static SeluAttr read(const AttrView& a) { return {a.get<float>(0), a.get<float>(4)}; }
};
struct HardSigmoidAttr {
    float alpha;
    float beta;
    static constexpr size_t kBytes = 8;
    static HardSigmoidAttr read(const AttrView& a) { return {a.get<float>(0), a.get<float>(4)}; }
};
struct ShrinkAttr {
    float bias;
    float lambd;
    static constexpr size_t kBytes = 8;
    static ShrinkAttr read(const AttrView& a) { return {a.get<float>(0), a.get<float>(4)}; }
};

// Relu and LeakyRelu take float32 and int8 (as plain integers) over every stored element; the
// others take float32 only. Unsupported types answer ZVELA_NOT_SUPPORTED and leave the output
// alone.
int relu_arm(const Tensor* x, Tensor* y);
int leakyrelu_arm(const Tensor* x, Tensor* y, const LeakyReluAttr& attr);
int elu_arm(const Tensor* x, Tensor* y, const EluAttr& attr);
int celu_arm(const Tensor* x, Tensor* y, const CeluAttr& attr);
int selu_arm(const Tensor* x, Tensor* y, const SeluAttr& attr);
int hardsigmoid_arm(const Tensor* x, Tensor* y, const HardSigmoidAttr& attr);
int thresholdedrelu_arm(const Tensor* x, Tensor* y, const ThresholdedReluAttr& attr);
int shrink_arm(const Tensor* x, Tensor* y, const ShrinkAttr& attr);

}  // namespace zvela
