/*
 * Pools rectangular regions of float32 images to a fixed grid of bins, by averaging bilinear
 * samples (roialign) or by taking the maximum over whole cells (maxroipool). Each entry point
 * validates types, shapes and batch indices first, then scales the boxes to image cells and writes
 * region by region, channel by channel, row by row. roialign_arm hands each region to
 * roialign_roi, which calls roialign_bilinear per sample; maxroipool_arm pools in its own loops.
 * Box coordinates are not validated, so conversions to integer saturate and reads are confined to
 * the plane.
 */
#include "ops/arm/roi_pool.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "log.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Casting NaN or an out-of-range double to an integer is undefined, so both are caught first. The
// substitutes are a quarter of the int64 limits, and adding an int32 start to any result cannot
// overflow.
inline int64_t sat_i64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return INT64_MAX / 4;
    if (v <= -9.2e18) return INT64_MIN / 4;
    return static_cast<int64_t>(v);
}

// Going through sat_i64 makes NaN give 0 here too; other values are clipped to the int32 limits.
inline int32_t sat_i32(double v) {
    const int64_t w = sat_i64(v);
    return w > INT32_MAX ? INT32_MAX : (w < INT32_MIN ? INT32_MIN : static_cast<int32_t>(w));
}

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Dimensions are unsigned while the kernels take int32 sizes, so this has to hold before the
// casts.
bool fits_i32(const ShapeBlock& s) {
    for (uint32_t i = 0; i < s.rank; ++i)
        if (s.dims[i] > INT32_MAX) return false;
    return true;
}

// Returns 0 or the error code to pass on. Zero dimensions are accepted, which leaves empty planes
// to the callers.
int check_image(const Tensor* X, const char* op) {
    if (X->dtype != kFloat32) {
        ZV_ERROR("{}: input must be float32", op);
        return ZVELA_NOT_SUPPORTED;
    }
    if (X->shape.rank != 4 || !fits_i32(X->shape)) {
        ZV_ERROR("{}: input must be (N, C, H, W)", op);
        return ZVELA_SHAPE_DISAGREES;
    }
    return 0;
}

}  // namespace

// Samples up to one cell outside the plane take the edge value, and those further out count as 0.
// H and W must be at least 1.
float roialign_bilinear(const float* plane, int32_t H, int32_t W, float sy, float sx) {
    if (sy < -1.0f || sy > static_cast<float>(H) || sx < -1.0f || sx > static_cast<float>(W))
        return 0.0f;
    if (sy <= 0.0f) sy = 0.0f;
    if (sx <= 0.0f) sx = 0.0f;
    int32_t h_low = sat_i32(sy), w_low = sat_i32(sx), h_high, w_high;
    // At the last row both rows coincide and sy is pulled back to it, so ly becomes 0: with H = 4,
    // sy = 3.6 reads row 3 alone. Otherwise h_high would be 4, past the plane. Columns are treated
    // alike.
    if (h_low >= H - 1) {
        h_low = h_high = H - 1;
        sy = static_cast<float>(H - 1);
    } else {
        h_high = h_low + 1;
    }
    if (w_low >= W - 1) {
        w_low = w_high = W - 1;
        sx = static_cast<float>(W - 1);
    } else {
        w_high = w_low + 1;
    }
    const float ly = sy - static_cast<float>(h_low), lx = sx - static_cast<float>(w_low);
    const float hy = 1.0f - ly, hx = 1.0f - lx;
    const float* r0 = plane + static_cast<int64_t>(h_low) * W;
    const float* r1 = plane + static_cast<int64_t>(h_high) * W;
    // sy = 1.25 gives ly = 0.25 and hy = 0.75 for rows 1 and 2. Each fused step rounds once, so
    // another order or plain additions can change the last bits of the result.
    float t = (lx * hy) * r0[w_high];
    t = std::fmaf(r0[w_low], hy * hx, t);
    t = std::fmaf(r1[w_low], ly * hx, t);
    return std::fmaf(r1[w_high], ly * lx, t);
}

