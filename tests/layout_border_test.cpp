/*
 * Checks the tensor layout helpers and the padding and cropping of borders by calling them
 * directly on Tensor records placed over buffers that the tests own. Destinations are usually
 * prefilled with a value that no correct result contains, so an element that should stay unwritten
 * can be told from one that was written. The padding and cropping calls rewrite the destination's
 * shape themselves, but the buffer behind it must already be large enough. Several calls report
 * success or set a shape without copying, and the tests pin that down by comparing the data as
 * well as the status.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "border.h"
#include "layout_helpers.h"
#include "tensor_helpers.h"

namespace {

using zvela::Tensor;

// The arithmetic that the other layout code builds on: channel offsets in bytes, bits per lane,
// and the plane step in elements.
TEST(LayoutHelpers, ChannelPointersAndElementBits) {
    alignas(16) uint8_t buf[256];
    // The offset is channel * step * element size in bytes, 3 * 9 * 8 = 216, although the returned
    // pointer has a 32-bit type.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(zvela::channel_ptr_u32(buf, 3, 9, 8)), buf + 216);

    Tensor t{};
    // elem_size counts the bytes of a whole packed element, so the lane width is 16 * 8 / 4 = 32
    // bits. A pack of 0 gives 0 further down rather than a division by zero.
    t.pack = 4, t.elem_size = 16;
    EXPECT_EQ(zvela::tensor_elem_bits(&t), 32u);
    t.pack = 8, t.elem_size = 8;
    EXPECT_EQ(zvela::tensor_elem_bits(&t), 8u);
    t.pack = 0;
    EXPECT_EQ(zvela::tensor_elem_bits(&t), 0u);

    t.elem_size = 4;
    // At rank 3 a plane of 9 floats is 36 bytes, rounded up to 48, hence a step of 12. The rank-2
    // shape after it is not rounded: 5 * 7 stays 35.
    t.shape = zvela::make_shape({2, 3, 3});
    EXPECT_EQ(zvela::tensor_cstep(&t), 12u);
    t.shape = zvela::make_shape({5, 7});
    EXPECT_EQ(zvela::tensor_cstep(&t), 35u);
    // Capture has to begin before the rank-4 call, which prints its complaint. The error number
    // 10001 comes back through the same unsigned result as a real step, so a caller must not use
    // it unchecked.
    testing::internal::CaptureStdout();
    t.shape = zvela::make_shape({1, 2, 3, 3});
    EXPECT_EQ(zvela::tensor_cstep(&t), 10001u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "do not support this type!\n");
}

TEST(LayoutHelpers, FillsWriteExactlyTheirCount) {
    // The counts lie below, at and above one and two groups of four lanes, and the 12-element
    // buffer leaves a tail that must keep its -1.
    for (int n : {0, 1, 4, 7, 9}) {
        std::vector<float> v(12, -1.0f);
        zvela::fill_f32(v.data(), n, 2.5f);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i], i < n ? 2.5f : -1.0f) << n << " @" << i;
    }
    alignas(16) float q[16];
    std::fill(q, q + 16, 0.0f);
    // The count is in 16-byte units, so 3 writes 12 floats and the last 4 stay zero.
    zvela::fill_16b(q, 3, float32x4_t{1, 2, 3, 4});
    for (int i = 0; i < 16; ++i) EXPECT_EQ(q[i], i < 12 ? float(i % 4 + 1) : 0.0f) << i;
}

TEST(LayoutHelpers, CopyFromAlignedChannels) {
    // Two 3x3 float planes stored 48 bytes apart become planes 36 bytes apart.
    std::vector<float> src(24, 0.0f), dst(18, -1.0f);
    for (int i = 0; i < 9; ++i) src[i] = float(i), src[12 + i] = float(100 + i);
    Tensor s{}, d{};
    s.dtype = zvela::kFloat32;
    s.shape = zvela::make_shape({2, 3, 3});
    s.data = src.data();
    d.data = dst.data();
    // The second argument is the destination's capacity in elements. Two 3x3 planes need 18, so 17
    // is refused before the first write.
    EXPECT_EQ(zvela::copy_from_aligned_channels(&s, 17, &d), -1);
    EXPECT_EQ(dst[0], -1.0f);
    EXPECT_EQ(zvela::copy_from_aligned_channels(&s, 18, &d), 1);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(dst[i], float(i));
        EXPECT_EQ(dst[9 + i], float(100 + i));
    }

    // 16-byte planes: both layouts coincide, nothing is copied.
    std::fill(dst.begin(), dst.end(), -1.0f);
    s.shape = zvela::make_shape({2, 2, 2});
    // A 2x2 float plane is exactly 16 bytes, so there is no gap to remove. The call still returns
    // 1, so that result does not prove that the destination was filled; the caller has to go on
    // with the source data.
    EXPECT_EQ(zvela::copy_from_aligned_channels(&s, 8, &d), 1);
    EXPECT_EQ(dst[0], -1.0f);
}

// Reads only the first rank entries, since those beyond them carry no meaning for the shape.
std::vector<uint32_t> dims(const zvela::ShapeBlock& s) {
    return std::vector<uint32_t>(s.dims, s.dims + s.rank);
}

// A rank-4 float tensor over a caller's buffer.
Tensor plane_tensor(std::vector<uint32_t> dims, uint8_t pack, uint8_t aligned, void* data) {
    Tensor t{};
    t.dtype = zvela::kFloat32;
    // Exactly four extents are read, with no check on the vector's length.
    t.shape = zvela::make_shape({dims[0], dims[1], dims[2], dims[3]});
    t.pack = pack;
    t.elem_size = static_cast<uint8_t>(4 * pack);
    t.aligned = aligned;
    t.data = data;
    return t;
}

// The 2x3 plane {1 2 3; 4 5 6} with borders top 1, bottom 1, left 2, right 1.
const std::vector<float> kPlane = {1, 2, 3, 4, 5, 6};
struct BorderCase {
    int32_t type;
    std::vector<float> want;  // 4 rows of 6
};
// Type 0 writes the constant, type 1 repeats the edge, and type 2 mirrors around the edge without
// repeating it. In type 2 the row 1 2 3 becomes 3 2 1 2 3 2, and the top border is the row 4 5 6
// because that one lies below the edge row.
const BorderCase kBorders[] = {
    {0, {9, 9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 9, 9, 9, 4, 5, 6, 9, 9, 9, 9, 9, 9, 9}},
    {1, {1, 1, 1, 2, 3, 3, 1, 1, 1, 2, 3, 3, 4, 4, 4, 5, 6, 6, 4, 4, 4, 5, 6, 6}},
    {2, {6, 5, 4, 5, 6, 5, 3, 2, 1, 2, 3, 2, 6, 5, 4, 5, 6, 5, 3, 2, 1, 2, 3, 2}},
};

TEST(BorderPadding, ModesOnPackOneAndPackFour) {
    for (const auto& c : kBorders) {
        std::vector<float> src = kPlane, dst(24, -1.0f);
        Tensor s = plane_tensor({1, 1, 2, 3}, 1, 0, src.data());
        // The destination starts with a placeholder shape, so the {1, 1, 4, 6} checked below can
        // only come from the call.
        Tensor d = plane_tensor({1, 1, 1, 1}, 1, 0, dst.data());
        zvela::copy_make_border(&s, &d, 1, 1, 2, 1, c.type, 9.0f);
        EXPECT_EQ(dims(d.shape), (std::vector<uint32_t>{1, 1, 4, 6}));
        EXPECT_EQ(dst, c.want) << "pack 1, type " << c.type;

        // Pack 4: four lanes per position; the constant fills every lane.
        std::vector<float> src4(24), dst4(96, -1.0f), want4(96);
        // Each lane gets its own value: position 1 holds 20, 21, 22, 23. Swapped lanes or
        // positions would both show.
        for (int i = 0; i < 24; ++i) src4[i] = kPlane[i / 4] * 10 + i % 4;
        // 9 does not occur in kPlane, so in type 0 it marks a border position. There each lane
        // expects the bare constant 9 instead of 90 plus the lane.
        for (int i = 0; i < 96; ++i)
            want4[i] = c.want[i / 4] == 9 && c.type == 0 ? 9.0f : c.want[i / 4] * 10 + i % 4;
        Tensor s4 = plane_tensor({1, 1, 2, 3}, 4, 0, src4.data());
        Tensor d4 = plane_tensor({1, 1, 1, 1}, 4, 0, dst4.data());
        zvela::copy_make_border(&s4, &d4, 1, 1, 2, 1, c.type, 9.0f);
        EXPECT_EQ(dims(d4.shape), (std::vector<uint32_t>{1, 1, 4, 6}));
        EXPECT_EQ(dst4, want4) << "pack 4, type " << c.type;
    }
}

TEST(BorderPadding, ChannelAlignedFlagChoosesTheSteps) {
    // Two 3x3 channels padded by one on every side: read at step 12 (or 9), written at the
    // aligned step of the 5x5 plane, 28 (or 25).
    for (uint8_t aligned : {0, 1}) {
        const size_t sstep = aligned ? 12 : 9, dstep = aligned ? 28 : 25;
        // The source gaps hold -7, so reading the planes at the wrong step brings that value into
        // the result.
        std::vector<float> src(2 * sstep, -7.0f), dst(2 * dstep, -1.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 9; ++i) src[c * sstep + i] = float(c * 10 + i + 1);
        Tensor s = plane_tensor({1, 2, 3, 3}, 1, aligned, src.data());
        Tensor d = plane_tensor({1, 1, 1, 1}, 1, aligned, dst.data());
        zvela::copy_make_border(&s, &d, 1, 1, 1, 1, 0, 0.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 25; ++i) {
                // Taking off the border of one gives the source position, and a row or column
                // outside 0..2 is border. For i = 6 this is row 0, column 0, which holds 1 in
                // channel 0.
                const int r = i / 5 - 1, col = i % 5 - 1;
                const float want =
                    r >= 0 && r < 3 && col >= 0 && col < 3 ? float(c * 10 + r * 3 + col + 1) : 0.0f;
                EXPECT_EQ(dst[c * dstep + i], want) << int(aligned) << " c" << c << " @" << i;
            }
        if (aligned) {
            EXPECT_EQ(dst[25], -1.0f);  // the alignment gap is not written
        }
    }
}

TEST(BorderPadding, ZeroBordersCopyEveryBatchOnce) {
    // Copies shape, element size, pack and exactly the stored bytes: a pack-4 dense tensor and an
    // aligned two-batch tensor (buffers sized exactly, so an overcount shows under the sanitizer).
    struct {
        std::vector<uint32_t> dims;
        uint8_t pack, aligned;
        // Size of the stored data including lanes and alignment gaps; both cases come to 48
        // floats.
        size_t floats;
    } cases[] = {{{1, 2, 2, 3}, 4, 0, 2 * 6 * 4}, {{2, 2, 3, 3}, 1, 1, 2 * 2 * 12}};
    for (auto& c : cases) {
        std::vector<float> src(c.floats), dst(c.floats, -1.0f);
        // The gaps are numbered too, and the final comparison covers the whole buffer, so the gap
        // contents are expected to be copied along with the planes.
        for (size_t i = 0; i < c.floats; ++i) src[i] = float(i);
        Tensor s = plane_tensor(c.dims, c.pack, c.aligned, src.data());
        Tensor d{};
        d.data = dst.data();
        zvela::copy_make_border(&s, &d, 0, 0, 0, 0, 0, 0.0f);
        EXPECT_EQ(dims(d.shape), c.dims);
        EXPECT_EQ(d.pack, c.pack);
        EXPECT_EQ(d.elem_size, s.elem_size);
        EXPECT_EQ(dst, src);
    }
}

TEST(BorderPadding, UnknownTypeAndUnsupportedPacksWriteNoData) {
    std::vector<float> src(24, 1.0f), dst(96, -1.0f);
    Tensor s = plane_tensor({1, 1, 2, 3}, 4, 0, src.data());
    Tensor d = plane_tensor({1, 1, 1, 1}, 4, 0, dst.data());
    // The shape is updated even though type 5 selects no fill, so a new shape alone does not mean
    // that data was written.
    zvela::copy_make_border(&s, &d, 1, 1, 2, 1, 5, 0.0f);
    EXPECT_EQ(dims(d.shape), (std::vector<uint32_t>{1, 1, 4, 6}));
    EXPECT_EQ(dst, std::vector<float>(96, -1.0f));

    // The pack is changed on the same record; the refusal shows only as a printed line, since the
    // call gives no status to test.
    s.pack = 8;
    testing::internal::CaptureStdout();
    zvela::copy_make_border(&s, &d, 1, 1, 1, 1, 0, 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "do not support type\n");
    EXPECT_EQ(dst, std::vector<float>(96, -1.0f));

    // Ranks 2 and 3 of pack 1: nothing is padded and dst keeps its record.
    s.pack = 1;
    s.shape = zvela::make_shape({2, 3});
    d.shape = zvela::make_shape({7});
    zvela::copy_make_border(&s, &d, 1, 1, 1, 1, 0, 0.0f);
    EXPECT_EQ(dims(d.shape), (std::vector<uint32_t>{7}));
    EXPECT_EQ(dst, std::vector<float>(96, -1.0f));
}

TEST(BorderCropping, CutsEveryPlaneOfAPackFourTensor) {
    // {1, 2, 6, 6} pack 4, top 1, bottom 2, left 0, right 3: rows 1-3, columns 0-2.
    std::vector<float> src(2 * 36 * 4), dst(2 * 9 * 4, -1.0f);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i);
    Tensor s = plane_tensor({1, 2, 6, 6}, 4, 0, src.data());
    Tensor d = plane_tensor({1, 1, 1, 1}, 4, 0, dst.data());
    ASSERT_EQ(zvela::copy_cut_border(&s, &d, 1, 2, 0, 3), 0);
    EXPECT_EQ(dims(d.shape), (std::vector<uint32_t>{1, 2, 3, 3}));
    EXPECT_EQ(d.elem_size, 16);
    // The top cut of 1 moves the source row to i + 1, while a left cut of 0 keeps the column. For
    // channel 1, row 0, column 0 this compares dst[36] with src[168].
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(dst[((c * 3 + i) * 3 + j) * 4 + k],
                              src[((c * 6 + i + 1) * 6 + j) * 4 + k]);

    std::vector<float> before = dst;
    // Cutting 4 + 3 = 7 columns from a width of 6 leaves nothing, which is refused with 10002.
    EXPECT_EQ(zvela::copy_cut_border(&s, &d, 0, 0, 4, 3), 10002);
    EXPECT_EQ(dst, before);
    s.pack = 1;
    // Pack 1 returns 0 and still copies nothing, so success here must not be read as a finished
    // crop.
    EXPECT_EQ(zvela::copy_cut_border(&s, &d, 1, 2, 0, 3), 0);
    EXPECT_EQ(dst, before);
    s.pack = 4;
    s.shape = zvela::make_shape({2, 6, 6});
    EXPECT_EQ(zvela::copy_cut_border(&s, &d, 0, 0, 0, 0), 10001);
    EXPECT_EQ(dst, before);
}

TEST(BorderCropping, ResolveCropRegion) {
    const int32_t U = zvela::kCropUnset;
    // Channels are counted in lanes, so two groups of pack 4 make 8. The null data pointer is
    // enough because only the shape is used.
    Tensor t = plane_tensor({1, 2, 10, 8}, 4, 0, nullptr);
    struct {
        int32_t in[9];
        // In the first case the unset extents run to the end: height 10 - 2 = 8 and channels 8 - 0
        // = 8. With only the first extent given, as in the second case, 3 becomes the channel
        // count and the plane keeps its full 8 by 10. With two given, 6 and 4 become height and
        // channels.
        int32_t want[6];  // woffset, hoffset, coffset, outw, outh, outc
    } cases[] = {
        {{1, 2, 0, 5, U, U, 0, 0, 0}, {1, 2, 0, 5, 8, 8}},
        {{1, U, U, 3, U, U, 2, 0, 0}, {0, 0, U, 8, 10, 3}},
        {{1, 2, U, 6, 4, U, 1, 1, 0}, {0, 2, U, 8, 6, 4}},
    };
    for (auto& c : cases) {
        int32_t o[6];
        zvela::resolve_crop_roi(&t, c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5], c.in[6],
                                c.in[7], c.in[8], &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]);
        EXPECT_EQ(std::vector<int32_t>(o, o + 6), std::vector<int32_t>(c.want, c.want + 6));
    }
}

}  // namespace
