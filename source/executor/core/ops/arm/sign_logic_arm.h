// Kernels of the unary operators beyond the float32 functions: Abs, Neg, Not, IsNaN, IsInf.
#pragma once

#include <cstddef>
#include <cstdint>

#include "attr_view.h"
#include "zvela_types.h"

namespace zvela {

// Which infinities IsInf reports: a flag byte counts as on only when it is exactly 1.
struct IsInfAttr {
    bool negative;
    bool positive;
    static constexpr size_t kBytes = 2;
    static IsInfAttr read(const AttrView& a) {
        return {a.get<uint8_t>(0) == 1, a.get<uint8_t>(1) == 1};
    }
};

// float32 and int8 over every stored element; ZVELA_NOT_SUPPORTED for other types.
int abs_arm(const Tensor* x, Tensor* y);
// float32 and the signed integers; any other type is fatal once the tensor has an element.
int neg_arm(const Tensor* x, Tensor* y);
// Bytes: 1 becomes 0, every other value 1. Fatal for types other than int8.
int not_arm(const Tensor* x, Tensor* y);
// float32 in, one byte per element out; ZVELA_NOT_SUPPORTED for other types.
int isnan_arm(const Tensor* x, Tensor* y);
int isinf_arm(const Tensor* x, Tensor* y, const IsInfAttr& attr);

}  // namespace zvela
