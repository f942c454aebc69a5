/*
 * Checks that an input, weight, output and attribute record describe one consistent 1-D or 2-D
 * convolution, and works out the sizes needed to compute it. Layout and rank are settled first,
 * then the window, channels and groups, and last the output extents, which must match the output
 * tensor's shape. The result is filled in along the way, so it is complete only when 0 is
 * returned.
 */
#include "ops/conv/conv_geometry.h"

#include <climits>

#include "log.h"

namespace zvela {

int conv_geometry(const Tensor* X, const Tensor* W, const Tensor* Y, const ConvAttr* a,
                  const char* op, ConvGeometry* g) {
    const uint32_t rank = X->shape.rank;
    if (rank >= 5) {
        ZV_ERROR("{}: rank-{} input; this engine computes 1-D and 2-D convolutions", op, rank);
        return ZVELA_NOT_SUPPORTED;
    }
    if (rank < 3) {
        ZV_ERROR("{}: rank-{} input; a convolution needs rank 3 or 4", op, rank);
        return ZVELA_BAD_RANK;
    }
    if (X->aligned != 0 || X->pack > 1 || (X->layout != kLayoutNCHW && X->layout != kLayoutNHWC) ||
        (X->layout == kLayoutNHWC && rank != 4)) {
        ZV_ERROR("{}: input layout {}, pack {}, channel-aligned {} is not a dense layout", op,
                 X->layout, X->pack, X->aligned);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (W->shape.rank != rank || Y->shape.rank != rank) {
        ZV_ERROR("{}: input of rank {}, weight of rank {}, output of rank {}", op, rank,
                 W->shape.rank, Y->shape.rank);
        return ZVELA_SHAPE_DISAGREES;
    }
    const bool four = rank == 4;
    g->rank = rank;
    g->nhwc = X->layout == kLayoutNHWC;
    const uint32_t* xd = X->shape.dims;
    g->N = xd[0];
    g->C = g->nhwc ? xd[3] : xd[1];
    // A 1-D input is treated as an image of height 1, with its only spatial axis as the width.
    g->H = four ? (g->nhwc ? xd[1] : xd[2]) : 1;
    g->W = four ? (g->nhwc ? xd[2] : xd[3]) : xd[2];
    static_cast<Window2d&>(*g) = window_2d(*a, four);
    g->group = a->group;
    // Zero strides and groups are rejected here because both are divisors further down.
    if (g->sh == 0 || g->sw == 0) {
        ZV_ERROR("{}: stride 0", op);
        return ZVELA_BAD_ARGUMENT;
    }
    if (g->group == 0) {
        ZV_ERROR("{}: group 0", op);
        return ZVELA_BAD_ARGUMENT;
    }
    // The weight is read as output channels, channels per group, then kernel extents, even when
    // the input is NHWC.
    const int64_t wkh = four ? W->shape.dims[2] : 1, wkw = W->shape.dims[rank - 1];
    if (wkh != g->kh || wkw != g->kw) {
        ZV_ERROR("{}: kernel_shape {}x{} disagrees with the weight's {}x{}", op, g->kh, g->kw, wkh,
                 wkw);
        return ZVELA_SHAPE_DISAGREES;
    }
    // A zero extent in both the weight and kernel_shape passes the comparison above, and with
    // dilation 1 would give a kernel extent of 0 below.
    if (g->kh == 0 || g->kw == 0) {
        ZV_ERROR("{}: empty kernel", op);
        return ZVELA_BAD_ARGUMENT;
    }
    g->Cout = W->shape.dims[0];
    // With 8 input channels in 2 groups the weight must have 4 channels per output, and the output
    // channels must split evenly: 6 passes, 7 does not.
    if (int64_t(W->shape.dims[1]) * g->group != g->C || g->Cout % g->group != 0) {
        ZV_ERROR(
            "{}: {} input and {} output channels in {} groups of a weight with {} channels per "
            "output",
            op, g->C, g->Cout, g->group, W->shape.dims[1]);
        return ZVELA_GROUP_MISMATCH;
    }
    // Window arithmetic stays inside the 32-bit values the column lowering takes.
    const int64_t ph = g->H + g->pt + g->pb, pw = g->W + g->pl + g->pr;
    // Dilation spreads the kernel's taps: 3 taps at dilation 2 span (3 - 1) * 2 + 1 = 5 positions.
    const int64_t eh = (g->kh - 1) * g->dh + 1, ew = (g->kw - 1) * g->dw + 1;
    if (ph > INT32_MAX || pw > INT32_MAX || eh > INT32_MAX || ew > INT32_MAX) {
        ZV_ERROR("{}: padded extent {}x{} or kernel extent {}x{} out of range", op, ph, pw, eh, ew);
        return ZVELA_BAD_ARGUMENT;
    }
    // This has to precede the division, which truncates towards zero: a difference of -1 at stride
    // 2 would give 0 + 1 = 1 output position for a window that does not fit.
    if (ph < eh || pw < ew) {
        ZV_ERROR("{}: padded input {}x{} smaller than the kernel extent {}x{}", op, ph, pw, eh, ew);
        return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    }
    // Height 7 with pads 1 and 1, kernel extent 3 and stride 2 gives (9 - 3) / 2 + 1 = 4; a
    // remainder is dropped, so a last partial step yields no output.
    g->oh = (ph - eh) / g->sh + 1;
    g->ow = (pw - ew) / g->sw + 1;
    const uint32_t* yd = Y->shape.dims;
    bool y_ok;
    if (!four)
        y_ok = yd[0] == g->N && yd[1] == g->Cout && yd[2] == g->ow;
    else if (g->nhwc)
        y_ok = yd[0] == g->N && yd[1] == g->oh && yd[2] == g->ow && yd[3] == g->Cout;
    else
        y_ok = yd[0] == g->N && yd[1] == g->Cout && yd[2] == g->oh && yd[3] == g->ow;
    if (!y_ok) {
        ZV_ERROR("{}: output shape [{}, {}, {}, {}] is not the convolution's {} x {} x {} x {}", op,
                 yd[0], yd[1], yd[2], four ? yd[3] : 0u, g->N, g->Cout, g->oh, g->ow);
        return ZVELA_SHAPE_DISAGREES;
    }
    return 0;
}

}  // namespace zvela
