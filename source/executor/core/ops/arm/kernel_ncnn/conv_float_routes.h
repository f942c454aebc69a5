// The route table of the channel-packed float convolution: which kernel serves a convolution of
// one group, which weight layout the model must store for it and how much scratch it needs. The
// choice function is the one the dispatch runs; the model builder of the tests runs it on the
// model's recorded shapes to store the matching weight.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/conv/conv_attr.h"
#include "zvela_types.h"

namespace zvela {

// Weight layouts the routes read (per group, from a plain [Cout][Cin/g][kh][kw] weight):
//  kSgemmBlocks    pair blocks of 8 output channels (a lone block of 4 last), each
//                  [G_in][maxk][4 in lanes][2 groups][4 out lanes]
//  kTapBlocks      [G_out][G_in][maxk][4 in lanes][4 out lanes] (5x5 and 3x3 stride 2)
//  kDenseTaps      the same, read densely (general kernel)
//  kBlocks4to1     blocks of 8, one of 4, then single output channels, each [G_in][4 lanes][n]
//  kWinograd63/43, kWinograd63To1: the Winograd-domain weights of those kernels (the pack-1
//                  F(6,3) kernel reads the kWinograd63To1 blocks: per input channel, 8, 4 or 1
//                  floats)
//  kTaps1to4       [G_out][Cin][maxk][4 out lanes] (pack 1 -> 4 direct and general kernels)
//  kTaps4to1       [Cout][G_in][maxk][4 in lanes] (pack 4 -> 1 general kernel)
//  kPlainTaps      [Cout][Cin][maxk], the plain weight (pack 1 3x3 stride 1 and general kernels)
//  kBlocks8K3S2    channels of 8 output channels [Cin][9][8], then one [Cin][9] per remaining
//                  output channel (pack 1 3x3 stride 2)
//  kRows1to4       [4 G_out][Cin], one row per single output channel (1x1 pack 1 -> 4)
//  kPack1Blocks    blocks of 8, one of 4, then single output channels, each [inch][maxk][n]
//                  (pack-1 im2col sgemm: [group, blocks, inch, 8 maxk])
//  kPack1Blocks1x1 the same blocks of a 1x1 weight on rows of 32 floats (pack-1 1x1 sgemm:
//                  rank 5 [group, 1, blocks, inch / 4 + inch % 4, 32])
//  kPlain1x1       the dense [C_out][C_in] matrix (pack 1, 1x1 stride 1 below the sgemm sizes)
enum PackWeightLayout : uint8_t {
    kNoLayout,
    kSgemmBlocks,
    kTapBlocks,
    kDenseTaps,
    kBlocks4to1,
    kWinograd63,
    kWinograd43,
    kWinograd63To1,
    kTaps1to4,
    kTaps4to1,
    kPlainTaps,
    kBlocks8K3S2,
    kRows1to4,
    kPack1Blocks,     // pack-1 im2col sgemm blocks
    kPack1Blocks1x1,  // pack-1 1x1 sgemm blocks, rank 5
    kPlain1x1,        // pack-1 1x1 direct: the dense matrix
};

// The shape of one group's convolution as the dispatch sees it.
struct PackConvShape {
    int32_t in_pack, out_pack;
    int32_t nc;           // stored input channels (packs) of the group
    int32_t inch, outch;  // scalar channels of the group
    int32_t h, w;         // padded input extents
    int32_t outh, outw;
    int32_t kh, kw, sh, sw, dh, dw;
};

// Everything a route's runner gets.
struct PackConvCall {
    const Tensor* in;        // bordered image of the group
    const Tensor* out;       // output group view
    const Tensor* weight;    // weight group view
    const Tensor* bias;      // null without bias
    uint8_t* scratch;        // kernel scratch in the workspace
    uint64_t scratch_bytes;  // from `scratch` to the end of the workspace
    const PackConvShape* shape;
};

using PackRouteRun = void (*)(const PackConvCall&);
using PackRouteScratch = uint64_t (*)(const PackConvShape&);

enum PackRouteId : uint8_t {
#define ZV_PACK_ROUTE(id, name, ip, op, layout, run, scratch, serves) id,
#include "ops/arm/kernel_ncnn/conv_float_routes.def"
#undef ZV_PACK_ROUTE
    kPackRouteCount
};

struct PackRoute {
    PackRouteId id;
    const char* name;
    int32_t in_pack, out_pack;
    PackWeightLayout layout;
    PackRouteRun run;          // null: not in this build
    PackRouteScratch scratch;  // null: no scratch beyond the bordered image
    const char* serves;
};

const PackRoute* pack_conv_routes(size_t* count);
const PackRoute& pack_conv_route(PackRouteId id);

// The T43 set of padded extents that pick Winograd F(4,3) over F(6,3).
bool pack_conv_t43(int32_t v);

// The route of one group's convolution. Only the element packs, kernel, strides, dilations,
// channel counts and padded sizes decide.
PackRouteId pack_conv_choose(const PackConvShape& s);

// The shape of one group from the node's recorded shapes: X [N, C, H, W] and Y [N, Cout, ., .]
// in stored channels with their element packs, and the record.
PackConvShape pack_conv_shape(const ShapeBlock& x, int32_t x_pack, const ShapeBlock& y,
                              int32_t y_pack, const ConvAttr& a);

// Workspace bytes of one group: 4 x the dense bordered image, then the route's scratch.
uint64_t pack_conv_workspace_bytes(const PackConvShape& s, PackRouteId id);

// Weight bytes a group view must hold for the route, with its extents laid out as the packers
// of the tests lay them (rank-3 view [d1, d2, d3]).
void pack_conv_weight_dims(const PackConvShape& s, PackRouteId id, uint32_t dims[3]);

// The channel-packed engine: output size into Y, then image by image depthwise, the dilation
// refusal, or group by group the dispatch. `y_bytes` bounds Y's storage
// (0: Y's record as it stands). Answers 0, or a refusal with a log line: 10001, 10008, 10014,
// 10023, 10024, 10025.
int conv_arm_ncnn(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y, Tensor* workspace,
                  const ConvAttr* a, uint64_t y_bytes = 0);

// One image of one group: border into the workspace, then the chosen route. The shape, route
// and workspace have been checked by conv_arm_ncnn.
int convolution_forward(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                        Tensor* workspace, const ConvAttr* a);

// The every-second-pixel image of a 1x1 stride-2 convolution at `scratch`: dims [1, nc, outh,
// outw], element pack 4; answers the bytes it occupies.
uint64_t shrink_pack4_s2(const Tensor* padded, int32_t outh, int32_t outw, uint8_t* scratch,
                         Tensor* shrunk);

}  // namespace zvela
