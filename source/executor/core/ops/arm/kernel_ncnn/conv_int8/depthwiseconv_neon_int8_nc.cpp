/*
 * Convolves int8 images depthwise, every channel with its own weights, one image at a time. The
 * driver derives the window geometry, checks the tensors and carves the workspace into a padded
 * image and, for table kernels, int32 sums. Inputs packed by 8 whose kernel, stride and unit
 * dilation match a table entry go through a 3x3 kernel that writes those sums, and a separate
 * stage requantises them. All other accepted inputs take generic loops that requantise each sum as
 * it is formed and need no sum buffer. The workspace query repeats the same geometry, kernel
 * choice and carve, so the three must change together.
 */
#include "ops/arm/kernel_ncnn/conv_int8/depthwiseconv_neon_int8_nc.h"

#include "channel_layout.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/kernel_ncnn/conv_int8/requantize_int8.h"
#include "ops/arm/neon.h"
#include "ops/conv/window.h"
#include "workspace_padding.h"

namespace zvela {

namespace {

// Sizes formed from outside dimensions are compared exactly.
__extension__ typedef unsigned __int128 Wide;

constexpr int kLanes = 8;
constexpr int kTaps3x3 = 9;

// ---------------------------------------------------------------------------------------------
// 3x3 kernels on pack 8: eight channels are the eight lanes of one vector.

// Whether the tap pairs (t, t + 4) may share a 16-bit sum: a product of two int8 values is exact
// in 16 bits, and so is the sum of two unless both are (-128) x (-128). A channel group with such
// a pair of weights on some lane widens every product on its own instead.
bool pairs_exact(const int8_t* wg) {
    // Only the weights are examined, so the answer holds for all inputs. Two products of -128 x
    // -128 give 16384 + 16384 = 32768, one more than int16 holds, while weights -128 and -127
    // reach at most 16384 + 16256 = 32640. Tap 8 has no partner and is not looked at.
    for (int t = 0; t < 4; ++t)
        for (int l = 0; l < kLanes; ++l)
            if (wg[t * kLanes + l] == -128 && wg[(t + 4) * kLanes + l] == -128) return false;
    return true;
}

// Output block of R rows by CC columns at input p (the window's top-left element) and output
// `out`; `row` is the padded image's row in bytes, `out_row` the accumulator's in int32 lanes.
template <int S, int R, int CC, bool Paired>
ZV_INLINE void dw3x3_block(const int8_t* p, int64_t row, const int8x8_t* k, int32_t* out,
                           int64_t out_row) {
    // Channels 0 to 3 of each output go to lo and channels 4 to 7 to hi. The whole block is summed
    // before anything is stored.
    int32x4_t lo[R][CC], hi[R][CC];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int c = 0; c < CC; ++c) {
            // The window of output (r, c) starts S * r rows down and S * c elements of 8 bytes to
            // the right. With S = 2, r = 1 and c = 3 that is two rows and 48 bytes.
            const int8_t* q = p + int64_t(S * r) * row + S * c * kLanes;
            int8x8_t x[kTaps3x3];
#pragma GCC unroll 9
            // Taps are numbered row by row, as the weights are stored: t = 5 is row 1, column 2,
            // at q + row + 16.
            for (int t = 0; t < kTaps3x3; ++t) x[t] = vld1_s8(q + (t / 3) * row + (t % 3) * kLanes);
            if (Paired) {
                // Taps t and t + 4 share a 16-bit sum, the very pairs pairs_exact tested;
                // regrouping them here means changing that test as well. Pairs are then added to
                // each other in 32 bits, since two pair sums together may exceed int16.
                const int16x8_t a = vmlal_s8(vmull_s8(x[0], k[0]), x[4], k[4]);
                const int16x8_t b = vmlal_s8(vmull_s8(x[1], k[1]), x[5], k[5]);
                const int16x8_t d = vmlal_s8(vmull_s8(x[2], k[2]), x[6], k[6]);
                const int16x8_t e = vmlal_s8(vmull_s8(x[3], k[3]), x[7], k[7]);
                const int16x8_t f = vmull_s8(x[8], k[8]);
                int32x4_t l = vaddl_s16(vget_low_s16(a), vget_low_s16(b));
                int32x4_t h = vaddl_high_s16(a, b);
                l = vaddq_s32(l, vaddl_s16(vget_low_s16(d), vget_low_s16(e)));
                h = vaddq_s32(h, vaddl_high_s16(d, e));
                lo[r][c] = vaddw_s16(l, vget_low_s16(f));
                hi[r][c] = vaddw_high_s16(h, f);
            } else {
                // Used when a pair could overflow: each of the nine products, at most 16384, is
                // exact in 16 bits and is widened before it is added.
                int32x4_t l = vdupq_n_s32(0), h = vdupq_n_s32(0);
#pragma GCC unroll 9
                for (int t = 0; t < kTaps3x3; ++t) {
                    const int16x8_t m = vmull_s8(x[t], k[t]);
                    l = vaddw_s16(l, vget_low_s16(m));
                    h = vaddw_high_s16(h, m);
                }
                lo[r][c] = l;
                hi[r][c] = h;
            }
        }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int c = 0; c < CC; ++c) {
            int32_t* o = out + r * out_row + c * kLanes;
            vst1q_s32(o, lo[r][c]);
            vst1q_s32(o + 4, hi[r][c]);
        }
}

