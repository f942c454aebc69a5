// Inputs shared by the quantised convolutions: the first value of a scale input and the int32
// bias, both checked before use since the tensors come from the model.
#pragma once

#include <cstring>

#include "dtype.h"
#include "log.h"
#include "tensor_helpers.h"
#include "zvela_types.h"

namespace zvela {

// The first float of a scale input; false (logged under `op`) when there is none.
inline bool first_scale(const Tensor* t, const char* op, const char* what, float* v) {
    if (!t || t->dtype != kFloat32 || !t->data || tensor_count(t) < 1) {
        ZV_ERROR("{}: {} is not a float32 tensor with a value", op, what);
        return false;
    }
    std::memcpy(v, t->data, sizeof(float));
    return true;
}

// An absent bias (null tensor or data) leaves *data null. Otherwise 10001 for a bias that is not
// int32 and 10024 for fewer than `count` values, both logged under `op`.
inline int int32_bias(const Tensor* bias, int64_t count, const char* op, const int32_t** data) {
    *data = nullptr;
    if (!bias || !bias->data) return 0;
    if (bias->dtype != kInt32) {
        ZV_ERROR("{}: bias is {}, needs int32", op, dtype_name(bias->dtype));
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (tensor_count(bias) < uint64_t(count)) {
        ZV_ERROR("{}: bias of {} values for {} output channels", op, tensor_count(bias), count);
        return ZVELA_SHAPE_DISAGREES;
    }
    *data = static_cast<const int32_t*>(bias->data);
    return 0;
}

}  // namespace zvela
