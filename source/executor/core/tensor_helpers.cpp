/*
 * Counts stored elements, combines shapes for broadcasting and checks that a tensor's storage is
 * large enough. The functions keep no state, and results go to the return value or an out
 * parameter. A rank above kMaxRank is either refused or cut off there, so indexes into dims stay
 * below kMaxRank.
 */
#include "tensor_helpers.h"

#include <cstring>

#include "layout.h"
#include "log.h"

namespace zvela {

int shape_equal(const ShapeBlock* a, const ShapeBlock* b) {
    if (a->rank != b->rank) return 0;
    for (uint32_t i = 0; i < a->rank && i < kMaxRank; ++i)
        if (a->dims[i] != b->dims[i]) return 0;
    return 1;
}

uint64_t shape_count(const ShapeBlock* s) {
    uint64_t n = 1;
    for (uint32_t i = 0; i < s->rank && i < kMaxRank; ++i) n *= static_cast<uint64_t>(s->dims[i]);
    return n;
}

uint64_t shape_count_range(const ShapeBlock* s, int32_t begin, int32_t end) {
    uint64_t n = 1;
    for (int32_t i = begin < 0 ? 0 : begin; i < end && i < kMaxRank; ++i)
        n *= static_cast<uint64_t>(s->dims[i]);
    return n;
}

uint64_t tensor_count(const Tensor* t) {
    const ShapeBlock& s = t->shape;
    if (s.rank == 0) return 1;
    if (s.rank == 4) {
        const uint64_t n = s.dims[0], c = s.dims[1], h = s.dims[2], w = s.dims[3];
        if (t->aligned == 1) {
            // g is the byte size of one packed element. The plane is rounded up to 16 bytes and
            // converted back to elements: with g = 8 a 3 x 5 plane takes 120 bytes, rounded to
            // 128, so step is 16. A zero g must return before the division.
            const uint64_t g = dtype_size(t->dtype) * t->pack;
            if (g == 0) return 0;
            const uint64_t step = ((h * w * g + 15) / 16 * 16) / g;
            return n * c * t->pack * step;
        }
        // Channels are stored in whole groups of four, so 5 channels count as 8.
        if (is_channel_grouped(t->layout)) return (c + 3) / 4 * 4 * n * h * w;
        return n * c * t->pack * h * w;
    }
    return shape_count(&s);
}

// Strides build up from the last axis. An axis of size 1 gets stride 0, so stepping along it stays
// on the same element: dims {2, 1, 3} give {3, 0, 1}.
ShapeBlock broadcast_strides(const ShapeBlock* s) {
    ShapeBlock r{};
    r.rank = s->rank;
    uint32_t p = 1;
    for (int i = static_cast<int>(s->rank) - 1; i >= 0; --i) {
        if (i >= kMaxRank) continue;
        r.dims[i] = s->dims[i] > 1 ? p : 0;
        p *= s->dims[i];
    }
    return r;
}

int broadcast_shape(const ShapeBlock* a, const ShapeBlock* b, ShapeBlock* out) {
    const uint32_t ra = a->rank, rb = b->rank;
    if (ra > kMaxRank || rb > kMaxRank) return ZVELA_NOT_BROADCASTABLE;
    const uint32_t n = ra > rb ? ra : rb;
    if (n == 0) {
        out->rank = 0;
        return 0;
    }
    uint32_t dims[kMaxRank];
    for (uint32_t k = 0; k < n; ++k) {
        // Shapes line up at their last axes and a missing leading axis counts as 1: {3, 1} with
        // {2, 1, 4} gives {2, 3, 4}.
        const int ia = static_cast<int>(k) - static_cast<int>(n - ra);
        const int ib = static_cast<int>(k) - static_cast<int>(n - rb);
        const uint32_t p = ia >= 0 ? a->dims[ia] : 1;
        const uint32_t q = ib >= 0 ? b->dims[ib] : 1;
        if (p == q)
            dims[k] = p;
        else if (p == 0 || q == 0)
            dims[k] = 0;
        else if (p != 1 && q != 1)
            return ZVELA_NOT_BROADCASTABLE;
        else
            dims[k] = p == 1 ? q : p;
    }
    out->rank = n;
    // Written only after both inputs are read, so out may be a or b, and a mismatch leaves it
    // untouched.
    for (uint32_t k = 0; k < n; ++k) out->dims[k] = dims[k];
    return 0;
}

int published_list(const TensorDesc* d, int32_t* out) {
    if (d->values && d->values[0] >= 0) {
        // The publisher writes no count the readers trust: the list ends at its negative marker.
        for (int i = 1; i < kMaxRank; ++i) {
            // Zero is an ordinary value here: {2, 0, -1} yields two entries.
            if (d->values[i] >= 0) continue;
            for (int k = 0; k < i; ++k) out[k] = d->values[k];
            return i;
        }
    }
    const int n = d->shape.rank < kMaxRank ? static_cast<int>(d->shape.rank) : kMaxRank;
    for (int k = 0; k < n; ++k) out[k] = static_cast<int32_t>(d->shape.dims[k]);
    return n;
}

bool tensor_holds_bytes(const Tensor* t, uint64_t bytes, const char* op, const char* what) {
    if (bytes == 0 || (t->data && tensor_span_bytes(t) >= bytes)) return true;
    ZV_ERROR("{}: {} {} holds {} bytes, {} needed", op, what, t->name ? t->name : "",
             t->data ? tensor_span_bytes(t) : 0, bytes);
    return false;
}

bool tensor_first_float(const Tensor* t, float* v, const char* op) {
    if (!t || tensor_count(t) < 1 || !t->data || tensor_span_bytes(t) < sizeof(float)) {
        ZV_ERROR("{}: scale tensor {} is empty", op, t && t->name ? t->name : "");
        return false;
    }
    std::memcpy(v, t->data, sizeof(float));
    return true;
}

}  // namespace zvela
