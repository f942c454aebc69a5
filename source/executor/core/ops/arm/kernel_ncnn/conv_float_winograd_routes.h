// The Winograd routes of the channel-packed float engine: each route's runner and scratch need,
// from the Winograd family's kernels.
#pragma once

#include "ops/arm/kernel_ncnn/conv_float_routes.h"
#include "ops/arm/kernel_ncnn/conv_winograd_pack4.h"

namespace zvela {
namespace winograd_route {

// The output view is the engine's own copy for this group; the kernels write through it.
inline void run63(const PackConvCall& c) {
    conv_pack4_k3s1_winograd63(c.in, const_cast<Tensor*>(c.out), c.weight, c.bias, c.scratch,
                               c.scratch_bytes);
}
inline void run43(const PackConvCall& c) {
    conv_pack4_k3s1_winograd43(c.in, const_cast<Tensor*>(c.out), c.weight, c.bias, c.scratch,
                               c.scratch_bytes);
}
inline void run63to1(const PackConvCall& c) {
    conv_pack4to1_k3s1_winograd63(c.in, const_cast<Tensor*>(c.out), c.weight, c.bias, c.scratch,
                                  c.scratch_bytes);
}
inline void run63pack1(const PackConvCall& c) {
    conv_pack1_k3s1_winograd63(c.in, const_cast<Tensor*>(c.out), c.weight, c.bias, c.scratch,
                               c.scratch_bytes);
}
inline uint64_t scratch63(const PackConvShape& s) {
    return conv_pack4_k3s1_winograd63_scratch(s.nc, s.outch / 4, s.outh, s.outw);
}
inline uint64_t scratch43(const PackConvShape& s) {
    return conv_pack4_k3s1_winograd43_scratch(s.nc, s.outch / 4, s.outh, s.outw);
}
inline uint64_t scratch63to1(const PackConvShape& s) {
    return conv_pack4to1_k3s1_winograd63_scratch(s.nc, s.outch, s.outh, s.outw);
}

inline uint64_t scratch63pack1(const PackConvShape& s) {
    return conv_pack1_k3s1_winograd63_scratch(s.nc, s.outch, s.outh, s.outw);
}

}  // namespace winograd_route
}  // namespace zvela

#define ZV_WINOGRAD63_RUN winograd_route::run63
#define ZV_WINOGRAD43_RUN winograd_route::run43
#define ZV_WINOGRAD63TO1_RUN winograd_route::run63to1
#define ZV_WINOGRAD63PACK1_RUN winograd_route::run63pack1
