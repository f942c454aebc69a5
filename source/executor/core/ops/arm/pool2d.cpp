/*
 * Computes max and average pooling over each plane of a batch, channel, row, column tensor.
 * pool2d_arm first tries a kernel made for one exact window and stride: plan_fixed decides whether
 * it applies, run_fixed pads each image into the workspace if needed, runs the kernel and then
 * recomputes the last row or column that ceil mode added. If the plan is refused, a generic kernel
 * visits each window clipped to the input. The workspace requirement comes from the same plan, so
 * a caller should size the buffer with pool2d_workspace_need on the same tensors and attributes.
 */
#include "ops/arm/pool2d.h"

#include <cfloat>
#include <cmath>

#include "log.h"
#include "ops/arm/border_pad.h"
#include "rounding.h"
#include "tensor_helpers.h"

namespace zvela {

// Computes (padded_extent - k) / s + 1, rounded down or up. For extent 8, k = 3 and s = 2 this is
// 3.5, so 3 with floor and 4 with ceil. An extent smaller than k can still give one output under
// ceil: extent 2, k = 3, s = 2 gives 0.5, hence 1.
int32_t pool_out_extent(int32_t padded_extent, uint32_t k, uint32_t s, bool ceil) {
    const int32_t num = static_cast<int32_t>(static_cast<uint32_t>(padded_extent) -
                                             k);  // signed 32-bit numerator, wrapping
    const float q = static_cast<float>(static_cast<double>(num) / static_cast<double>(s) + 1.0);
    const float r = ceil ? std::ceil(q) : std::floor(q);
    // Written as a negated comparison so that NaN, which 0 / 0 produces for a zero stride, also
    // ends up as 0.
    if (!(r > 0.0f)) return 0;
    // The float constant is really 2^31, one more than int32_t can hold, so the limit is applied
    // before the cast.
    return r >= 2147483647.0f ? INT32_MAX : static_cast<int32_t>(r);
}

namespace {

// Geometry of the generic path. Only the top and left pads are kept: the bottom and right ones
// matter solely for OH and OW, and windows are clipped to the input anyway.
struct Geometry {
    int32_t N, C, H, W, OH, OW;
    int32_t kh, kw, sh, sw, top, left;
};

// Fills g from pads ordered top, left, bottom, right. False means there is nothing to compute, and
// the pooling functions then return without touching their output.
bool generic_geometry(int32_t N, int32_t C, int32_t H, int32_t W, const uint32_t k[2],
                      const uint32_t s[2], const int32_t p[4], bool ceil, Geometry* g) {
    // Checked before the extents are computed, since both divide by the stride.
    if (s[0] == 0 || s[1] == 0) return false;
    g->N = N;
    g->C = C;
    g->H = H;
    g->W = W;
    g->kh = static_cast<int32_t>(k[0]);
    g->kw = static_cast<int32_t>(k[1]);
    g->sh = static_cast<int32_t>(s[0]);
    g->sw = static_cast<int32_t>(s[1]);
    g->top = p[0];
    g->left = p[1];
    g->OH = pool_out_extent(H + p[0] + p[2], k[0], s[0], ceil);
    g->OW = pool_out_extent(W + p[1] + p[3], k[1], s[1], ceil);
    // The product is taken in 64 bits, so large N and C cannot wrap into a wrong answer.
    return static_cast<int64_t>(N) * C >= 1 && g->OH >= 1 && g->OW >= 1;
}

// Visits every output of every plane with the window clipped to the input; `reduce` receives the
// plane, the clipped row and column ranges and returns the output value.
template <class T, class Reduce>
void for_each_window(const T* in, T* out, const Geometry& g, Reduce reduce) {
    // Batch and channel are walked as one run of planes, because pooling treats each plane alone.
    const int64_t planes = static_cast<int64_t>(g.N) * g.C;
    const int64_t in_plane = static_cast<int64_t>(g.H) * g.W;
    for (int64_t q = 0; q < planes; ++q) {
        const T* src = in + q * in_plane;
        for (int32_t oh = 0; oh < g.OH; ++oh) {
            // Start of the window in input coordinates, negative while it covers top padding. With
            // top = 1, stride 2, kernel 3 and H = 5, output row 0 starts at -1 and keeps input
            // rows 0 and 1; row 2 starts at 3 and keeps rows 3 and 4.
            const int64_t hs = static_cast<int64_t>(oh) * g.sh - g.top;
            // Clamped to the input before narrowing: a far stride puts a window past 2^31.
            const int32_t h0 = static_cast<int32_t>(hs < 0 ? 0 : (hs > g.H ? g.H : hs));
            // The end is derived from the unclipped start; using h0 instead would stretch windows
            // that begin in the padding.
            const int64_t he = hs + g.kh;
            const int32_t h1 = static_cast<int32_t>(he > g.H ? g.H : (he < 0 ? 0 : he));
            for (int32_t ow = 0; ow < g.OW; ++ow) {
                const int64_t ws = static_cast<int64_t>(ow) * g.sw - g.left;
                const int32_t w0 = static_cast<int32_t>(ws < 0 ? 0 : (ws > g.W ? g.W : ws));
                const int64_t we = ws + g.kw;
                const int32_t w1 = static_cast<int32_t>(we > g.W ? g.W : (we < 0 ? 0 : we));
                *out++ = reduce(src, h0, h1, w0, w1);
            }
        }
    }
}

// Maximum over rows h0 to h1 - 1 and columns w0 to w1 - 1. An empty or reversed range yields
// `empty`, so callers may pass clipped bounds without testing them; the test also has to precede
// the read of the seed element.
template <class T>
T window_max(const T* src, int32_t W, int32_t h0, int32_t h1, int32_t w0, int32_t w1, T empty) {
    if (h0 >= h1 || w0 >= w1) return empty;
    // The first element seeds the maximum, so no sentinel competes with real values.
    T m = src[static_cast<int64_t>(h0) * W + w0];
    for (int32_t y = h0; y < h1; ++y) {
        const T* row = src + static_cast<int64_t>(y) * W;
        for (int32_t x = w0; x < w1; ++x)
            if (row[x] > m) m = row[x];
    }
    return m;
}

}  // namespace

// The output extents are derived from the arguments, so out must have room for N * C * OH * OW
// values as pool_out_extent gives them.
void maxpool2d_f32(const float* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                   const uint32_t kernel_shape[2], const uint32_t strides[2], const int32_t pads[4],
                   bool ceil) {
    Geometry g;
    if (!generic_geometry(N, C, H, W, kernel_shape, strides, pads, ceil, &g)) return;
    for_each_window(in, out, g,
                    [&](const float* src, int32_t h0, int32_t h1, int32_t w0, int32_t w1) {
                        // Padding takes no part in the maximum; the constant appears only where a
                        // window covers no input at all.
                        return window_max(src, W, h0, h1, w0, w1, kGenericMaxEmpty);
                    });
}

void maxpool2d_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                    const uint32_t kernel_shape[2], const uint32_t strides[2],
                    const int32_t pads[4], bool ceil) {
    Geometry g;
    if (!generic_geometry(N, C, H, W, kernel_shape, strides, pads, ceil, &g)) return;
    for_each_window(in, out, g,
                    [&](const int8_t* src, int32_t h0, int32_t h1, int32_t w0, int32_t w1) {
                        // The template argument is spelled out because the literal -128 is an int
                        // and would conflict with the type deduced from src. It is the int8
                        // minimum, returned for windows without input.
                        return window_max<int8_t>(src, W, h0, h1, w0, w1, -128);
                    });
}