// The output rows of one plane: blocks of R x CC, then a column at a time, then (when R > 1) the
// remaining row by the one-row form. Kept out of line, so that each form is its own symbol for
// the device-cycle model.
template <int S, int R, int CC, bool Paired>
__attribute__((noinline)) void dw3x3_rows(const int8_t* in, int64_t row, const int8x8_t* k,
                                          int32_t* out, int64_t oh, int64_t ow) {
    // Accumulator rows follow each other without a gap, ow elements of 8 int32 lanes each; only
    // whole planes are aligned.
    const int64_t out_row = ow * kLanes;
    int64_t i = 0;
    // With oh = 7 and R = 2, three blocks cover rows 0 to 5 and row 6 is left to the one-row loop
    // below. With ow = 10 and CC = 4, each pass takes two wide blocks and then two single columns,
    // so no block reads or writes past the row.
    for (; i + R <= oh; i += R) {
        const int8_t* p = in + i * S * row;
        int32_t* o = out + i * out_row;
        int64_t j = 0;
        for (; j + CC <= ow; j += CC)
            dw3x3_block<S, R, CC, Paired>(p + j * S * kLanes, row, k, o + j * kLanes, out_row);
        for (; j < ow; ++j)
            dw3x3_block<S, R, 1, Paired>(p + j * S * kLanes, row, k, o + j * kLanes, out_row);
    }
    // With R = 1 the loop above already takes every row, so the remainder is compiled only for
    // taller blocks.
    if constexpr (R > 1) {
        for (; i < oh; ++i) {
            const int8_t* p = in + i * S * row;
            int32_t* o = out + i * out_row;
            int64_t j = 0;
            for (; j + CC <= ow; j += CC)
                dw3x3_block<S, 1, CC, Paired>(p + j * S * kLanes, row, k, o + j * kLanes, out_row);
            for (; j < ow; ++j)
                dw3x3_block<S, 1, 1, Paired>(p + j * S * kLanes, row, k, o + j * kLanes, out_row);
        }
    }
}

