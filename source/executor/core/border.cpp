/*
 * Pads or crops a tensor plane by plane into storage the caller has already provided.
 * copy_make_border copies the tensor when there is no padding, passes pack 1 to
 * copy_make_border_impl, and handles pack 4 itself. On both padding paths a constant border is
 * written with fills, while replicate and reflect share mirror_plane, which asks source_index
 * where each output element comes from. Cropping goes through copy_cut_border, which gets its
 * window from resolve_crop_roi and then moves the remaining rows. No state is kept between calls.
 */
#include "border.h"

#include <cstdio>
#include <cstring>

#include "layout_helpers.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Source index of output index i along an axis of extent n with `before` padded positions.
inline int32_t source_index(int32_t i, int32_t before, int32_t n, int32_t type) {
    // With 2 padded positions before an extent of 5, reflect maps outputs 0 and 1 to 2 and 1, and
    // output 7 to 5 - 2 - 0 = 3. Reflect needs padding smaller than n on each side, or the index
    // leaves the axis.
    if (i < before) return type == kBorderReplicate ? 0 : before - i;
    if (i < before + n) return i - before;
    return type == kBorderReplicate ? n - 1 : n - 2 - (i - before - n);
}

// Replicate or reflect a plane of `eb`-byte elements.
void mirror_plane(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t wp, int32_t hp,
                  int32_t top, int32_t left, int32_t type, size_t eb) {
    for (int32_t i = 0; i < hp; ++i) {
        // Row and column are resolved independently, so corners need no case of their own: with
        // top and left 1, reflect fills output (0, 0) from source (1, 1).
        const uint8_t* row = src + static_cast<size_t>(source_index(i, top, h, type)) * w * eb;
        uint8_t* out = dst + static_cast<size_t>(i) * wp * eb;
        // Elements move as eb raw bytes, so the same loop serves single floats and packs of four,
        // whose lanes stay together.
        for (int32_t j = 0; j < wp; ++j)
            std::memcpy(out + j * eb,
                        row + static_cast<size_t>(source_index(j, left, w, type)) * eb, eb);
    }
}

}  // namespace

// wp and hp must be the full padded extents, because the right and bottom padding are derived from
// them. A type outside the three border types writes nothing.
void copy_make_border_image(const float* src, float* dst, int32_t w, int32_t h, int32_t wp,
                            int32_t hp, int32_t top, int32_t left, int32_t type, float value) {
    if (type == kBorderConstant) {
        for (int32_t i = 0; i < hp; ++i) {
            float* out = dst + static_cast<size_t>(i) * wp;
            // These rows have no source row: with top 1 and h 3, that is row 0 and every row from
            // 4 on.
            if (i < top || i >= top + h) {
                fill_f32(out, wp, value);
                continue;
            }
            fill_f32(out, left, value);
            std::memcpy(out + left, src + static_cast<size_t>(i - top) * w, sizeof(float) * w);
            // What remains of the row is the right padding: wp 6, left 1 and w 3 leave 2.
            fill_f32(out + left + w, wp - left - w, value);
        }
        return;
    }
    if (type == kBorderReplicate || type == kBorderReflect)
        mirror_plane(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), w, h,
                     wp, hp, top, left, type, sizeof(float));
}

// wp must equal left + w + right. The rows are written one after another without recomputing their
// start, so any difference would shift each later row further.
void fill_border_pack(const float* src, float* dst, int32_t w, int32_t h, int32_t wp, int32_t top,
                      int32_t bottom, int32_t left, int32_t right, float32x4_t value) {
    float* q = dst;
    fill_16b(q, static_cast<uint64_t>(top) * wp, value);
    // q counts floats while the extents count elements of four floats, hence the factor 4: one top
    // row with wp 6 moves q by 24.
    q += static_cast<size_t>(top) * wp * 4;
    for (int32_t r = 0; r < h; ++r) {
        fill_16b(q, left, value);
        q += static_cast<size_t>(left) * 4;
        std::memmove(q, src + static_cast<size_t>(r) * w * 4, 16u * w);
        q += static_cast<size_t>(w) * 4;
        fill_16b(q, right, value);
        q += static_cast<size_t>(right) * 4;
    }
    fill_16b(q, static_cast<uint64_t>(bottom) * wp, value);
}

