// Checks and small readers shared by the operators that only move bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "log.h"
#include "tensor_helpers.h"

namespace zvela {

// The node's tensor list holds at least `min_in` inputs and at least one output.
inline bool has_io(const NodeDesc* node, int count, int min_in) {
    return node && node->n_in >= min_in && node->n_out >= 1 && count >= node->n_in + node->n_out;
}

// A write of `bytes` must stay inside the storage the model planned for the tensor; an input must
// hold the bytes about to be read.
inline int check_fits(const Tensor* t, uint64_t bytes, const char* op) {
    const uint64_t have = tensor_span_bytes(t);
    if (bytes <= have) return 0;
    ZV_ERROR("{}: {} bytes do not fit tensor {} of {} bytes", op, bytes, t->name ? t->name : "?",
             have);
    return ZVELA_SHAPE_DISAGREES;
}

// An output description that repeats an input's shape and type, with no published values.
inline void pass_on_desc(const TensorDesc* in, TensorDesc* out) {
    out->shape = in->shape;
    out->dtype = in->dtype;
    out->values = nullptr;
    out->values_known = 0;
}

// Index and parameter tensors: int64 as the model format defines them, or the int32 lists that
// shape computations produce.
inline bool is_index_type(uint32_t dtype) { return dtype == kInt32 || dtype == kInt64; }

inline int64_t index_at(const Tensor* t, uint64_t i) {
    if (t->dtype == kInt32) {
        int32_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(t->data) + i * 4, 4);
        return v;
    }
    int64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(t->data) + i * 8, 8);
    return v;
}

// Element count of an index tensor, or -1 when it is not an index type or holds fewer bytes.
inline int64_t index_count(const Tensor* t) {
    if (!is_index_type(t->dtype)) return -1;
    const uint64_t n = shape_count(&t->shape);
    return n * dtype_width(t->dtype) <= tensor_span_bytes(t) ? static_cast<int64_t>(n) : -1;
}

// Entries of a parameter tensor that form its list. A shape computation writes int32 lists that
// end with a negative marker, the same rule inference reads them by; other tensors are whole.
inline int64_t index_list_length(const Tensor* t) {
    const int64_t n = index_count(t);
    if (n < 2 || t->dtype != kInt32 || index_at(t, 0) < 0) return n;
    for (int64_t i = 1; i < n && i < kMaxRank; ++i)
        if (index_at(t, i) < 0) return i;
    return n;
}

// Normalises an index against an extent (negative counts from the end); false when outside.
inline bool normalise_index(int64_t& idx, int64_t extent) {
    if (idx < 0) idx += extent;
    return idx >= 0 && idx < extent;
}

// The axis an attribute or parameter names, counted from the end when negative: the one reading
// that an operator's shape inference and its forward pass share. -1, logged, outside the rank.
inline int resolve_axis(int64_t axis, int rank, const char* op) {
    int64_t a = axis;
    if (!normalise_index(a, rank)) {
        ZV_ERROR("{}: axis {} outside rank {}", op, axis, rank);
        return -1;
    }
    return static_cast<int>(a);
}

// Row-major element strides of the first `rank` extents of a shape.
inline void row_major_strides(const ShapeBlock& s, int rank, uint64_t* out) {
    uint64_t p = 1;
    for (int d = rank - 1; d >= 0; --d) {
        out[d] = p;
        p *= s.dims[d];
    }
}

// The element offset, under strides `to`, of position p of a walk with strides `from` whose
// coordinate on `axis` is replaced by idx (GatherElements and ScatterElements).
inline uint64_t offset_with_axis(uint64_t p, const uint64_t* from, const uint64_t* to, int rank,
                                 int axis, uint64_t idx) {
    uint64_t rest = p, off = 0;
    for (int d = 0; d < rank; ++d) {
        const uint64_t c = rest / from[d];
        rest -= c * from[d];
        off += (d == axis ? idx : c) * to[d];
    }
    return off;
}

// Types the kernels that move by a fixed type table (Split, GatherElements, GatherND, ...) have an
// entry for: float16, bool and float64 have none.
inline bool in_type_table(uint32_t dtype) {
    return dtype != kFloat16 && dtype != kBool && dtype != kFloat64 && dtype_width(dtype) != 0;
}

}  // namespace zvela

// The fatal refusal of a type without a table width, logged at the kernel's own location.
#define ZV_FATAL_TYPE(dtype)                       \
    do {                                           \
        if ((dtype) == ::zvela::kFloat16)          \
            ZV_FATAL("do not support Float16!");   \
        else                                       \
            ZV_FATAL("do not support this type!"); \
    } while (0)