// Runs one 3x3 kernel form over all channel groups of a padded image and fills the int32 sums,
// without bias or requantisation. The output size is taken from acc, so padded must hold S * (oh -
// 1) + 3 rows and S * (ow - 1) + 3 columns, which dw_geometry's formula ensures.
template <int S, int R, int CC>
void dw3x3_pack8(const Tensor* padded, Tensor* acc, const Tensor* w) {
    if (padded->shape.rank != 4) return;
    const int64_t groups = padded->shape.dims[1];
    const uint64_t ph = padded->shape.dims[2], pw = padded->shape.dims[3];
    const int64_t oh = acc->shape.dims[2], ow = acc->shape.dims[3];
    // The two steps are in different units, matching the pointers they move: in_step is in bytes,
    // acc_step in int32 lanes. Their element sizes, 8 and 32 bytes, must match those of the
    // records set up by dw_carve, or planes would be addressed out of place.
    const uint64_t in_step = aligned_cstep(pw, ph, kLanes) * kLanes;
    const uint64_t acc_step = aligned_cstep(uint64_t(ow), uint64_t(oh), 4 * kLanes) * kLanes;
    const int64_t row = int64_t(pw) * kLanes;
    const int8_t* wbase = static_cast<const int8_t*>(w->data);
    for (int64_t g = 0; g < groups; ++g) {
        // Group g's nine taps lie at g x 72 bytes whatever the weight record's rank.
        const int8_t* wg = wbase + g * kTaps3x3 * kLanes;
        int8x8_t k[kTaps3x3];
        for (int t = 0; t < kTaps3x3; ++t) k[t] = vld1_s8(wg + t * kLanes);
        const int8_t* in = static_cast<const int8_t*>(padded->data) + g * in_step;
        int32_t* out = static_cast<int32_t*>(acc->data) + g * acc_step;
        // Chosen per group, so one group holding a pair of -128 weights does not slow the others.
        // Both forms give the same sums wherever the paired one is allowed.
        if (pairs_exact(wg))
            dw3x3_rows<S, R, CC, true>(in, row, k, out, oh, ow);
        else
            dw3x3_rows<S, R, CC, false>(in, row, k, out, oh, ow);
    }
}

// ---------------------------------------------------------------------------------------------
// Generic loops: any kernel, stride and dilation; each sum is requantised where it is formed.

struct DwGeom {
    Window2d win;
    int64_t groups = 0;  // stored channel groups of x (its C)
    int64_t channels = 0;
    // Input extents, then the same with pads, then the result's. They are 64-bit so that
    // dw_geometry can test the sums before they are narrowed.
    int64_t h = 0, w = 0, ph = 0, pw = 0, oh = 0, ow = 0;
    int pack = 1;
    bool padded = false;
};

// What the generic loops need for a single image: plane pointers with their steps, the shared
// weights, and the requantisation inputs. The driver rebuilds it for each image because the data
// pointers move.
struct DwLoop {
    const int8_t* in;
    uint64_t in_step;  // bytes per padded plane
    const int8_t* w;
    int8_t* out;
    uint64_t out_step;  // bytes per output plane
    RequantBias bias;
    RequantParam p;
};

template <int32_t Kind, bool Relu>
void dw_generic_pack8(const DwGeom& g, const DwLoop& a) {
    const Window2d& k = g.win;
    const int64_t taps = k.kh * k.kw;
    for (int64_t grp = 0; grp < g.groups; ++grp) {
        const int8_t* in = a.in + grp * a.in_step;
        const int8_t* wg = a.w + grp * taps * kLanes;
        int8_t* out = a.out + grp * a.out_step;
        int32x4_t b0 = vdupq_n_s32(0), b1 = b0;
        if (a.bias.count == 1) {
            b0 = b1 = vdupq_n_s32(a.bias.data[0]);
        } else if (a.bias.count > 1) {
            // Each group takes its own eight bias values, which relies on dw_check having refused
            // a count other than 0, 1 or the channel count.
            b0 = vld1q_s32(a.bias.data + grp * kLanes);
            b1 = vld1q_s32(a.bias.data + grp * kLanes + 4);
        }
        for (int64_t i = 0; i < g.oh; ++i)
            for (int64_t j = 0; j < g.ow; ++j) {
                // Strides move the window in whole elements of the padded image. With strides of
                // 2, pw = 10, i = 1 and j = 3 the offset is (20 + 6) * 8 = 208 bytes.
                const int8_t* base = in + (i * k.sh * g.pw + j * k.sw) * kLanes;
                int32x4_t lo = b0, hi = b1;
                // Weights are read straight through, row by row, 8 bytes per tap, while the input
                // position jumps by the dilation. wt restarts at the group's first tap for every
                // output.
                const int8_t* wt = wg;
                for (int64_t ki = 0; ki < k.kh; ++ki) {
                    const int8_t* r = base + ki * k.dh * g.pw * kLanes;
                    for (int64_t kj = 0; kj < k.kw; ++kj, wt += kLanes) {
                        // Every product is widened on its own, so this loop needs no counterpart
                        // to pairs_exact.
                        const int16x8_t m = vmull_s8(vld1_s8(r + kj * k.dw * kLanes), vld1_s8(wt));
                        lo = vaddw_s16(lo, vget_low_s16(m));
                        hi = vaddw_high_s16(hi, m);
                    }
                }
                int8x8_t v = requant_vec<Kind>(a.p, lo, hi);
                // The clamp comes after requantisation, on the final int8 values.
                if (Relu) v = vmax_s8(v, vdup_n_s8(0));
                vst1_s8(out + (i * g.ow + j) * kLanes, v);
            }
    }
}

