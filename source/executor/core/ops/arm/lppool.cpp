/*
 * Pools 4-D float32 or int8 planes with the p-norm of each window, and scatters pooled values back
 * to given positions for max unpooling. lppool_arm does the checking and then picks one of three
 * kernels: a float 2x2 stride-2 loop, or the shared template behind its float and int8 wrappers.
 * The kernels report no status and write their output densely through one advancing pointer, so
 * they rely on those checks for the size of Y. The unpooling shares no state with the pooling.
 */
#include "ops/arm/lppool.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "layout_helpers.h"
#include "log.h"
#include "ops/arm/pool2d.h"
#include "rounding.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Computes (sum of |x|^p)^(1/p) for each window, with no division by the window's size. Store
// turns the float norm into the element type, which is all that differs between the float32 and
// int8 versions.
template <class T, class Store>
void lppool_generic(const T* in, T* out, int32_t N, int32_t C, int32_t H, int32_t W, int32_t p,
                    const uint32_t k[2], const uint32_t s[2], const int32_t pads[4],
                    uint8_t ceil_mode, Store store) {
    const float r = 1.0f / static_cast<float>(p);
    const bool ceil = ceil_mode != 0;
    const int32_t oh = pool_out_extent(H + pads[0] + pads[2], k[0], s[0], ceil);
    const int32_t ow = pool_out_extent(W + pads[1] + pads[3], k[1], s[1], ceil);
    // An empty result returns before out is touched.
    if (static_cast<int64_t>(N) * C < 1 || oh < 1 || ow < 1) return;
    const int64_t planes = static_cast<int64_t>(N) * C;
    for (int64_t q = 0; q < planes; ++q) {
        const T* src = in + q * static_cast<int64_t>(H) * W;
        for (int32_t oy = 0; oy < oh; ++oy)
            for (int32_t ox = 0; ox < ow; ++ox) {
                float sum = 0.0f;
                for (uint32_t ky = 0; ky < k[0]; ++ky) {
                    // Window positions are signed offsets into the unpadded plane. With top
                    // padding 1, stride 2 and a kernel of 3, output row 0 covers input rows -1, 0,
                    // 1 and output row 1 covers rows 1, 2, 3.
                    const int64_t iy = static_cast<int64_t>(oy) * s[0] + ky - pads[0];
                    // Skipping a padding cell equals adding zero, because nothing is averaged. A
                    // window that lies wholly in the padding gives 0.
                    if (iy < 0 || iy >= H) continue;
                    for (uint32_t kx = 0; kx < k[1]; ++kx) {
                        const int64_t ix = static_cast<int64_t>(ox) * s[1] + kx - pads[1];
                        if (ix < 0 || ix >= W) continue;
                        // Widening before the absolute value lets the int8 code -128 become 128,
                        // which int8 cannot hold.
                        const double v = std::fabs(static_cast<double>(src[iy * W + ix]));
                        // Each term is added in double and the sum is rounded back to float at
                        // once. A sum kept in double, or another visiting order, can change the
                        // last bits of the result.
                        sum = static_cast<float>(static_cast<double>(sum) +
                                                 std::pow(v, static_cast<double>(p)));
                    }
                }
                *out++ = store(std::pow(sum, r));
            }
    }
}

}  // namespace

void lppool_generic_f32(const float* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                        int32_t p, const uint32_t kernel_shape[2], const uint32_t strides[2],
                        const int32_t pads[4], uint8_t ceil_mode) {
    lppool_generic(in, out, N, C, H, W, p, kernel_shape, strides, pads, ceil_mode,
                   [](float v) { return v; });
}

// The norm is taken over the raw codes, and no scale enters. With p = 2, the codes 3 and 4 alone
// in a window give 5, while 100 and 100 give about 141.4, stored as 127.
void lppool_generic_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                         int32_t p, const uint32_t kernel_shape[2], const uint32_t strides[2],
                         const int32_t pads[4], uint8_t ceil_mode) {
    // Truncated toward zero and saturated: a norm past 127 stays 127.
    lppool_generic(in, out, N, C, H, W, p, kernel_shape, strides, pads, ceil_mode,
                   [](float v) { return saturate_int8(float_to_int32_sat(v)); });
}

