/*
 * Converts tensors between element packs and memory layouts by copying. packing_arm chooses by the
 * input's type: packing_f32 moves between 1 and 4 floats per element, while packing_i8 hands each
 * batch to packing_i8_batch, which covers packs 1 and 8 and the layouts that keep a position's
 * channels adjacent. transpacking_arm is a separate entry that reorders whole blocks and chooses
 * by pack alone. Output room is checked before writing, once for the whole tensor on the float and
 * transpacking paths but once per batch for int8.
 */
#include "ops/arm/packing.h"

#include <cstring>

#include "layout_helpers.h"
#include "ops/data_movement.h"

namespace zvela {

namespace {

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
inline uint64_t align4(uint64_t v) { return (v + 3) / 4 * 4; }

int unsupported(const Tensor* in, const Tensor* out) {
    ZV_ERROR(
        "Packing: no conversion of type {} rank {} from pack {} layout {} to pack {} layout {}",
        in->dtype, in->shape.rank, in->pack, in->layout, out->pack, out->layout);
    return ZVELA_NOT_SUPPORTED;
}

// Compares a byte count with the tensor's stored span; returns 0 when it fits, otherwise logs and
// returns a status that callers pass straight up.
int fits(const Tensor* t, uint64_t bytes, const char* op) {
    if (bytes <= tensor_span_bytes(t)) return 0;
    ZV_ERROR("{}: {} bytes do not fit tensor {} of {} bytes", op, bytes, t->name ? t->name : "?",
             tensor_span_bytes(t));
    return ZVELA_SHAPE_DISAGREES;
}

// Plane step of a tensor of e-byte elements, aligned when `aligned` says so.
inline uint64_t plane_step(uint64_t w, uint64_t h, uint64_t e, bool aligned) {
    return aligned ? aligned_cstep(w, h, e) : w * h;
}

// Stored bytes of one batch of a rank-4 tensor, as its own record lays it out.
uint64_t batch_bytes(const Tensor* t) {
    // Measuring a copy whose first extent is 1 gives the distance between batches, with the
    // tensor's other fields still taking part.
    Tensor one = *t;
    one.shape.dims[0] = 1;
    return tensor_span_bytes(&one);
}

// One batch of the int8 conversions; `last` bytes of out past `o` must be writable.
int packing_i8_batch(const Tensor* in, const uint8_t* src, const Tensor* out, uint8_t* dst,
                     uint64_t room) {
    const uint64_t c = in->shape.dims[1], h = in->shape.dims[2], w = in->shape.dims[3];
    const uint64_t plane = h * w, e_in = stored_element_bytes(in),
                   e_out = stored_element_bytes(out);
    // Output channel elements after regrouping: 16 channels at pack 1 become 2 at pack 8, and 2 at
    // pack 8 become 16 at pack 1. An output pack of 0 gives 0 instead of dividing by it.
    const uint64_t cout = out->pack ? in->pack * c / out->pack : 0;
    const uint8_t li = in->layout, lo = out->layout;
    auto need = [&](uint64_t bytes) { return bytes <= room ? 0 : ZVELA_SHAPE_DISAGREES; };
    if ((li == 0 || li == 2 || li == 3) && (lo == 1 || lo == 4)) {
        // Groups of 8 to adjacent channels: each position owns cout = 8 * c bytes, and group g
        // fills 8 of them. With c = 2, group 1 of position 3 goes to byte 3 * 16 + 8 = 56.
        if (li == 3 && in->pack == 8 && out->pack == 1 && lo == 4) {
            if (need(plane * cout)) return ZVELA_SHAPE_DISAGREES;
            const uint64_t step = plane_step(w, h, e_in, in->aligned);
            for (uint64_t g = 0; g < c; ++g)
                for (uint64_t p = 0; p < plane; ++p)
                    std::memmove(dst + p * cout + 8 * g, src + (g * step + p) * e_in, 8);
            return 0;
        }
        if (li == 0 && lo == 4) {
            // Each position takes a multiple of 4 bytes, so 3 channels use a stride of 4 and the
            // fourth byte is not written.
            const uint64_t stride = align4(cout);
            if (c > stride || need(plane * stride)) return ZVELA_SHAPE_DISAGREES;
            for (uint64_t k = 0; k < c; ++k)
                for (uint64_t p = 0; p < plane; ++p) dst[p * stride + k] = src[k * plane + p];
            return 0;
        }
        return -1;
    }
    if (li == 4) {
        if (lo == 0 && out->pack == 1) {
            const uint64_t stride = align4(cout);
            if (c > stride || need(c * plane * e_in)) return ZVELA_SHAPE_DISAGREES;
            // The inverse walk: channels are gathered from positions stride bytes apart into one
            // plane per channel, e_in bytes between outputs.
            for (uint64_t k = 0; k < c; ++k)
                for (uint64_t p = 0; p < plane; ++p)
                    dst[(k * plane + p) * e_in] = src[p * stride + k];
            return 0;
        }
        if (lo == 0 && out->pack == 8) {
            // The source stride is padded to 4 but the output to whole groups of 8. Ten channels
            // have a stride of 12 and make 2 groups, the second holding channels 8 and 9 and six
            // zeros.
            const uint64_t stride = align4(c), groups = (c + 7) / 8;
            if (need(groups * 8 * plane * e_in)) return ZVELA_SHAPE_DISAGREES;
            for (uint64_t g = 0; g < c; g += 8)
                for (uint64_t p = 0; p < plane; ++p) {
                    uint8_t* q = dst + (g / 8) * 8 * plane * e_in + p * 8;
                    // Channels past the count read as zero rather than the next position's.
                    for (uint64_t k = 0; k < 8; ++k) q[k] = g + k < c ? src[p * stride + g + k] : 0;
                }
            return 0;
        }
        // Pairs refused here return -1 without a log line; layout 4 to layout 1 or 4 goes on to
        // the pack conversion below.
        if (lo == 0 || lo == 2 || lo == 3) return -1;
    } else if (li == 1 && (lo == 0 || lo == 2 || lo == 3)) {
        return -1;
    }
    // Element-pack conversion.
    const uint64_t istep = plane_step(w, h, e_in, in->aligned);
    const uint64_t ostep = plane_step(w, h, e_out, in->aligned);
    // Channel 8 * g + k becomes byte k of group g, so channel 10 is byte 2 of group 1. Plane steps
    // may exceed w * h, so the loops visit only the real positions and leave row-end padding
    // alone.
    if (in->pack == 1 && out->pack == 8) {
        if (need(cout * ostep * e_out)) return ZVELA_SHAPE_DISAGREES;
        for (uint64_t g = 0; g < cout; ++g)
            for (uint64_t p = 0; p < plane; ++p)
                for (uint64_t k = 0; k < 8; ++k)
                    dst[(g * ostep + p) * e_out + k] = src[((8 * g + k) * istep + p) * e_in];
        return 0;
    }
    // Here c counts groups of 8, so the output needs 8 * c planes.
    if (in->pack == 8 && out->pack == 1) {
        if (need(8 * c * ostep * e_out)) return ZVELA_SHAPE_DISAGREES;
        for (uint64_t g = 0; g < c; ++g)
            for (uint64_t p = 0; p < plane; ++p)
                for (uint64_t k = 0; k < 8; ++k)
                    dst[((8 * g + k) * ostep + p) * e_out] = src[(g * istep + p) * e_in + k];
        return 0;
    }
    return unsupported(in, out);
}

// Steps through the batches, each side by its own batch size. Room is tested batch by batch, so
// earlier batches are already written when a later one is refused.
int packing_i8(const Tensor* in, Tensor* out) {
    if (in->shape.rank != 4) return unsupported(in, out);
    const uint64_t n = in->shape.dims[0];
    const uint64_t b_in = batch_bytes(in), b_out = batch_bytes(out), total = tensor_span_bytes(out);
    for (uint64_t b = 0; b < n; ++b) {
        const uint64_t at = b * b_out;
        // Must come before total - at, which is unsigned and would wrap to a huge room.
        if (at > total) return fits(out, at, "Packing");
        const int rc = packing_i8_batch(in, static_cast<const uint8_t*>(in->data) + b * b_in, out,
                                        static_cast<uint8_t*>(out->data) + at, total - at);
        // Only the size refusal is logged here, since the batch routine returns that status
        // silently.
        if (rc == ZVELA_SHAPE_DISAGREES)
            ZV_ERROR("Packing: batch {} does not fit tensor {}", b, out->name ? out->name : "?");
        if (rc) return rc;
    }
    return 0;
}

}  // namespace

// Rank 3 is handled as a run along its last axis, rank 4 as planes per batch and channel. The pack
// pair must be 1 to 4 or 4 to 1.
int packing_f32(const Tensor* in, Tensor* out) {
    const ShapeBlock& s = in->shape;
    const uint64_t e_in = stored_element_bytes(in), e_out = stored_element_bytes(out);
    const uint8_t* src = static_cast<const uint8_t*>(in->data);
    uint8_t* dst = static_cast<uint8_t*>(out->data);
    if (s.rank == 3) {
        const int64_t len = static_cast<int32_t>(s.dims[2]);
        if (in->pack == 1 && out->pack == 4) {
            if (const int rc = fits(out, len / 4 * e_out, "Packing")) return rc;
            for (int64_t g = 0; g < len / 4; ++g) std::memmove(dst + g * e_out, src + 16 * g, 16);
            return 0;
        }
        if (in->pack == 4 && out->pack == 1) {
            // The bound ends at the last float written, not at a full output element. Three pack-4
            // elements with e_out = 4 need 11 * 4 + 4 = 48 bytes, and an empty run needs none.
            if (const int rc = fits(out, len < 1 ? 0 : (4 * len - 1) * e_out + 4, "Packing"))
                return rc;
            for (int64_t g = 0; g < len; ++g)
                for (int k = 0; k < 4; ++k)
                    std::memmove(dst + (4 * g + k) * e_out, src + g * e_in + 4 * k, 4);
            return 0;
        }
        return unsupported(in, out);
    }
    if (s.rank != 4 || !((in->pack == 1 && out->pack == 4) || (in->pack == 4 && out->pack == 1)))
        return unsupported(in, out);
    const uint64_t n = s.dims[0], c = s.dims[1], h = s.dims[2], w = s.dims[3];
    const uint64_t cout = in->pack * c / out->pack;
    const uint64_t istep = plane_step(w, h, e_in, in->aligned);
    const uint64_t ostep = plane_step(w, h, e_out, in->aligned);
    // Covers all batches at once, so a refusal leaves both the output's data and its extents
    // untouched.
    if (const int rc = fits(out, n * cout * ostep * e_out, "Packing")) return rc;
    out->shape.dims[2] = static_cast<uint32_t>(h);
    out->shape.dims[3] = static_cast<uint32_t>(w);
    const uint64_t plane = h * w;
    for (uint64_t b = 0; b < n; ++b) {
        if (in->pack == 1) {
            // A consistent float record has 4-byte pack-1 and 16-byte pack-4 elements.
            interleave_pack1to4(reinterpret_cast<const float*>(src + b * c * istep * e_in), istep,
                                reinterpret_cast<float*>(dst + b * cout * ostep * e_out), ostep * 4,
                                cout, plane);
        } else {
            // Lane k of group g becomes channel 4 * g + k: lane 1 of group 2 goes to plane 9.
            for (uint64_t g = 0; g < c; ++g)
                for (uint64_t p = 0; p < plane; ++p)
                    for (uint64_t k = 0; k < 4; ++k)
                        std::memmove(dst + ((b * cout + 4 * g + k) * ostep + p) * e_out,
                                     src + ((b * c + g) * istep + p) * e_in + 4 * k, 4);
        }
    }
    return 0;
}

int packing_arm(const Tensor* in, Tensor* out) {
    if (in->dtype == kFloat32) return packing_f32(in, out);
    if (in->dtype == kInt8) return packing_i8(in, out);
    return unsupported(in, out);
}

// Transposes a grid of 8-byte blocks, keeping the bytes inside each block in order. The input has
// s rows of r blocks, the output r rows of s. With r = 2 and s = 3, block i = 1, j = 0 moves from
// byte 8 to byte 24.
void transpack_1to8_i8(const uint8_t* in, uint8_t* out, int32_t r, int32_t s) {
    for (int32_t i = 0; i < r; ++i)
        for (int32_t j = 0; j < s; ++j)
            std::memmove(out + (static_cast<size_t>(i) * s + j) * 8,
                         in + static_cast<size_t>(j) * 8 * r + 8 * i, 8);
}

// Inverse of transpack_1to8_i8 for the same r and s.
void transpack_8to1_i8(const uint8_t* in, uint8_t* out, int32_t r, int32_t s) {
    for (int32_t i = 0; i < r; ++i)
        for (int32_t j = 0; j < s; ++j)
            std::memmove(out + static_cast<size_t>(j) * 8 * r + 8 * i,
                         in + (static_cast<size_t>(i) * s + j) * 8, 8);
}

// The same block transpose with four floats per block: offsets count floats, while the copy length
// of 16 is in bytes.
void transpack_4to1_f32(const float* in, float* out, int32_t r, int32_t s) {
    for (int32_t i = 0; i < r; ++i)
        for (int32_t j = 0; j < s; ++j)
            std::memmove(out + static_cast<size_t>(j) * 4 * r + 4 * i,
                         in + (static_cast<size_t>(i) * s + j) * 4, 16);
}

int transpacking_arm(const Tensor* in, Tensor* out) {
    const bool one_to_eight = in->pack == 1 && out->pack == 8;
    // The extents r and s come from the packed side, whichever direction is asked for.
    const Tensor* shaped = one_to_eight ? out : in;
    const int32_t r = static_cast<int32_t>(shaped->shape.dims[1]);
    const int32_t s = static_cast<int32_t>(shaped->shape.dims[2]);
    const uint64_t block = in->pack == 4 ? 16 : 8;
    if (!(one_to_eight || (in->pack == 8 && out->pack == 1) || (in->pack == 4 && out->pack == 1))) {
        ZV_ERROR("Transpacking: no conversion from pack {} to pack {}", in->pack, out->pack);
        return ZVELA_NOT_SUPPORTED;
    }
    // Nonpositive extents succeed with nothing copied, which also keeps the unsigned size below
    // from wrapping.
    if (r <= 0 || s <= 0) return 0;
    // Both sides hold the same r * s blocks in a different order, so one byte count bounds the
    // reads and the writes.
    const uint64_t bytes = static_cast<uint64_t>(r) * s * block;
    if (const int rc = fits(in, bytes, "Transpacking")) return rc;
    if (const int rc = fits(out, bytes, "Transpacking")) return rc;
    if (one_to_eight)
        transpack_1to8_i8(static_cast<const uint8_t*>(in->data), static_cast<uint8_t*>(out->data),
                          r, s);
    else if (in->pack == 8)
        transpack_8to1_i8(static_cast<const uint8_t*>(in->data), static_cast<uint8_t*>(out->data),
                          r, s);
    else
        transpack_4to1_f32(static_cast<const float*>(in->data), static_cast<float*>(out->data), r,
                           s);
    return 0;
}

}  // namespace zvela