template <int32_t Kind, bool Relu>
void dw_generic_pack1(const DwGeom& g, const DwLoop& a) {
    const Window2d& k = g.win;
    const int64_t taps = k.kh * k.kw;
    for (int64_t c = 0; c < g.channels; ++c) {
        const int8_t* in = a.in + c * a.in_step;
        // With pack 1 the weights are one run of taps per channel, so channel c starts at c * taps
        // bytes.
        const int8_t* wc = a.w + c * taps;
        int8_t* out = a.out + c * a.out_step;
        // The sum is kept unsigned because unsigned arithmetic wraps where signed overflow would
        // be undefined; the vector lanes of the pack-8 loop wrap the same way. A single bias value
        // serves all channels.
        const uint32_t b =
            a.bias.count == 0 ? 0u : uint32_t(a.bias.data[a.bias.count == 1 ? 0 : c]);
        for (int64_t i = 0; i < g.oh; ++i)
            for (int64_t j = 0; j < g.ow; ++j) {
                const int8_t* base = in + i * k.sh * g.pw + j * k.sw;
                uint32_t s = b;
                const int8_t* wt = wc;
                for (int64_t ki = 0; ki < k.kh; ++ki) {
                    const int8_t* r = base + ki * k.dh * g.pw;
                    for (int64_t kj = 0; kj < k.kw; ++kj, ++wt)
                        s += uint32_t(int32_t{r[kj * k.dw]} * int32_t{*wt});
                }
                const int8_t v = requant_one<Kind>(a.p, int32_t(s));
                out[i * g.ow + j] = Relu && v < 0 ? int8_t{0} : v;
            }
    }
}

template <bool Relu>
void dw_generic(const DwGeom& g, const DwLoop& a) {
    // Turns the run-time rounding kind into a template constant once per image, so the inner loops
    // carry no test for it.
    with_requant_kind(a.p.kind, [&](auto kc) {
        constexpr int32_t K = decltype(kc)::value;
        if (g.pack == kLanes)
            dw_generic_pack8<K, Relu>(g, a);
        else
            dw_generic_pack1<K, Relu>(g, a);
    });
}

// ---------------------------------------------------------------------------------------------
// Driver.

// A tensor record of one image (N = 1), with its bytes per image.
Tensor image_view(const Tensor* t, uint64_t* bytes) {
    Tensor v = *t;
    // The copy keeps pointing at the first image's data; callers add n times the returned bytes to
    // reach image n.
    v.shape.dims[0] = 1;
    *bytes = tensor_span_bytes(&v);
    return v;
}

