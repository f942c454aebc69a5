/*
 * Exercises pad_into_workspace, which takes room for a padded copy of a tensor from a workspace,
 * starting at a cursor, and updates the destination's shape and the cursor. The tests point the
 * destination at the cursor, call it, then compare the bytes with a simple reference and check how
 * far the cursor moved. Workspaces are pre-filled with a known byte, so both stray and missing
 * writes show. Further cases cover borders that need no copy, layouts where only the shape and
 * cursor change, and refusals that must leave everything as it was. The last test checks the
 * alignment arithmetic in the channel layout helpers.
 */
#include "workspace_padding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channel_layout.h"
#include "tensor_helpers.h"

namespace {

// Int8 rank-4 tensor over `data`: element size is one byte per channel of a packed element.
zvela::Tensor int8_tensor(void* data, std::initializer_list<uint32_t> dims, uint8_t pack,
                          uint8_t aligned = 0) {
    zvela::Tensor t{};
    t.dtype = zvela::kInt8;
    t.shape = zvela::make_shape(dims);
    t.data = data;
    t.pack = pack;
    // With int8 data an element of pack 8 is 8 bytes, one per channel.
    t.elem_size = pack;
    t.aligned = aligned;
    return t;
}

// Reference padding of one byte plane.
std::vector<int8_t> padded_plane(const int8_t* src, int h, int w, int top, int bottom, int left,
                                 int right, int8_t value) {
    const int ph = top + h + bottom, pw = left + w + right;
    // Everything starts as border, then the source rows are laid over it. For a 2x3 source with
    // top, left and right 1, the plane is 3x5 and source element 0 lands at 1 * 5 + 1 = 6.
    std::vector<int8_t> out(static_cast<size_t>(ph * pw), value);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[(top + y) * pw + left + x] = src[y * w + x];
    return out;
}

// Owns the buffer that padded planes are taken from and gives its bounds as integers, the form the
// cursor uses. The vector must not be resized once a cursor or data pointer has been taken from
// it.
struct Workspace {
    explicit Workspace(size_t n, int8_t fill = 0x55) : bytes(n, fill) {}
    uint64_t begin() { return reinterpret_cast<uintptr_t>(bytes.data()); }
    uint64_t end() { return begin() + bytes.size(); }
    std::vector<int8_t> bytes;
};

TEST(PadIntoWorkspace, NoBorderSharesTheSource) {
    std::vector<int8_t> in(6, 7);
    Workspace ws(64);
    const zvela::Tensor src = int8_tensor(in.data(), {1, 1, 2, 3}, 1);
    zvela::Tensor dst = src;
    dst.data = ws.bytes.data();
    uint64_t cursor = ws.begin();
    // The border arguments are top, bottom, left, right, followed by the fill value. The bottom of
    // -1 counts as no border here, since none of the others is positive.
    ASSERT_EQ(zvela::pad_into_workspace(&src, &dst, &cursor, ws.end(), 0, -1, 0, 0, 0), 0);
    // The destination now points into the source's own memory, so it is valid only as long as that
    // buffer lives.
    EXPECT_EQ(dst.data, in.data());
    EXPECT_EQ(cursor, ws.begin());
    EXPECT_EQ(ws.bytes, std::vector<int8_t>(64, 0x55));
    // Without a border a missing cursor does not matter.
    EXPECT_EQ(zvela::pad_into_workspace(&src, &dst, nullptr, 0, 0, 0, 0, 0, 0), 0);
}

TEST(PadIntoWorkspace, Pack1EveryBorder) {
    const std::vector<int8_t> in = {1, 2, 3, 4, 5, 6};
    struct Case {
        int top, bottom, left, right;
        uint8_t value;
    };
    // The fill is passed unsigned and compared as int8, so 0x80 is -128 and 0xff is -1. In the row
    // with left 13, the width is 3 + 13 = 16.
    const Case cases[] = {
        {1, 0, 1, 1, 0},    {0, 2, 0, 0, 0}, {0, 0, 3, 0, 0x80}, {0, 0, 0, 1, 9},
        {2, 1, 0, 4, 0xff}, {1, 1, 1, 1, 3}, {0, 0, 13, 0, 0},  // a row of 16 bytes
    };
    for (const Case& c : cases) {
        Workspace ws(256);
        const zvela::Tensor src = int8_tensor(const_cast<int8_t*>(in.data()), {1, 1, 2, 3}, 1);
        zvela::Tensor dst = src;
        dst.data = ws.bytes.data();
        uint64_t cursor = ws.begin();
        ASSERT_EQ(zvela::pad_into_workspace(&src, &dst, &cursor, ws.end(), c.top, c.bottom, c.left,
                                            c.right, c.value),
                  0);
        const uint32_t ph = 2 + c.top + c.bottom, pw = 3 + c.left + c.right;
        EXPECT_EQ(dst.shape.rank, 4u);
        EXPECT_EQ(std::vector<uint32_t>(dst.shape.dims, dst.shape.dims + 4),
                  (std::vector<uint32_t>{1, 1, ph, pw}));
        const std::vector<int8_t> want = padded_plane(in.data(), 2, 3, c.top, c.bottom, c.left,
                                                      c.right, static_cast<int8_t>(c.value));
        EXPECT_EQ(std::vector<int8_t>(ws.bytes.begin(), ws.bytes.begin() + want.size()), want)
            << c.top << c.bottom << c.left << c.right;
        // For the first row of the table that is 3 * 5 = 15 bytes.
        EXPECT_EQ(cursor - ws.begin(), ph * pw);
        // The largest padded plane is 5 x 7 = 35 bytes, so this index stays well inside the
        // 256-byte workspace.
        EXPECT_EQ(ws.bytes[want.size()], 0x55);  // nothing past the carve
    }
}

TEST(PadIntoWorkspace, Pack1TheWorkedExample) {
    const std::vector<int8_t> in = {1, 2, 3, 4, 5, 6};
    // Exactly the 3 x 5 bytes needed: a carve that ends right at the workspace end is accepted.
    Workspace ws(15);
    const zvela::Tensor src = int8_tensor(const_cast<int8_t*>(in.data()), {1, 1, 2, 3}, 1);
    zvela::Tensor dst = src;
    dst.data = ws.bytes.data();
    uint64_t cursor = ws.begin();
    ASSERT_EQ(zvela::pad_into_workspace(&src, &dst, &cursor, ws.end(), 1, 0, 1, 1, 0), 0);
    EXPECT_EQ(ws.bytes, (std::vector<int8_t>{0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 4, 5, 6, 0}));
    EXPECT_EQ(cursor, ws.end());
}

TEST(PadIntoWorkspace, Pack1AlignedPlanes) {
    // Two 3x3 channels stored on 16-byte steps pad into 5x4 planes on 32-byte steps.
    std::vector<int8_t> in(32, 0x77);
    // Each plane fills 9 of its 16 bytes. The 0x77 left in the gap would show up in the output if
    // the second plane were read from offset 9 instead of 16.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9; ++i) in[c * 16 + i] = static_cast<int8_t>(10 * c + i);
    Workspace ws(64);
    const zvela::Tensor src = int8_tensor(in.data(), {1, 2, 3, 3}, 1, 1);
    zvela::Tensor dst = src;
    dst.data = ws.bytes.data();
    uint64_t cursor = ws.begin();
    // The 5 x 4 plane takes 20 bytes, rounded up to 32, so two planes use up the 64-byte
    // workspace.
    ASSERT_EQ(zvela::pad_into_workspace(&src, &dst, &cursor, ws.end(), 1, 1, 0, 1, 0), 0);
    for (int c = 0; c < 2; ++c) {
        const std::vector<int8_t> want = padded_plane(&in[c * 16], 3, 3, 1, 1, 0, 1, 0);
        // Only the 20 plane bytes are compared; the 12 bytes of alignment gap after them are left
        // unchecked.
        EXPECT_EQ(std::vector<int8_t>(&ws.bytes[c * 32], &ws.bytes[c * 32 + 20]), want) << c;
    }
    EXPECT_EQ(cursor - ws.begin(), 64u);
}

TEST(PadIntoWorkspace, Pack8Groups) {
    // 16 channels as two groups of eight-byte elements. Steps are in elements; aligned planes
    // start on 16-byte steps.
    struct Case {
        int h, w, top, bottom, left, right;
        uint8_t aligned;
        int src_step, dst_step;
        uint64_t advance;
    };
    // In the third row a 3x3 source plane is 72 bytes, stored as 80, or 10 elements. With top 2 it
    // becomes 5x3, 120 bytes, stored as 128, or 16 elements, and two groups advance the cursor by
    // 256. The fourth row is the same padding without rounding: 9 and 15 elements, 240 bytes.
    const Case cases[] = {
        {4, 4, 1, 1, 1, 1, 0, 16, 36, 576},  // 288 bytes per group either way
        {4, 4, 1, 1, 1, 1, 1, 16, 36, 576},
        {3, 3, 2, 0, 0, 0, 1, 10, 16, 256},  // 72 and 120 byte planes round up
        {3, 3, 2, 0, 0, 0, 0, 9, 15, 240},
        {1, 2, 0, 1, 3, 2, 0, 2, 14, 224},
    };
    const int groups = 2;
    for (const Case& c : cases) {
        const int ph = c.top + c.h + c.bottom, pw = c.left + c.w + c.right;
        std::vector<int8_t> in(static_cast<size_t>(groups * c.src_step * 8));
        // Since 7 is odd, the values do not repeat within 256 bytes, which is the size of the
        // largest source here. A byte copied from the wrong place therefore differs from the
        // expected one.
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int8_t>(i * 7 + 1);
        // No spare room, so asking for more than the expected advance would be refused.
        Workspace ws(c.advance);
        const zvela::Tensor src =
            int8_tensor(in.data(), {1, 2, uint32_t(c.h), uint32_t(c.w)}, 8, c.aligned);
        zvela::Tensor dst = src;
        dst.data = ws.bytes.data();
        uint64_t cursor = ws.begin();
        ASSERT_EQ(zvela::pad_into_workspace(&src, &dst, &cursor, ws.end(), c.top, c.bottom, c.left,
                                            c.right, 0xfe),
                  0);
        EXPECT_EQ(std::vector<uint32_t>(dst.shape.dims, dst.shape.dims + 4),
                  (std::vector<uint32_t>{1, 2, uint32_t(ph), uint32_t(pw)}));
        EXPECT_EQ(cursor - ws.begin(), c.advance) << c.h << "x" << c.w << " " << int(c.aligned);
        for (int g = 0; g < groups; ++g)
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    for (int b = 0; b < 8; ++b) {
                        // Maps a padded position back to the source; anything that falls outside
                        // is border and must hold -2, the fill 0xfe, in all eight channels. In the
                        // first row, g = 1, y = 1, x = 1 maps to source element 16 and destination
                        // element 36 + 6 + 1 = 43.
                        const int sy = y - c.top, sx = x - c.left;
                        const bool inside = sy >= 0 && sy < c.h && sx >= 0 && sx < c.w;
                        const int8_t want =
                            inside ? in[(g * c.src_step + sy * c.w + sx) * 8 + b] : int8_t(-2);
                        ASSERT_EQ(ws.bytes[(g * c.dst_step + y * pw + x) * 8 + b], want)
                            << g << " " << y << " " << x << " " << b;
                    }
    }
}

TEST(PadIntoWorkspace, ShapeOnlyCases) {
    std::vector<int8_t> in(64, 1);
    Workspace ws(256);
    // Pack 4: the padded shape is written, the data is not.
    zvela::Tensor src = int8_tensor(in.data(), {1, 1, 2, 2}, 4);
    zvela::Tensor dst = src;
    dst.data = ws.bytes.data();
    uint64_t cursor = ws.begin();
    ASSERT_EQ(zvela::pad_into_workspace(&src, &dst, &cursor, ws.end(), 1, 1, 1, 1, 0), 0);
    EXPECT_EQ(std::vector<uint32_t>(dst.shape.dims, dst.shape.dims + 4),
              (std::vector<uint32_t>{1, 1, 4, 4}));
    // The cursor still moves, so the reserved bytes keep whatever the workspace held before.
    EXPECT_EQ(ws.bytes, std::vector<int8_t>(256, 0x55));
    EXPECT_EQ(cursor - ws.begin(), 64u);  // 16 elements of 4 bytes

    // Rank 3: only the rank is taken over.
    src = int8_tensor(in.data(), {2, 3, 4}, 1);
    dst = int8_tensor(ws.bytes.data(), {5, 6, 7, 8}, 1);
    // Rewound, because the pack 4 call has moved it by 64.
    cursor = ws.begin();
    ASSERT_EQ(zvela::pad_into_workspace(&src, &dst, &cursor, ws.end(), 1, 1, 1, 1, 0), 0);
    EXPECT_EQ(dst.shape.rank, 3u);
    EXPECT_EQ(std::vector<uint32_t>(dst.shape.dims, dst.shape.dims + 3),
              (std::vector<uint32_t>{5, 6, 7}));
    // The size comes from the destination's own first three dims, 5 * 6 * 7 = 210, and not from
    // the source's {2, 3, 4}.
    EXPECT_EQ(cursor - ws.begin(), 210u);
    EXPECT_EQ(ws.bytes, std::vector<int8_t>(256, 0x55));
}

TEST(PadIntoWorkspace, RefusesWhatItCannotCarve) {
    const std::vector<int8_t> in = {1, 2, 3, 4, 5, 6};
    const zvela::Tensor src = int8_tensor(const_cast<int8_t*>(in.data()), {1, 1, 2, 3}, 1);
    struct Case {
        size_t room;
        bool null_cursor;
        int top, left;
        uint64_t start;  // carve offset into the workspace
    };
    // With top, left and right 1 the 2x3 source needs 3 * 5 = 15 bytes. In the second row 20 bytes
    // exist but the cursor starts at 6, leaving 14. In the last row the border plus the source
    // size no longer fits a 32-bit int, so the size must not be allowed to wrap into something
    // small.
    const Case cases[] = {
        {14, false, 1, 1, 0},                    // one byte short of the 15-byte padded plane
        {20, false, 1, 1, 6},                    // the cursor has already moved on
        {64, true, 1, 1, 0},                     // no cursor to carve from
        {64, false, -1, 1, 0},                   // a negative border next to a positive one
        {64, false, 0x7fffffff, 0x7fffffff, 0},  // sizes far past any workspace
    };
    for (const Case& c : cases) {
        Workspace ws(c.room);
        zvela::Tensor dst = src;
        dst.data = ws.bytes.data() + c.start;
        const zvela::Tensor before = dst;
        uint64_t cursor = ws.begin() + c.start;
        EXPECT_EQ(zvela::pad_into_workspace(&src, &dst, c.null_cursor ? nullptr : &cursor, ws.end(),
                                            c.top, 0, c.left, 1, 0),
                  ZVELA_BAD_ARGUMENT)
            << c.room << " " << c.top;
        EXPECT_EQ(cursor, ws.begin() + c.start);
        // Compares the whole struct, so a refusal may not leave a new shape or pointer behind.
        EXPECT_EQ(std::memcmp(&dst, &before, sizeof dst), 0);
        EXPECT_EQ(ws.bytes, std::vector<int8_t>(c.room, 0x55));
    }
    Workspace ws(64);
    zvela::Tensor dst = src;
    // The 4 x 5 = 20 bytes would fit the workspace, so only the null data pointer can be the cause
    // of this refusal.
    dst.data = nullptr;
    uint64_t cursor = ws.begin();
    EXPECT_EQ(zvela::pad_into_workspace(&src, &dst, &cursor, ws.end(), 1, 1, 1, 1, 0),
              ZVELA_BAD_ARGUMENT);
    EXPECT_EQ(cursor, ws.begin());
}

TEST(PadIntoWorkspace, AlignedSourceIntoDenseDestinationStaysInTheCarve) {
    // The byte planes follow the source's aligned steps, so the carve must cover them even though
    // a dense destination's stored size is smaller.
    std::vector<int8_t> in(32, 3);
    const zvela::Tensor src = int8_tensor(in.data(), {1, 2, 3, 3}, 1, 1);
    zvela::Tensor dst = src;
    dst.aligned = 0;
    Workspace small(50);  // dense size 2 x 5 x 5, but the second plane starts at 32
    dst.data = small.bytes.data();
    uint64_t cursor = small.begin();
    EXPECT_EQ(zvela::pad_into_workspace(&src, &dst, &cursor, small.end(), 1, 1, 1, 1, 0),
              ZVELA_BAD_ARGUMENT);
    // The padded planes are 25 bytes each and the second starts at 32, so the writes end at 32 +
    // 25 = 57, the smallest workspace that is accepted.
    Workspace room(57);
    dst.data = room.bytes.data();
    cursor = room.begin();
    ASSERT_EQ(zvela::pad_into_workspace(&src, &dst, &cursor, room.end(), 1, 1, 1, 1, 0), 0);
    // The advance follows the destination's dense stored size, 2 * 25.
    EXPECT_EQ(cursor - room.begin(), 50u);
}

TEST(ChannelLayout, StepsAndPointers) {
    EXPECT_EQ(zvela::align_size(0, 16), 0u);
    EXPECT_EQ(zvela::align_size(1, 16), 16u);
    EXPECT_EQ(zvela::align_size(48, 16), 48u);
    EXPECT_EQ(zvela::align_size(300, 256), 512u);
    // The step is counted in elements: 3 * 3 * 4 = 36 bytes round up to 48, which is 12 elements
    // of 4 bytes. With 16-byte elements the 144 bytes are already a multiple of 16, so the step
    // stays 9. An element size of 0 answers 0.
    EXPECT_EQ(zvela::aligned_cstep(3, 3, 4), 12u);
    EXPECT_EQ(zvela::aligned_cstep(3, 3, 16), 9u);
    EXPECT_EQ(zvela::aligned_cstep(3, 3, 0), 0u);
    uint8_t base[128];
    // The offset is channel times step times element size, 2 * 12 * 4 = 96. The array is only used
    // for its address and its contents are not read.
    EXPECT_EQ(zvela::channel_ptr(base, 2, 12, 4), base + 96);
}

}  // namespace
