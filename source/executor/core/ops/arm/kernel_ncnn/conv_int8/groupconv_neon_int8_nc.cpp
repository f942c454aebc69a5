// Grouped channel-packed int8 convolution: the ungrouped driver once per group on views of the
// padded input, the weight, the bias and the output, with the int8 repacking between element
// packs where a group's channel count does not fill the tensor's packs.
#include <cstdint>
#include <cstring>

#include "channel_layout.h"
#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_image.h"
#include "ops/arm/kernel_ncnn/conv_int8/conv_int8_ncnn.h"
#include "ops/arm/neon.h"
#include "workspace_padding.h"

namespace zvela {

namespace {

constexpr const char* kOp = "forward_int8_arm_ncnn_groupconv";

// Zero channels also give pack 8, since 0 % 8 is 0; 12 channels give 1 and 24 give 8.
uint32_t pack_rule(uint64_t channels) { return channels % 8 == 0 ? 8 : 1; }

// A record of the same image with another element pack and channel count.
Tensor repacked(const Tensor& t, uint32_t pack, uint64_t channels) {
    // The copy keeps the data pointer, so callers must set data before using the view on another
    // buffer. An int8 element of pack lanes is pack bytes, hence elem_size equals pack. The
    // channel division is exact only when pack divides channels, which pack_rule ensures for the
    // callers here.
    Tensor r = t;
    r.pack = uint8_t(pack);
    r.elem_size = uint8_t(pack);
    r.shape.dims[1] = uint32_t(channels / pack);
    return r;
}

// Whether the eight source runs of n bytes and the m destination bytes share no byte.
bool apart(const uint8_t* const* s, uint64_t n, const uint8_t* d, uint64_t m) {
    // Two half-open byte ranges overlap exactly when each starts before the other ends; one
    // overlapping plane is enough to rule out the block copy, which loads 128 bytes before storing
    // any.
    for (int l = 0; l < 8; ++l)
        if (s[l] < d + m && d < s[l] + n) return false;
    return true;
}

// Positions i .. i + 15 of eight planes into 16 elements of 8 lanes, by zips of bytes, halves and
// words.
void interleave16(const uint8_t* const* s, uint64_t i, uint8_t* d) {
    int8x16_t r[8];
    // Reads exactly 16 bytes per plane, so the caller must have i + 16 <= P.
    for (int l = 0; l < 8; ++l) r[l] = vld1q_s8(reinterpret_cast<const int8_t*>(s[l] + i));
    int16x8_t h[8];
    // After this step h[0] holds planes 0 and 1 for positions 0-7 and h[1] the same planes for
    // positions 8-15; h[2] and h[3] do so for planes 2 and 3, and so on.
    for (int k = 0; k < 4; ++k) {
        h[2 * k] = vreinterpretq_s16_s8(vzip1q_s8(r[2 * k], r[2 * k + 1]));
        h[2 * k + 1] = vreinterpretq_s16_s8(vzip2q_s8(r[2 * k], r[2 * k + 1]));
    }
    // Lanes 0-3 from planes 0-3 (h[0], h[1] with h[2], h[3]), lanes 4-7 from planes 4-7.
    int32x4_t lo[4], hi[4];
    // k picks the half of the positions: k = 0 fills lo[0] with positions 0-3 and lo[1] with 4-7,
    // k = 1 fills lo[2] and lo[3] with 8-15.
    for (int k = 0; k < 2; ++k) {
        lo[2 * k] = vreinterpretq_s32_s16(vzip1q_s16(h[k], h[2 + k]));
        lo[2 * k + 1] = vreinterpretq_s32_s16(vzip2q_s16(h[k], h[2 + k]));
        hi[2 * k] = vreinterpretq_s32_s16(vzip1q_s16(h[4 + k], h[6 + k]));
        hi[2 * k + 1] = vreinterpretq_s32_s16(vzip2q_s16(h[4 + k], h[6 + k]));
    }
    int8_t* o = reinterpret_cast<int8_t*>(d);
    // Joining a word of lo with a word of hi completes one 8-lane element. Each k writes four
    // elements, or 32 bytes: k = 1 stores positions 4-7 at bytes 32-63.
    for (int k = 0; k < 4; ++k) {
        vst1q_s8(o + 32 * k, vreinterpretq_s8_s32(vzip1q_s32(lo[k], hi[k])));
        vst1q_s8(o + 32 * k + 16, vreinterpretq_s8_s32(vzip2q_s32(lo[k], hi[k])));
    }
}

// Element pack 1 <-> 8 of one image, planes stepping as the Algorithms say.
void convert_element_pack(const uint8_t* src, uint8_t* dst, uint32_t sp, uint32_t dp, uint32_t C,
                          uint32_t Cd, uint32_t H, uint32_t W, uint32_t es_s, uint32_t es_d,
                          bool aligned) {
    // One aligned flag sets the plane step on both sides, so source and destination must share the
    // same kind of storage. Equal packs match neither branch and nothing is written.
    const uint64_t P = uint64_t(H) * W;
    if (sp == 1 && dp == 8) {
        const uint64_t ss = aligned ? aligned_cstep(W, H, es_s) : P;
        const uint64_t ds = aligned ? aligned_cstep(W, H, es_d) : P;
        for (uint32_t q = 0; q < Cd; ++q) {
            uint8_t* d = dst + q * ds * es_d;
            const uint8_t* s[8];
            // Destination element q gathers source planes 8q to 8q + 7; q = 1 reads planes 8-15.
            // The steps count elements, so they are multiplied by the element size to give bytes.
            for (int l = 0; l < 8; ++l) s[l] = src + (uint64_t(q) * 8 + l) * ss * es_s;
            uint64_t i = 0;
            if (apart(s, P, d, P * 8))
                for (; i + 16 <= P; i += 16) interleave16(s, i, d + i * 8);
            // Finishes the last P % 16 positions, or does the whole plane when the buffers
            // overlap. With P = 35 the block loop covers 0-31 and this one 32-34.
            for (; i < P; ++i)
                for (int l = 0; l < 8; ++l) d[i * 8 + l] = s[l][i];
        }
    } else if (sp == 8 && dp == 1) {
        const uint64_t ss = aligned ? aligned_cstep(W, H, es_s) : P;
        const uint64_t ds = aligned ? aligned_cstep(W, H, 1) : P;
        for (uint32_t c = 0; c < C; ++c) {
            const uint8_t* s = src + c * ss * es_s;
            // The inverse mapping: lane l of element c becomes plane 8c + l, so element 2 fills
            // planes 16-23.
            for (int l = 0; l < 8; ++l) {
                uint8_t* d = dst + (uint64_t(c) * 8 + l) * ds * es_d;
                for (uint64_t i = 0; i < P; ++i) d[i] = s[i * 8 + l];
            }
        }
    }
}

}  // namespace

// The result counts scalars, not bytes, for types wider than one byte. For int8 the two are equal,
// which is why the group code can add it to byte pointers.
uint64_t tensor_storage_size(const Tensor* t) {
    const uint64_t width = dtype_width(t->dtype);
    const uint64_t bytes = tensor_span_bytes(t);
    return width > 1 ? bytes / width : bytes;
}

// Sizes a single image by setting the batch to 1, but only for rank 4, channel-grouped tensors
// whose aligned flag is not 1; others are measured with their full shape.
uint64_t tensor_image_storage_size(const Tensor* t) {
    if (t->shape.rank == 4 && t->aligned != 1 && is_channel_grouped(t->layout)) {
        Tensor one = *t;
        one.shape.dims[0] = 1;
        return tensor_storage_size(&one);
    }
    return tensor_storage_size(t);
}

// Picks a copy routine from the two layout codes and repeats it per image. Refused pairs return -1
// on the first image before any byte is written. A source that is not rank 4 writes nothing and
// still returns 0.
int convert_packing_int8(const Tensor* src, Tensor* dst) {
    const uint32_t sl = src->layout, dl = dst->layout;
    const uint32_t C = src->shape.dims[1], H = src->shape.dims[2], W = src->shape.dims[3];
    const uint64_t P = uint64_t(H) * W;
    const uint32_t es_s = src->elem_size, es_d = dst->elem_size;
    // Keeps the total of scalar channels: 16 channels of pack 1 become 2 elements of pack 8. A
    // destination pack of 0 gives 0 instead of dividing by zero.
    const uint32_t Cd = dst->pack ? src->pack * C / dst->pack : 0;
    // Rounds up to a multiple of 4, the step between positions in layout 4, where the channels of
    // one position lie together: 6 channels take 8 bytes per position.
    auto r4 = [](uint64_t n) { return (n + 3) / 4 * 4; };
    const uint64_t s_image = src->shape.rank == 4 ? int8_image_bytes(src) : 0;
    const uint64_t d_image = dst->shape.rank == 4 ? int8_image_bytes(dst) : 0;
    for (uint32_t n = 0; n < src->shape.dims[0]; ++n) {
        if (src->shape.rank != 4) continue;
        const uint8_t* s = static_cast<const uint8_t*>(src->data) + n * s_image;
        uint8_t* d = static_cast<uint8_t*>(dst->data) + n * d_image;
        if (sl == 3 && dl == 4) {
            if (src->pack != 8 || dst->pack != 1) return -1;
            // Cd is 8 * C here, already a multiple of 4, so the copy below can step by Cd without
            // r4.
            const uint64_t ss = src->aligned ? aligned_cstep(W, H, es_s) : P;
            for (uint32_t c = 0; c < C; ++c)
                for (uint64_t i = 0; i < P; ++i)
                    std::memcpy(d + i * Cd + 8 * c, s + (c * ss + i) * es_s, 8);
        } else if (sl == 0 && dl == 4) {
            for (uint32_t c = 0; c < C; ++c)
                for (uint64_t i = 0; i < P; ++i) d[c + i * r4(Cd)] = s[c * P + i];
        } else if ((sl == 0 || sl == 2 || sl == 3) && (dl == 4 || dl == 1)) {
            return -1;
        } else if (sl == 4 && dl == 0 && dst->pack == 1) {
            for (uint32_t c = 0; c < C; ++c)
                for (uint64_t i = 0; i < P; ++i) d[c * P * es_s + i] = s[c + i * r4(Cd)];
        } else if (sl == 4 && dl == 0 && dst->pack == 8) {
            // Moves eight neighbouring channels at a time into one element; a remainder of fewer
            // than eight channels is not copied.
            for (uint32_t c = 0; c + 8 <= C; c += 8)
                for (uint64_t i = 0; i < P; ++i)
                    std::memcpy(d + (c / 8) * P * 8 * es_s + i * 8, s + c + i * r4(C), 8);
        } else if ((sl == 4 && (dl == 0 || dl == 2 || dl == 3)) ||
                   (sl == 1 && (dl == 0 || dl == 2 || dl == 3))) {
            return -1;
        } else {
            // Tensors of equal layout end up here, which is the path both repacking calls of the
            // grouped convolution take.
            convert_element_pack(s, d, src->pack, dst->pack, C, Cd, H, W, es_s, es_d,
                                 src->aligned != 0);
        }
    }
    return 0;
}

namespace {

// Everything the run needs that does not depend on the image or group index. The t_ fields count
// scalar channels of the whole tensor and the cg_ fields those of one group; gin and gout describe
// one whole image in the group's pack, in_view and out_view one group of it. Their data pointers
// are set again during the run.
struct GroupPlan {
    uint64_t group = 0, t_in = 0, t_out = 0, cg_in = 0, cg_out = 0, nb = 0;
    uint32_t p_in = 1, p_out = 1, p_y = 1;
    int32_t pads[4] = {0, 0, 0, 0};  // top, left, bottom, right
    Tensor padded{}, gin{}, gout{}, in_view{}, out_view{}, w_view{};
    uint64_t w_group = 0;
    uint64_t pad_bytes = 0, repack_bytes = 0, out_bytes = 0, per_group = 0;
    ConvAttr one{};
};

// The views of image 0 and every size, checked before any data moves.
int plan_groups(const Tensor* x, const Tensor* w, const Tensor* bias, const Tensor* y,
                const ConvAttr* attr, GroupPlan* p) {
    if (x->shape.rank != 4 || y->shape.rank != 4 || w->shape.rank != 4) {
        ZV_ERROR("{}: input, weight and output must be of rank 4", kOp);
        return ZVELA_BAD_ARGUMENT;
    }
    p->group = attr->group;
    p->t_in = uint64_t(x->shape.dims[1]) * x->pack;
    p->t_out = uint64_t(y->shape.dims[1]) * y->pack;
    // The zero test must come first, as the remainders divide by group.
    if (p->group == 0 || p->t_in % p->group != 0 || p->t_out % p->group != 0) {
        ZV_ERROR("{}: {} groups for {} input and {} output channels", kOp, p->group, p->t_in,
                 p->t_out);
        return ZVELA_GROUP_MISMATCH;
    }
    // The int8 convolutions write 8 lanes exactly when the channels fill them; other packs would
    // be read as something they are not.
    if (x->pack != pack_rule(p->t_in) || y->pack != pack_rule(p->t_out)) {
        ZV_ERROR("{}: element packs {} and {} for {} and {} channels", kOp, x->pack, y->pack,
                 p->t_in, p->t_out);
        return ZVELA_NO_INT8_CONV_KERNEL;
    }
    p->nb = 0;
    // A rank 0 bias counts as one value; otherwise the last dimension gives the count, and a count
    // of 0 is treated as no bias.
    if (bias && bias->data) p->nb = bias->shape.rank ? bias->shape.dims[bias->shape.rank - 1] : 1;
    if (p->nb != 0 && p->nb != 1 && p->nb != p->t_out) {
        ZV_ERROR("{}: bias of {} values for {} output channels", kOp, p->nb, p->t_out);
        return ZVELA_BAD_ARGUMENT;
    }
    p->cg_in = p->t_in / p->group, p->cg_out = p->t_out / p->group;
    // A group's pack cannot exceed its tensor's, because a multiple of 8 per group makes the total
    // one too. So repacking is only needed from 8 down to 1 on input and from 1 up to 8 on output:
    // 16 channels in 4 groups have tensor pack 8 but group pack 1.
    p->p_in = pack_rule(p->cg_in), p->p_out = pack_rule(p->cg_out), p->p_y = pack_rule(p->t_out);

    p->w_view = *w;
    // Output channels are grouped by four in the weight, with the rest stored singly: 10 channels
    // give 2 + 2 = 4 entries. The groups' weights follow each other, w_group bytes apart.
    p->w_view.shape.dims[1] = uint32_t(p->cg_out / 4 + p->cg_out % 4);
    p->w_group = tensor_storage_size(&p->w_view);
    if (!w->data || tensor_span_bytes(w) / p->group < p->w_group) {
        ZV_ERROR("{}: weight of {} bytes for {} groups of {}", kOp, tensor_span_bytes(w), p->group,
                 p->w_group);
        return ZVELA_SHAPE_DISAGREES;
    }

    for (int i = 0; i < 4; ++i) p->pads[i] = int32_t(attr->pads[i]);
    const int32_t top = p->pads[0], left = p->pads[1], bottom = p->pads[2], right = p->pads[3];
    // The OR of the four values has its sign bit set exactly when at least one of them is
    // negative.
    if ((top | left | bottom | right) < 0) {
        ZV_ERROR("{}: negative pads", kOp);
        return ZVELA_BAD_ARGUMENT;
    }
    p->padded = *x;
    p->padded.shape.dims[0] = 1;
    p->padded.shape.dims[2] = uint32_t(x->shape.dims[2] + uint64_t(top) + uint64_t(bottom));
    p->padded.shape.dims[3] = uint32_t(x->shape.dims[3] + uint64_t(left) + uint64_t(right));
    if (top > 0 || left > 0 || bottom > 0 || right > 0)
        p->pad_bytes = tensor_span_bytes(&p->padded);
    p->gin = repacked(p->padded, p->p_in, p->t_in);
    // Stays 0 when the group pack equals the tensor's; the run then takes the views straight from
    // the padded image.
    if (p->p_in < x->pack) p->repack_bytes = tensor_storage_size(&p->gin);
    Tensor yimg = *y;
    yimg.shape.dims[0] = 1;
    p->gout = repacked(yimg, p->p_out, p->t_out);
    if (p->p_y > p->p_out) p->out_bytes = tensor_storage_size(&p->gout);
    p->in_view = repacked(p->gin, p->p_in, p->cg_in);
    p->out_view = repacked(p->gout, p->p_out, p->cg_out);

    p->one = *attr;
    // The groups read an image that is already padded, so pads left in this copy would be applied
    // a second time.
    for (int i = 0; i < 4; ++i) p->one.pads[i] = 0;
    p->one.group = 1;
    Tensor bv{};
    if (p->nb) {
        bv = *bias;
        // A single value is shared by all groups and keeps its shape; a per-channel bias is cut to
        // one group's share.
        if (p->nb != 1) bv.shape.dims[bv.shape.rank - 1] = uint32_t(p->cg_out);
    }
    const int rc = forward_int8_arm_ncnn_workspace_bytes(
        &p->in_view, &p->w_view, p->nb ? &bv : nullptr, &p->out_view, &p->one, &p->per_group);
    if (rc != 0) return rc;
    // The groups lay their planes out at y's size: it must be the convolution's.
    const int64_t eh = int64_t(attr->kernel_shape[0] - 1) * attr->dilations[0] + 1;
    const int64_t ew = int64_t(attr->kernel_shape[1] - 1) * attr->dilations[1] + 1;
    const int64_t oh = (int64_t(p->padded.shape.dims[2]) - eh) / attr->strides[0] + 1;
    const int64_t ow = (int64_t(p->padded.shape.dims[3]) - ew) / attr->strides[1] + 1;
    if (oh != y->shape.dims[2] || ow != y->shape.dims[3]) {
        ZV_ERROR("{}: output {}x{}, the convolution gives {}x{}", kOp, y->shape.dims[2],
                 y->shape.dims[3], oh, ow);
        return ZVELA_SHAPE_DISAGREES;
    }
    return 0;
}

// The terms stand in the order in which the run carves up the workspace; a new region must be
// added in both places. One image's worth is enough because the images reuse it.
uint64_t group_need(const GroupPlan& p) {
    return p.pad_bytes + p.repack_bytes + p.out_bytes + p.per_group;
}

}  // namespace

// Runs the same plan as the convolution itself, so both agree on the size. *bytes is written only
// on success.
int forward_int8_arm_ncnn_groupconv_workspace_bytes(const Tensor* x, const Tensor* w,
                                                    const Tensor* bias, const Tensor* y,
                                                    const ConvAttr* attr, uint64_t* bytes) {
    GroupPlan p;
    const int rc = plan_groups(x, w, bias, y, attr, &p);
    if (rc == 0) *bytes = group_need(p);
    return rc;
}

// Plans and checks first, then for each image pads, repacks the input if needed, runs the groups
// and repacks the output if needed. An error from a group returns at once and leaves earlier
// results in y.
int forward_int8_arm_ncnn_groupconv(const Tensor* x, const Tensor* w, const Tensor* bias, Tensor* y,
                                    const Tensor* ws, const ConvAttr* attr) {
    GroupPlan p;
    // The comma drops the result of the check, so a null workspace returns ZVELA_BAD_ARGUMENT
    // whatever the check answers.
    if (!ws || !ws->data) return int8_workspace_covers(ws, 0, kOp), ZVELA_BAD_ARGUMENT;
    const int rc = plan_groups(x, w, bias, y, attr, &p);
    if (rc != 0) return rc;
    if (!int8_workspace_covers(ws, group_need(p), kOp)) return ZVELA_BAD_ARGUMENT;
    if (x->shape.dims[0] == 0) return 0;

    const uint64_t y_image = int8_image_bytes(y);
    // Distance between neighbouring groups, taken as the storage of one group's view.
    const uint64_t in_step = tensor_storage_size(&p.in_view);
    const uint64_t out_step = tensor_storage_size(&p.out_view);
    const uint64_t end = reinterpret_cast<uintptr_t>(ws->data) + ws->shape.dims[0];
    Tensor bv{};
    if (p.nb) {
        bv = *bias;
        if (p.nb != 1) bv.shape.dims[bv.shape.rank - 1] = uint32_t(p.cg_out);
    }
    for (uint32_t n = 0; n < x->shape.dims[0]; ++n) {
        Tensor padded;
        uint64_t cursor;
        // Sets cursor anew for each image; the regions taken below advance it.
        if (!int8_pad_image(x, n, ws, p.pads, &padded, &cursor, kOp)) return ZVELA_BAD_ARGUMENT;
        Tensor gin = p.gin;
        gin.data = padded.data;
        if (p.repack_bytes) {
            gin.data = reinterpret_cast<void*>(cursor);
            cursor += p.repack_bytes;
            convert_packing_int8(&padded, &gin);
        }
        Tensor yimg = *y;
        yimg.shape.dims[0] = 1;
        yimg.data = static_cast<uint8_t*>(y->data) + n * y_image;
        Tensor gout = p.gout;
        // Without output repacking the groups write directly into y; otherwise they fill the
        // scratch region first.
        gout.data = yimg.data;
        if (p.out_bytes) {
            gout.data = reinterpret_cast<void*>(cursor);
            cursor += p.out_bytes;
        }
        Tensor wsv = *ws;
        wsv.data = reinterpret_cast<void*>(cursor);
        // The ungrouped driver gets what is left behind the cursor, and each group reuses that
        // same scratch.
        wsv.shape.dims[0] = uint32_t(end - cursor);
        for (uint64_t g = 0; g < p.group; ++g) {
            Tensor in_view = p.in_view, out_view = p.out_view, w_view = p.w_view;
            in_view.data = static_cast<uint8_t*>(gin.data) + g * in_step;
            out_view.data = static_cast<uint8_t*>(gout.data) + g * out_step;
            w_view.data = static_cast<uint8_t*>(w->data) + g * p.w_group;
            // The offset counts int32 values: with 8 output channels per group, group 2 starts at
            // bias value 16.
            if (p.nb > 1) bv.data = static_cast<int32_t*>(bias->data) + g * p.cg_out;
            const int r = forward_int8_arm_ncnn(&in_view, &w_view, p.nb ? &bv : nullptr, &out_view,
                                                &wsv, &p.one);
            if (r != 0) return r;
        }
        // Must wait for the last group, since one output element can mix groups: with 4 channels
        // per group, element 0 holds groups 0 and 1.
        if (p.p_out < y->pack) convert_packing_int8(&gout, &yimg);
    }
    return 0;
}

}  // namespace zvela