// box holds x1, y1, x2, y2 before scaling by s. out receives C * out_h * out_w consecutive values.
void roialign_roi(const float* image, int32_t C, int32_t H, int32_t W, float* out, int32_t out_h,
                  int32_t out_w, const float box[4], int32_t sampling_ratio, float s) {
    const float start_w = box[0] * s, start_h = box[1] * s;
    // The width is formed with one rounding and the height with two, so equal sides may differ in
    // the last bit.
    float roi_w = std::fmaf(box[2], s, -start_w);
    float roi_h = (box[3] * s) - start_h;
    // The negated tests also turn NaN into 1. A region is thus at least one cell in each
    // direction, which keeps the bins and a derived grid above 0.
    if (!(roi_w > 1.0f)) roi_w = 1.0f;
    if (!(roi_h > 1.0f)) roi_h = 1.0f;
    if (C <= 0 || out_h <= 0 || out_w <= 0) return;
    const float bin_w = roi_w / static_cast<float>(out_w);
    const float bin_h = roi_h / static_cast<float>(out_h);
    // A box 10 wide at s = 0.5 with out_w = 2 has bin_w 2.5 and, without a fixed ratio, grid_w 3:
    // the samples lie about 0.417, 1.25 and 2.083 cells into the bin.
    const int32_t grid_h = sampling_ratio > 0 ? sampling_ratio : sat_i32(std::ceil(bin_h));
    const int32_t grid_w = sampling_ratio > 0 ? sampling_ratio : sat_i32(std::ceil(bin_w));
    // The divisor is the whole grid, so samples outside the plane still pull the mean towards 0.
    // The product is taken in 64 bits, as two int32 factors may exceed 32.
    const float count = static_cast<float>(static_cast<int64_t>(grid_h) * grid_w);
    const int64_t plane_size = static_cast<int64_t>(H) * W;
    for (int32_t c = 0; c < C; ++c) {
        const float* plane = image + c * plane_size;
        for (int32_t ph = 0; ph < out_h; ++ph) {
            const float row_base = std::fmaf(static_cast<float>(ph), bin_h, start_h);
            for (int32_t pw = 0; pw < out_w; ++pw) {
                const float col_base = std::fmaf(static_cast<float>(pw), bin_w, start_w);
                float sum = 0.0f;
                for (int32_t iy = 0; iy < grid_h; ++iy) {
                    const float sy =
                        ((static_cast<float>(iy) + 0.5f) * bin_h) / static_cast<float>(grid_h) +
                        row_base;
                    for (int32_t ix = 0; ix < grid_w; ++ix) {
                        const float sx =
                            ((static_cast<float>(ix) + 0.5f) * bin_w) / static_cast<float>(grid_w) +
                            col_base;
                        sum = sum + roialign_bilinear(plane, H, W, sy, sx);
                    }
                }
                *out++ = sum / count;
            }
        }
    }
}

