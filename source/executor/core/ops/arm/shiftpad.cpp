/*
 * Appends one frame to a sliding window and writes the next window to y. Every check comes before
 * the first write. The window shape is then cut at the axis into blocks of L frames, and a single
 * count decides for all blocks whether they shift or are still filling. Data moves as raw bytes,
 * so the window types need only agree in width.
 */
#include "ops/arm/shiftpad.h"

#include "ops/data_movement.h"

namespace zvela {

int shiftpad_arm(const Tensor* f, const Tensor* w, const Tensor* k, Tensor* y, int32_t axis) {
    const int r = static_cast<int>(w->shape.rank);
    // Negative axes do not count from the end here; they all select axis 0. A scalar window passes
    // as one block of one frame.
    const int a = axis < 0 ? 0 : axis;
    if (a >= (r > 0 ? r : 1)) {
        ZV_ERROR("ShiftPad: axis {} outside rank {}", axis, r);
        return ZVELA_AXIS_OUT_OF_RANGE;
    }
    const uint64_t e = dtype_width(w->dtype);
    if (e == 0) {
        ZV_ERROR("ShiftPad: element type {} has no width", w->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    if (dtype_width(f->dtype) != e || dtype_width(y->dtype) != e) {
        ZV_ERROR("ShiftPad: frame, window and output types {}, {}, {} differ in width", f->dtype,
                 w->dtype, y->dtype);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (k->dtype != kFloat32) {
        ZV_ERROR("ShiftPad: frame count of type {}, float32 expected", k->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    if (const int rc = check_fits(k, 4, "ShiftPad")) return rc;

    const uint64_t outer = shape_count_range(&w->shape, 0, a);
    const uint64_t L = r > 0 ? w->shape.dims[a] : 1;
    const uint64_t inner = shape_count_range(&w->shape, a + 1, r);
    // A float32 window of {2, 3, 4} with axis 1 gives outer 2, L 3, a frame of 16 bytes and a
    // block of 48.
    const uint64_t frame = inner * e, block = L * frame;
    if (const int rc = check_fits(w, outer * block, "ShiftPad")) return rc;
    if (const int rc = check_fits(y, outer * block, "ShiftPad")) return rc;
    if (const int rc = check_fits(f, frame, "ShiftPad")) return rc;
    // A frame tensor holding one frame per block feeds each block its own; otherwise every block
    // takes the first frame.
    const uint64_t f_step = shape_count(&f->shape) * e >= outer * frame ? frame : 0;

    float kv;
    std::memcpy(&kv, k->data, 4);
    // Truncation toward zero; a negative count (or NaN) is an empty window.
    uint64_t held = 0;
    // Clamping before the cast keeps the conversion in range, infinity included. With L = 4, a
    // count of 2.7 holds 2 frames and 9.0 holds 4.
    if (kv >= static_cast<float>(L))
        held = L;
    else if (kv >= 1.0f)
        held = static_cast<uint64_t>(kv);

    const uint8_t* fs = static_cast<const uint8_t*>(f->data);
    const uint8_t* src = static_cast<const uint8_t*>(w->data);
    uint8_t* dst = static_cast<uint8_t*>(y->data);
    for (uint64_t o = 0; o < outer; ++o) {
        const uint8_t* s = src + o * block;
        uint8_t* d = dst + o * block;
        const uint8_t* fr = fs + o * f_step;
        if (L == 0) continue;
        if (held >= L) {
            // Full window: the oldest frame drops out and the new one goes last. The ranges
            // overlap when y shares w's storage, hence memmove, and the shift must precede the
            // write of the new frame.
            std::memmove(d, s + frame, (L - 1) * frame);
            std::memmove(d + (L - 1) * frame, fr, frame);
        } else {
            std::memmove(d, s, held * frame);
            std::memmove(d + held * frame, fr, frame);
            // With L = 4 and held = 1, frame 0 is kept, the new frame lands in slot 1 and slots 2
            // and 3 are zeroed.
            std::memset(d + (held + 1) * frame, 0, (L - held - 1) * frame);
        }
    }
    return 0;
}

}  // namespace zvela
