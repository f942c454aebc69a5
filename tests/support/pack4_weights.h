// Stored weights of the channel-packed float kernels, written from a plain
// [Cout][Cin / group][kh][kw] weight: one packer per layout, each the whole group-leading rank-4
// tensor [group, d1, d2, d3] at the extents the route table names. Channels past Cin or Cout
// (padding up to the element pack) get zero weights. A model-builder helper emits a
// channel-aligned Conv node with the weight the dispatch will pick for its recorded shapes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/arm/kernel_ncnn/conv_float_dw.h"
#include "ops/arm/kernel_ncnn/conv_float_routes.h"
#include "support/attr_record.h"
#include "support/attrs.h"
#include "support/model_builder.h"
#include "support/pack4_layout.h"
#include "support/pack_winograd.h"

namespace zvt {

// A plain weight with its geometry: w[o][c][ky][kx], o < cout, c < cin_g (per group).
struct PlainWeight {
    const float* w;
    uint32_t cout, cin_g, kh, kw, group;

    // Weight of group g's output channel o and input channel c (zero outside the real ones).
    float at(uint32_t g, uint32_t o, uint32_t c, uint32_t t, uint32_t og) const {
        if (o >= og || c >= cin_g) return 0.0f;
        const uint64_t oc = uint64_t(g) * og + o;
        return w[(oc * cin_g + c) * kh * kw + t];
    }
};

struct StoredWeight {
    std::vector<uint32_t> dims;  // [group, d1, d2, d3] ([group, 1, d1, d2, d3] for rank 5)
    std::vector<float> data;
};

// The output-channel blocks of `cout` channels (of 8 while 8 remain, one of 4, then single
// channels), each d1 d2 floats after the previous one from `base`: f(first channel, width, block).
template <class F>
void for_each_channel_block(int32_t cout, float* base, const uint32_t d[3], F f) {
    uint32_t first = 0, b = 0;
    while (first < uint32_t(cout)) {
        const uint32_t left = uint32_t(cout) - first, n = left >= 8 ? 8 : left >= 4 ? 4 : 1;
        f(first, n, base + uint64_t(b) * d[1] * d[2]);
        first += n;
        ++b;
    }
}

// The weight of `route` for convolutions of the per-group shape `s` (the Winograd layouts through
// the Winograd family's packers); empty for a route without a layout.
inline StoredWeight pack_route_weight(const PlainWeight& pw, const zvela::PackConvShape& s,
                                      zvela::PackRouteId route) {
    uint32_t d[3];
    zvela::pack_conv_weight_dims(s, route, d);
    StoredWeight out;
    out.dims = {pw.group, d[0], d[1], d[2]};
    const uint64_t per_group = uint64_t(d[0]) * d[1] * d[2];
    out.data.assign(per_group * pw.group, 0.0f);
    const uint32_t og = pw.cout / pw.group;  // real output channels of a group
    const uint32_t G_in = uint32_t(s.nc), G_out = uint32_t(s.outch) / 4;
    const uint32_t maxk =
        route == zvela::kPack4K3S2Sgemm || route == zvela::kPack4K3S2 ? 9u : uint32_t(s.kh * s.kw);
    for (uint32_t g = 0; g < pw.group; ++g) {
        float* base = out.data.data() + g * per_group;
        switch (zvela::pack_conv_route(route).layout) {
            case zvela::kSgemmBlocks:
                // Pair block b: (((q maxk + t) 4 + l) 2 + h) 4 + o; lone block: ((q maxk + t) 4 +
                // l) 4 + o.
                for (uint32_t b = 0; b < d[0]; ++b) {
                    float* blk = base + uint64_t(b) * d[1] * d[2];
                    const bool lone = G_out % 2 && b == G_out / 2;
                    const uint32_t halves = lone ? 1 : 2;
                    for (uint32_t q = 0; q < G_in; ++q)
                        for (uint32_t t = 0; t < maxk; ++t)
                            for (uint32_t l = 0; l < 4; ++l)
                                for (uint32_t h = 0; h < halves; ++h)
                                    for (uint32_t o = 0; o < 4; ++o)
                                        blk[(((q * maxk + t) * 4 + l) * halves + h) * 4 + o] =
                                            pw.at(g, 8 * b + 4 * h + o, 4 * q + l, t, og);
                }
                break;
            case zvela::kTapBlocks:
            case zvela::kDenseTaps:
                // Block (p, q), tap t: t 16 + l 4 + o.
                for (uint32_t p = 0; p < G_out; ++p)
                    for (uint32_t q = 0; q < G_in; ++q)
                        for (uint32_t t = 0; t < maxk; ++t)
                            for (uint32_t l = 0; l < 4; ++l)
                                for (uint32_t o = 0; o < 4; ++o)
                                    base[(uint64_t(p) * G_in + q) * d[2] + t * 16 + l * 4 + o] =
                                        pw.at(g, 4 * p + o, 4 * q + l, t, og);
                break;
            case zvela::kBlocks4to1:
                // Blocks of 8 and 4: (q 4 + l) n + j; single channels: q 4 + l.
                for_each_channel_block(s.outch, base, d,
                                       [&](uint32_t first, uint32_t n, float* blk) {
                                           for (uint32_t q = 0; q < G_in; ++q)
                                               for (uint32_t l = 0; l < 4; ++l)
                                                   for (uint32_t j = 0; j < n; ++j)
                                                       blk[(q * 4 + l) * n + j] =
                                                           pw.at(g, first + j, 4 * q + l, 0, og);
                                       });
                break;
            case zvela::kPack1Blocks:
            case zvela::kPack1Blocks1x1: {
                // Blocks of 8, one of 4, then single channels: (c maxk + t) n + j.
                for_each_channel_block(
                    s.outch, base, d, [&](uint32_t first, uint32_t n, float* blk) {
                        for (uint32_t c = 0; c < G_in; ++c)
                            for (uint32_t t = 0; t < maxk; ++t)
                                for (uint32_t j = 0; j < n; ++j)
                                    blk[(c * maxk + t) * n + j] = pw.at(g, first + j, c, t, og);
                    });
                // The 1x1 weight is rank 5: group blocks [1, blocks, X, 32] on 16-byte planes,
                // which rows of 32 floats already are.
                if (zvela::pack_conv_route(route).layout == zvela::kPack1Blocks1x1)
                    out.dims = {pw.group, 1, d[0], d[1], d[2]};
                break;
            }
            case zvela::kWinograd63:
            case zvela::kWinograd43:
            case zvela::kWinograd63To1: {
                // The Winograd family's packer, on the weight widened to whole channel groups.
                const uint32_t cin_p = uint32_t(s.inch), og_p = uint32_t(s.outch);
                std::vector<float> wide(size_t(pw.group) * og_p * cin_p * 9, 0.0f);
                for (uint32_t gg = 0; gg < pw.group; ++gg)
                    for (uint32_t o = 0; o < og_p; ++o)
                        for (uint32_t c = 0; c < cin_p; ++c)
                            for (uint32_t t = 0; t < 9; ++t)
                                wide[((size_t(gg) * og_p + o) * cin_p + c) * 9 + t] =
                                    pw.at(gg, o, c, t, og);
                const WinogradWeight ww = winograd_packer(zvela::pack_conv_route(route).name)(
                    wide.data(), int(og_p), int(cin_p), int(pw.group));
                return StoredWeight{ww.dims, ww.data};
            }
            case zvela::kTaps1to4:
                // Output pack p, input channel c, tap t: ((p Cin + c) maxk + t) 4 + o.
                for (uint32_t p = 0; p < G_out; ++p)
                    for (uint32_t c = 0; c < uint32_t(s.inch); ++c)
                        for (uint32_t t = 0; t < maxk; ++t)
                            for (uint32_t o = 0; o < 4; ++o)
                                base[((uint64_t(p) * s.inch + c) * maxk + t) * 4 + o] =
                                    pw.at(g, 4 * p + o, c, t, og);
                break;
            case zvela::kTaps4to1:
                // Output channel n, input group q, tap t: ((n G_in + q) maxk + t) 4 + l.
                for (uint32_t n = 0; n < uint32_t(s.outch); ++n)
                    for (uint32_t q = 0; q < G_in; ++q)
                        for (uint32_t t = 0; t < maxk; ++t)
                            for (uint32_t l = 0; l < 4; ++l)
                                base[((uint64_t(n) * G_in + q) * maxk + t) * 4 + l] =
                                    pw.at(g, n, 4 * q + l, t, og);
                break;
            case zvela::kPlain1x1:
                for (uint32_t o = 0; o < d[0]; ++o)
                    for (uint32_t c = 0; c < d[1]; ++c)
                        base[uint64_t(o) * d[1] + c] = pw.at(g, o, c, 0, og);
                break;
            case zvela::kRows1to4:
                for (uint32_t o = 0; o < 4 * G_out; ++o)
                    for (uint32_t c = 0; c < uint32_t(s.inch); ++c)
                        base[uint64_t(o) * s.inch + c] = pw.at(g, o, c, 0, og);
                break;
            case zvela::kPlainTaps:
                for (uint32_t o = 0; o < uint32_t(s.outch); ++o)
                    for (uint32_t c = 0; c < uint32_t(s.inch); ++c)
                        for (uint32_t t = 0; t < maxk; ++t)
                            base[(uint64_t(o) * s.inch + c) * maxk + t] = pw.at(g, o, c, t, og);
                break;
            case zvela::kBlocks8K3S2: {
                // Channel b < Cout / 8: (c 9 + t) 8 + j for output 8b + j; a remaining output o:
                // channel o / 8 + o % 8, c 9 + t.
                const uint32_t cout = uint32_t(s.outch), cin = uint32_t(s.inch);
                const uint64_t step = uint64_t(d[1]) * d[2];
                for (uint32_t o = 0; o < cout; ++o)
                    for (uint32_t c = 0; c < cin; ++c)
                        for (uint32_t t = 0; t < 9; ++t) {
                            const float v = pw.at(g, o, c, t, og);
                            if (o < cout / 8 * 8)
                                base[(o / 8) * step + (c * 9 + t) * 8 + o % 8] = v;
                            else
                                base[(o / 8 + o % 8) * step + c * 9 + t] = v;
                        }
                break;
            }
            default:
                if (per_group == 0) out.data.clear();
                return out;
        }
    }
    return out;
}

// A Conv on channel-aligned tensors: X [N, C, H, W] (element pack x_pack), Y with cout
// channels (pack y_pack), the record and a plain weight. The stored weight is the one the
// dispatch's choice gives for these recorded shapes; the workspace is what that route needs.
struct PackConvModel {
    uint32_t N, C, H, W, cout;
    uint32_t x_pack = 4, y_pack = 4;
    ConvAttrs rec{};