// The divisor is the number of input elements in the clipped window, so padding is not counted: a
// 3x3 window in a corner padded by 1 covers 2x2 elements and divides by 4. avg_fixup below counts
// padding, so the two are not interchangeable.
void avgpool2d_f32(const float* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                   const uint32_t kernel_shape[2], const uint32_t strides[2], const int32_t pads[4],
                   bool ceil) {
    Geometry g;
    if (!generic_geometry(N, C, H, W, kernel_shape, strides, pads, ceil, &g)) return;
    for_each_window(in, out, g,
                    [&](const float* src, int32_t h0, int32_t h1, int32_t w0, int32_t w1) {
                        float sum = 0.0f;
                        int32_t count = 0;
                        for (int32_t y = h0; y < h1; ++y)
                            for (int32_t x = w0; x < w1; ++x, ++count)
                                sum += src[static_cast<int64_t>(y) * W + x];
                        // A window beside the input averages nothing: 0 rather than 0 / 0.
                        return count ? sum / static_cast<float>(count) : 0.0f;
                    });
}

// Averages raw bytes without a scale or zero point, so the result stays on the input's quantized
// scale.
void avgpool2d_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H, int32_t W,
                    const uint32_t kernel_shape[2], const uint32_t strides[2],
                    const int32_t pads[4], bool ceil, uint8_t rounding_mode) {
    Geometry g;
    if (!generic_geometry(N, C, H, W, kernel_shape, strides, pads, ceil, &g)) return;
    // Chosen once, ahead of the loops. Modes 3 and 4 have their own rounding and every other value
    // uses float_to_int8_round.
    int8_t (*round)(float) = rounding_mode == 3   ? float_to_int8_rint
                             : rounding_mode == 4 ? float_to_int8_floor_half
                                                  : float_to_int8_round;
    for_each_window(
        in, out, g,
        [&](const int8_t* src, int32_t h0, int32_t h1, int32_t w0, int32_t w1) -> int8_t {
            // An int32_t sum has room for a window of 2^24 elements even if each one is -128.
            int32_t sum = 0, count = 0;
            for (int32_t y = h0; y < h1; ++y)
                for (int32_t x = w0; x < w1; ++x, ++count)
                    sum += src[static_cast<int64_t>(y) * W + x];
            return count ? round(static_cast<float>(sum) / static_cast<float>(count)) : 0;
        });
}

