// Element functors applied to two dense tensors under numpy-style broadcasting.
#pragma once

#include <cstdint>

#include "ops/arm/neon.h"
#include "zvela_types.h"

namespace zvela {

using BinaryF32 = float (*)(float, float);
using BinaryF32x4 = float32x4_t (*)(float32x4_t, float32x4_t);
using BinaryI8 = int (*)(int8_t, int8_t);

// Operand a is always the functor's first argument. A null four-lane functor selects the generic
// loop. The output holds the product of the broadcast extents; nothing is written when one is 0.
int broadcast_binary_f32(const float* a, const ShapeBlock* as, const float* b, const ShapeBlock* bs,
                         float* out, BinaryF32 f, BinaryF32x4 f4);
int broadcast_binary_i8(const int8_t* a, const ShapeBlock* as, const int8_t* b,
                        const ShapeBlock* bs, int8_t* out, BinaryI8 f);

void broadcast_row_splat_f32(const float* a, const float* b, float* out, const ShapeBlock* as,
                             const ShapeBlock* bs, int n, bool a_splatted, BinaryF32x4 f4);
void broadcast_split_axis_f32(const float* a, const float* b, float* out, const ShapeBlock* as,
                              const ShapeBlock* bs, int p, int q, bool a_repeats, BinaryF32 f);

// Aligned axis table of two shapes, shared by the engines and the kernels with their own loops.
struct BroadcastAxes {
    int rank = 0;
    int64_t a_ext[kMaxRank] = {}, b_ext[kMaxRank] = {}, o_ext[kMaxRank] = {};
    int64_t a_stride[kMaxRank] = {}, b_stride[kMaxRank] = {};
    int64_t total = 1;  // output element count

    BroadcastAxes(const ShapeBlock* as, const ShapeBlock* bs);
    bool a_adv(int k) const { return a_ext[k] != 1; }
    bool b_adv(int k) const { return b_ext[k] != 1; }
};

// Generic flat-index loop: out[i] = f(a[offset_a(i)], b[offset_b(i)]) in output order.
template <class T, class R, class F>
void broadcast_generic(const BroadcastAxes& ax, const T* a, const T* b, R* out, F f) {
    if (ax.total == 0) return;
    int64_t idx[kMaxRank] = {};
    int64_t ia = 0, ib = 0;
    for (int64_t i = 0; i < ax.total; ++i) {
        out[i] = static_cast<R>(f(a[ia], b[ib]));
        // Odometer step from the innermost axis keeps both offsets without divisions.
        for (int k = ax.rank - 1; k >= 0; --k) {
            if (++idx[k] < ax.o_ext[k]) {
                if (ax.a_adv(k)) ia += ax.a_stride[k];
                if (ax.b_adv(k)) ib += ax.b_stride[k];
                break;
            }
            if (ax.a_adv(k)) ia -= ax.a_stride[k] * (ax.o_ext[k] - 1);
            if (ax.b_adv(k)) ib -= ax.b_stride[k] * (ax.o_ext[k] - 1);
            idx[k] = 0;
        }
    }
}

// Row loop: the output split into rows along its innermost axes, merged while each operand keeps
// the same stepping (steps, or repeats one element), so a row is contiguous in the output and in
// each operand that steps. Calls row(a_offset, b_offset, out_offset, length, a_steps, b_steps)
// per row in output order; the outer axes advance by an odometer, without divisions.
template <class Row>
void broadcast_rows(const BroadcastAxes& ax, Row row) {
    if (ax.total == 0) return;
    int axes[kMaxRank];
    int n = 0;
    for (int k = 0; k < ax.rank; ++k)
        if (ax.o_ext[k] != 1) axes[n++] = k;
    if (n == 0) {
        row(int64_t{0}, int64_t{0}, int64_t{0}, int64_t{1}, true, true);
        return;
    }
    const bool a_steps = ax.a_adv(axes[n - 1]), b_steps = ax.b_adv(axes[n - 1]);
    int64_t len = 1;
    while (n > 0 && ax.a_adv(axes[n - 1]) == a_steps && ax.b_adv(axes[n - 1]) == b_steps)
        len *= ax.o_ext[axes[--n]];
    int64_t idx[kMaxRank] = {};
    int64_t ia = 0, ib = 0;
    for (int64_t o = 0; o < ax.total; o += len) {
        row(ia, ib, o, len, a_steps, b_steps);
        for (int j = n - 1; j >= 0; --j) {
            const int k = axes[j];
            if (++idx[j] < ax.o_ext[k]) {
                if (ax.a_adv(k)) ia += ax.a_stride[k];
                if (ax.b_adv(k)) ib += ax.b_stride[k];
                break;
            }
            if (ax.a_adv(k)) ia -= ax.a_stride[k] * (ax.o_ext[k] - 1);
            if (ax.b_adv(k)) ib -= ax.b_stride[k] * (ax.o_ext[k] - 1);
            idx[j] = 0;
        }
    }
}

}  // namespace zvela
