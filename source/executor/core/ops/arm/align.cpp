/*
 * Re-lays the channel planes of a rank-4 tensor with or without padding between them, and copies a
 * tensor of another rank byte for byte. The aligned flags of both tensors pick the direction. The
 * output's span is checked before its shape fields or data are written, so a refusal leaves it as
 * it was.
 */
#include "ops/arm/align.h"

#include <cstring>

#include "layout_helpers.h"
#include "ops/data_movement.h"

namespace zvela {

int align_arm(const Tensor* in, Tensor* out) {
    const ShapeBlock& s = in->shape;
    if (s.rank != 4) {
        // A tensor that already shares its buffer with the output has nothing to move, so neither
        // its width nor its size is looked at.
        if (out->data == in->data) return 0;
        const uint64_t w = dtype_width(in->dtype);
        if (w == 0) {
            ZV_ERROR("Align: element type {} has no width", in->dtype);
            return ZVELA_NOT_SUPPORTED;
        }
        const uint64_t bytes = shape_count(&s) * w;
        if (const int rc = check_fits(out, bytes, "Align")) return rc;
        if (bytes) std::memmove(out->data, in->data, bytes);
        return 0;
    }
    const uint64_t n = s.dims[0], c = s.dims[1], e = in->elem_size;
    const uint64_t plane = static_cast<uint64_t>(s.dims[2]) * s.dims[3];
    // cstep is the distance between channel starts, in elements: a 3x5 plane of 4-byte elements
    // takes 60 bytes and is padded to 64, so plane is 15 and cstep 16.
    const uint64_t cstep = aligned_cstep(s.dims[3], s.dims[2], e);
    const bool to_dense = in->aligned == 1 && out->aligned == 0;
    const bool to_aligned = in->aligned == 0 && out->aligned == 1;
    if (!to_dense && !to_aligned) {
        ZV_FATAL("error, please check graph!\n");
        return -1;
    }
    const uint64_t dense_bytes = n * c * plane * e, aligned_bytes = n * c * cstep * e;
    // out's own record bounds what is written.
    const uint64_t written = to_dense ? dense_bytes : aligned_bytes;
    if (written > tensor_span_bytes(out)) {
        ZV_ERROR("Align: {} bytes do not fit output {} of {} bytes", written,
                 out->name ? out->name : "?", tensor_span_bytes(out));
        return ZVELA_SHAPE_DISAGREES;
    }
    out->shape = s;
    out->elem_size = in->elem_size;
    out->pack = in->pack;
    const uint8_t* src = static_cast<const uint8_t*>(in->data);
    uint8_t* dst = static_cast<uint8_t*>(out->data);
    for (uint64_t b = 0; b < n; ++b) {
        // The copies below fill only the first plane of every cstep elements, so clearing the
        // batch beforehand is what leaves zeros in the padding.
        if (to_aligned) std::memset(dst + b * c * cstep * e, 0, c * cstep * e);
        for (uint64_t k = 0; k < c; ++k) {
            const uint64_t ch = b * c + k;
            if (to_dense)
                std::memmove(dst + ch * plane * e, src + ch * cstep * e, plane * e);
            else
                std::memmove(dst + ch * cstep * e, src + ch * plane * e, plane * e);
        }
    }
    return 0;
}

}  // namespace zvela
