#include "layout.h"

#include "channel_layout.h"
#include "zvela_types.h"

namespace zvela {

namespace {

uint64_t mul_sat(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

bool is_defined_pack(uint32_t pack) { return pack == 1 || pack == 4 || pack == 8; }

}  // namespace

uint64_t stored_element_bytes(const Tensor* t) {
    if (t->elem_size) return t->elem_size;
    return dtype_width(t->dtype) * (t->pack ? t->pack : 1);
}

uint64_t tensor_span_bytes(const Tensor* t) {
    const ShapeBlock& s = t->shape;
    const uint64_t e = stored_element_bytes(t);
    if (s.rank != 4) {
        uint64_t n = e;
        for (uint32_t i = 0; i < s.rank && i < kMaxRank; ++i) n = mul_sat(n, s.dims[i]);
        return n;
    }
    const uint64_t n = s.dims[0], c = s.dims[1], h = s.dims[2], w = s.dims[3];
    uint64_t plane;
    if (t->aligned == 1) {
        const uint64_t bytes = mul_sat(mul_sat(h, w), e);
        if (bytes == 0) return 0;
        if (bytes > UINT64_MAX - 15) return UINT64_MAX;
        plane = mul_sat(align_size(bytes, 16) / e, e);
    } else {
        plane = mul_sat(mul_sat(h, w), e);
    }
    const uint64_t channels =
        is_channel_grouped(t->layout) && t->aligned != 1 ? (c + 3) / 4 * 4 : c;
    return mul_sat(mul_sat(n, channels), plane);
}

bool element_record_consistent(const Tensor* t, const char** why) {
    if (t->aligned > 1) {
        *why = "channel-aligned flag is neither 0 nor 1";
        return false;
    }
    // Packs interleave 1, 4 or 8 channels. A plain tensor of another rank may leave the pack out;
    // a rank-4 or channel-aligned one counts its elements by it.
    if (!is_defined_pack(t->pack) && !(t->pack == 0 && t->shape.rank != 4 && !t->aligned)) {
        *why = "element pack is not 1, 4 or 8";
        return false;
    }
    // A stored element holds pack elements of the type; the byte may be left out.
    const uint64_t width = dtype_width(t->dtype);
    if (t->elem_size && width && t->elem_size != width * (t->pack ? t->pack : 1)) {
        *why = "element size does not match the element type and pack";
        return false;
    }
    return true;
}

}  // namespace zvela
