// Operand checks and views shared by the recurrent layers, float and int8.
#pragma once

#include <cstdint>
#include <cstring>

#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "tensor_helpers.h"
#include "zvela_types.h"

namespace zvela {

inline uint64_t recurrent_mul_sat(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// An optional operand counts only when it has elements to read; optional inputs arrive as
// records of rank 0 without data.
inline bool recurrent_present(const Tensor* t) {
    return t && t->data && t->shape.rank != 0 && shape_count(&t->shape) != 0;
}

// The tensor has the element type and at least `count` elements inside its shape and its stored
// bytes.
inline bool recurrent_holds(const Tensor* t, uint16_t dtype, uint64_t count) {
    if (!t || t->dtype != dtype) return false;
    if (count == 0) return true;
    if (!t->data || shape_count(&t->shape) < count) return false;
    const uint64_t width = dtype_width(dtype);
    return width != 0 && count <= tensor_span_bytes(t) / width;
}

// A rank-2 [rows, cols] tensor of the type whose storage holds it.
inline bool recurrent_is_matrix(const Tensor* t, uint16_t dtype, uint32_t rows, uint32_t cols) {
    return t && t->shape.rank == 2 && t->shape.dims[0] == rows && t->shape.dims[1] == cols &&
           recurrent_holds(t, dtype, uint64_t(rows) * cols);
}

// A rank-2 [rows, cols] record over data.
inline Tensor recurrent_matrix(void* data, uint16_t dtype, uint32_t rows, uint32_t cols,
                               float scale) {
    Tensor t{};
    t.dtype = dtype;
    t.scale = scale;
    t.shape.rank = 2;
    t.shape.dims[0] = rows;
    t.shape.dims[1] = cols;
    t.data = data;
    t.pack = 1;
    t.elem_size = static_cast<uint8_t>(dtype_width(dtype));
    return t;
}

// The executor's scratch block as the one-dimensional int8 tensor the kernels carve from; a
// byte count past 32 bits saturates (the needs are checked against it).
inline Tensor recurrent_workspace(void* data, int64_t bytes) {
    Tensor ws{};
    ws.dtype = kInt8;
    ws.elem_size = 1;
    ws.pack = 1;
    ws.shape.rank = 1;
    ws.shape.dims[0] = static_cast<uint32_t>(!data || bytes <= 0  ? 0
                                             : bytes > UINT32_MAX ? UINT32_MAX
                                                                  : bytes);
    ws.data = data;
    return ws;
}

// Bytes of a workspace record, 0 when it has no data.
inline uint64_t recurrent_workspace_bytes(const Tensor* ws) {
    return ws && ws->data && ws->shape.rank >= 1 ? ws->shape.dims[0] : 0;
}

// Length of item b, read by copy (the int64 values need not be aligned).
inline int64_t recurrent_length(const Tensor* lens, int64_t b) {
    int64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(lens->data) + sizeof(int64_t) * b, sizeof v);
    return v;
}

// int64 lengths of N items, each in [0, S]: the kernels read and write the rows they name.
inline int recurrent_check_lengths(const char* op, const Tensor* lens, int64_t N, int64_t S) {
    if (lens->dtype != kInt64) {
        ZV_ERROR("{}: sequence_lens has element type {}, needs int64", op, dtype_name(lens->dtype));
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (!recurrent_holds(lens, kInt64, static_cast<uint64_t>(N))) {
        ZV_ERROR("{}: sequence_lens holds {} values, needs {}", op, shape_count(&lens->shape), N);
        return ZVELA_SHAPE_DISAGREES;
    }
    for (int64_t b = 0; b < N; ++b) {
        const int64_t L = recurrent_length(lens, b);
        if (L < 0 || L > S) {
            ZV_ERROR("{}: sequence length {} of item {} is outside [0, {}]", op, L, b, S);
            return ZVELA_BAD_ARGUMENT;
        }
    }
    return 0;
}

// The uniform path serves every item at once unless some length differs from S.
inline bool recurrent_uniform_lengths(const Tensor* lens, int64_t N, int64_t S) {
    if (!recurrent_present(lens) || N < 1) return true;
    for (int64_t b = 0; b < N; ++b)
        if (recurrent_length(lens, b) != S) return false;
    return true;
}

}  // namespace zvela