int copy_make_border_impl(const Tensor* src, Tensor* dst, int32_t top, int32_t bottom, int32_t left,
                          int32_t right, int32_t type, float value) {
    // Nothing is written here, not even dst's shape; copy_make_border deals with zero padding
    // before it calls this.
    if ((top | bottom | left | right) == 0) return 0;
    // Ranks 2 and 3 have no caller; dst is left as it was.
    if (src->shape.rank != 4) return 0;
    const uint32_t c = src->shape.dims[1];
    const int32_t h = static_cast<int32_t>(src->shape.dims[2]);
    const int32_t w = static_cast<int32_t>(src->shape.dims[3]);
    const int32_t hp = top + h + bottom, wp = left + w + right;
    dst->shape = make_shape({1, c, static_cast<uint32_t>(hp), static_cast<uint32_t>(wp)});
    const int32_t e = static_cast<int32_t>(dtype_size(src->dtype));
    if (e != 4) return 0;
    // Steps count elements, not bytes. Unaligned planes lie back to back; an aligned 3 x 3 float
    // plane takes 36 bytes, rounded up to 48, so its step is 12 instead of 9.
    uint64_t sstep = static_cast<uint64_t>(w) * h, dstep = static_cast<uint64_t>(wp) * hp;
    if (src->aligned) {
        sstep = aligned_cstep(w, h, e);
        dstep = aligned_cstep(wp, hp, dst->elem_size ? dst->elem_size : e);
    }
    for (uint32_t k = 0; k < c; ++k)
        copy_make_border_image(reinterpret_cast<const float*>(channel_ptr(src->data, k, sstep, e)),
                               reinterpret_cast<float*>(channel_ptr(dst->data, k, dstep, e)), w, h,
                               wp, hp, top, left, type, value);
    return 0;
}

void copy_make_border(const Tensor* src, Tensor* dst, int32_t top, int32_t bottom, int32_t left,
                      int32_t right, int32_t type, float value) {
    const ShapeBlock& s = src->shape;
    if ((top | bottom | left | right) == 0) {
        dst->shape = s;
        dst->elem_size = src->elem_size;
        dst->pack = src->pack;
        // Whole stored elements of every batch: the element-size byte already holds the pack.
        const uint64_t bytes = tensor_span_bytes(src);
        // Equal data pointers mean the elements are already in place.
        if (bytes && dst->data != src->data) std::memmove(dst->data, src->data, bytes);
        return;
    }
    if (src->pack == 1) {
        copy_make_border_impl(src, dst, top, bottom, left, right, type, value);
        return;
    }
    // dst keeps its old shape and data here, and the printed line is the only sign of it, as the
    // function returns nothing.
    if (src->pack != 4 || s.rank != 4) {
        std::puts("do not support type");
        return;
    }
    const uint32_t c = s.dims[1];
    const int32_t h = static_cast<int32_t>(s.dims[2]), w = static_cast<int32_t>(s.dims[3]);
    const int32_t hp = top + h + bottom, wp = left + w + right;
    dst->shape = make_shape({1, c, static_cast<uint32_t>(hp), static_cast<uint32_t>(wp)});
    dst->elem_size = static_cast<uint8_t>(src->elem_size & ~3u);
    const int32_t se = src->elem_size, de = dst->elem_size;
    // With 16-byte elements a plane is already a multiple of 16 bytes, so the aligned step is just
    // w * h and the tensor's aligned flag need not be consulted.
    const uint64_t sstep = aligned_cstep(w, h, se), dstep = aligned_cstep(wp, hp, de);
    for (uint32_t k = 0; k < c; ++k) {
        const uint8_t* p = channel_ptr(src->data, k, sstep, se);
        uint8_t* q = channel_ptr(dst->data, k, dstep, de);
        if (type == kBorderConstant)
            fill_border_pack(reinterpret_cast<const float*>(p), reinterpret_cast<float*>(q), w, h,
                             wp, top, bottom, left, right, vdupq_n_f32(value));
        else if (type == kBorderReplicate || type == kBorderReflect)
            mirror_plane(p, q, w, h, wp, hp, top, left, type, 16);
    }
}

