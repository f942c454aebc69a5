/*
 * Surrounds the planes of int8 tensors with a constant border, placing the result in workspace
 * memory bounded by an end address. pad_into_workspace is the checked entry: it works out the
 * padded shape on a copy, compares the room needed with what is left, and only then lets
 * pad_packed_tensor write and moves the cursor. pad_packed_tensor picks the plane routine by
 * element pack, 8-byte elements or single bytes. The routines below the entry check no bounds, so
 * written_bytes must stay in step with what they write.
 */
#include "workspace_padding.h"

#include <algorithm>
#include <cstring>

#include "channel_layout.h"
#include "log.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Room checks run on sizes formed from outside dimensions and borders: keep them exact.
__extension__ typedef unsigned __int128 Wide;

constexpr uint64_t kPack8Bytes = 8;

// Bytes from dst's data that pad_packed_tensor writes once dst has its padded shape.
Wide written_bytes(const Tensor* src, const Tensor* dst) {
    // With zero channels nothing is written, and c - 1 below would wrap around.
    if (src->shape.rank != 4 || dst->shape.dims[1] == 0) return 0;
    const uint64_t c = dst->shape.dims[1], h = dst->shape.dims[2], w = dst->shape.dims[3];
    const Wide plane = Wide(h) * w;
    if (src->pack == 8) {
        const Wide step = dst->aligned ? aligned_cstep(w, h, kPack8Bytes) : plane;
        // The last channel counts only its plane, without the gap up to the next step: 3 channels
        // of 15 elements at step 16 need 2 * 16 + 15 = 47 elements, or 376 bytes.
        return ((c - 1) * step + plane) * kPack8Bytes;
    }
    if (src->pack == 1) {
        // Uses the source's flag because pad_channels_i8 derives both of its steps from that flag;
        // the pack 8 branch follows dst's own.
        const Wide step = src->aligned ? aligned_cstep(w, h, 1) : plane;
        return (c - 1) * step + plane;
    }
    return 0;
}

// p is taken by reference and ends just past the filled elements, so the caller goes on writing
// from there.
void fill_elements(uint8_t*& p, uint64_t count, uint64_t value) {
    for (uint64_t i = 0; i < count; ++i, p += kPack8Bytes) std::memcpy(p, &value, kPack8Bytes);
}

}  // namespace

void copy_make_border_image_i8(const int8_t* src, int8_t* dst, int32_t top, int32_t left,
                               int32_t type, int8_t value, int32_t h, int32_t w, int32_t ph,
                               int32_t pw) {
    if (type != 0) return;
    const size_t row = static_cast<size_t>(pw);
    int32_t r = 0;
    for (; r < top; ++r, dst += row) std::memset(dst, value, row);
    for (int32_t y = 0; y < h; ++y, ++r, dst += row, src += w) {
        std::memset(dst, value, static_cast<size_t>(left));
        std::memcpy(dst + left, src, static_cast<size_t>(w));
        // The right border is whatever remains of the row: with pw = 5, left = 1 and w = 3 it is
        // one byte.
        std::memset(dst + left + w, value, static_cast<size_t>(pw - left - w));
    }
    // r has counted the top and image rows, so the bottom border is the rest up to ph.
    for (; r < ph; ++r, dst += row) std::memset(dst, value, row);
}

void fill_border_pack8(const uint8_t* src, uint8_t* dst, int32_t top, int32_t bottom, int32_t left,
                       int32_t right, int32_t h, int32_t w, int32_t /*ph*/, int32_t pw,
                       uint64_t value) {
    const size_t row = static_cast<size_t>(w) * kPack8Bytes;
    // dst advances through the whole plane without gaps. A 2 x 3 plane with borders of 1 writes 5
    // + 2 * (1 + 3 + 1) + 5 = 20 elements, which is the padded 4 x 5.
    fill_elements(dst, static_cast<uint64_t>(top) * pw, value);
    for (int32_t y = 0; y < h; ++y, src += row) {
        fill_elements(dst, static_cast<uint64_t>(left), value);
        std::memcpy(dst, src, row);
        dst += row;
        fill_elements(dst, static_cast<uint64_t>(right), value);
    }
    fill_elements(dst, static_cast<uint64_t>(bottom) * pw, value);
}

int pad_channels_i8(const void* src, void* dst, int32_t top, int32_t bottom, int32_t left,
                    int32_t right, int32_t channels, int32_t h, int32_t w, int32_t pack,
                    int32_t value, uint8_t src_aligned) {
    if (pack != 1) return 0;
    const int32_t ph = top + h + bottom, pw = left + w + right;
    const uint64_t plane = static_cast<uint64_t>(h) * w;
    const uint64_t padded = static_cast<uint64_t>(ph) * pw;
    const uint64_t src_step = src_aligned ? aligned_cstep(w, h, 1) : plane;
    const uint64_t dst_step = src_aligned ? aligned_cstep(pw, ph, 1) : padded;
    // Keeps the low byte's bit pattern, so a fill of 255 becomes -1 and 128 becomes -128.
    const int8_t v = static_cast<int8_t>(static_cast<uint8_t>(value));
    for (int32_t c = 0; c < channels; ++c)
        copy_make_border_image_i8(reinterpret_cast<const int8_t*>(channel_ptr(src, c, src_step, 1)),
                                  reinterpret_cast<int8_t*>(channel_ptr(dst, c, dst_step, 1)), top,
                                  left, 0, v, h, w, ph, pw);
    return 0;
}