namespace {

// These four adapters give the typed functions one common signature, so that the table below can
// hold them; they unpack the attribute record and turn ceil_mode into a bool.
void generic_max_f32(const void* in, void* out, int32_t N, int32_t C, int32_t H, int32_t W,
                     const PoolAttr* a) {
    maxpool2d_f32(static_cast<const float*>(in), static_cast<float*>(out), N, C, H, W,
                  a->kernel_shape, a->strides, a->pads, a->ceil_mode != 0);
}
void generic_avg_f32(const void* in, void* out, int32_t N, int32_t C, int32_t H, int32_t W,
                     const PoolAttr* a) {
    avgpool2d_f32(static_cast<const float*>(in), static_cast<float*>(out), N, C, H, W,
                  a->kernel_shape, a->strides, a->pads, a->ceil_mode != 0);
}
void generic_max_int8(const void* in, void* out, int32_t N, int32_t C, int32_t H, int32_t W,
                      const PoolAttr* a) {
    maxpool2d_int8(static_cast<const int8_t*>(in), static_cast<int8_t*>(out), N, C, H, W,
                   a->kernel_shape, a->strides, a->pads, a->ceil_mode != 0);
}
// The only adapter that passes on rounding_mode, as the other three kernels never round to an
// integer.
void generic_avg_int8(const void* in, void* out, int32_t N, int32_t C, int32_t H, int32_t W,
                      const PoolAttr* a) {
    avgpool2d_int8(static_cast<const int8_t*>(in), static_cast<int8_t*>(out), N, C, H, W,
                   a->kernel_shape, a->strides, a->pads, a->ceil_mode != 0, a->rounding_mode);
}

}  // namespace