int dw_geometry(const Tensor* x, const ConvAttr* a, DwGeom* g) {
    g->win = window_2d(*a, true);
    const Window2d& k = g->win;
    // Must come before the output size below, which divides by both strides.
    if (k.sh == 0 || k.sw == 0) {
        ZV_ERROR("QLinearConv depthwise: stride {} x {} is not positive", k.sh, k.sw);
        return ZVELA_BAD_ARGUMENT;
    }
    g->pack = x->pack;
    g->groups = x->shape.dims[1];
    g->channels = g->groups * g->pack;
    g->h = x->shape.dims[2];
    g->w = x->shape.dims[3];
    g->ph = g->h + k.pt + k.pb;
    g->pw = g->w + k.pl + k.pr;
    g->padded = (k.pt | k.pl | k.pb | k.pr) != 0;
    // Beyond this point extents and pads are narrowed to 32 bits. The bound also keeps (kh - 1) *
    // dh under 2^62, so the kernel extent cannot overflow int64.
    if (g->ph > INT32_MAX || g->pw > INT32_MAX || k.kh > INT32_MAX || k.kw > INT32_MAX ||
        k.dh > INT32_MAX || k.dw > INT32_MAX) {
        ZV_ERROR("QLinearConv depthwise: window or padded input beyond 32-bit extents");
        return ZVELA_BAD_ARGUMENT;
    }
    // A kernel of 3 with dilation 2 spans 2 * 2 + 1 = 5 rows; on 10 padded rows with stride 2 this
    // gives (10 - 5) / 2 + 1 = 3 output rows.
    const int64_t eh = (k.kh - 1) * k.dh + 1, ew = (k.kw - 1) * k.dw + 1;
    if (g->ph < eh || g->pw < ew) {
        ZV_ERROR("QLinearConv depthwise: padded input {} x {} is smaller than the kernel {} x {}",
                 g->ph, g->pw, eh, ew);
        return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    }
    g->oh = (g->ph - eh) / k.sh + 1;
    g->ow = (g->pw - ew) / k.sw + 1;
    return 0;
}

// The padded image and the accumulator records of one image, and the workspace bytes they need.
struct DwCarve {
    // Records without their final data pointers, which the driver sets for each image.
    // padded_bytes stays 0 when there is no pad, and acc_bytes stays 0 when the generic loops run.
    Tensor padded{}, acc{};
    uint64_t padded_bytes = 0, acc_bytes = 0;
};

void dw_carve(const Tensor* x, const DwGeom& g, const DwInt8Kernel* kern, DwCarve* c) {
    c->padded = *x;
    c->padded.shape.dims[0] = 1;
    c->padded_bytes = 0;
    if (g.padded) {
        c->padded.shape.dims[2] = uint32_t(g.ph);
        c->padded.shape.dims[3] = uint32_t(g.pw);
        // Measured after H and W are enlarged, so it covers the padded planes including their
        // alignment.
        c->padded_bytes = tensor_span_bytes(&c->padded);
    }
    c->acc = Tensor{};
    c->acc_bytes = 0;
    if (kern) {
        c->acc.dtype = kInt32;
        c->acc.shape.rank = 4;
        c->acc.shape.dims[0] = 1;
        c->acc.shape.dims[1] = uint32_t(g.groups);
        c->acc.shape.dims[2] = uint32_t(g.oh);
        c->acc.shape.dims[3] = uint32_t(g.ow);
        // These sums are packed by 8 int32 lanes, 32 bytes per element, so that one input vector
        // maps to one element; dw3x3_pack8 steps through them on that assumption.
        c->acc.pack = kLanes;
        c->acc.elem_size = 4 * kLanes;
        c->acc.aligned = 1;
        c->acc_bytes = tensor_span_bytes(&c->acc);
    }
}

