/*
 * Turns one image of int32 accumulator sums into int8 output: it adds the bias, scales, saturates,
 * optionally clamps at 0, and writes the lanes in the output's packing. The entry point gathers
 * pointers, plane steps and the scale parameter into one StageArgs, then picks a route from the
 * accumulator pack, the activation code and, in one case, the output's pack. The rounding kind and
 * the clamp become template arguments before the route starts, so its inner loop does not test
 * them. The routes share the bias helpers and the element forms from the header, and differ in how
 * lanes map to planes.
 */
#include "ops/arm/kernel_ncnn/conv_int8/requantize_int8.h"

#include <algorithm>

#include "channel_layout.h"

namespace zvela {

namespace {

struct StageArgs {
    const uint8_t* acc;
    uint64_t acc_step;  // bytes from one accumulator plane to the next
    int8_t* y;
    uint64_t plane;  // positions per plane (H x W)
    RequantBias bias;
    RequantParam p;
};

// Eight bias lanes for channels c .. c + 7.
ZV_INLINE void bias_lanes(const RequantBias& b, uint32_t c, int32x4_t& lo, int32x4_t& hi) {
    // With a count of 0 the data pointer may be null, so it must not be read. The last branch
    // loads eight values from c on, so a per-channel bias must reach at least c + 8.
    if (b.count == 0) {
        lo = hi = vdupq_n_s32(0);
    } else if (b.count == 1) {
        lo = hi = vdupq_n_s32(b.data[0]);
    } else {
        lo = vld1q_s32(b.data + c);
        hi = vld1q_s32(b.data + c + 4);
    }
}

// The same choice for one group of four channels; the per-channel load needs values c to c + 3.
ZV_INLINE int32x4_t bias_four(const RequantBias& b, uint32_t c) {
    if (b.count == 0) return vdupq_n_s32(0);
    if (b.count == 1) return vdupq_n_s32(b.data[0]);
    return vld1q_s32(b.data + c);
}

ZV_INLINE int32_t bias_one(const RequantBias& b, uint32_t c) {
    return b.count == 0 ? 0 : b.data[b.count == 1 ? 0 : c];
}

template <bool Relu>
ZV_INLINE int8x8_t clamp(int8x8_t v) {
    // Clamping after the narrowing loses nothing, as 0 lies inside the int8 range: a scaled -300
    // saturates to -128 and then becomes 0.
    if constexpr (Relu) return vmax_s8(v, vdup_n_s8(0));
    return v;
}

// Each route is kept out of line, one symbol per kind for the device-cycle model.

// Pack 8 in, pack 8 out: plane q to plane q.
template <int32_t Kind, bool Relu>
__attribute__((noinline)) void stage_pack8(const StageArgs& args, uint32_t groups,
                                           uint64_t y_step) {
    const StageArgs a = args;  // a local copy: the int8 stores cannot alias it
    for (uint32_t q = 0; q < groups; ++q) {
        const int32_t* in = reinterpret_cast<const int32_t*>(a.acc + q * a.acc_step);
        int8_t* out = a.y + q * y_step;
        int32x4_t b0, b1;
        bias_lanes(a.bias, 8 * q, b0, b1);
        // Each position takes eight int32 sums (32 bytes) and gives eight int8 lanes.
        for (uint64_t i = 0; i < a.plane; ++i, in += 8, out += 8) {
            // The vector add wraps on overflow; saturation only begins in the requantising step.
            const int32x4_t lo = vaddq_s32(vld1q_s32(in), b0);
            const int32x4_t hi = vaddq_s32(vld1q_s32(in + 4), b1);
            vst1_s8(out, clamp<Relu>(requant_vec<Kind>(a.p, lo, hi)));
        }
    }
}

// Pack 4 in, pack 8 out: groups 2q and 2q + 1 become the low and high lanes of plane q.
template <int32_t Kind, bool Relu>
__attribute__((noinline)) void stage_pack4_to8(const StageArgs& args, uint32_t planes,
                                               uint64_t y_step) {
    const StageArgs a = args;  // a local copy: the int8 stores cannot alias it
    for (uint32_t q = 0; q < planes; ++q) {
        // Plane q = 1 reads groups 2 and 3, which hold channels 8-15, matching the bias lanes
        // loaded from 8 * q.
        const int32_t* in0 = reinterpret_cast<const int32_t*>(a.acc + 2 * q * a.acc_step);
        const int32_t* in1 = reinterpret_cast<const int32_t*>(a.acc + (2 * q + 1) * a.acc_step);
        int8_t* out = a.y + q * y_step;
        int32x4_t b0, b1;
        bias_lanes(a.bias, 8 * q, b0, b1);
        for (uint64_t i = 0; i < a.plane; ++i, in0 += 4, in1 += 4, out += 8) {
            const int32x4_t lo = vaddq_s32(vld1q_s32(in0), b0);
            const int32x4_t hi = vaddq_s32(vld1q_s32(in1), b1);
            vst1_s8(out, clamp<Relu>(requant_vec<Kind>(a.p, lo, hi)));
        }
    }
}

// Pack 4 in, pack 1 out: lane l of group g goes to plane 4g + l.
template <int32_t Kind, bool Relu>
__attribute__((noinline)) void stage_pack4_to1(const StageArgs& args, uint32_t groups,
                                               uint64_t y_step) {
    const StageArgs a = args;  // a local copy: the int8 stores cannot alias it
    for (uint32_t g = 0; g < groups; ++g) {
        const int32_t* in = reinterpret_cast<const int32_t*>(a.acc + g * a.acc_step);
        // Group g = 2 writes planes 8-11, so the output must hold four planes for each group.
        int8_t* o0 = a.y + (4 * uint64_t{g}) * y_step;
        int8_t* o1 = o0 + y_step;
        int8_t* o2 = o1 + y_step;
        int8_t* o3 = o2 + y_step;
        const int32x4_t b = bias_four(a.bias, 4 * g);
        for (uint64_t i = 0; i < a.plane; ++i, in += 4) {
            const int32x4_t v = vaddq_s32(vld1q_s32(in), b);
            // The element form narrows two vectors at once; v is passed twice to fill both halves,
            // and only lanes 0-3 are read.
            const int8x8_t r = clamp<Relu>(requant_vec<Kind>(a.p, v, v));
            o0[i] = vget_lane_s8(r, 0);
            o1[i] = vget_lane_s8(r, 1);
            o2[i] = vget_lane_s8(r, 2);
            o3[i] = vget_lane_s8(r, 3);
        }
    }
}

// Pack 1 in, pack 1 out.
template <int32_t Kind, bool Relu>
__attribute__((noinline)) void stage_pack1(const StageArgs& args, uint32_t planes,
                                           uint64_t y_step) {
    const StageArgs a = args;  // a local copy: the int8 stores cannot alias it
    for (uint32_t c = 0; c < planes; ++c) {
        const int32_t* in = reinterpret_cast<const int32_t*>(a.acc + c * a.acc_step);
        int8_t* out = a.y + c * y_step;
        const int32_t b = bias_one(a.bias, c);
        for (uint64_t i = 0; i < a.plane; ++i) {
            // Adding as unsigned wraps just like the vector routes, where a signed overflow would
            // be undefined behaviour.
            const int32_t v =
                static_cast<int32_t>(static_cast<uint32_t>(in[i]) + static_cast<uint32_t>(b));
            const int8_t r = requant_one<Kind>(a.p, v);
            out[i] = Relu && r < 0 ? int8_t{0} : r;
        }
    }
}

enum class Route { kPack8, kPack4To8, kPack4To1, kPack1, kNone };

// Only the step that fits the route's output is passed on: y8 for planes of 8-lane elements, y1
// for planes of single bytes. kNone writes nothing.
template <int32_t Kind, bool Relu>
void run_route(Route route, const StageArgs& a, uint32_t count, uint64_t y8, uint64_t y1) {
    switch (route) {
        case Route::kPack8:
            return stage_pack8<Kind, Relu>(a, count, y8);
        case Route::kPack4To8:
            return stage_pack4_to8<Kind, Relu>(a, count, y8);
        case Route::kPack4To1:
            return stage_pack4_to1<Kind, Relu>(a, count, y1);
        case Route::kPack1:
            return stage_pack1<Kind, Relu>(a, count, y1);
        case Route::kNone:
            return;
    }
}

}  // namespace

// A rank 0 tensor counts as one value; otherwise the last dimension is the count. The result
// points into the tensor's data, which must outlive it.
RequantBias requant_bias_of(const Tensor* bias) {
    if (!bias || !bias->data) return {nullptr, 0};
    const uint32_t n = bias->shape.rank == 0 ? 1 : bias->shape.dims[bias->shape.rank - 1];
    return {static_cast<const int32_t*>(bias->data), n};
}

int requantize_int8_arm_ncnn(const Tensor* acc, Tensor* y, const Tensor* bias, int32_t kind,
                             int32_t act) {
    const RequantBias b = requant_bias_of(bias);
    if (acc->shape.rank != 4) return 0;
    const uint32_t groups = acc->shape.dims[1];
    const uint64_t h = acc->shape.dims[2], w = acc->shape.dims[3];
    // A pack other than 8 or 4 is handled as 1. The sums are int32, so an element takes 4 * pack
    // bytes: 32, 16 or 4.
    const uint32_t pack = acc->pack == 8 || acc->pack == 4 ? acc->pack : 1;
    const uint64_t acc_bytes = 4u * pack;
    StageArgs a{static_cast<const uint8_t*>(acc->data),
                aligned_cstep(w, h, acc_bytes) * acc_bytes,
                static_cast<int8_t*>(y->data),
                h * w,
                b,
                requant_param(kind, acc->scale, y->scale)};
    // Both are steps in bytes: aligned_cstep counts elements, so the pack-8 step is multiplied by
    // 8, while a pack-1 element is already one byte.
    const uint64_t y8 = aligned_cstep(w, h, 8) * 8, y1 = aligned_cstep(w, h, 1);

    Route route = Route::kPack1;
    uint32_t count = groups;
    // Act 2 turns the clamp on only in the 4-lane branch below; with pack 8 or 1 it leaves the
    // values unclamped.
    bool relu = act == kRequantActRelu;
    if (pack == 8) {
        route = Route::kPack8;
    } else if (pack == 4) {
        if (act == kRequantActReluPackFromY) {
            relu = true;
            if (y->pack == 8) {
                route = Route::kPack4To8;
                // Two 4-lane groups fill one output plane, and the smaller count bounds both
                // sides: 6 groups with 4 planes in y write 3 planes.
                count = std::min(y->shape.dims[1], groups / 2);
            } else if (y->pack == 1) {
                route = Route::kPack4To1;
            } else {
                route = Route::kNone;
            }
        } else if (groups % 2 == 0) {
            // An even number of groups makes the channel count a multiple of 8: 6 groups are 24
            // channels and fill 3 planes of pack 8, while 5 groups are 20 channels and go to 20
            // planes of pack 1. The pack recorded in y is not consulted here, so it must agree.
            route = Route::kPack4To8;
            count = groups / 2;
        } else {
            route = Route::kPack4To1;
        }
    }
    // Turns the run-time kind into a constant, so the choice of kind and clamp is made once per
    // call and not per position.
    with_requant_kind(kind, [&](auto k) {
        constexpr int32_t K = decltype(k)::value;
        if (relu)
            run_route<K, true>(route, a, count, y8, y1);
        else
            run_route<K, false>(route, a, count, y8, y1);
    });
    return 0;
}

}  // namespace zvela
