/*
 * Reduces a convolution whose kernel taps are each shifted by a stored offset to one matrix
 * product per image. mmcvdeformconv2d_arm checks the tensors, then for each image has
 * deform_conv_columns sample the input into the caller's scratch and multiplies the flattened
 * weights by it. The samples come from deform_conv_bilinear, which counts pixels outside the plane
 * as zero. The images of a batch share the scratch and each overwrites it, so a product must
 * finish before the next image is sampled.
 */
#include "ops/arm/deform_conv.h"

#include <cmath>

#include "log.h"
#include "ops/arm/linalg_gemm.h"
#include "tensor_helpers.h"

namespace zvela {

// Blends the four pixels around (h, w), each weighted by its closeness. A sample fades out over
// one pixel past the border: with H = 4 and h = 3.25, row 3 weighs 0.75 and the absent row 4 adds
// nothing.
float deform_conv_bilinear(const float* plane, int32_t row_stride, int32_t H, int32_t W, float h,
                           float w) {
    if (h <= -1.0f || h >= static_cast<float>(H) || w <= -1.0f || w >= static_cast<float>(W))
        return 0.0f;
    // floor and not a bare cast, which rounds toward zero: h = -0.25 must give h_low = -1 and lh =
    // 0.75, so that row 0 gets weight 0.75.
    const int32_t h_low = static_cast<int32_t>(std::floor(h));
    const int32_t w_low = static_cast<int32_t>(std::floor(w));
    const int32_t h_high = h_low + 1, w_high = w_low + 1;
    const float lh = h - static_cast<float>(h_low), lw = w - static_cast<float>(w_low);
    const float hh = 1.0f - lh, hw = 1.0f - lw;
    auto at = [&](int32_t r, int32_t c) { return plane[static_cast<int64_t>(r) * row_stride + c]; };
    // After the range test h_low lies in -1..H - 1 and h_high in 0..H, and likewise for columns,
    // so one bound per index keeps the read inside the plane.
    const float c1 = (h_low >= 0 && w_low >= 0) ? at(h_low, w_low) : 0.0f;
    const float c2 = (h_low >= 0 && w_high < W) ? at(h_low, w_high) : 0.0f;
    const float c3 = (w_low >= 0 && h_high < H) ? at(h_high, w_low) : 0.0f;
    const float c4 = (h_high < H && w_high < W) ? at(h_high, w_high) : 0.0f;
    // The order of the terms and the fused steps fix the rounding; rearranging them can change the
    // last bits.
    float t = (lw * hh) * c2;
    t = std::fmaf(hh * hw, c1, t);
    t = std::fmaf(lh * hw, c3, t);
    return std::fmaf(lh * lw, c4, t);
}

// Fills a matrix with one row per (channel, tap) and one column per output pixel. Each index below
// n stands for one channel at one output pixel: with out_h = 2 and out_w = 3, index 10 gives ow =
// 1, oh = 1, c = 1. Different indices write different elements.
void deform_conv_columns(int32_t n, const float* image, const float* offsets, int32_t H, int32_t W,
                         int32_t kh, int32_t kw, int32_t pad_h, int32_t pad_w, int32_t stride_h,
                         int32_t stride_w, int32_t dilation_h, int32_t dilation_w,
                         int32_t channels_per_group, int32_t, int32_t, int32_t, int32_t out_h,
                         int32_t out_w, float* columns) {
    const int64_t plane_out = static_cast<int64_t>(out_h) * out_w;
    const int64_t plane_in = static_cast<int64_t>(H) * W;
    const int32_t taps = kh * kw;
    for (int32_t index = 0; index < n; ++index) {
        const int32_t ow = index % out_w;
        const int32_t oh = (index / out_w) % out_h;
        const int32_t c = (index / out_w) / out_h;
        const int32_t g = c / channels_per_group;
        const int32_t h_base = oh * stride_h - pad_h, w_base = ow * stride_w - pad_w;
        const float* plane = image + c * plane_in;
        // Channels of one deform group share a set of 2 * taps offset planes, each out_h x out_w;
        // off points at this pixel in the first plane of the set.
        const float* off = offsets + static_cast<int64_t>(g) * 2 * taps * plane_out +
                           static_cast<int64_t>(oh) * out_w + ow;
        float* col = columns + static_cast<int64_t>(c) * taps * plane_out +
                     static_cast<int64_t>(oh) * out_w + ow;
        for (int32_t i = 0; i < kh; ++i)
            for (int32_t j = 0; j < kw; ++j) {
                const int32_t t = i * kw + j;
                // Row and column shifts alternate by plane: tap t has its row shift in plane 2t
                // and its column shift in plane 2t + 1.
                const float dh = off[(2 * t) * plane_out];
                const float dw = off[(2 * t + 1) * plane_out];
                const float h = static_cast<float>(h_base + i * dilation_h) + dh;
                const float w = static_cast<float>(w_base + j * dilation_w) + dw;
                float v = 0.0f;
                // Written as positive comparisons, so a NaN offset fails the test and the tap
                // stays 0.
                if (h > -1.0f && w > -1.0f && h < static_cast<float>(H) &&
                    w < static_cast<float>(W))
                    v = deform_conv_bilinear(plane, W, H, W, h, w);
                col[t * plane_out] = v;
            }
    }
}

// Widening the first factor makes the whole product 64-bit. 3 channels, a 3 x 3 kernel and an 8 x
// 8 output need 3 * 9 * 64 * 4 = 6912 bytes.
uint64_t deform_conv_column_bytes(const Tensor* X, const Tensor* weight, const Tensor* Y) {
    return uint64_t(X->shape.dims[1]) * weight->shape.dims[2] * weight->shape.dims[3] *
           Y->shape.dims[2] * Y->shape.dims[3] * sizeof(float);
}

namespace {

// Takes the element type from t but the shape and storage from the arguments. No elements are
// copied, so `data` must outlive the view.
Tensor matrix_view(const Tensor* t, uint32_t rows, uint32_t cols, void* data) {
    Tensor v = *t;
    v.shape = ShapeBlock{};
    v.shape.rank = 2;
    v.shape.dims[0] = rows;
    v.shape.dims[1] = cols;
    v.data = data;
    v.layout = 0;
    v.pack = 1;
    v.aligned = 0;
    return v;
}

}  // namespace

int mmcvdeformconv2d_arm(const Tensor* X, const Tensor* offset, const Tensor* weight, Tensor* Y,
                         void* columns, uint64_t columns_size, const DeformConvParams& p) {
    if (X->dtype != kFloat32 || offset->dtype != kFloat32 || weight->dtype != kFloat32 ||
        Y->dtype != kFloat32) {
        ZV_ERROR("MMCVDeformConv2d: every tensor must be float32");
        return ZVELA_NOT_SUPPORTED;
    }
    if (X->shape.rank != 4 || offset->shape.rank != 4 || weight->shape.rank != 4 ||
        Y->shape.rank != 4) {
        ZV_ERROR("MMCVDeformConv2d: input, offsets, weight and output must be 4-D");
        return ZVELA_BAD_RANK;
    }
    const uint32_t N = X->shape.dims[0], C = X->shape.dims[1], H = X->shape.dims[2],
                   W = X->shape.dims[3];
    const uint32_t Cout = weight->shape.dims[0], kh = weight->shape.dims[2],
                   kw = weight->shape.dims[3];
    const uint32_t out_h = Y->shape.dims[2], out_w = Y->shape.dims[3];
    const int32_t G = p.deform_groups;
    // The sign is tested first: zero would divide by zero, and a negative count would turn into a
    // huge unsigned one.
    if (G <= 0 || C % static_cast<uint32_t>(G) != 0) {
        ZV_ERROR("MMCVDeformConv2d: {} deformable groups do not split {} channels", G, C);
        return ZVELA_BAD_ARGUMENT;
    }
    if (p.stride_h <= 0 || p.stride_w <= 0) {
        ZV_ERROR("MMCVDeformConv2d: stride must be positive");
        return ZVELA_BAD_ARGUMENT;
    }
    // Each filter spans all C channels; deform groups choose which offsets a channel uses and do
    // not split the product.
    if (weight->shape.dims[1] != C) {
        ZV_ERROR("MMCVDeformConv2d: weight over {} channels, input has {}", weight->shape.dims[1],
                 C);
        return ZVELA_GROUP_MISMATCH;
    }
    const uint64_t taps = uint64_t(kh) * kw;
    if (Y->shape.dims[0] != N || Y->shape.dims[1] != Cout || offset->shape.dims[0] != N ||
        offset->shape.dims[1] != 2 * uint64_t(G) * taps || offset->shape.dims[2] != out_h ||
        offset->shape.dims[3] != out_w) {
        ZV_ERROR(
            "MMCVDeformConv2d: offsets must be (N, 2 x groups x taps, out_h, out_w) and the "
            "output (N, weight rows, out_h, out_w)");
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint64_t rows = uint64_t(C) * taps, cols = uint64_t(out_h) * out_w;
    // deform_conv_columns counts with an int32_t index. Its n is C * cols, which rows * cols
    // bounds because taps is at least 1 when the loop is reached.
    if (rows * cols > uint64_t(INT32_MAX) || uint64_t(N) * C * H * W > (uint64_t(1) << 62) ||
        H > INT32_MAX || W > INT32_MAX) {
        ZV_ERROR("MMCVDeformConv2d: shapes too large");
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint64_t need = rows * cols * sizeof(float);
    if (need > 0 && (columns == nullptr || columns_size < need)) {
        SPDLOG_CRITICAL("MMCVDeformConv2d: column buffer of {} bytes, needs {}", columns_size,
                        need);
        return ZVELA_BAD_ARGUMENT;
    }
    if (rows == 0 || cols == 0 || Cout == 0) {
        // An empty product: nothing to sample; a zero K leaves zeros.
        if (rows == 0)
            for (uint64_t i = 0, e = tensor_count(Y); i < e; ++i)
                static_cast<float*>(Y->data)[i] = 0;
        return 0;
    }
    float* col = static_cast<float*>(columns);
    const uint64_t off_image = shape_count_range(&offset->shape, 1, 4);
    // Flattening [Cout, C, kh, kw] puts channel c, tap t at column c * taps + t, the same number
    // as its row in the sampled matrix. The two layouts must change together.
    Tensor wv = matrix_view(weight, Cout, static_cast<uint32_t>(rows), weight->data);
    Tensor cv = matrix_view(X, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), col);
    for (uint32_t b = 0; b < N; ++b) {
        const float* image = static_cast<const float*>(X->data) + uint64_t(b) * C * H * W;
        const float* offs = static_cast<const float*>(offset->data) + b * off_image;
        deform_conv_columns(static_cast<int32_t>(C * cols), image, offs, int32_t(H), int32_t(W),
                            int32_t(kh), int32_t(kw), p.pad_h, p.pad_w, p.stride_h, p.stride_w,
                            p.dilation_h, p.dilation_w, static_cast<int32_t>(C) / G, 1, int32_t(C),
                            G, int32_t(out_h), int32_t(out_w), col);
        Tensor ov = matrix_view(Y, Cout, static_cast<uint32_t>(cols),
                                static_cast<float*>(Y->data) + uint64_t(b) * Cout * cols);
        const int rc = linalg_gemm(&wv, 0, &cv, 0, &ov, kQuantTypeNone, nullptr, 1.0f, 0.0f);
        // Stops at the first failing image; results of earlier images stay in Y.
        if (rc != 0) {
            ZV_ERROR("MMCVDeformConv2d: matrix product failed with {}", rc);
            return rc;
        }
    }
    return 0;
}

}  // namespace zvela