// Starts from the whole tensor with the offsets as given, then narrows the extents. Which axes are
// narrowed depends on which of hoffset and coffset are kCropUnset.
void resolve_crop_roi(const Tensor* t, int32_t woffset, int32_t hoffset, int32_t coffset,
                      int32_t outw, int32_t outh, int32_t outc, int32_t woffset2, int32_t hoffset2,
                      int32_t coffset2, int32_t* woff_out, int32_t* hoff_out, int32_t* coff_out,
                      int32_t* outw_out, int32_t* outh_out, int32_t* outc_out) {
    const int32_t w = static_cast<int32_t>(t->shape.dims[3]);
    const int32_t h = static_cast<int32_t>(t->shape.dims[2]);
    // Channels are counted singly, not in packs: 2 packs of 4 give 8.
    const int32_t ctot = static_cast<int32_t>(t->shape.dims[1] * t->pack);
    *woff_out = woffset;
    *hoff_out = hoffset;
    *coff_out = coffset;
    *outw_out = w;
    *outh_out = h;
    *outc_out = ctot;
    // Another rank keeps the values just stored: the given offsets and uncropped extents.
    if (t->shape.rank != 4) return;
    // A requested extent can only shrink what the offsets leave. If 7 remain, a request for 5
    // gives 5, while 9 or kCropUnset gives 7.
    auto lower = [](int32_t v, int32_t given) {
        return given != kCropUnset && given < v ? given : v;
    };
    if (hoffset == kCropUnset && coffset == kCropUnset) {
        *woff_out = 0;
        *hoff_out = 0;
        *outc_out = lower(ctot - woffset - woffset2, outw);
        return;
    }
    if (coffset == kCropUnset) {
        *woff_out = 0;
        *outh_out = lower(h - woffset - woffset2, outw);
        *outc_out = lower(ctot - hoffset - hoffset2, outh);
        return;
    }
    *outw_out = lower(w - woffset - woffset2, outw);
    *outh_out = lower(h - hoffset - hoffset2, outh);
    *outc_out = lower(ctot - coffset - coffset2, outc);
}

int copy_cut_border(const Tensor* src, Tensor* dst, int32_t top, int32_t bottom, int32_t left,
                    int32_t right) {
    const uint32_t w = src->shape.dims[3], h = src->shape.dims[2];
    // A cut equal to the extent is accepted and leaves nothing: for w 10, 6 + 4 passes and 7 + 4
    // is refused. dst is unchanged on refusal.
    if (static_cast<uint32_t>(left) + static_cast<uint32_t>(right) > w ||
        static_cast<uint32_t>(top) + static_cast<uint32_t>(bottom) > h)
        return ZVELA_CROP_TOO_LARGE;
    if (src->pack != 4) return 0;
    int32_t woff, hoff, coff, ow, oh, oc;
    // The zero coffset selects the case where all three axes are cropped. The far-side cut travels
    // in the requested extent: with w 10, left 2 and right 3, the offset leaves 8 and the request
    // of 5 lowers it to 5.
    resolve_crop_roi(src, left, top, 0, static_cast<int32_t>(w) - left - right,
                     static_cast<int32_t>(h) - top - bottom, kCropUnset, 0, 0, 0, &woff, &hoff,
                     &coff, &ow, &oh, &oc);
    if (src->shape.rank != 4) return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    // Nothing is cut, so the whole stored span, plane padding included, moves at once.
    if (oh == static_cast<int32_t>(h) && ow == static_cast<int32_t>(w)) {
        dst->shape = src->shape;
        const uint64_t bytes = tensor_span_bytes(src);
        if (bytes && dst->data != src->data) std::memmove(dst->data, src->data, bytes);
        return 0;
    }
    const uint32_t c = src->shape.dims[1];
    dst->shape.dims[1] = c;
    dst->shape.dims[2] = static_cast<uint32_t>(oh);
    dst->shape.dims[3] = static_cast<uint32_t>(ow);
    dst->pack = 4;
    dst->elem_size = static_cast<uint8_t>(src->elem_size & ~3u);
    const int32_t se = src->elem_size, de = dst->elem_size;
    // Four lanes take 8 bytes when each is 2 bytes wide, and 16 when each is 4.
    const size_t eb = se == 8 ? 8 : 16;
    // For 8-byte elements alignment does matter: a 3 x 3 plane is 72 bytes, rounded up to 80, so
    // the step is 10 elements rather than 9.
    const uint64_t sstep = aligned_cstep(w, h, se);
    const uint64_t dstep = aligned_cstep(static_cast<uint64_t>(ow), static_cast<uint64_t>(oh), de);
    for (uint32_t k = 0; k < c; ++k) {
        const uint8_t* p = channel_ptr(src->data, k, sstep, se);
        uint8_t* q = channel_ptr(dst->data, k, dstep, de);
        // Rows are closed up from w to ow elements. Each lands at or before its source, so when
        // dst shares src's data, going upward never overwrites a row still to be read, and memmove
        // handles overlap within a row. With w 10, left 2 and top 1, output row 0 starts at source
        // element 12.
        for (int32_t i = 0; i < oh; ++i)
            std::memmove(q + static_cast<size_t>(i) * ow * eb,
                         p + (static_cast<size_t>(hoff + i) * w + static_cast<size_t>(woff)) * eb,
                         static_cast<size_t>(ow) * eb);
    }
    return 0;
}

}  // namespace zvela