// Handles only a 2x2 window with stride 2, no padding and extents rounded down; of the record it
// reads p alone. An odd last row or column is dropped: H = 5 gives 2 output rows made from input
// rows 0 to 3.
void lppool2x2s2_f32(const float* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                     const LpPoolAttr* record) {
    const double p = record->p;
    const float r = 1.0f / static_cast<float>(record->p);
    const int32_t oh = (H - 2) / 2 + 1, ow = (W - 2) / 2 + 1;
    // Needed because integer division truncates toward zero: H = 1 makes oh = (-1) / 2 + 1 = 1,
    // and the loop would read a second row that does not exist.
    if (H < 2 || W < 2) return;
    auto pw = [p](float v) { return std::pow(std::fabs(static_cast<double>(v)), p); };
    const int64_t planes = static_cast<int64_t>(N) * C;
    for (int64_t q = 0; q < planes; ++q) {
        const float* src = in + q * static_cast<int64_t>(H) * W;
        for (int32_t oy = 0; oy < oh; ++oy) {
            const float* r0 = src + static_cast<int64_t>(2 * oy) * W;
            const float* r1 = r0 + W;
            for (int32_t ox = 0; ox < ow; ++ox, r0 += 2, r1 += 2) {
                // The two values of a column are added in double, then the column sums in float.
                // The grouping differs from the template's running sum, so the two kernels can
                // differ in the last bits.
                const float left = static_cast<float>(pw(r0[0]) + pw(r1[0]));
                const float right = static_cast<float>(pw(r0[1]) + pw(r1[1]));
                *out++ = std::pow(left + right, r);
            }
        }
    }
}

// Validates the tensors and the record, works out the bytes the result takes, then runs a kernel.
// Nothing is written on an error return.
int lppool_arm(const Tensor* X, Tensor* Y, const LpPoolAttr* a) {
    if (X->shape.rank != 4 || (X->dtype != kFloat32 && X->dtype != kInt8) || Y->dtype != X->dtype ||
        X->pack != 1 || X->aligned) {
        ZV_ERROR("LpPool: pools plain 4-D float32 or int8 tensors (type {} rank {} pack {})",
                 X->dtype, X->shape.rank, X->pack);
        return ZVELA_NOT_SUPPORTED;
    }
    // Strides and kernel sides are capped at INT32_MAX although the record stores them unsigned,
    // and negative pads are refused, so padding can only enlarge the input.
    if (a->p < 1 || a->kernel_shape[0] == 0 || a->kernel_shape[1] == 0 || a->strides[0] == 0 ||
        a->strides[1] == 0 || a->kernel_shape[0] > INT32_MAX || a->kernel_shape[1] > INT32_MAX ||
        a->strides[0] > INT32_MAX || a->strides[1] > INT32_MAX || a->pads[0] < 0 ||
        a->pads[1] < 0 || a->pads[2] < 0 || a->pads[3] < 0) {
        ZV_ERROR("LpPool: p {} kernel {}x{} strides {}x{} cannot be pooled", a->p,
                 a->kernel_shape[0], a->kernel_shape[1], a->strides[0], a->strides[1]);
        return ZVELA_BAD_ARGUMENT;
    }
    // The padded extents are summed in 64 bits so that large pads cannot wrap before the range
    // test; the kernels repeat the sum in 32 bits and depend on that test.
    const int64_t hp = static_cast<int64_t>(X->shape.dims[2]) + a->pads[0] + a->pads[2];
    const int64_t wp = static_cast<int64_t>(X->shape.dims[3]) + a->pads[1] + a->pads[3];
    if (hp > INT32_MAX || wp > INT32_MAX || X->shape.dims[0] > INT32_MAX ||
        X->shape.dims[1] > INT32_MAX)
        return ZVELA_BAD_ARGUMENT;
    if (hp < a->kernel_shape[0] || wp < a->kernel_shape[1]) return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    const bool ceil = a->ceil_mode != 0;
    const uint64_t oh = static_cast<uint64_t>(
        pool_out_extent(static_cast<int32_t>(hp), a->kernel_shape[0], a->strides[0], ceil));
    const uint64_t ow = static_cast<uint64_t>(
        pool_out_extent(static_cast<int32_t>(wp), a->kernel_shape[1], a->strides[1], ceil));
    const int32_t N = static_cast<int32_t>(X->shape.dims[0]);
    const int32_t C = static_cast<int32_t>(X->shape.dims[1]);
    const int32_t H = static_cast<int32_t>(X->shape.dims[2]);
    const int32_t W = static_cast<int32_t>(X->shape.dims[3]);
    const uint64_t need =
        static_cast<uint64_t>(N) * static_cast<uint64_t>(C) * oh * ow * dtype_width(X->dtype);
    // Only the capacity of Y is tested, not its dims. For N = 1, C = 2 and a 3x3 float32 result
    // the need is 1 x 2 x 3 x 3 x 4 = 72 bytes.
    if (need > tensor_span_bytes(Y)) {
        ZV_ERROR("LpPool: output holds {} bytes, the pooled planes need {}", tensor_span_bytes(Y),
                 need);
        return ZVELA_SHAPE_DISAGREES;
    }
    const bool no_pads = (a->pads[0] | a->pads[1] | a->pads[2] | a->pads[3]) == 0;
    // Rounding up is excluded since the 2x2 kernel would leave out the partial window at an odd
    // edge.
    if (X->dtype == kFloat32 && a->kernel_shape[0] == 2 && a->kernel_shape[1] == 2 &&
        a->strides[0] == 2 && a->strides[1] == 2 && no_pads && a->ceil_mode == 0)
        lppool2x2s2_f32(static_cast<const float*>(X->data), static_cast<float*>(Y->data), N, C, H,
                        W, a);
    else if (X->dtype == kFloat32)
        lppool_generic_f32(static_cast<const float*>(X->data), static_cast<float*>(Y->data), N, C,
                           H, W, a->p, a->kernel_shape, a->strides, a->pads, a->ceil_mode);
    else
        lppool_generic_int8(static_cast<const int8_t*>(X->data), static_cast<int8_t*>(Y->data), N,
                            C, H, W, a->p, a->kernel_shape, a->strides, a->pads, a->ceil_mode);
    return 0;
}