// Both types combined with both modes have a row. pool2d_arm calls the looked-up function without
// a null test and depends on that, so no row may be dropped.
const GenericPoolKernel kGenericPoolKernels[4] = {
    {"maxpool2d_f32", kFloat32, kPoolMax, generic_max_f32},
    {"avgpool2d_f32", kFloat32, kPoolAverage, generic_avg_f32},
    {"maxpool2d_int8", kInt8, kPoolMax, generic_max_int8},
    {"avgpool2d_int8", kInt8, kPoolAverage, generic_avg_int8},
};

const GenericPoolKernel* find_generic_pool(uint32_t dtype, uint32_t mode) {
    // Every type but float32 is pooled as signed bytes.
    const uint32_t t = dtype == kFloat32 ? kFloat32 : kInt8;
    for (const GenericPoolKernel& k : kGenericPoolKernels)
        if (k.dtype == t && k.mode == mode) return &k;
    // Reached only for a mode that is neither maximum nor average.
    return nullptr;
}

// ---- ceil-mode fix-ups -------------------------------------------------------------------------

namespace {

// Geometry for recomputing edge outputs. In contrast to Geometry, OH and OW are read from Y's
// shape instead of being derived.
struct FixupGeometry {
    int32_t N, C, H, W, OH, OW, kh, kw, sh, sw, top, left;
};

// Reads four dimensions of X and Y without checking the rank; run_fixed calls the fix-ups only
// after plan_fixed has confirmed rank 4 for both.
FixupGeometry fixup_geometry(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                             const uint32_t* strides, const Tensor* Y) {
    FixupGeometry g;
    g.N = static_cast<int32_t>(X->shape.dims[0]);
    g.C = static_cast<int32_t>(X->shape.dims[1]);
    g.H = static_cast<int32_t>(X->shape.dims[2]);
    g.W = static_cast<int32_t>(X->shape.dims[3]);
    g.OH = static_cast<int32_t>(Y->shape.dims[2]);
    g.OW = static_cast<int32_t>(Y->shape.dims[3]);
    g.kh = static_cast<int32_t>(attr->kernel_shape[0]);
    g.kw = static_cast<int32_t>(attr->kernel_shape[1]);
    g.sh = static_cast<int32_t>(strides[0]);
    g.sw = static_cast<int32_t>(strides[1]);
    g.top = pads[0];
    g.left = pads[1];
    return g;
}

// Calls f(plane, out_plane, i, j) for the last row (row = true) or the last column of each plane.
template <class T, class F>
void for_each_edge(const Tensor* X, Tensor* Y, const FixupGeometry& g, bool row, F f) {
    // These are the full tensors, not the per-image views of run_fixed, so one call covers the
    // whole batch.
    const T* in = static_cast<const T*>(X->data);
    T* out = static_cast<T*>(Y->data);
    const int64_t planes = static_cast<int64_t>(g.N) * g.C;
    for (int64_t q = 0; q < planes; ++q) {
        const T* src = in + q * static_cast<int64_t>(g.H) * g.W;
        T* dst = out + q * static_cast<int64_t>(g.OH) * g.OW;
        if (row) {
            // Walks the last output row from left to right, including the corner it shares with
            // the last column.
            for (int32_t j = 0; j < g.OW; ++j)
                dst[static_cast<int64_t>(g.OH - 1) * g.OW + j] = f(src, g.OH - 1, j);
        } else {
            for (int32_t i = 0; i < g.OH; ++i)
                dst[static_cast<int64_t>(i) * g.OW + g.OW - 1] = f(src, i, g.OW - 1);
        }
    }
}

// hs and ws are the window's start before clipping. The average needs them for its divisor, while
// the other four bounds select the input elements to read.
struct Clip {
    int32_t hs, ws, h0, h1, w0, w1;
};

// Clips the window of output (i, j) to the input. With H = 6, kernel 3, stride 2 and no padding,
// ceil mode gives 3 rows; the last one starts at 4 and would end at 7, so h1 becomes 6 and rows 4
// and 5 remain.
Clip clip(const FixupGeometry& g, int32_t i, int32_t j) {
    Clip c;
    c.hs = g.sh * i - g.top;
    c.ws = g.sw * j - g.left;
    const int32_t he = c.hs + g.kh, we = c.ws + g.kw;
    c.h0 = c.hs < 0 ? 0 : c.hs;
    c.w0 = c.ws < 0 ? 0 : c.ws;
    // The start is not limited to H nor the end to 0, so a window outside the input comes out with
    // h0 >= h1. The loops and window_max treat that as empty.
    c.h1 = he < g.H ? he : g.H;
    c.w1 = we < g.W ? we : g.W;
    return c;
}

// Recomputes a whole edge from X, overwriting whatever the fixed kernel left there. Input is read
// unpadded, so the border value used in the workspace plays no role here.
template <class T>
void max_fixup(const Tensor* X, const PoolAttr* attr, const int32_t* pads, const uint32_t* strides,
               Tensor* Y, bool row, T empty) {
    const FixupGeometry g = fixup_geometry(X, attr, pads, strides, Y);
    for_each_edge<T>(X, Y, g, row, [&](const T* src, int32_t i, int32_t j) {
        const Clip c = clip(g, i, j);
        return window_max<T>(src, g.W, c.h0, c.h1, c.w0, c.w1, empty);
    });
}

void avg_fixup(const Tensor* X, const PoolAttr* attr, const int32_t* pads, const uint32_t* strides,
               Tensor* Y, bool row) {
    const FixupGeometry g = fixup_geometry(X, attr, pads, strides, Y);
    for_each_edge<float>(X, Y, g, row, [&](const float* src, int32_t i, int32_t j) {
        const Clip c = clip(g, i, j);
        // The divisor counts the padding the window covers, as the 2x2 kernel's divisor of 4 does.
        const int32_t hend = c.hs + g.kh < g.H + g.top ? c.hs + g.kh : g.H + g.top;
        const int32_t wend = c.ws + g.kw < g.W + g.left ? c.ws + g.kw : g.W + g.left;
        const float d = static_cast<float>((hend - c.hs) * (wend - c.ws));
        float sum = 0.0f;
        // Each element is divided before it is added. Padding adds nothing to the sum, but its
        // share is already in d.
        for (int32_t y = c.h0; y < c.h1; ++y)
            for (int32_t x = c.w0; x < c.w1; ++x) sum += src[static_cast<int64_t>(y) * g.W + x] / d;
        return sum;
    });
}

}  // namespace