int roialign_arm(const Tensor* X, const Tensor* rois, const Tensor* batch_indices, Tensor* Y,
                 const RoiAlignParams& p) {
    int rc = check_image(X, "RoiAlign");
    if (rc != 0) return rc;
    if (rois->dtype != kFloat32 || batch_indices->dtype != kInt64 || Y->dtype != kFloat32) {
        ZV_ERROR("RoiAlign: needs float32 rois and output and int64 batch indices");
        return ZVELA_NOT_SUPPORTED;
    }
    const uint32_t N = X->shape.dims[0], C = X->shape.dims[1], H = X->shape.dims[2],
                   W = X->shape.dims[3];
    if (Y->shape.rank != 4 || !fits_i32(Y->shape) || Y->shape.dims[1] != C) {
        ZV_ERROR("RoiAlign: output must be (R, {}, h, w)", C);
        return ZVELA_SHAPE_DISAGREES;
    }
    // The number of regions comes from Y; further rows of rois and further batch indices are
    // ignored.
    const uint32_t R = Y->shape.dims[0], out_h = Y->shape.dims[2], out_w = Y->shape.dims[3];
    if (rois->shape.rank != 2 || rois->shape.dims[1] != 4 || rois->shape.dims[0] < R ||
        tensor_count(batch_indices) < R) {
        ZV_ERROR("RoiAlign: {} regions need {} rows of rois (x1, y1, x2, y2) and batch indices", R,
                 R);
        return ZVELA_SHAPE_DISAGREES;
    }
    const bool writes = uint64_t(C) * out_h * out_w != 0;
    // An empty plane matters only if something is written: roialign_bilinear would then address
    // row or column -1.
    if (writes && (H == 0 || W == 0)) {
        ZV_ERROR("RoiAlign: empty input plane");
        return ZVELA_SHAPE_DISAGREES;
    }
    // A model may store the indices at any offset; read them by copy, not through an int64 pointer.
    std::vector<int64_t> bi(R);
    // With R = 0 the vector's pointer may be null, which memcpy must not be given even for zero
    // bytes.
    if (R) std::memcpy(bi.data(), batch_indices->data, size_t(R) * sizeof(int64_t));
    for (uint32_t r = 0; r < R; ++r) {
        if (bi[r] < 0 || bi[r] >= static_cast<int64_t>(N)) {
            ZV_ERROR("RoiAlign: batch index {} of region {} is outside 0 .. {}", bi[r], r,
                     static_cast<int64_t>(N) - 1);
            return ZVELA_INDEX_OUT_OF_RANGE;
        }
    }
    const float* x = static_cast<const float*>(X->data);
    const float* boxes = static_cast<const float*>(rois->data);
    float* y = static_cast<float*>(Y->data);
    const int64_t image = static_cast<int64_t>(C) * H * W;
    const int64_t block = static_cast<int64_t>(C) * out_h * out_w;
    for (uint32_t r = 0; r < R; ++r)
        roialign_roi(x + bi[r] * image, int32_t(C), int32_t(H), int32_t(W), y + r * block,
                     int32_t(out_h), int32_t(out_w), boxes + static_cast<int64_t>(r) * 4,
                     p.sampling_ratio, p.spatial_scale);
    return 0;
}

