/*
 * Pads each channel plane of a (C, H, W) tensor with a constant. The generic entry points choose
 * the float or the byte variant by element type; both variants share one preparation step, then
 * call a border routine once per plane. When no border is requested, that step redirects the
 * output to the input and the plane loop is skipped.
 */
#include "ops/arm/border_pad.h"

#include "border.h"
#include "rounding.h"
#include "workspace_padding.h"

namespace zvela {

namespace {

struct Planes {
    int32_t c, h, w, hout, wout;
};

// True when there is something to write; false after making dst alias src.
bool prepare(const Tensor* src, Tensor* dst, const uint32_t b[4], Planes* p) {
    // The OR is 0 only when all four borders are 0. The alias replaces dst's own data pointer, so
    // a caller that owns the old buffer must keep that pointer elsewhere.
    if ((b[0] | b[1] | b[2] | b[3]) == 0) {
        dst->data = src->data;
        return false;
    }
    p->c = static_cast<int32_t>(src->shape.dims[0]);
    p->h = static_cast<int32_t>(src->shape.dims[1]);
    p->w = static_cast<int32_t>(src->shape.dims[2]);
    p->hout = static_cast<int32_t>(dst->shape.dims[1]);
    p->wout = static_cast<int32_t>(dst->shape.dims[2]);
    return p->c > 0;
}

}  // namespace

// Only the top and left borders are passed on. The bottom and right ones are implied by the output
// size, so Hout must equal top + H + bottom: 1 + 4 + 2 = 7.
void pad_const_f32(const Tensor* src, Tensor* dst, const uint32_t borders[4], float value) {
    Planes p;
    if (!prepare(src, dst, borders, &p)) return;
    // The cast widens the product to 64 bits before multiplying, so large planes do not overflow
    // int32_t.
    const uint64_t in_plane = static_cast<uint64_t>(p.h) * p.w;
    const uint64_t out_plane = static_cast<uint64_t>(p.hout) * p.wout;
    const float* s = static_cast<const float*>(src->data);
    float* d = static_cast<float*>(dst->data);
    for (int32_t k = 0; k < p.c; ++k)
        copy_make_border_image(s + k * in_plane, d + k * out_plane, p.w, p.h, p.wout, p.hout,
                               static_cast<int32_t>(borders[0]), static_cast<int32_t>(borders[2]),
                               kBorderConstant, value);
}

// The byte routine takes its arguments in another order than the float one: borders and value
// first, then heights before widths.
void pad_const_int8(const Tensor* src, Tensor* dst, const uint32_t borders[4], int8_t value) {
    Planes p;
    if (!prepare(src, dst, borders, &p)) return;
    const uint64_t in_plane = static_cast<uint64_t>(p.h) * p.w;
    const uint64_t out_plane = static_cast<uint64_t>(p.hout) * p.wout;
    const int8_t* s = static_cast<const int8_t*>(src->data);
    int8_t* d = static_cast<int8_t*>(dst->data);
    for (int32_t k = 0; k < p.c; ++k)
        copy_make_border_image_i8(
            s + k * in_plane, d + k * out_plane, static_cast<int32_t>(borders[0]),
            static_cast<int32_t>(borders[2]), kBorderConstant, value, p.h, p.w, p.hout, p.wout);
}

void pad_zero_f32(const Tensor* src, Tensor* dst, const uint32_t borders[4]) {
    pad_const_f32(src, dst, borders, 0.0f);
}

void pad_zero_int8(const Tensor* src, Tensor* dst, const uint32_t borders[4]) {
    pad_const_int8(src, dst, borders, 0);
}

void pad_zero(const Tensor* src, Tensor* dst, const uint32_t borders[4]) {
    if (src->dtype == kFloat32)
        pad_zero_f32(src, dst, borders);
    else
        pad_zero_int8(src, dst, borders);
}

// The value is converted once, before any plane is filled; every type but float32 takes the byte
// path.
void pad_const(const Tensor* src, Tensor* dst, const uint32_t borders[4], float value) {
    if (src->dtype == kFloat32)
        pad_const_f32(src, dst, borders, value);
    else
        pad_const_int8(src, dst, borders, float_to_int8_round(value));
}

int check_int8_tensor(const Tensor* t) { return t->dtype == kInt8 ? 0 : -1; }

}  // namespace zvela