// These wrappers give every fix-up the same signature for the tables in run_fixed; `true` selects
// the last row and `false` the last column. Averages have a float version only.
void maxpool_fix_last_row_f32(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                              const uint32_t* strides, Tensor* Y) {
    max_fixup<float>(X, attr, pads, strides, Y, true, kFixupMaxEmpty);
}
void maxpool_fix_last_col_f32(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                              const uint32_t* strides, Tensor* Y) {
    max_fixup<float>(X, attr, pads, strides, Y, false, kFixupMaxEmpty);
}
void maxpool_fix_last_row_int8(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                               const uint32_t* strides, Tensor* Y) {
    max_fixup<int8_t>(X, attr, pads, strides, Y, true, -128);
}
void maxpool_fix_last_col_int8(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                               const uint32_t* strides, Tensor* Y) {
    max_fixup<int8_t>(X, attr, pads, strides, Y, false, -128);
}
void avgpool_fix_last_row_f32(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                              const uint32_t* strides, Tensor* Y) {
    avg_fixup(X, attr, pads, strides, Y, true);
}
void avgpool_fix_last_col_f32(const Tensor* X, const PoolAttr* attr, const int32_t* pads,
                              const uint32_t* strides, Tensor* Y) {
    avg_fixup(X, attr, pads, strides, Y, false);
}

// ---- fixed-shape driver ------------------------------------------------------------------------