    zvela::ConvAttr attr() const {
        zvela::ConvAttr a{};
        static_assert(sizeof(ConvAttrs) >= zvela::kConvAttrBytes, "record");
        std::memcpy(&a, &rec, zvela::kConvAttrBytes);
        return a;
    }
    uint32_t x_groups() const { return x_pack == 4 ? pack4_groups(C) : C; }
    uint32_t y_groups() const { return y_pack == 4 ? pack4_groups(cout) : cout; }
    uint32_t oh() const {
        return (H + rec.pads[0] + rec.pads[2] -
                ((rec.kernel_shape[0] - 1) * rec.dilations[0] + 1)) /
                   rec.strides[0] +
               1;
    }
    uint32_t ow() const {
        return (W + rec.pads[1] + rec.pads[3] -
                ((rec.kernel_shape[1] - 1) * rec.dilations[1] + 1)) /
                   rec.strides[1] +
               1;
    }
    zvela::ShapeBlock x_shape() const { return shape_of({N, x_groups(), H, W}); }
    zvela::ShapeBlock y_shape() const { return shape_of({N, y_groups(), oh(), ow()}); }
    zvela::PackConvShape group_shape() const {
        return zvela::pack_conv_shape(x_shape(), int32_t(x_pack), y_shape(), int32_t(y_pack),
                                      attr());
    }
    zvela::PackRouteId route() const { return zvela::pack_conv_choose(group_shape()); }
    uint64_t workspace() const { return zvela::pack_conv_workspace_bytes(group_shape(), route()); }
    StoredWeight weight(const std::vector<float>& plain) const {
        const PlainWeight pw{plain.data(),        cout,     C / rec.group, rec.kernel_shape[0],
                             rec.kernel_shape[1], rec.group};
        return pack_route_weight(pw, group_shape(), route());
    }

