// The channel-packed float engine: the per-image driver, the route choice and the checks that
// keep a stored model's weight, bias, output and workspace inside their storage before any byte
// is written.
#include <climits>
#include <cstring>

#include "border.h"
#include "channel_layout.h"
#include "dtype.h"
#include "layout.h"
#include "log.h"
#include "ops/arm/conv_nopack.h"
#include "ops/arm/kernel_ncnn/conv_float_dw.h"
#include "ops/arm/kernel_ncnn/conv_float_pack1.h"
#include "ops/arm/kernel_ncnn/conv_float_pack1_direct.h"
#include "ops/arm/kernel_ncnn/conv_float_pack4.h"
#include "ops/arm/kernel_ncnn/conv_float_routes.h"
#include "ops/arm/kernel_ncnn/conv_float_winograd_routes.h"
#include "ops/arm/kernel_ncnn/conv_sgemm_pack1.h"
#include "zvela_asr.h"

namespace zvela {
namespace {

// Byte counts saturate, so an absurd shape fails the comparison instead of wrapping past it.
uint64_t mul(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return p > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(p);
}
uint64_t mul(uint64_t a, uint64_t b, uint64_t c) { return mul(mul(a, b), c); }
uint64_t mul(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return mul(mul(a, b, c), d); }
uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t g_out(const PackConvShape& s) { return uint64_t(s.outch) / 4; }

// Tile buffer of the pack-4 sgemm core.
uint64_t sgemm_tiles(uint64_t size, uint64_t maxk, uint64_t G_in) {
    const int32_t sz = int32_t(size);
    return mul(mul(uint64_t(pack4_tile_count(sz)), uint64_t(pack4_tile_slot(sz))),
               mul(maxk, G_in, 16));
}
uint64_t shrunk_bytes(const PackConvShape& s) {
    return mul(uint64_t(s.nc), align_size(mul(uint64_t(s.outh) * uint64_t(s.outw), 16), 16));
}
uint64_t out_size(const PackConvShape& s) { return uint64_t(s.outh) * uint64_t(s.outw); }

uint64_t scratch_pack4_k1s1_sgemm(const PackConvShape& s) {
    return sgemm_tiles(uint64_t(s.h) * uint64_t(s.w), 1, uint64_t(s.nc));
}
uint64_t scratch_pack4_k1s2_sgemm(const PackConvShape& s) {
    return add(shrunk_bytes(s), sgemm_tiles(out_size(s), 1, uint64_t(s.nc)));
}
uint64_t im2col_scratch(const PackConvShape& s, uint64_t maxk) {
    return add(mul(uint64_t(s.nc), maxk, out_size(s), 16), sgemm_tiles(out_size(s), maxk, s.nc));
}
uint64_t scratch_pack4_im2col_sgemm(const PackConvShape& s) {
    return im2col_scratch(s, uint64_t(s.kh) * uint64_t(s.kw));
}
uint64_t scratch_pack4_k3s2_sgemm(const PackConvShape& s) { return im2col_scratch(s, 9); }
uint64_t sgemm4to1_tiles(uint64_t size, uint64_t G_in) {
    return mul(uint64_t(pack4to1_tile_count(int32_t(size))), 192, G_in);
}
uint64_t scratch_pack4to1_k1s1_sgemm(const PackConvShape& s) {
    return sgemm4to1_tiles(uint64_t(s.h) * uint64_t(s.w), uint64_t(s.nc));
}
uint64_t scratch_pack4to1_k1s2_sgemm(const PackConvShape& s) {
    return add(shrunk_bytes(s), sgemm4to1_tiles(out_size(s), uint64_t(s.nc)));
}

// Runners: each route's kernel with its own arguments.
void run_pack4_k1s1_sgemm(const PackConvCall& c) {
    conv_pack4_k1s1_sgemm(c.in, c.out, c.weight, c.bias, c.scratch);
}
void run_pack4_k1s2_sgemm(const PackConvCall& c) {
    Tensor shrunk;
    const uint64_t used = shrink_pack4_s2(c.in, c.shape->outh, c.shape->outw, c.scratch, &shrunk);
    conv_pack4_k1s1_sgemm(&shrunk, c.out, c.weight, c.bias, c.scratch + used);
}
void run_pack4_k3s2_sgemm(const PackConvCall& c) {
    conv_pack4_k3s2_sgemm(c.in, c.out, c.weight, c.bias, c.scratch);
}
void run_pack4_k3s2(const PackConvCall& c) {
    conv_pack4_k3s2(c.in, c.out, c.weight, c.bias, c.scratch);
}
void run_pack4_k5s1(const PackConvCall& c) { conv_pack4_k5s1(c.in, c.out, c.weight, c.bias); }
void run_pack4_k5s2(const PackConvCall& c) { conv_pack4_k5s2(c.in, c.out, c.weight, c.bias); }
void run_pack4_im2col_sgemm(const PackConvCall& c) {
    const PackConvShape& s = *c.shape;
    conv_pack4_im2col_sgemm(c.in, c.out, c.weight, c.bias, c.scratch, uint32_t(s.kh),
                            uint32_t(s.kw), uint32_t(s.dh), uint32_t(s.dw), uint32_t(s.sh),
                            uint32_t(s.sw));
}
void run_pack4_general(const PackConvCall& c) {
    const PackConvShape& s = *c.shape;
    conv_pack4_general(c.in, c.out, c.weight, c.bias, c.scratch, s.kh, s.kw, s.dh, s.dw, s.sh,
                       s.sw);
}
void run_pack4to1_k1s1_sgemm(const PackConvCall& c) {
    conv_pack4to1_k1s1_sgemm(c.in, c.out, c.weight, c.bias, c.scratch);
}
void run_pack4to1_k1s2_sgemm(const PackConvCall& c) {
    Tensor shrunk;
    const uint64_t used = shrink_pack4_s2(c.in, c.shape->outh, c.shape->outw, c.scratch, &shrunk);
    conv_pack4to1_k1s1_sgemm(&shrunk, c.out, c.weight, c.bias, c.scratch + used);
}

// Routes with element pack 1 on one side or both.
// The 1x1 pack 1 -> 4 kernels: the dense input, 16-byte rounded, then the product planes.
uint64_t scratch_pack1to4_k1(const PackConvShape& s) {
    const uint64_t in = mul(uint64_t(s.inch), uint64_t(s.h), uint64_t(s.w), 4);
    return add(in > UINT64_MAX - 15 ? UINT64_MAX : align_size(in, 16),
               mul(g_out(s), out_size(s), 16));
}
void run_pack1to4_k1s1(const PackConvCall& c) {
    conv_pack1to4_k1s1(c.in, c.out, c.weight, c.bias, c.scratch);
}
void run_pack1to4_k1s2(const PackConvCall& c) {
    conv_pack1to4_k1s2(c.in, c.out, c.weight, c.bias, c.scratch);
}
void run_pack1to4_general(const PackConvCall& c) {
    const PackConvShape& s = *c.shape;
    conv_pack1to4_general(c.in, c.out, c.weight, c.bias, s.kw, s.kh, s.sw, s.sh, s.dw, s.dh);
}
void run_pack1to4_k3s2(const PackConvCall& c) { conv_pack1to4_k3s2(c.in, c.out, c.weight, c.bias); }
void run_pack1to4_k7s2(const PackConvCall& c) { conv_pack1to4_k7s2(c.in, c.out, c.weight, c.bias); }
void run_pack1_k3s1(const PackConvCall& c) { conv_pack1_k3s1(c.in, c.out, c.weight, c.bias); }
void run_pack1_k3s2(const PackConvCall& c) { conv_pack1_k3s2(c.in, c.out, c.weight, c.bias); }
void run_pack1_general(const PackConvCall& c) {
    const PackConvShape& s = *c.shape;
    conv_pack1_general(c.in, c.out, c.weight, c.bias, s.kw, s.kh, s.dw, s.dh, s.sw, s.sh);
}
void run_pack4to1_general(const PackConvCall& c) {
    const PackConvShape& s = *c.shape;
    conv_pack4to1_general(c.in, c.out, c.weight, c.bias, s.kw, s.kh, s.dw, s.dh, s.sw, s.sh);
}
// The 3x3 stride-1 kernel into pack 4 takes the address of the bias data pointer.
void run_pack1to4_k3s1(const PackConvCall& c) {
    conv_pack1to4_k3s1(c.in, c.out, c.weight, c.bias ? &c.bias->data : nullptr);
}
void run_pack1_k1s1(const PackConvCall& c) {
    conv_pack1_k1s1(c.in, c.out, c.weight, c.bias, c.scratch);
}

// Element-pack-1 sgemm routes: the core straight on the bordered image (1x1 stride 1, the image
// is its own im2col matrix), or the im2col front end at a fixed geometry.
uint64_t scratch_pack1_k1s1_sgemm(const PackConvShape& s) {
    return sgemm_pack1_tile_bytes(int64_t(s.h) * s.w, 1, s.nc);
}
uint64_t scratch_pack1_im2col_sgemm(const PackConvShape& s) {
    return conv_pack1_im2col_sgemm_scratch(int64_t(s.outh) * s.outw, int64_t(s.kh) * s.kw, s.nc);
}
const float* bias_data(const Tensor* bias) {
    return bias ? static_cast<const float*>(bias->data) : nullptr;
}
void run_pack1_k1s1_sgemm(const PackConvCall& c) {
    const Tensor* in = c.in;
    const Tensor* out = c.out;
    const int32_t h = int32_t(in->shape.dims[2]), w = int32_t(in->shape.dims[3]);
    const int32_t oes = out->elem_size;
    im2col_sgemm_pack1(
        static_cast<const float*>(in->data), static_cast<const float*>(c.weight->data),
        bias_data(c.bias), static_cast<float*>(out->data), reinterpret_cast<float*>(c.scratch),
        w * h, 1, int32_t(in->shape.dims[1]), in->elem_size, int32_t(sgemm_pack1_wstep(c.weight)),
        c.weight->elem_size, int32_t(out->shape.dims[1]),
        int32_t(aligned_cstep(out->shape.dims[3], out->shape.dims[2], uint64_t(oes))), oes);
}
void run_pack1_k1s2_sgemm(const PackConvCall& c) {
    conv_pack1_im2col_sgemm(c.in, c.out, c.weight, bias_data(c.bias), c.scratch, 1, 1, 1, 1, 2, 2);
}
void run_pack1_k3s2_sgemm(const PackConvCall& c) {
    conv_pack1_im2col_sgemm(c.in, c.out, c.weight, bias_data(c.bias), c.scratch, 3, 3, 1, 1, 2, 2);
}

const PackRoute kRoutes[] = {
#define ZV_PACK_ROUTE(id, name, ip, op, layout, run, scratch, serves) \
    {id, name, ip, op, layout, run, scratch, serves},
#include "ops/arm/kernel_ncnn/conv_float_routes.def"
#undef ZV_PACK_ROUTE
};
static_assert(sizeof(kRoutes) / sizeof(kRoutes[0]) == kPackRouteCount, "route table");

// A band holds when the padded size lies in [lo, hi] and both channel counts exceed `above`.
struct Band {
    int32_t lo, hi, above;
};
constexpr Band kB3[] = {
    {1936, INT32_MAX, 47}, {784, 1935, 55}, {361, 783, 63}, {289, 360, 95}, {25, 288, 23}};
constexpr Band kB5a[] = {{256, 289, 199}, {225, 255, 127}, {169, 224, 159},
                         {144, 168, 183}, {121, 143, 87},  {100, 120, 127},
                         {81, 99, 119},   {64, 80, 191},   {36, 63, 47}};
constexpr Band kB5b[] = {{784, INT32_MAX, 143}, {144, 783, 127}, {49, 143, 71}};

template <size_t N>
bool band_holds(const Band (&bands)[N], int32_t size, int32_t inch, int32_t outch) {
    for (const Band& b : bands)
        if (size >= b.lo && size <= b.hi && inch > b.above && outch > b.above) return true;
    return false;
}

uint64_t view_step(const Tensor* v, bool aligned) {
    const ShapeBlock& s = v->shape;
    const uint64_t E = v->elem_size;
    return aligned ? align_size(mul(s.dims[1], s.dims[2], E), 16) : mul(s.dims[1], s.dims[2], E);
}

// Whether the kernel of `id`, addressing the weight view as it does, stays inside `avail`
// bytes and finds its blocks apart.
bool weight_fits(const PackConvShape& s, PackRouteId id, const Tensor* v, uint64_t avail) {
    const ShapeBlock& d = v->shape;
    const uint64_t E = v->elem_size, G_in = uint64_t(s.nc), G_out = g_out(s);
    const uint64_t maxk = id == kPack4K3S2Sgemm ? 9 : uint64_t(s.kh) * uint64_t(s.kw);
    switch (pack_conv_route(id).layout) {
        case kSgemmBlocks: {
            uint64_t step;
            if (id == kPack4K1S1Sgemm || id == kPack4K1S2Sgemm)
                step = mul(d.dims[d.rank - 2], d.dims[d.rank - 1], E);
            else
                step = view_step(v, true);
            const uint64_t pair = mul(G_in, maxk, 128), lone = mul(G_in, maxk, 64);
            const uint64_t blocks = G_out / 2 + G_out % 2;
            if (G_out == 0) return true;
            if (blocks > 1 && step < pair) return false;
            return add(mul(blocks - 1, step), G_out % 2 ? lone : pair) <= avail;
        }
        case kTapBlocks: {
            uint64_t ps, qs;
            if (d.rank == 4) {
                ps = align_size(mul(d.dims[2], d.dims[3], E), 16);
                qs = mul(d.dims[3], E);
            } else {
                ps = mul(d.dims[1], d.dims[2], E);
                qs = mul(d.dims[2], E);
            }
            const uint64_t block = mul(maxk, 64);
            if (G_out == 0 || G_in == 0) return true;
            if (G_in > 1 && qs < block) return false;
            const uint64_t last = add(mul(G_in - 1, qs), block);
            if (G_out > 1 && ps < last) return false;
            return add(mul(G_out - 1, ps), last) <= avail;
        }
        case kDenseTaps:
            return mul(G_out, G_in, maxk, 64) <= avail;
        case kBlocks4to1: {
            const uint64_t cout = uint64_t(s.outch);
            if (cout == 0) return true;
            const uint64_t step = d.rank == 4 ? align_size(mul(d.dims[2], d.dims[3], E), 16)
                                              : mul(d.dims[1], d.dims[2], E);
            const uint64_t widest = mul(cout >= 8 ? 32 : cout >= 4 ? 16 : 4, G_in, 4);
            const uint64_t last = mul(cout % 4 ? 4 : cout % 8 ? 16 : 32, G_in, 4);
            const uint64_t blocks = uint64_t(pack4to1_block_count(int32_t(cout)));
            if (blocks > 1 && step < widest) return false;
            return add(mul(blocks - 1, step), last) <= avail;
        }
        case kWinograd63:
        case kWinograd43:
        case kWinograd63To1: {
            // The Winograd kernels read their weight at fixed extents: the view must be them.
            uint32_t want[3];
            pack_conv_weight_dims(s, id, want);
            const uint32_t off = d.rank == 4 ? 1 : 0;
            if (d.rank == 4 && d.dims[0] != 1) return false;
            for (int i = 0; i < 3; ++i)
                if (d.dims[off + i] != want[i]) return false;
            return mul(want[0], want[1], want[2], E) <= avail && E == 4;
        }
        case kTaps1to4: {
            const uint64_t cin = uint64_t(s.inch);
            if (G_out == 0 || cin == 0) return true;
            if (id == kPack1to4General) return mul(G_out, cin, maxk, 16) <= avail;  // flat
            // The direct kernels find output pack p by channel: the 3x3 ones read 36 floats per
            // input channel from there, the 7x7 one row q of the channel.
            const uint64_t ps = d.rank == 4 ? align_size(mul(d.dims[2], d.dims[3], E), 16)
                                            : mul(d.dims[1], d.dims[2], E);
            const uint64_t qs = mul(d.dims[d.rank - 1], E);
            const uint64_t last = id == kPack1to4K3S2 || id == kPack1to4K3S1
                                      ? mul(cin, 144)
                                      : add(mul(cin - 1, qs), mul(maxk, 16));
            if (id == kPack1to4K7S2 && cin > 1 && qs < mul(maxk, 16)) return false;
            return add(mul(G_out - 1, ps), last) <= avail;
        }
        case kTaps4to1:  // flat
            return mul(uint64_t(s.outch), G_in, maxk, 16) <= avail;
        case kRows1to4:  // flat
            return mul(G_out, 4, uint64_t(s.inch), 4) <= avail;
        case kPlainTaps:  // flat
            return mul(uint64_t(s.outch), uint64_t(s.inch), maxk, 4) <= avail;
        case kBlocks8K3S2: {
            // Channel b of 8 output channels, then channel o / 8 + o % 8 for each remaining o.
            const uint64_t cout = uint64_t(s.outch), cin = uint64_t(s.inch);
            if (cout == 0 || cin == 0) return true;
            const uint64_t step = d.rank == 4 ? align_size(mul(d.dims[2], d.dims[3], E), 16)
                                              : align_size(mul(d.dims[1], d.dims[2], E), 16);
            const uint64_t channels = cout / 8 + cout % 8;
            const uint64_t last = cout % 8 ? mul(cin, 36) : mul(cin, 288);
            return add(mul(channels - 1, step), last) <= avail;
        }
        case kPack1Blocks:
        case kPack1Blocks1x1: {
            // Blocks of 8, 4 and 1 channels, each using its first nn x width floats.
            const int64_t cout = s.outch, step = sgemm_pack1_wstep(v);
            if (cout <= 0) return true;
            if (E != 4 || step <= 0 || step > INT32_MAX) return false;
            const uint64_t nn = mul(uint64_t(s.nc), maxk);
            const uint64_t widest = mul(nn, cout >= 8 ? 32 : cout >= 4 ? 16 : 4);
            const uint64_t last = mul(nn, cout % 4 ? 4 : cout % 8 ? 16 : 32);
            const uint64_t blocks = uint64_t(sgemm_pack1_tile_count(int32_t(cout)));
            if (blocks > 1 && mul(uint64_t(step), E) < widest) return false;
            return add(mul(blocks - 1, uint64_t(step), E), last) <= avail;
        }
        case kPlain1x1:
            return mul(uint64_t(s.outch), uint64_t(s.inch), 4) <= avail;
        case kNoLayout:
            break;
    }
    return false;
}

bool float_record(const Tensor* t) { return t->dtype == kFloat32; }

// The record's fused activation over an image view, as the dense engine applies it after the bias.
void apply_record_activation(const Tensor* Y, uint8_t act) {
    if (!act) return;
    const uint64_t cstep = aligned_cstep(Y->shape.dims[3], Y->shape.dims[2], Y->elem_size);
    const int64_t n = int64_t(Y->shape.dims[2]) * Y->shape.dims[3] * Y->pack;
    for (uint32_t p = 0; p < Y->shape.dims[1]; ++p)
        finish_plane(
            reinterpret_cast<float*>(channel_ptr(Y->data, int32_t(p), cstep, Y->elem_size)), n,
            nullptr, 0, act);
}

}  // namespace

const PackRoute* pack_conv_routes(size_t* count) {
    *count = kPackRouteCount;
    return kRoutes;
}

const PackRoute& pack_conv_route(PackRouteId id) { return kRoutes[id < kPackRouteCount ? id : 0]; }

bool pack_conv_t43(int32_t v) { return winograd43_extent(v); }

PackRouteId pack_conv_choose(const PackConvShape& s) {
    const bool d1 = s.dh == 1 && s.dw == 1;
    const bool s1 = s.sh == 1 && s.sw == 1, s2 = s.sh == 2 && s.sw == 2;
    const bool k1 = s.kh == 1 && s.kw == 1, k3 = s.kh == 3 && s.kw == 3,
               k5 = s.kh == 5 && s.kw == 5;
    const int32_t size = int32_t(int64_t(s.h) * s.w);
    if (s.in_pack == 4 && s.out_pack == 4) {
        if (k1 && d1 && s1) return kPack4K1S1Sgemm;
        if (k1 && d1 && s2) return kPack4K1S2Sgemm;
        if (k3 && d1 && s1)
            return pack_conv_t43(s.w) && pack_conv_t43(s.h) ? kPack4K3S1Winograd43
                                                            : kPack4K3S1Winograd63;
        if (k3 && d1 && s2)
            return band_holds(kB3, size, s.inch, s.outch) ? kPack4K3S2Sgemm : kPack4K3S2;
        if (k5 && d1 && s1)
            return band_holds(kB5a, size, s.inch, s.outch) ? kPack4K5S1Sgemm : kPack4K5S1;
        if (k5 && d1 && s2)
            return band_holds(kB5b, size, s.inch, s.outch) ? kPack4K5S2Sgemm : kPack4K5S2;
        bool f;
        if (!d1)
            f = (s.dh > 1 || s.dw > 1) && s.inch > 15 && s.outch > 15;
        else if (s1)
            f = s.inch > 11 && s.outch > 11;
        else
            f = (s.sh > 1 || s.sw > 1) && s.inch > 15 && s.outch > 15;
        return f ? kPack4Im2colSgemm : kPack4General;
    }
    if (s.in_pack == 4 && s.out_pack == 1) {
        if (k1 && d1 && s1) return kPack4to1K1S1Sgemm;
        if (k1 && d1 && s2) return kPack4to1K1S2Sgemm;
        if (k3 && d1 && s1) return kPack4to1K3S1Winograd63;
        return kPack4to1General;
    }
    if (s.out_pack == 4) {
        if (k3 && d1 && s1) return kPack1to4K3S1;
        if (k3 && d1 && s2) return kPack1to4K3S2;
        if (s.kh == 7 && s.kw == 7 && d1 && s2) return kPack1to4K7S2;
        if (k1 && d1 && s1) return kPack1to4K1S1;
        if (k1 && d1 && s2) return kPack1to4K1S2;
        return kPack1to4General;
    }
    if (k1 && d1 && s1) return s.inch > 63 && s.outch > 63 ? kPack1K1S1Sgemm : kPack1K1S1;
    if (k1 && d1 && s2) return kPack1K1S2Sgemm;
    if (k3 && d1 && s1)
        return s.inch > 15 && s.outch > 15 && s.w <= 120 && s.h <= 120 ? kPack1K3S1Winograd63
                                                                       : kPack1K3S1;
    if (k3 && d1 && s2) return s.outh > 7 && s.outw > 7 ? kPack1K3S2 : kPack1K3S2Sgemm;
    return kPack1General;
}

PackConvShape pack_conv_shape(const ShapeBlock& x, int32_t x_pack, const ShapeBlock& y,
                              int32_t y_pack, const ConvAttr& a) {
    PackConvShape s{};
    const int32_t g = a.group ? int32_t(a.group) : 1;
    s.in_pack = x_pack;
    s.out_pack = y_pack;
    s.nc = int32_t(x.dims[1]) / g;
    s.inch = s.nc * x_pack;
    s.outch = int32_t(y.dims[1]) / g * y_pack;
    s.kh = int32_t(a.kernel_shape[0]);
    s.kw = int32_t(a.kernel_shape[1]);
    s.sh = int32_t(a.strides[0]);
    s.sw = int32_t(a.strides[1]);
    s.dh = int32_t(a.dilations[0]);
    s.dw = int32_t(a.dilations[1]);
    s.h = int32_t(int64_t(x.dims[2]) + a.pads[0] + a.pads[2]);
    s.w = int32_t(int64_t(x.dims[3]) + a.pads[1] + a.pads[3]);
    const int64_t eh = int64_t(s.kh - 1) * s.dh + 1, ew = int64_t(s.kw - 1) * s.dw + 1;
    s.outh = s.sh > 0 ? int32_t((s.h - eh) / s.sh + 1) : 0;
    s.outw = s.sw > 0 ? int32_t((s.w - ew) / s.sw + 1) : 0;
    return s;
}

uint64_t pack_conv_workspace_bytes(const PackConvShape& s, PackRouteId id) {
    const uint64_t es = uint64_t(4) * uint64_t(s.in_pack);
    const uint64_t image = mul(uint64_t(s.w) * uint64_t(s.h), uint64_t(s.nc), es);
    const PackRoute& r = pack_conv_route(id);
    return add(mul(image, 4), r.scratch ? r.scratch(s) : 0);
}

void pack_conv_weight_dims(const PackConvShape& s, PackRouteId id, uint32_t dims[3]) {
    const uint32_t G_in = uint32_t(s.nc), G_out = uint32_t(s.outch) / 4;
    const uint32_t maxk = id == kPack4K3S2Sgemm || id == kPack4K3S2 ? 9u : uint32_t(s.kh * s.kw);
    switch (pack_conv_route(id).layout) {
        case kSgemmBlocks:
            dims[0] = G_out / 2 + G_out % 2;
            dims[1] = G_in;
            dims[2] = 32 * maxk;
            return;
        case kTapBlocks:
        case kDenseTaps:
            dims[0] = G_out;
            dims[1] = G_in;
            dims[2] = 16 * maxk;
            return;
        case kBlocks4to1:
            dims[0] = uint32_t(pack4to1_block_count(s.outch));
            dims[1] = G_in;
            dims[2] = 32;
            return;
        case kWinograd63:
        case kWinograd43:
            // Rows as long as the widest block: a pair of output groups, or the lone one.
            dims[0] = (G_out + 1) / 2;
            dims[1] = pack_conv_route(id).layout == kWinograd63 ? 64 : 36;
            dims[2] = (G_out >= 2 ? 32 : 16) * G_in;
            return;
        case kWinograd63To1:
            // Per input channel (pack 4 or 1) as many floats as the widest output block.
            dims[0] = uint32_t(pack4to1_block_count(s.outch));
            dims[1] = 64;
            dims[2] = (s.outch >= 8 ? 8 : s.outch >= 4 ? 4 : 1) * uint32_t(s.inch);
            return;
        case kPlain1x1:
            dims[0] = uint32_t(s.outch);
            dims[1] = uint32_t(s.inch);
            dims[2] = 1;
            return;
        case kTaps1to4:
            dims[0] = G_out;
            dims[1] = uint32_t(s.inch);
            dims[2] = 4 * maxk;
            return;
        case kTaps4to1:
            dims[0] = uint32_t(s.outch);
            dims[1] = G_in;
            dims[2] = 4 * maxk;
            return;
        case kRows1to4:
            dims[0] = 4 * G_out;
            dims[1] = uint32_t(s.inch);
            dims[2] = 1;
            return;
        case kPlainTaps:
            dims[0] = uint32_t(s.outch);
            dims[1] = uint32_t(s.inch);
            dims[2] = maxk;
            return;
        case kBlocks8K3S2:
            dims[0] = uint32_t(s.outch) / 8 + uint32_t(s.outch) % 8;
            dims[1] = uint32_t(s.inch);
            dims[2] = 72;
            return;
        case kPack1Blocks:
            dims[0] = uint32_t(sgemm_pack1_tile_count(s.outch));
            dims[1] = uint32_t(s.nc);
            dims[2] = 8 * maxk;
            return;
        case kPack1Blocks1x1:
            // The group view of the rank-5 weight [group, 1, d0, d1, d2].
            dims[0] = uint32_t(sgemm_pack1_tile_count(s.outch));
            dims[1] = uint32_t(s.nc / 4 + s.nc % 4);
            dims[2] = 32;
            return;
        case kNoLayout:
            break;
    }
    dims[0] = dims[1] = dims[2] = 0;
}

uint64_t shrink_pack4_s2(const Tensor* padded, int32_t outh, int32_t outw, uint8_t* scratch,
                         Tensor* shrunk) {
    const int32_t nc = int32_t(padded->shape.dims[1]), W = int32_t(padded->shape.dims[3]);
    const int32_t es = padded->elem_size;
    std::memset(shrunk, 0, sizeof(*shrunk));
    shrunk->dtype = padded->dtype;
    shrunk->shape.rank = 4;
    shrunk->shape.dims[0] = 1;
    shrunk->shape.dims[1] = uint32_t(nc);
    shrunk->shape.dims[2] = uint32_t(outh);
    shrunk->shape.dims[3] = uint32_t(outw);
    shrunk->pack = 4;
    shrunk->elem_size = 16;
    shrunk->aligned = 1;
    shrunk->data = scratch;
    const uint64_t step = aligned_cstep(uint64_t(outw), uint64_t(outh), 16);
    const uint64_t pstep = aligned_cstep(padded->shape.dims[3], padded->shape.dims[2], es);
    for (int32_t q = 0; q < nc; ++q) {
        const float* src = reinterpret_cast<const float*>(channel_ptr(padded->data, q, pstep, es));
        float* dst = reinterpret_cast<float*>(channel_ptr(scratch, q, step, 16));
        for (int32_t i = 0; i < outh; ++i) {
            const float* row = src + int64_t(2 * i) * W * 4;
            for (int32_t j = 0; j < outw; ++j) vst1q_f32(dst + j * 4, vld1q_f32(row + j * 8));
            dst += int64_t(outw) * 4;
        }
    }
    return 16 * uint64_t(nc) * step;
}

int convolution_forward(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                        Tensor* workspace, const ConvAttr* a) {
    Tensor padded = *X;
    padded.data = workspace->data;
    copy_make_border(X, &padded, int32_t(a->pads[0]), int32_t(a->pads[2]), int32_t(a->pads[1]),
                     int32_t(a->pads[3]), kBorderConstant, 0.0f);
    const PackConvShape s = pack_conv_shape(X->shape, X->pack, Y->shape, Y->pack, *a);
    PackConvShape g = s;
    // The group views carry one group already.
    g.nc = int32_t(X->shape.dims[1]);
    g.inch = g.nc * X->pack;
    g.outch = int32_t(Y->shape.dims[1]) * Y->pack;
    const PackRouteId id = pack_conv_choose(g);
    const PackRoute& r = pack_conv_route(id);
    if (!r.run) return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    const uint64_t image =
        uint64_t(4) * uint64_t(g.w) * uint64_t(g.h) * uint64_t(g.nc) * uint64_t(X->elem_size);
    const uint64_t have = workspace->shape.dims[0];
    PackConvCall call{&padded,
                      Y,
                      W,
                      B,
                      static_cast<uint8_t*>(workspace->data) + image,
                      have > image ? have - image : 0,
                      &g};
    r.run(call);
    apply_record_activation(Y, a->gemm_activation);
    return 0;
}

int conv_arm_ncnn(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y, Tensor* workspace,
                  const ConvAttr* a, uint64_t y_bytes) {
    if (!X || !W || !Y || !a || !X->data || !Y->data) {
        ZV_ERROR("Conv: missing input, weight or output");
        return ZVELA_BAD_ARGUMENT;
    }
    if (X->shape.rank != 4 || Y->shape.rank != 4) {
        ZV_ERROR(
            "Conv: channel-aligned input of rank {}, output of rank {}; the channel-packed "
            "engine computes rank-4 tensors",
            X->shape.rank, Y->shape.rank);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const bool packs_ok = (X->pack == 1 || X->pack == 4) && (Y->pack == 1 || Y->pack == 4);
    if (!float_record(X) || !float_record(Y) || !packs_ok || X->elem_size != 4 * X->pack ||
        Y->elem_size != 4 * Y->pack || Y->aligned != 1) {
        ZV_ERROR(
            "Conv: channel-packed input {} pack {} (element size {}), output {} pack {} "
            "(element size {}, channel-aligned {}): not a float pairing of packs 1 and 4",
            dtype_name(X->dtype), X->pack, X->elem_size, dtype_name(Y->dtype), Y->pack,
            Y->elem_size, Y->aligned);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (a->strides[0] == 0 || a->strides[1] == 0 || a->kernel_shape[0] == 0 ||
        a->kernel_shape[1] == 0 || a->dilations[0] == 0 || a->dilations[1] == 0 || a->group == 0) {
        ZV_ERROR(
            "Conv: stride {}x{}, kernel {}x{}, dilation {}x{}, group {}: zero is not a "
            "convolution",
            a->strides[0], a->strides[1], a->kernel_shape[0], a->kernel_shape[1], a->dilations[0],
            a->dilations[1], a->group);
        return ZVELA_BAD_ARGUMENT;
    }
    // Output size in 64 bits: a pad, kernel or dilation of the record cannot wrap it.
    const int64_t ph = int64_t(X->shape.dims[2]) + a->pads[0] + a->pads[2];
    const int64_t pw = int64_t(X->shape.dims[3]) + a->pads[1] + a->pads[3];
    const int64_t eh = (int64_t(a->kernel_shape[0]) - 1) * a->dilations[0] + 1;
    const int64_t ew = (int64_t(a->kernel_shape[1]) - 1) * a->dilations[1] + 1;
    if (ph > INT32_MAX / 4 || pw > INT32_MAX / 4 || ph * pw > INT32_MAX / 4) {
        ZV_ERROR("Conv: padded input {}x{} out of range", ph, pw);
        return ZVELA_BAD_ARGUMENT;
    }
    if (ph < eh || pw < ew) {
        ZV_ERROR("Conv: padded input {}x{} smaller than the kernel extent {}x{}", ph, pw, eh, ew);
        return ZVELA_OUTPUT_SIZE_NOT_POSITIVE;
    }
    const uint32_t outh = uint32_t((ph - eh) / a->strides[0] + 1);
    const uint32_t outw = uint32_t((pw - ew) / a->strides[1] + 1);
    const uint32_t N = X->shape.dims[0];
    const uint64_t y_es = Y->elem_size, x_es = X->elem_size;
    const uint64_t y_need =
        mul(uint64_t(N), Y->shape.dims[1], aligned_cstep(outw, outh, y_es), y_es);
    const uint64_t y_have = y_bytes ? y_bytes : tensor_span_bytes(Y);
    if (y_need > y_have) {
        ZV_ERROR("Conv: output of {} bytes for a {}x{} result that needs {}", y_have, outh, outw,
                 y_need);
        return ZVELA_SHAPE_DISAGREES;
    }
    const uint64_t x_cstep = aligned_cstep(X->shape.dims[3], X->shape.dims[2], x_es);
    if (mul(uint64_t(N), X->shape.dims[1], x_cstep, x_es) > tensor_span_bytes(X)) {
        ZV_ERROR("Conv: input storage shorter than its shape");
        return ZVELA_SHAPE_DISAGREES;
    }
    // The engine gives Y the size it computes.
    Y->shape.dims[2] = outh;
    Y->shape.dims[3] = outw;
    if (N == 0) return 0;

    const uint32_t group = a->group;
    const bool depthwise = group != 1 && uint64_t(group) == uint64_t(X->shape.dims[1]) * X->pack &&
                           uint64_t(group) == uint64_t(Y->shape.dims[1]) * Y->pack;
    if (depthwise) {
        const int st = dw_pack_check(X, W, B, Y, workspace, a);
        if (st) return st;
        int status = 0;
        for (uint32_t n = 0; n < N; ++n) {
            Tensor xv = *X, yv = *Y;
            xv.shape.dims[0] = yv.shape.dims[0] = 1;
            xv.data =
                static_cast<uint8_t*>(X->data) + uint64_t(n) * X->shape.dims[1] * x_cstep * x_es;
            yv.data = static_cast<uint8_t*>(Y->data) +
                      uint64_t(n) * Y->shape.dims[1] * aligned_cstep(outw, outh, y_es) * y_es;
            status = convolution_depthwise_forward(&xv, W, B, &yv, workspace, a);
            apply_record_activation(&yv, a->gemm_activation);
        }
        return status;
    }
    if (a->dilations[0] != 1 || a->dilations[1] != 1) {
        ZV_ERROR("Conv: dilated convolution {}x{} on channel-packed tensors is not supported",
                 a->dilations[0], a->dilations[1]);
        return conv_dilated_unsupported(X, W, B, Y, workspace, a);
    }
    if (W->shape.dims[0] != group) {
        ZV_ERROR("Conv: weight leads with {} where the record has {} groups", W->shape.dims[0],
                 group);
        return ZVELA_BAD_ARGUMENT;
    }
    if (W->shape.rank != 4 && W->shape.rank != 5) {
        ZV_ERROR("Conv: channel-packed weight of rank {}; it must be rank 4 or 5", W->shape.rank);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (W->shape.rank == 5 && W->shape.dims[1] != 1) {
        ZV_ERROR("Conv: rank-5 weight with {} in its second place; group blocks are [1, C, H, W]",
                 W->shape.dims[1]);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (!float_record(W) || W->elem_size != 4 || !W->data) {
        ZV_ERROR("Conv: channel-packed weight must be float32 data of element size 4");
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    if (X->shape.dims[1] % group != 0 || Y->shape.dims[1] % group != 0) {
        ZV_ERROR("Conv: {} input and {} output channel packs do not split into {} groups",
                 X->shape.dims[1], Y->shape.dims[1], group);
        return ZVELA_GROUP_MISMATCH;
    }

    // One group's route, weight, bias and workspace: every group has the same shapes.
    const PackConvShape s = pack_conv_shape(X->shape, X->pack, Y->shape, Y->pack, *a);
    const PackRouteId id = pack_conv_choose(s);
    const PackRoute& route = pack_conv_route(id);
    if (!route.run) {
        ZV_ERROR(
            "Conv: channel-packed route {} (pack {} -> {}, {}x{} stride {}x{}) is not in "
            "this build",
            route.name, X->pack, Y->pack, s.kh, s.kw, s.sh, s.sw);
        return ZVELA_UNSUPPORTED_KEY_OR_TYPE;
    }
    const ShapeBlock& wd = W->shape;
    Tensor wv = *W;
    uint64_t group_bytes;
    if (wd.rank == 4) {
        wv.shape.rank = 3;
        for (int i = 0; i < 3; ++i) wv.shape.dims[i] = wd.dims[i + 1];
        group_bytes = mul(wd.dims[1], wd.dims[2], wd.dims[3], W->elem_size);
    } else {
        wv.shape.rank = 4;
        for (int i = 0; i < 4; ++i) wv.shape.dims[i] = wd.dims[i + 1];
        group_bytes = mul(wd.dims[2], align_size(mul(wd.dims[3], wd.dims[4], W->elem_size), 16));
    }
    if (mul(group_bytes, group) > tensor_span_bytes(W) || !weight_fits(s, id, &wv, group_bytes)) {
        ZV_ERROR(
            "Conv: weight [{}, {}, {}, {}, {}] (rank {}) does not hold what {} reads for "
            "{} -> {} channels",
            wd.dims[0], wd.dims[1], wd.dims[2], wd.dims[3], wd.dims[4], wd.rank, route.name, s.inch,
            s.outch);
        return ZVELA_SHAPE_DISAGREES;
    }
    if (B) {
        if (B->shape.dims[0] / group != uint32_t(s.outch)) {
            ZV_FATAL("Conv: bias of {} values for {} groups of {} output channels",
                     B->shape.dims[0], group, s.outch);
            return ZVELA_SHAPE_DISAGREES;
        }
        if (B->data && (!float_record(B) ||
                        tensor_span_bytes(B) < mul(uint64_t(group), uint64_t(s.outch), 4))) {
            ZV_ERROR("Conv: bias is not {} float32 values", uint64_t(group) * s.outch);
            return ZVELA_SHAPE_DISAGREES;
        }
    }
    const uint64_t need = pack_conv_workspace_bytes(s, id);
    const uint64_t have =
        workspace && workspace->data && workspace->shape.rank >= 1 ? workspace->shape.dims[0] : 0;
    if (need > have) {
        SPDLOG_CRITICAL("Conv: the workspace holds {} bytes, route {} needs {}", have, route.name,
                        need);
        return ZVELA_BAD_ARGUMENT;
    }

    const uint32_t xg = X->shape.dims[1] / group, yg = Y->shape.dims[1] / group;
    const uint64_t y_cstep = aligned_cstep(outw, outh, y_es);
    int status = 0;
    for (uint32_t n = 0; n < N; ++n) {
        for (uint32_t g = 0; g < group; ++g) {
            Tensor xv = *X;
            xv.shape.dims[0] = 1;
            xv.shape.dims[1] = xg;
            xv.data = static_cast<uint8_t*>(X->data) +
                      (uint64_t(n) * X->shape.dims[1] + uint64_t(g) * xg) * x_cstep * x_es;
            Tensor yv = *Y;
            yv.shape.dims[0] = 1;
            yv.shape.dims[1] = yg;
            yv.data = static_cast<uint8_t*>(Y->data) +
                      (uint64_t(n) * Y->shape.dims[1] + uint64_t(g) * yg) * y_cstep * y_es;
            Tensor wg = wv;
            wg.data = static_cast<uint8_t*>(W->data) + uint64_t(g) * group_bytes;
            Tensor bg;
            const Tensor* bp = nullptr;
            if (B) {
                bg = *B;
                bg.shape.dims[0] = B->shape.dims[0] / group;
                if (B->data) bg.data = static_cast<uint8_t*>(B->data) + uint64_t(g) * s.outch * 4;
                bp = &bg;
            }
            status |= convolution_forward(&xv, &wg, bp, &yv, workspace, a);
        }
    }
    return status;
}

}  // namespace zvela