const FixedPoolKernel* find_fixed_pool(uint32_t dtype, uint32_t mode, const PoolAttr* attr) {
    // Folds types the same way as find_generic_pool, so both paths agree on what counts as signed
    // bytes.
    const uint32_t t = dtype == kFloat32 ? kFloat32 : kInt8;
    for (uint32_t i = 0; i < kFixedPoolKernelCount; ++i) {
        const FixedPoolKernel& k = kFixedPoolKernels[i];
        // Kernel and strides have to match exactly in both directions. Pads are left to
        // plan_fixed.
        if (k.dtype == t && k.mode == mode && k.kh == attr->kernel_shape[0] &&
            k.kw == attr->kernel_shape[1] && k.sh == attr->strides[0] && k.sw == attr->strides[1])
            return &k;
    }
    return nullptr;
}

namespace {

// Everything run_fixed needs. Hp and Wp are the extents with padding included; skip_row and
// skip_col are 1 when ceil mode adds a last row or column that no complete window reaches.
struct FixedPlan {
    const FixedPoolKernel* kernel;
    int32_t N, C, H, W, Hp, Wp, OH, OW, top, left;
    uint32_t skip_row, skip_col;
};

// The fixed-shape path pools a plane padded alike on both sides, so it takes only records with
// symmetric pads and a Y of exactly its own size; everything else goes to the generic kernels.
bool plan_fixed(const Tensor* X, const Tensor* Y, const PoolAttr* attr, uint32_t mode,
                FixedPlan* p) {
    // The ranks are tested first, because the code below reads four dimensions of each tensor.
    // When the result is false, *p may be only partly filled and must not be used.
    if (X->shape.rank != 4 || Y->shape.rank != 4) return false;
    p->kernel = find_fixed_pool(X->dtype, mode, attr);
    if (!p->kernel) return false;
    const int32_t* pads = attr->pads;
    if (pads[0] < 0 || pads[1] < 0 || pads[2] != pads[0] || pads[3] != pads[1]) return false;
    p->N = static_cast<int32_t>(X->shape.dims[0]);
    p->C = static_cast<int32_t>(X->shape.dims[1]);
    p->H = static_cast<int32_t>(X->shape.dims[2]);
    p->W = static_cast<int32_t>(X->shape.dims[3]);
    p->top = pads[0];
    p->left = pads[1];
    // Summed in 64 bits so that a large pad is caught by the range check below instead of
    // wrapping.
    const int64_t hp = static_cast<int64_t>(p->H) + 2 * static_cast<int64_t>(p->top);
    const int64_t wp = static_cast<int64_t>(p->W) + 2 * static_cast<int64_t>(p->left);
    const uint32_t kh = p->kernel->kh, kw = p->kernel->kw, sh = p->kernel->sh, sw = p->kernel->sw;
    // At least one complete window must fit. This also keeps the unsigned subtractions below from
    // going under zero.
    if (hp < kh || wp < kw || hp > INT32_MAX || wp > INT32_MAX) return false;
    p->Hp = static_cast<int32_t>(hp);
    p->Wp = static_cast<int32_t>(wp);
    const bool ceil = attr->ceil_mode != 0;
    // A remainder means input is left over after the last complete window. For Hp = 6, kh = 3 and
    // sh = 2, 3 % 2 is 1, so OH = 1 + 1 + 1 = 3; for Hp = 7 the remainder is 0 and OH = 2 + 1 = 3
    // without an extra row.
    p->skip_row = ceil && (static_cast<uint32_t>(p->Hp) - kh) % sh != 0;
    p->skip_col = ceil && (static_cast<uint32_t>(p->Wp) - kw) % sw != 0;
    p->OH = static_cast<int32_t>((static_cast<uint32_t>(p->Hp) - kh) / sh + 1 + p->skip_row);
    p->OW = static_cast<int32_t>((static_cast<uint32_t>(p->Wp) - kw) / sw + 1 + p->skip_col);
    // Y's shape was set elsewhere, so it is compared rather than assumed; a difference sends the
    // call to the generic kernels.
    return Y->shape.dims[0] == X->shape.dims[0] && Y->shape.dims[1] == X->shape.dims[1] &&
           Y->shape.dims[2] == static_cast<uint32_t>(p->OH) &&
           Y->shape.dims[3] == static_cast<uint32_t>(p->OW) && p->N >= 1 && p->C >= 1;
}

// Bytes for one padded image, not for the batch, because run_fixed reuses the buffer for each
// image. Three float channels of 5x5 with pad 1 need 3 * 7 * 7 * 4 = 588 bytes; without padding
// nothing is needed.
uint64_t plan_workspace(const FixedPlan& p, uint32_t dtype) {
    if (p.top == 0 && p.left == 0) return 0;
    return static_cast<uint64_t>(p.C) * static_cast<uint64_t>(p.Hp) * static_cast<uint64_t>(p.Wp) *
           dtype_width(dtype);
}

// Returns -1 if the plan does not apply, before anything is written, so the caller can still run
// the generic kernel. The workspace must already have been checked against plan_workspace, as no
// size test follows.
int run_fixed(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr,
              uint32_t mode) {
    FixedPlan p;
    if (!plan_fixed(X, Y, attr, mode, &p)) return -1;
    const size_t es = dtype_width(X->dtype);
    // Byte distance between consecutive images in X and Y, used to step the data pointers.
    const uint64_t in_image = static_cast<uint64_t>(p.C) * p.H * p.W * es;
    const uint64_t out_image = static_cast<uint64_t>(p.C) * p.OH * p.OW * es;
    // Copies of the tensor records, which can be given a new shape and data pointer without
    // changing the caller's tensors. Each describes a single image of rank 3.
    Tensor in_view = *X, out_view = *Y, padded = *X;
    in_view.shape = make_shape(
        {static_cast<uint32_t>(p.C), static_cast<uint32_t>(p.H), static_cast<uint32_t>(p.W)});
    out_view.shape = make_shape(
        {static_cast<uint32_t>(p.C), static_cast<uint32_t>(p.OH), static_cast<uint32_t>(p.OW)});
    padded.shape = make_shape(
        {static_cast<uint32_t>(p.C), static_cast<uint32_t>(p.Hp), static_cast<uint32_t>(p.Wp)});
    // Two entries for the rows, then two for the columns; each pair is equal because only
    // symmetric pads get this far.
    const uint32_t borders[4] = {static_cast<uint32_t>(p.top), static_cast<uint32_t>(p.top),
                                 static_cast<uint32_t>(p.left), static_cast<uint32_t>(p.left)};
    for (int32_t n = 0; n < p.N; ++n) {
        in_view.data = static_cast<uint8_t*>(X->data) + n * in_image;
        out_view.data = static_cast<uint8_t*>(Y->data) + n * out_image;
        const void* plane = in_view.data;
        // Without padding the kernel reads X directly and workspace is not dereferenced, so it may
        // be null.
        if (p.top != 0 || p.left != 0) {
            // The same buffer serves every image, so the kernel has to finish with one before the
            // next is padded.
            padded.data = workspace->data;
            // The most negative float pads the maximum, so the border never wins a window.
            if (mode == kPoolMax)
                pad_const(&in_view, &padded, borders, -FLT_MAX);
            else
                pad_zero(&in_view, &padded, borders);
            plane = padded.data;
        }
        // The kernel receives the padded extents and sees padding as ordinary input.
        FixedPoolArgs a{plane, out_view.data, p.C, p.Hp, p.Wp, p.OH, p.OW, p.skip_row, p.skip_col};
        p.kernel->fn(a);
    }
    // The kernel's fixup value indexes both tables, so their order must follow the numbering of
    // those values. The first slot is null and must not be called.
    static constexpr void (*kRow[])(const Tensor*, const PoolAttr*, const int32_t*, const uint32_t*,
                                    Tensor*) = {
        nullptr, maxpool_fix_last_row_f32, avgpool_fix_last_row_f32, maxpool_fix_last_row_int8};
    static constexpr void (*kCol[])(const Tensor*, const PoolAttr*, const int32_t*, const uint32_t*,
                                    Tensor*) = {
        nullptr, maxpool_fix_last_col_f32, avgpool_fix_last_col_f32, maxpool_fix_last_col_int8};
    const uint32_t f = p.kernel->fixup;
    // Runs after the batch loop, since a fix-up covers all images in one call and has to overwrite
    // what the kernels wrote.
    if (f != kFixupNone) {
        // If both flags are set, the corner is computed twice from the same window, so the order
        // of the two calls does not affect the result.
        if (p.skip_row) kRow[f](X, attr, attr->pads, attr->strides, Y);
        if (p.skip_col) kCol[f](X, attr, attr->pads, attr->strides, Y);
    }
    return 0;
}

}  // namespace