    // The model: dense NCHW input "xd" (C a multiple of the pack), a Packing (pack 4) or Align
    // (pack 1) node into the channel-aligned "x", the Conv with weight "w" and optional bias "b",
    // output "y". The bias is stored per packed output channel (zeros in the padding channels).
    Bytes model(const std::vector<float>& plain, const std::vector<float>& bias,
                int64_t workspace_bytes = -1) const {
        ModelBuilder b;
        b.input("xd", {N, C, H, W});
        TensorSpec& x = b.tensor("x", {N, x_groups(), H, W});
        x.pack = uint8_t(x_pack);
        x.elem_size = uint8_t(4 * x_pack);
        x.aligned = 1;
        // Element pack 1 only aligns the planes; pack 4 interleaves the channels as well.
        b.node(x_pack == 1 ? "Align" : "Packing", {"xd"}, {"x"});
        const StoredWeight sw = weight(plain);
        b.constant("w", sw.dims, ZVELA_FLOAT32, sw.data);
        std::vector<std::string> ins = {"x", "w"};
        if (!bias.empty()) {
            b.constant("b", {uint32_t(bias.size())}, ZVELA_FLOAT32, bias);
            ins.push_back("b");
        }
        TensorSpec& y = b.tensor("y", {N, y_groups(), oh(), ow()});
        y.pack = uint8_t(y_pack);
        y.elem_size = uint8_t(4 * y_pack);
        y.aligned = 1;
        b.node("Conv", ins, {"y"}, record_bytes(rec));
        b.output("y");
        b.workspace_size(workspace_bytes >= 0 ? workspace_bytes : int64_t(workspace()));
        return b.finish();
    }
};

// The bias of a grouped convolution laid out per packed output channel of each group.
inline std::vector<float> packed_bias(const std::vector<float>& bias, uint32_t cout, uint32_t group,
                                      uint32_t y_pack) {
    const uint32_t og = cout / group, og_packed = y_pack == 4 ? pack4_groups(og) * 4 : og;
    std::vector<float> out(size_t(og_packed) * group, 0.0f);
    for (uint32_t g = 0; g < group; ++g)
        for (uint32_t o = 0; o < og; ++o) out[g * og_packed + o] = bias[g * og + o];
    return out;
}

// A depthwise weight record of the channel-packed engine, from a plain [C][1][kh][kw] weight.
// Element pack 4: block g holds tap t of channel 4g + l at float (g kh kw + t) 4 + l (zero for
// the padding channels), in a record of element size 16 whose dims put the kernel's slice on the
// next block ([CB, kh kw], or [CB, 1, kh, kw] for the plane slices); element pack 1: the plain
// [C, kh kw] floats.
struct DwWeight {
    std::vector<uint32_t> dims;
    uint8_t pack = 1, elem_size = 4;
    std::vector<float> data;
};

inline DwWeight pack_dw_weight(const float* w, uint32_t C, uint32_t kh, uint32_t kw, uint32_t pack,
                               zvela::DwSlice slice) {
    DwWeight out;
    const uint32_t kk = kh * kw;
    if (pack == 1) {
        out.dims = {C, kk};
        out.data.assign(w, w + size_t(C) * kk);
        return out;
    }
    const uint32_t cb = pack4_groups(C);
    out.pack = 4;
    out.elem_size = 16;
    if (slice == zvela::kDwSlicePlane || slice == zvela::kDwSlicePlaneInput)
        out.dims = {cb, 1, kh, kw};
    else
        out.dims = {cb, kk};
    out.data.assign(size_t(cb) * kk * 4, 0.0f);
    for (uint32_t c = 0; c < C; ++c)
        for (uint32_t t = 0; t < kk; ++t)
            out.data[(size_t(c / 4) * kk + t) * 4 + c % 4] = w[size_t(c) * kk + t];
    return out;
}

// The depthwise record for the kernel the engine picks for this pack and window.
inline DwWeight pack_dw_weight(const float* w, uint32_t C, uint32_t pack,
                               const zvela::DwWindow& win) {
    const zvela::DwPackKernelInfo* k = zvela::dw_pack_choose(int32_t(pack), win);
    return pack_dw_weight(w, C, uint32_t(win.kh), uint32_t(win.kw), pack,
                          k ? k->slice : zvela::kDwSliceDense);
}

}  // namespace zvt