int pad_packed_tensor(const Tensor* src, Tensor* dst, int32_t top, int32_t bottom, int32_t left,
                      int32_t right, uint8_t value) {
    // Other ranks get no padding: only the rank is copied, and neither the dims nor the data are
    // written.
    if (src->shape.rank != 4) {
        dst->shape.rank = src->shape.rank;
        return 0;
    }
    const int32_t c = static_cast<int32_t>(src->shape.dims[1]);
    const int32_t h = static_cast<int32_t>(src->shape.dims[2]);
    const int32_t w = static_cast<int32_t>(src->shape.dims[3]);
    const int32_t ph = top + h + bottom, pw = left + w + right;
    // dims[0] is not set here, so dst keeps its own. The rest of the shape is taken from src and
    // the borders, whatever dst held before.
    dst->shape.rank = 4;
    dst->shape.dims[1] = static_cast<uint32_t>(c);
    dst->shape.dims[2] = static_cast<uint32_t>(ph);
    dst->shape.dims[3] = static_cast<uint32_t>(pw);
    dst->pack = src->pack;
    if (src->pack == 8) {
        const uint64_t src_step =
            src->aligned ? aligned_cstep(w, h, kPack8Bytes) : static_cast<uint64_t>(h) * w;
        const uint64_t dst_step =
            dst->aligned ? aligned_cstep(pw, ph, kPack8Bytes) : static_cast<uint64_t>(ph) * pw;
        // Repeats the byte in all eight lanes of an element: 0x80 becomes 0x8080808080808080. A
        // byte times 0x01 never carries into the next lane.
        const uint64_t fill = 0x0101010101010101ull * value;
        for (int32_t g = 0; g < c; ++g)
            fill_border_pack8(channel_ptr(src->data, g, src_step, kPack8Bytes),
                              channel_ptr(dst->data, g, dst_step, kPack8Bytes), top, bottom, left,
                              right, h, w, ph, pw, fill);
        return 0;
    }
    const int32_t planes = static_cast<int32_t>(static_cast<uint32_t>(c) * src->pack);
    return pad_channels_i8(src->data, dst->data, top, bottom, left, right, planes, h, w, src->pack,
                           value, src->aligned);
}

int pad_into_workspace(const Tensor* src, Tensor* dst, uint64_t* cursor, uint64_t workspace_end,
                       int32_t top, int32_t bottom, int32_t left, int32_t right, uint8_t value) {
    // Tested before the negative check, so borders such as -1, 0, 0, 0 also end up sharing src's
    // data. Only the data pointer is set; dst's shape and pack stay as the caller left them.
    if (top <= 0 && bottom <= 0 && left <= 0 && right <= 0) {
        dst->data = src->data;
        return 0;
    }
    if (cursor == nullptr || dst->data == nullptr) {
        ZV_ERROR("no workspace cursor to pad into");
        return ZVELA_BAD_ARGUMENT;
    }
    // Borders come from attribute records; a negative one would turn the row copies around.
    if (top < 0 || bottom < 0 || left < 0 || right < 0) {
        ZV_ERROR("negative border {} {} {} {}", top, bottom, left, right);
        return ZVELA_BAD_ARGUMENT;
    }
    // Sizes are worked out on a copy, so a refusal further down leaves dst unchanged.
    Tensor padded = *dst;
    if (src->shape.rank == 4) {
        // Summed in 64 bits so that large dims cannot wrap. The INT32_MAX limit that follows
        // matters because pad_packed_tensor does the same sums in int32.
        const uint64_t ph = uint64_t{src->shape.dims[2]} + uint64_t(top) + uint64_t(bottom);
        const uint64_t pw = uint64_t{src->shape.dims[3]} + uint64_t(left) + uint64_t(right);
        if (ph > INT32_MAX || pw > INT32_MAX || src->shape.dims[1] > INT32_MAX) {
            ZV_ERROR("padded plane {} x {} too large", ph, pw);
            return ZVELA_BAD_ARGUMENT;
        }
        padded.shape.dims[1] = src->shape.dims[1];
        padded.shape.dims[2] = static_cast<uint32_t>(ph);
        padded.shape.dims[3] = static_cast<uint32_t>(pw);
    }
    // The padded data holds src's elements; only dst's channel-aligned flag and layout are its own.
    padded.shape.rank = src->shape.rank;
    padded.dtype = src->dtype;
    padded.pack = src->pack;
    padded.elem_size = src->elem_size;
    // The cursor moves by the padded tensor's stored span (saturated, so an oversized one fails
    // the room check below).
    const Wide advance = tensor_span_bytes(&padded);
    // The two sizes can differ: for pack 1 the writes follow src's aligned flag, while padded
    // carries dst's. Checking the larger covers both the bytes written and the cursor's move.
    const Wide need = std::max(advance, written_bytes(src, &padded));
    const uint64_t at = reinterpret_cast<uintptr_t>(dst->data);
    // The workspace size comes from the model: refuse a carve that would pass its end.
    if (*cursor > workspace_end || at > workspace_end || need > workspace_end - *cursor ||
        need > workspace_end - at) {
        ZV_ERROR("padded input needs {} bytes, more than the workspace holds",
                 static_cast<uint64_t>(need > UINT64_MAX ? UINT64_MAX : need));
        return ZVELA_BAD_ARGUMENT;
    }
    // First change to dst on this path. Afterwards the cursor moves by the stored span, not by
    // need.
    pad_packed_tensor(src, dst, top, bottom, left, right, value);
    *cursor += static_cast<uint64_t>(advance);
    return 0;
}

}  // namespace zvela