// Each row of rois is a batch index followed by x1, y1, x2, y2. R is taken from rois, and of Y's
// shape only the element count is tested; elements past the needed ones are not written.
int maxroipool_arm(const Tensor* X, const Tensor* rois, Tensor* Y, const MaxRoiPoolParams& p) {
    int rc = check_image(X, "MaxRoiPool");
    if (rc != 0) return rc;
    if (rois->dtype != kFloat32 || Y->dtype != kFloat32) {
        ZV_ERROR("MaxRoiPool: needs float32 rois and output");
        return ZVELA_NOT_SUPPORTED;
    }
    if (rois->shape.rank != 2 || rois->shape.dims[1] != 5) {
        ZV_ERROR("MaxRoiPool: rois must be (R, 5)");
        return ZVELA_SHAPE_DISAGREES;
    }
    const int64_t N = X->shape.dims[0], C = X->shape.dims[1], H = X->shape.dims[2],
                  W = X->shape.dims[3];
    const int64_t R = rois->shape.dims[0];
    const int64_t PH = p.pooled_h, PW = p.pooled_w;
    // Every factor comes from the model: multiply unsigned and refuse what does not fit.
    uint64_t need = 0;
    // PH and PW start as uint32, so their product fits uint64 and only the other two
    // multiplications can overflow.
    if (PH < 0 || PW < 0 || __builtin_mul_overflow(uint64_t(R), uint64_t(C), &need) ||
        __builtin_mul_overflow(need, uint64_t(PH) * uint64_t(PW), &need) ||
        tensor_count(Y) < need) {
        ZV_ERROR(
            "MaxRoiPool: output holds {} values, fewer than {} regions x {} channels x {} x {}",
            tensor_count(Y), R, C, PH, PW);
        return ZVELA_SHAPE_DISAGREES;
    }
    const float* box = static_cast<const float*>(rois->data);
    // The batch indices are kept as checked: an output placed over the regions overwrites them.
    std::vector<int64_t> batches(C > 0 ? static_cast<size_t>(R) : 0);
    // With no channels the vector is empty and no index is checked, since nothing will be written.
    for (size_t r = 0; r < batches.size(); ++r) {
        const float b = box[r * 5];
        // Negated so that NaN is refused along with negative values. A fraction is cut off: 1.9
        // selects image 1.
        if (!(b >= 0.0f) || sat_i64(b) >= N) {
            ZV_ERROR("MaxRoiPool: batch index {} of region {} is outside 0 .. {}", b, r, N - 1);
            return ZVELA_INDEX_OUT_OF_RANGE;
        }
        batches[r] = sat_i64(b);
    }
    const float s = p.spatial_scale;
    const float* x = static_cast<const float*>(X->data);
    float* y = static_cast<float*>(Y->data);
    for (int64_t r = 0; r < R && C > 0; ++r) {
        const float* v = box + r * 5;
        const int64_t batch = batches[static_cast<size_t>(r)];
        // std::round takes halves away from zero. The int32 results are held as int64 so that end
        // - start + 1 cannot overflow.
        const int64_t start_w = sat_i32(std::round(v[1] * s)),
                      start_h = sat_i32(std::round(v[2] * s));
        const int64_t end_w = sat_i32(std::round(v[3] * s)), end_h = sat_i32(std::round(v[4] * s));
        // Both end cells belong to the region, hence the + 1: columns 1 to 5 with PW = 2 give
        // bin_w 2.5.
        const float bin_w = static_cast<float>(end_w - start_w + 1) / static_cast<float>(PW);
        const float bin_h = static_cast<float>(end_h - start_h + 1) / static_cast<float>(PH);
        for (int64_t c = 0; c < C; ++c) {
            const float* plane = x + (batch * C + c) * H * W;
            for (int64_t ph = 0; ph < PH; ++ph) {
                // Bins run from the floor of their start to the ceil of their end, exclusive, so
                // neighbours may share cells: start_w = 1 and bin_w = 2.5 give columns 1 .. 3 and
                // 3 .. 5. Clamping drops what lies outside the image.
                const int64_t hs =
                    clamp64(sat_i64(std::floor(static_cast<float>(ph) * bin_h)) + start_h, 0, H);
                const int64_t he =
                    clamp64(sat_i64(std::ceil(static_cast<float>(ph + 1) * bin_h)) + start_h, 0, H);
                for (int64_t pw = 0; pw < PW; ++pw) {
                    const int64_t ws = clamp64(
                        sat_i64(std::floor(static_cast<float>(pw) * bin_w)) + start_w, 0, W);
                    const int64_t we = clamp64(
                        sat_i64(std::ceil(static_cast<float>(pw + 1) * bin_w)) + start_w, 0, W);
                    // This 0 is the result for a bin left with no cells, such as one wholly
                    // outside the image.
                    float m = 0.0f;
                    if (he > hs && we > ws) {
                        // The search starts at the lowest finite float. The negated test below
                        // takes a value also when it or m is NaN, so a NaN enters m and the next
                        // value replaces it.
                        m = -3.4028235e38f;
                        for (int64_t h = hs; h < he; ++h)
                            for (int64_t w = ws; w < we; ++w)
                                if (!(plane[h * W + w] < m)) m = plane[h * W + w];
                    }
                    *y++ = m;
                }
            }
        }
    }
    return 0;
}

}  // namespace zvela