// Zero has two meanings: the fixed path needs no padding, or it does not apply and the generic
// kernels, which use no workspace, will run.
uint64_t pool2d_workspace_need(const Tensor* X, const Tensor* Y, const PoolAttr* attr,
                               uint32_t mode) {
    FixedPlan p;
    return plan_fixed(X, Y, attr, mode, &p) ? plan_workspace(p, X->dtype) : 0;
}

// Tells which fixed kernel pool2d_arm would use for these arguments without running it; null
// stands for the generic path.
const FixedPoolKernel* pool2d_fixed_kernel(const Tensor* X, const Tensor* Y, const PoolAttr* attr,
                                           uint32_t mode) {
    FixedPlan p;
    return plan_fixed(X, Y, attr, mode, &p) ? p.kernel : nullptr;
}

// Same body as the int8 entry point, because run_fixed takes the element size and kernel from X's
// dtype. A result of -1 means that nothing was computed.
int pool2d_special_f32(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr,
                       uint32_t mode) {
    return run_fixed(X, Y, workspace, attr, mode);
}

int pool2d_special_int8(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr,
                        uint32_t mode) {
    return run_fixed(X, Y, workspace, attr, mode);
}

int pool2d_arm(const Tensor* X, Tensor* Y, const Tensor* workspace, const PoolAttr* attr,
               uint32_t mode) {
    // Any other mode returns 0 and leaves Y untouched. The later table lookup depends on this
    // filter to find a row.
    if (mode != kPoolMax && mode != kPoolAverage) return 0;
    const uint64_t need = pool2d_workspace_need(X, Y, attr, mode);
    // The first dimension of the workspace is taken as its size in bytes.
    const uint64_t have = workspace ? workspace->shape.dims[0] : 0;
    // A null workspace has size 0, so any positive need already fails the first test;
    // workspace->data is therefore read only when the record exists.
    if (need > have || (need && !workspace->data)) {
        SPDLOG_CRITICAL("pooling needs {} bytes of workspace, the model gives {}", need, have);
        return ZVELA_BAD_ARGUMENT;
    }
    const int32_t N = static_cast<int32_t>(X->shape.dims[0]);
    const int32_t C = static_cast<int32_t>(X->shape.dims[1]);
    const int32_t H = static_cast<int32_t>(X->shape.dims[2]);
    const int32_t W = static_cast<int32_t>(X->shape.dims[3]);
    const bool f32 = X->dtype == kFloat32;
    const int rc = f32 ? pool2d_special_f32(X, Y, workspace, attr, mode)
                       : pool2d_special_int8(X, Y, workspace, attr, mode);
    // The generic kernel works out its output extents from the attributes and ignores Y's shape,
    // so Y's storage must be large enough for those extents.
    if (rc != 0) find_generic_pool(X->dtype, mode)->fn(X->data, Y->data, N, C, H, W, attr);
    return 0;
}

}  // namespace zvela
