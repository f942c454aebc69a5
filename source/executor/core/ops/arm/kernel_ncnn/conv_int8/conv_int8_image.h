// What the ungrouped and the grouped int8 drivers share per forward: the workspace check and the
// padded image of one batch item.
#pragma once

#include <cstdint>

#include "layout.h"
#include "log.h"
#include "workspace_padding.h"
#include "zvela_types.h"

namespace zvela {

// Bytes of one image of a rank-4 tensor.
inline uint64_t int8_image_bytes(const Tensor* t) {
    Tensor one = *t;
    one.shape.dims[0] = 1;
    return tensor_span_bytes(&one);
}

// Whether the workspace is there and holds `need` bytes; a critical log line when not.
inline bool int8_workspace_covers(const Tensor* ws, uint64_t need, const char* op) {
    if (!ws || !ws->data) {
        SPDLOG_CRITICAL("{}: no workspace", op);
        return false;
    }
    if (need > ws->shape.dims[0]) {
        SPDLOG_CRITICAL("{}: the workspace holds {} bytes, this convolution needs {}", op,
                        ws->shape.dims[0], need);
        return false;
    }
    return true;
}

// Image n of x bordered with zeros at the workspace start (or x's own bytes without a pad);
// `cursor` ends after it. False, with a critical log line, when it does not fit.
inline bool int8_pad_image(const Tensor* x, uint32_t n, const Tensor* ws, const int32_t pads[4],
                           Tensor* padded, uint64_t* cursor, const char* op) {
    Tensor image = *x;
    image.shape.dims[0] = 1;
    image.data = static_cast<uint8_t*>(x->data) + n * int8_image_bytes(x);
    *padded = image;
    padded->data = ws->data;
    *cursor = reinterpret_cast<uintptr_t>(ws->data);
    const uint64_t end = *cursor + ws->shape.dims[0];
    if (pad_into_workspace(&image, padded, cursor, end, pads[0], pads[2], pads[1], pads[3], 0) == 0)
        return true;
    SPDLOG_CRITICAL("{}: the padded input does not fit the workspace of {} bytes", op,
                    ws->shape.dims[0]);
    return false;
}

}  // namespace zvela