// The statuses that refuse a record or its tensors, before anything is written.
int dw_check(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
             const DwGeom& g) {
    if (x->dtype != kInt8 || y->dtype != kInt8) {
        ZV_ERROR("QLinearConv depthwise: input type {} and output type {} must be int8", x->dtype,
                 y->dtype);
        return ZVELA_REQUANT_NOT_INT8;
    }
    if (y->pack != x->pack) {
        ZV_ERROR("QLinearConv depthwise: output pack {} differs from the input's {}", y->pack,
                 x->pack);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    // The loops address every plane at the aligned step: dense planes would be read out of place
    // and past their end.
    if (!x->aligned || !y->aligned) {
        ZV_ERROR("QLinearConv depthwise: input and output need channel-aligned planes");
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    if (y->shape.dims[0] < x->shape.dims[0]) {
        ZV_ERROR("QLinearConv depthwise: output batch {} below the input's {}", y->shape.dims[0],
                 x->shape.dims[0]);
        return ZVELA_BAD_ARGUMENT;
    }
    // Two factors just under 2^31 times the channel count can exceed 64 bits; the 128-bit product
    // keeps a huge window from wrapping to a small need. Sixteen channels of 3x3 taps need 144
    // bytes.
    const Wide taps = Wide(g.win.kh) * Wide(g.win.kw);
    if (!w || !w->data || taps * Wide(g.channels) > tensor_span_bytes(w)) {
        ZV_ERROR("QLinearConv depthwise: weight holds fewer than {} channels of {} x {} taps",
                 g.channels, g.win.kh, g.win.kw);
        return ZVELA_BAD_ARGUMENT;
    }
    const RequantBias b = requant_bias_of(bias);
    // The count is tested before the span, so tensor_span_bytes is not called on the bias when
    // there are no values. Eight values need 32 bytes.
    if ((b.count > 1 && b.count != g.channels) ||
        (b.count && Wide(b.count) * 4 > tensor_span_bytes(bias))) {
        ZV_ERROR("QLinearConv depthwise: bias of {} values for {} channels", b.count, g.channels);
        return ZVELA_BAD_ARGUMENT;
    }
    return 0;
}

}  // namespace

// The list is expanded twice, here into functions and below into table rows, so the two cannot
// drift apart. The body ignores kh and kw and always applies nine taps, hence a list entry must
// describe a 3x3 kernel.
#define ZV_DW8_KERNEL(name, kh, kw, stride, rows, cols)             \
    void name(const Tensor* padded, Tensor* acc, const Tensor* w) { \
        dw3x3_pack8<stride, rows, cols>(padded, acc, w);            \
    }
#include "ops/arm/kernel_ncnn/conv_int8/depthwise_int8_kernels.def"
#undef ZV_DW8_KERNEL

const DwInt8Kernel kDwInt8Kernels[] = {
#define ZV_DW8_KERNEL(name, kh, kw, stride, rows, cols) {#name, kh, kw, stride, rows, cols, &name},
#include "ops/arm/kernel_ncnn/conv_int8/depthwise_int8_kernels.def"
#undef ZV_DW8_KERNEL
};
const int kDwInt8KernelCount = sizeof(kDwInt8Kernels) / sizeof(kDwInt8Kernels[0]);

const DwInt8Kernel* dw_int8_kernel_for(const ConvAttr* a) {
    if (a->dilations[0] != 1 || a->dilations[1] != 1 || a->strides[0] != a->strides[1])
        return nullptr;
    // The first match wins, so the order of the list decides between entries with the same shape
    // and stride. Null sends the caller to the generic loops.
    for (const DwInt8Kernel& k : kDwInt8Kernels)
        if (uint32_t(k.kh) == a->kernel_shape[0] && uint32_t(k.kw) == a->kernel_shape[1] &&
            uint32_t(k.stride) == a->strides[0])
            return &k;
    return nullptr;
}

uint64_t depthwise_int8_workspace_bytes(const Tensor* x, const ConvAttr* a) {
    DwGeom g;
    // A refused geometry also answers 0, the same as a convolution that needs no workspace, so 0
    // is not a sign of acceptance; the forward repeats the geometry and returns the status.
    if (x->shape.rank != 4 || dw_geometry(x, a, &g) != 0) return 0;
    DwCarve c;
    dw_carve(x, g, x->pack == kLanes ? dw_int8_kernel_for(a) : nullptr, &c);
    return c.padded_bytes + c.acc_bytes;
}

int forward_int8_arm_ncnn_depthwiseconv(const Tensor* x, const Tensor* w, const Tensor* bias,
                                        Tensor* y, const Tensor* ws, const ConvAttr* attr) {
    if (x->pack != kLanes && x->pack != 1) {
        ZV_ERROR("QLinearConv depthwise: no kernel for input pack {}", x->pack);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    DwGeom g;
    if (const int rc = dw_geometry(x, attr, &g)) return rc;
    if (const int rc = dw_check(x, w, bias, y, g)) return rc;
    if (x->shape.dims[0] == 0) return 0;

    // Must be the choice depthwise_int8_workspace_bytes makes, or the workspace would be sized for
    // the other path.
    const DwInt8Kernel* kern = g.pack == kLanes ? dw_int8_kernel_for(attr) : nullptr;
    DwCarve carve;
    dw_carve(x, g, kern, &carve);
    // The workspace size comes from the model: both carves must fit before anything is written.
    const uint64_t room = ws && ws->data ? ws->shape.dims[0] : 0;
    if (Wide(carve.padded_bytes) + carve.acc_bytes > room) {
        ZV_FATAL(
            "QLinearConv depthwise: needs {} workspace bytes (padded image {}, sums {}), "
            "the workspace holds {}",
            carve.padded_bytes + carve.acc_bytes, carve.padded_bytes, carve.acc_bytes, room);
        return ZVELA_BAD_ARGUMENT;
    }
    if (y->shape.dims[2] < g.oh || y->shape.dims[3] < g.ow) {
        ZV_FATAL("QLinearConv depthwise: output {} x {} is smaller than the result {} x {}",
                 y->shape.dims[2], y->shape.dims[3], g.oh, g.ow);
        return ZVELA_BAD_ARGUMENT;
    }
    // The result size is written before image_view measures y below, so output images lie at the
    // step of the result even if y came in larger.
    y->shape.dims[2] = uint32_t(g.oh);
    y->shape.dims[3] = uint32_t(g.ow);

    // Rounding mode 0 shifts; every other mode, 4 included, rounds half to even here.
    const int32_t kind = attr->round_mode == 0 ? kRequantShift : kRequantRint;
    const int32_t act = static_cast<int8_t>(attr->activation);
    const float acc_scale = x->scale * w->scale;
    uint64_t x_image = 0, y_image = 0;
    const Tensor xv = image_view(x, &x_image);
    Tensor yv = image_view(y, &y_image);
    const uint64_t ws_begin = reinterpret_cast<uintptr_t>(ws ? ws->data : nullptr);
    const uint64_t ws_end = ws_begin + room;

    for (uint32_t n = 0; n < x->shape.dims[0]; ++n) {
        Tensor xi = xv;
        xi.data = static_cast<uint8_t*>(x->data) + n * x_image;
        Tensor padded = carve.padded;
        padded.data = ws ? ws->data : nullptr;
        // The cursor goes back to the start for each image, so all images share one carve;
        // carrying it over would run past the workspace after the first few.
        uint64_t cursor = ws_begin;
        const Window2d& k = g.win;
        if (pad_into_workspace(&xi, &padded, &cursor, ws_end, int32_t(k.pt), int32_t(k.pb),
                               int32_t(k.pl), int32_t(k.pr), 0) != 0) {
            ZV_FATAL("QLinearConv depthwise: the padded image does not fit the workspace");
            return ZVELA_BAD_ARGUMENT;
        }
        yv.data = static_cast<uint8_t*>(y->data) + n * y_image;
        if (kern) {
            Tensor acc = carve.acc;
            acc.scale = acc_scale;
            // The sums begin where the padding call left the cursor, behind the padded image, as
            // the room check assumed.
            acc.data = reinterpret_cast<void*>(static_cast<uintptr_t>(cursor));
            kern->fn(&padded, &acc, w);
            requantize_int8_arm_ncnn(&acc, &yv, bias, kind, act);
            continue;
        }
        // Both steps are multiplied by the pack to turn elements into bytes. The input step uses
        // the padded extents, because the loops read the padded image.
        const DwLoop loop{static_cast<const int8_t*>(padded.data),
                          aligned_cstep(uint64_t(g.pw), uint64_t(g.ph), g.pack) * g.pack,
                          static_cast<const int8_t*>(w->data),
                          static_cast<int8_t*>(yv.data),
                          aligned_cstep(uint64_t(g.ow), uint64_t(g.oh), g.pack) * g.pack,
                          requant_bias_of(bias),
                          requant_param(kind, acc_scale, y->scale)};
        if (act == kRequantActRelu)
            dw_generic<true>(g, loop);
        else
            dw_generic<false>(g, loop);
    }
    return 0;
}

}  // namespace zvela
