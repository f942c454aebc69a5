/*
 * Pads tensors by copying raw words of the element's width, so one template set serves every type
 * of that width. pad_arm picks the word from the dtype and hands over to pad_nd, which peels off
 * the outermost axis and recurses until pad_row handles the innermost one. Data slices are written
 * first and border slices are then copied from finished output, so the inner padding must be
 * complete before the outer padding starts. The float entry points join the same path with their
 * fill value turned into its bit pattern.
 */
#include "ops/arm/pad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "tensor_helpers.h"

namespace zvela {

namespace {

// Pads one row. Reflect reads up to src[lpad] on the left and down to src[slen - 1 - rpad] on the
// right, so both pads must be smaller than slen; edge mode needs at least one element.
template <class W>
int pad_row(const W* src, uint32_t slen, W* dst, uint32_t dlen, int32_t lpad, int32_t rpad,
            uint8_t mode, W fill) {
    if (slen + static_cast<uint32_t>(lpad) + static_cast<uint32_t>(rpad) != dlen) {
        ZV_FATAL("slen:{} + lpad:{} + rpad:{} ==dlen {}", slen, lpad, rpad, dlen);
        return ZVELA_SHAPE_DISAGREES;
    }
    // The output may sit partly over the data.
    if (mode > kPadEdge) {
        std::memmove(dst + lpad, src, sizeof(W) * slen);
        return 0;
    }
    // Reflect leaves out the edge element itself: with src = a b c and lpad = 2, dst starts with
    // src[2], src[1], giving c b before a b c.
    for (int32_t i = 0; i < lpad; ++i)
        dst[i] = mode == kPadConstant ? fill : mode == kPadReflect ? src[lpad - i] : src[0];
    std::memmove(dst + lpad, src, sizeof(W) * slen);
    W* right = dst + lpad + slen;
    // The right mirror starts one element before the last: for a b c and rpad = 2 it appends
    // src[1], src[0], so b a follows c.
    for (int32_t j = 0; j < rpad; ++j)
        right[j] = mode == kPadConstant  ? fill
                   : mode == kPadReflect ? src[slen - 2 - j]
                                         : src[slen - 1];
    return 0;
}

// Pads axis 0 around the kernel of one rank less; the padded slices are copies of slices already
// written, so corners follow the mode of both axes. Begin slice i mirrors slice 2b - i, as the
// inner axes do.
template <class W>
int pad_nd(const W* src, const uint32_t* sdims, W* dst, const uint32_t* ddims, const int64_t* pads,
           int rank, uint8_t mode, W fill) {
    if (rank == 1)
        return pad_row(src, sdims[0], dst, ddims[0], static_cast<int32_t>(pads[0]),
                       static_cast<int32_t>(pads[1]), mode, fill);
    // The begin amounts fill the first rank entries, so the end amount of axis 0 is at pads[rank].
    const int32_t b = static_cast<int32_t>(pads[0]), e = static_cast<int32_t>(pads[rank]);
    const uint32_t n = sdims[0];
    if (n + static_cast<uint32_t>(b) + static_cast<uint32_t>(e) != ddims[0]) {
        ZV_FATAL(" tpad:{} + sshape[0]:{} + bpad:{} ===  dshape[0]:{} ", b, n, e, ddims[0]);
        return ZVELA_SHAPE_DISAGREES;
    }
    // Drops axis 0 from both halves of the pad list. For rank 3, {b0, b1, b2, e0, e1, e2} becomes
    // {b1, b2, e1, e2}.
    int64_t inner[2 * kMaxRank];
    for (int k = 1; k < rank; ++k) {
        inner[k - 1] = pads[k];
        inner[rank - 1 + k - 1] = pads[rank + k];
    }
    // Elements in one slice of axis 0, before and after padding; they are the strides of src and
    // dst.
    uint64_t s_in = 1, d_in = 1;
    for (int k = 1; k < rank; ++k) {
        s_in *= sdims[k];
        d_in *= ddims[k];
    }
    for (uint32_t i = 0; i < n; ++i) {
        const int rc = pad_nd(src + i * s_in, sdims + 1, dst + (b + i) * d_in, ddims + 1, inner,
                              rank - 1, mode, fill);
        if (rc) return rc;
    }
    if (mode > kPadEdge) return 0;
    // Fills one whole border slice. The source slice is never the target itself, so memcpy has no
    // overlap to deal with.
    auto put = [&](uint64_t slice, uint64_t from) {
        W* out = dst + slice * d_in;
        if (mode == kPadConstant)
            std::fill(out, out + d_in, fill);
        else
            std::memcpy(out, dst + from * d_in, sizeof(W) * d_in);
    };
    const uint64_t last = static_cast<uint64_t>(b) + n - 1;
    // With b = 2, slice 0 copies slice 4 and slice 1 copies slice 3. Slice 2b has to be a data
    // slice, which needs b < n.
    for (int32_t i = 0; i < b; ++i)
        put(i, mode == kPadReflect ? 2 * static_cast<uint64_t>(b) - i : b);
    // The mirror turns around the last data slice: with b = 2 and n = 4, last is 5, so slice 6
    // copies 4 and slice 7 copies 3.
    for (uint64_t s = last + 1; s < ddims[0]; ++s)
        put(s, mode == kPadReflect ? 2 * last - s : last);
    return 0;
}

// The fill element is read with memcpy because the pointer carries no promise of alignment for W.
template <class W>
int pad_typed(const Tensor* x, const int64_t* pads, Tensor* y, uint8_t mode, const void* fill) {
    W f;
    std::memcpy(&f, fill, sizeof(W));
    return pad_nd(static_cast<const W*>(x->data), x->shape.dims, static_cast<W*>(y->data),
                  y->shape.dims, pads, static_cast<int>(x->shape.rank), mode, f);
}

uint32_t bits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

}  // namespace

int pad_arm(const Tensor* x, const int64_t* pads, Tensor* y, uint8_t mode, const void* fill) {
    if (x->shape.rank < 1 || x->shape.rank > 5) {
        std::printf("dim < 4 support only.");
        std::fflush(stdout);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    // Only the storage width matters, since padding moves elements without computing on them.
    switch (dtype_width(x->dtype)) {
        case 1:
            return pad_typed<uint8_t>(x, pads, y, mode, fill);
        case 2:
            return pad_typed<uint16_t>(x, pads, y, mode, fill);
        case 4:
            return pad_typed<uint32_t>(x, pads, y, mode, fill);
        case 8:
            return pad_typed<uint64_t>(x, pads, y, mode, fill);
        default:
            return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
}

int pad_1d_impl_float(const uint32_t* src, uint32_t slen, uint32_t* dst, uint32_t dlen,
                      int32_t lpad, int32_t rpad, uint8_t mode, float value) {
    return pad_row(src, slen, dst, dlen, lpad, rpad, mode, bits(value));
}

int pad_2d_impl_float(const uint32_t* src, const uint32_t* sdims, uint32_t* dst,
                      const uint32_t* ddims, const int64_t* pads, uint8_t mode, float value) {
    // The column extents are compared here before any row is visited; pad_nd compares the row
    // extents itself.
    if (sdims[1] + static_cast<uint32_t>(pads[1]) + static_cast<uint32_t>(pads[3]) != ddims[1]) {
        ZV_FATAL(" lpad:{} + sshape[0]:{} + rpad:{} ===  dshape[1]:{} ", pads[1], sdims[1], pads[3],
                 ddims[1]);
        return ZVELA_SHAPE_DISAGREES;
    }
    const int64_t order[4] = {pads[0], pads[1], pads[2], pads[3]};
    return pad_nd(src, sdims, dst, ddims, order, 2, mode, bits(value));
}

// The two unnamed int32_t parameters are ignored: the rank is fixed by the macro argument.
#define ZVELA_PAD_OUTER(NAME, RANK)                                                            \
    int NAME(const uint32_t* src, const uint32_t* sdims, uint32_t* dst, const uint32_t* ddims, \
             const int64_t* pads, uint8_t mode, int32_t, int32_t, float value) {               \
        return pad_nd(src, sdims, dst, ddims, pads, RANK, mode, bits(value));                  \
    }
ZVELA_PAD_OUTER(pad_3d_impl_float, 3)
ZVELA_PAD_OUTER(pad_4d_impl_float, 4)
ZVELA_PAD_OUTER(pad_5d_impl_float, 5)
#undef ZVELA_PAD_OUTER

}  // namespace zvela