// Values are moved as 32-bit patterns, so 4-byte types need no conversion and X and Y may even
// differ in type. Values [5, 7] with indices [3, 0] and five outputs give [7, 0, 0, 5, 0].
int maxunpool_arm(const Tensor* X, const Tensor* I, Tensor* Y) {
    if (dtype_width(X->dtype) != 4 || dtype_width(Y->dtype) != 4 || I->dtype != kInt64) {
        ZV_ERROR("MaxUnPool: needs 4-byte values and int64 indices (types {}, {}, {})", X->dtype,
                 I->dtype, Y->dtype);
        return ZVELA_NOT_SUPPORTED;
    }
    const uint64_t nx = tensor_count(X), ny = tensor_count(Y);
    if (tensor_count(I) < nx) {
        ZV_ERROR("MaxUnPool: {} indices for {} values", tensor_count(I), nx);
        return ZVELA_SHAPE_DISAGREES;
    }
    // Every index is checked before the first write, so a bad one leaves Y as it was. The
    // checked copy is the one used: an output placed over the indices overwrites them.
    std::vector<int64_t> idx(static_cast<size_t>(nx));
    if (nx) std::memcpy(idx.data(), I->data, static_cast<size_t>(nx) * sizeof(int64_t));
    for (uint64_t i = 0; i < nx; ++i)
        if (idx[i] < 0 || static_cast<uint64_t>(idx[i]) >= ny) {
            ZV_ERROR("MaxUnPool: index {} at {} lies outside the {} outputs", idx[i], i, ny);
            return ZVELA_INDEX_OUT_OF_RANGE;
        }
    uint32_t* y = static_cast<uint32_t*>(Y->data);
    const uint32_t* x = static_cast<const uint32_t*>(X->data);
    // Clearing comes before the scatter, so positions no index names read as zero. X is read only
    // after this, so it must not share storage with Y.
    if (ny) std::memset(y, 0, ny * 4);
    // Values are placed in order, so when an index repeats, the later value stays.
    for (uint64_t i = 0; i < nx; ++i) y[idx[i]] = x[i];
    return 0;
}

}  // namespace zvela
